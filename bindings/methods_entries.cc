// Delete, undelete and aliases.
#include "call.h"
#include "methods.h"

namespace ovikel {

PyObject* m_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.delete", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) { return finish(f.delete_record(pathname)); },
      param<ArgText>("pathname"));
}

PyObject* m_undelete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.undelete", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) { return finish(f.undelete_record(pathname)); },
      param<ArgText>("pathname"));
}

PyObject* m_alias_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.alias_add", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view primary, std::string_view alias) {
        return finish(f.alias_add(primary, alias));
      },
      param<ArgText>("primary_pathname"), param<ArgText>("alias_pathname"));
}

PyObject* m_alias_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.alias_remove", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view alias) { return finish(f.alias_remove(alias)); },
      param<ArgText>("alias_pathname"));
}

PyObject* m_alias_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>("KelFile.alias_list", self, args, nargs, kwnames, [](kel::File& f) {
    return finish(f.alias_list(), [](auto& aliases) {
      return ret_list(aliases, [](const auto& a) { return ret_tuple(ret_text(a.first), ret_int(a.second)); });
    });
  });
}

}  // namespace ovikel
