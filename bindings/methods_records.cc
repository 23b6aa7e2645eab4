// Text records, the catalog and record types.
#include "call.h"
#include "catalog.h"
#include "methods.h"
#include "text.h"

namespace ovikel {

PyObject* m_record_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.record_type", self, args, nargs, kwnames,
      [](kel::NativeFile& f, std::string_view pathname) {
        return finish(kel::record_type(f, pathname), [](int32_t code) { return ret_int(code); });
      },
      param<ArgText>("pathname"));
}

PyObject* m_catalog(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.catalog", self, args, nargs, kwnames,
      [](kel::NativeFile& f, std::optional<std::string_view> filter) {
        return finish(kel::catalog(f, filter), [](std::vector<kel::CatalogEntry>& entries) {
          return ret_list(entries, [](kel::CatalogEntry& e) {
            return ret_tuple(ret_text(e.pathname), ret_int(e.record_type));
          });
        });
      },
      param<ArgOptionalText>("filter", std::nullopt));
}

PyObject* m_read_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.read_text", self, args, nargs, kwnames,
      [](kel::NativeFile& f, std::string_view pathname) {
        return finish(kel::read_text(f, pathname),
                      [](std::optional<std::string>& text) { return text ? ret_text(*text) : ret_none(); });
      },
      param<ArgText>("pathname"));
}

PyObject* m_write_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.write_text", self, args, nargs, kwnames,
      [](kel::NativeFile& f, std::string_view pathname, std::string_view text) {
        return finish(kel::write_text(f, pathname, text));
      },
      param<ArgText>("pathname"), param<ArgText>("text"));
}

}  // namespace ovikel
