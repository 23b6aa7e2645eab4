// undelete_series: the deleted records of a whole series brought back in
// one locked core operation.
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "handle.h"

namespace kelkit {

PyObject* handle_undelete_series(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (!check_nargs("undelete_series", nargs, 1, "pathname")) return nullptr;
  std::string pathname;
  if (!parse_pathname("undelete_series", args[0], pathname)) return nullptr;
  std::optional<std::vector<std::string>> restored;
  // The core brings the series' deleted records back in one locked operation and returns the
  // pathnames it restored.
  if (!run_on(self, [&](kel::File& f) { return f.undelete_series(pathname); }, restored)) return nullptr;
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const std::string& p : *restored) {
    // Decoding with "replace" turns invalid UTF-8 into U+FFFD rather than failing; on any failure
    // NULL is returned and the PyRef frees the partly built list.
    PyRef item = PyRef::steal(PyUnicode_DecodeUTF8(p.data(), static_cast<Py_ssize_t>(p.size()), "replace"));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

}  // namespace kelkit
