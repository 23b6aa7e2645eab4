// The stored times of an irregular series.
#include <optional>

#include "args.h"
#include "buffer.h"
#include "handle.h"

namespace kelkit {

PyObject* handle_read_ts_times(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::string pathname;
  if (!check_nargs("read_ts_times", nargs, 1, "pathname") || !parse_pathname("read_ts_times", args[0], pathname)) {
    return nullptr;
  }
  // The outer optional receives the core's result; the inner one is empty when there is no
  // irregular series at pathname, which is returned as None.
  std::optional<std::optional<kel::IrregularTimes>> got;
  if (!run_on(self, [&](kel::File& f) { return f.read_ts_times(pathname); }, got)) return nullptr;
  std::optional<kel::IrregularTimes>& times = *got;
  if (!times) Py_RETURN_NONE;
  const Py_ssize_t n = static_cast<Py_ssize_t>(times->times.size());
  PyRef array = array_over(std::move(times->times), 1, &n);
  if (!array) return nullptr;
  // "N" gives the tuple the array's own reference instead of a new one, which is why the PyRef
  // releases it rather than keeping it.
  return Py_BuildValue("(Ni)", array.release(), static_cast<int>(times->time_granularity_seconds));
}

}  // namespace kelkit
