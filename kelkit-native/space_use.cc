// The space a file's live records use and the dead space a squeeze would
// give back, as the storage core counts them.
#include <optional>

#include "args.h"
#include "handle.h"

namespace kelkit {

PyObject* handle_space_use(HandleObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!check_nargs("space_use", nargs, 0, "")) return nullptr;
  std::optional<kel::SpaceUse> use;
  if (!run_on(self, [](kel::File& f) { return f.space_use(); }, use)) return nullptr;
  return Py_BuildValue("(KKKK)", static_cast<unsigned long long>(use->file_bytes),
                       static_cast<unsigned long long>(use->live_bytes),
                       static_cast<unsigned long long>(use->dead_bytes),
                       static_cast<unsigned long long>(use->live_records));
}

}  // namespace kelkit
