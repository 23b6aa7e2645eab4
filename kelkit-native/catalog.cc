// The catalog with what kelkit shows of each entry, in one walk: pathname,
// record type, status and store time.
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "handle.h"

namespace kelkit {

PyObject* catalog_entries_list(const std::vector<kel::CatalogEntry>& entries) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(entries.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    const kel::CatalogEntry& e = entries[i];
    // Pathnames are valid UTF-8: the core decodes stored bytes with
    // replacement.
    PyObject* item = Py_BuildValue("(s#iLL)", e.pathname.data(), static_cast<Py_ssize_t>(e.pathname.size()),
                                   static_cast<int>(e.record_type), static_cast<long long>(e.status),
                                   static_cast<long long>(e.store_time));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

PyObject* handle_catalog(HandleObject* self, PyObject* const* args, Py_ssize_t nargs) {
  std::optional<std::string> filter;
  if (!parse_filter("catalog", args, nargs, filter)) return nullptr;
  // The entries are gathered with the interpreter lock released and turned
  // into Python objects after the walk.
  std::optional<std::vector<kel::CatalogEntry>> listed;
  const bool walked = run_on(
      self,
      [&](kel::File& f) -> kel::Result<std::vector<kel::CatalogEntry>> {
        std::vector<kel::CatalogEntry> out;
        KEL_TRY(f.catalog_each(filter, [&](const kel::CatalogView& e) {
          out.push_back({std::string(e.pathname), e.status, e.record_type, e.store_time});
          return true;
        }));
        return out;
      },
      listed);
  if (!walked) return nullptr;
  return catalog_entries_list(*listed);
}

PyObject* is_kel_file(PyObject*, PyObject* path_obj) {
  std::string path;
  if (!parse_path(path_obj, path)) {
    // Not a path at all (an open file object, a number): not a KEL file.
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
    PyErr_Clear();
    Py_RETURN_FALSE;
  }
  bool opened = false;
  Py_BEGIN_ALLOW_THREADS
  opened = kel::File::open(path).ok();
  Py_END_ALLOW_THREADS
  return PyBool_FromLong(opened);
}

}  // namespace kelkit
