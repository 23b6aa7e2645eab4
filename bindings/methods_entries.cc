// Delete, undelete and aliases.
#include "call.h"

namespace ovikel {

// The Python name "delete" is a C++ keyword. The id is therefore only pasted into method_delete
// and delete_spec, and the body calls delete_record. The pathname goes straight to the core, and
// its status is handed to finish.
constexpr auto delete_spec = method<Use::kExclusive>(
    "delete", "Delete a record.", params(param<ArgText>("pathname")),
    [](kel::File& f, std::string_view pathname) { return finish(f.delete_record(pathname)); });
constexpr MethodDef method_delete = define<delete_spec>();

constexpr auto undelete_spec = method<Use::kExclusive>(
    "undelete", "Undelete a previously deleted record.", params(param<ArgText>("pathname")),
    [](kel::File& f, std::string_view pathname) { return finish(f.undelete_record(pathname)); });
constexpr MethodDef method_undelete = define<undelete_spec>();

// The argument order matches params(): the existing primary record first, then the new alias name.
constexpr auto alias_add_spec = method<Use::kExclusive>(
    "alias_add", "Add an alias that points to a primary record.",
    params(param<ArgText>("primary_pathname"), param<ArgText>("alias_pathname")),
    [](kel::File& f, std::string_view primary, std::string_view alias) {
      return finish(f.alias_add(primary, alias));
    });
constexpr MethodDef method_alias_add = define<alias_add_spec>();

constexpr auto alias_remove_spec = method<Use::kExclusive>(
    "alias_remove", "Remove an alias.", params(param<ArgText>("alias_pathname")),
    [](kel::File& f, std::string_view alias) { return finish(f.alias_remove(alias)); });
constexpr MethodDef method_alias_remove = define<alias_remove_spec>();

// Takes no arguments. Each alias entry becomes a tuple of its first member as text and its second
// member as an int.
constexpr auto alias_list_spec = method<Use::kExclusive>(
    "alias_list", "List all aliases. Returns list of (alias_pathname, info_address) tuples.", params(),
    [](kel::File& f) {
      return finish(f.alias_list(), [](auto& aliases) {
        return ret_list(aliases, [](const auto& a) { return ret_tuple(ret_text(a.first), ret_int(a.second)); });
      });
    });
constexpr MethodDef method_alias_list = define<alias_list_spec>();

}  // namespace ovikel
