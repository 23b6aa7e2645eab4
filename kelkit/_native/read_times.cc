// The stored times of an irregular series.
#include <optional>

#include "args.h"
#include "buffer.h"
#include "functions.h"
#include "read_file.h"

namespace kelkit {

PyObject* read_ts_times(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  FileArgs in;
  if (!parse_file_args("read_ts_times", args, nargs, in)) return nullptr;
  std::optional<kel::IrregularTimes> times;
  // The file is opened and read with the interpreter lock released; times stays empty when no
  // record is at the pathname.
  if (!read_file(in.path, [&](kel::File& f) { return f.read_ts_times(in.pathname); }, times)) return nullptr;
  if (!times) Py_RETURN_NONE;
  const Py_ssize_t n = static_cast<Py_ssize_t>(times->times.size());
  PyRef array = array_over(std::move(times->times), 1, &n);
  if (!array) return nullptr;
  // "N" moves the array's reference into the tuple, so the PyRef gives it up; the granularity is
  // narrowed to an int.
  return Py_BuildValue("(Ni)", array.release(), static_cast<int>(times->time_granularity_seconds));
}

}  // namespace kelkit
