// Text records, the catalog and record types.
#include "call.h"

namespace ovikel {

constexpr auto record_type_spec = method<Use::kExclusive>(
    "record_type", "Return the record type code for a pathname (0 if not found).",
    params(param<ArgText>("pathname")), [](kel::File& f, std::string_view pathname) {
      return finish(f.record_type(pathname), [](int32_t code) { return ret_int(code); });
    });
constexpr MethodDef method_record_type = define<record_type_spec>();

constexpr auto catalog_spec = method<Use::kExclusive>(
    "catalog",
    "Return catalog entries as list of (pathname, record_type) tuples.\n"
    "Optional filter uses wildcard pattern (e.g., \"/BASIN/*/FLOW///*/\").",
    params(param<ArgOptionalText>("filter", std::nullopt)),
    [](kel::File& f, std::optional<std::string_view> filter) {
      return finish(f.catalog(filter), [](std::vector<kel::CatalogEntry>& entries) {
        return ret_list(entries,
                        [](kel::CatalogEntry& e) { return ret_tuple(ret_text(e.pathname), ret_int(e.record_type)); });
      });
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
