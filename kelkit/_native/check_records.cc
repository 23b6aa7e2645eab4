// The deep check of records: every live record read whole by the storage
// core's readers, and the ones that fail.
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "functions.h"
#include "read_file.h"

namespace kelkit {

PyObject* check_records(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  std::string path;
  if (!check_nargs("check_records", nargs, 1, "path") || !parse_path(args[0], path)) return nullptr;
  std::optional<std::vector<kel::RecordFailure>> failures;
  const bool read = read_file(path, [](kel::File& f) -> kel::Result<std::optional<std::vector<kel::RecordFailure>>> {
    KEL_ASSIGN(std::vector<kel::RecordFailure> found, f.check_records());
    return std::optional<std::vector<kel::RecordFailure>>(std::move(found));
  }, failures);
  if (!read) return nullptr;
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
