// The deep check of records: every live record read whole by the storage
// core's readers, and the ones that fail.
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "handle.h"

namespace kelkit {

PyObject* handle_check_records(HandleObject* self, PyObject* const*, Py_ssize_t nargs) {
  if (!check_nargs("check_records", nargs, 0, "")) return nullptr;
  std::optional<std::vector<kel::RecordFailure>> failures;
  if (!run_on(self, [](kel::File& f) { return f.check_records(); }, failures)) return nullptr;
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const kel::RecordFailure& f : *failures) {
    // Pathnames and messages are valid UTF-8: the core decodes stored
    // bytes with replacement.
    PyRef item = PyRef::steal(Py_BuildValue("(s#s#)", f.pathname.data(), static_cast<Py_ssize_t>(f.pathname.size()),
                                            f.message.data(), static_cast<Py_ssize_t>(f.message.size())));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

}  // namespace kelkit
