// Delete, undelete and aliases.
#include "aliases.h"
#include "call.h"
#include "entry_status.h"
#include "methods.h"

namespace ovikel {

PyObject* m_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.delete", self, args, nargs, kwnames,
      [](kel::NativeFile& f, std::string_view pathname) { return finish(kel::delete_record(f, pathname)); },
      param<ArgText>("pathname"));
}

PyObject* m_undelete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.undelete", self, args, nargs, kwnames,
      [](kel::NativeFile& f, std::string_view pathname) { return finish(kel::undelete_record(f, pathname)); },
      param<ArgText>("pathname"));
}

PyObject* m_alias_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.alias_add", self, args, nargs, kwnames,
      [](kel::NativeFile& f, std::string_view primary, std::string_view alias) {
        return finish(kel::alias_add(f, primary, alias));
      },
      param<ArgText>("primary_pathname"), param<ArgText>("alias_pathname"));
}

PyObject* m_alias_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.alias_remove", self, args, nargs, kwnames,
      [](kel::NativeFile& f, std::string_view alias) { return finish(kel::alias_remove(f, alias)); },
      param<ArgText>("alias_pathname"));
}

PyObject* m_alias_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>("KelFile.alias_list", self, args, nargs, kwnames, [](kel::NativeFile& f) {
    return finish(kel::alias_list(f), [](auto& aliases) {
      return ret_list(aliases, [](const auto& a) { return ret_tuple(ret_text(a.first), ret_int(a.second)); });
    });
  });
}

}  // namespace ovikel
