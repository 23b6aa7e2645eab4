// Text records, the catalog and record types.
#include "call.h"

namespace ovikel {

constexpr auto record_type_spec = method<Use::kExclusive>(
    "record_type", "Return the record type code for a pathname (0 if not found).",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) {
      return finish(f.record_type(pathname), [](int32_t code) { return ret_int(code); });
    });
constexpr MethodDef method_record_type = define<record_type_spec>();

namespace {

// The catalog's list, built while the core walks the entries: one
// (pathname, record_type) tuple per entry. The few record type codes of a
// file share their int objects.
class CatalogList {
 public:
  CatalogList() = default;
  CatalogList(const CatalogList&) = delete;
  CatalogList& operator=(const CatalogList&) = delete;
  ~CatalogList() {
    for (PyObject* o : items_) Py_DECREF(o);
    for (const auto& [code, o] : codes_) Py_DECREF(o);
  }

  // False (with the Python error set) when an object could not be made.
  bool add(const kel::CatalogView& e) {
    PyObject* code = code_object(e.record_type);
    if (code == nullptr) return false;
    PyObject* item = ret_tuple(e.ascii ? ret_ascii_text(e.pathname) : ret_text(e.pathname), code);
    if (item == nullptr) return false;
    // A tuple of a str and an int holds no reference cycle: the collector
    // would untrack it at its first pass, so it starts untracked.
    PyObject_GC_UnTrack(item);
    try {
      items_.push_back(item);
    } catch (...) {  // out of memory: the call's handler reports it
      Py_DECREF(item);
      throw;
    }
    return true;
  }

  PyObject* release_list() {
    PyObject* list = new_list(static_cast<Py_ssize_t>(items_.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < items_.size(); ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), items_[i]);
    items_.clear();
    return list;
  }

 private:
  // A new reference to the int of `code`; the first 16 codes are kept.
  PyObject* code_object(int32_t code) {
    for (const auto& [known, o] : codes_) {
      if (known == code) {
        Py_INCREF(o);
        return o;
      }
    }
    PyObject* o = ret_int(code);
    if (o != nullptr && codes_.size() < 16) {
      Py_INCREF(o);
      codes_.emplace_back(code, o);
    }
    return o;
  }

  std::vector<PyObject*> items_;
  std::vector<std::pair<int32_t, PyObject*>> codes_;
};

}  // namespace

constexpr auto catalog_spec = method<Use::kExclusive>(
    "catalog",
    "Return catalog entries as list of (pathname, record_type) tuples.\n"
    "Optional filter uses wildcard pattern (e.g., \"/BASIN/*/FLOW///*/\").",
    params(param<ArgOptionalText>("filter", std::nullopt)),
    [](kel::File& f, std::optional<std::string_view> filter) -> PyObject* {
      CatalogList list;
      bool made = true;
      const kel::Status walked = f.catalog_each(filter, [&](const kel::CatalogView& e) { return made = list.add(e); });
      if (!made) return nullptr;
      if (!walked.ok()) return raise_core_error(walked.error());
      return list.release_list();
    });
constexpr MethodDef method_catalog = define<catalog_spec>();

constexpr auto read_text_spec = method<Use::kExclusive>(
    "read_text", "Read a text record. Returns None if not found.", params(param<ArgText>("pathname")),
    [](kel::File& f, std::string_view pathname) {
      return finish(f.read_text(pathname),
                    [](std::optional<std::string>& text) { return text ? ret_text(*text) : ret_none(); });
    });
constexpr MethodDef method_read_text = define<read_text_spec>();

constexpr auto write_text_spec = method<Use::kExclusive>(
    "write_text", "Write a text record.", params(param<ArgText>("pathname"), param<ArgText>("text")),
    [](kel::File& f, std::string_view pathname, std::string_view text) {
      return finish(f.write_text(pathname, text));
    });
constexpr MethodDef method_write_text = define<write_text_spec>();

}  // namespace ovikel
