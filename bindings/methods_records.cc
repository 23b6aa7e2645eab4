// Text records, the catalog and record types.
#include "call.h"
#include "methods.h"

namespace ovikel {

PyObject* m_record_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.record_type", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname) {
        return finish(f.record_type(pathname), [](int32_t code) { return ret_int(code); });
      },
      param<ArgText>("pathname"));
}

PyObject* m_catalog(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.catalog", self, args, nargs, kwnames,
      [](kel::File& f, std::optional<std::string_view> filter) {
        return finish(f.catalog(filter), [](std::vector<kel::CatalogEntry>& entries) {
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
      [](kel::File& f, std::string_view pathname) {
        return finish(f.read_text(pathname),
                      [](std::optional<std::string>& text) { return text ? ret_text(*text) : ret_none(); });
      },
      param<ArgText>("pathname"));
}

PyObject* m_write_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusive>(
      "KelFile.write_text", self, args, nargs, kwnames,
      [](kel::File& f, std::string_view pathname, std::string_view text) {
        return finish(f.write_text(pathname, text));
      },
      param<ArgText>("pathname"), param<ArgText>("text"));
}

}  // namespace ovikel
