// The lifecycle of a handle: open, create, close, record_count and the
// context manager.
#include "call.h"

namespace ovikel {

namespace {
// Shared by open and create. On success the kel::File is moved into a new KelFile object, so that
// object owns the OS file from then on.
PyObject* handle_from(kel::Result<kel::File>&& opened) {
  return finish(std::move(opened), [](kel::File& f) { return kelfile_new(std::move(f)); });
}

// Resetting the optional drops the kel::File, which closes the OS file. On an already closed
// handle reset does nothing, which is why close can be called repeatedly.
PyObject* close_handle(KelFileObject* kf) {
  kf->file.reset();
  return ret_none();
}
}  // namespace

constexpr auto open_spec = method<Use::kStatic>(
    "open", "Open an existing KEL file.", params(param<ArgPath>("path")),
    [](const std::string& path) { return handle_from(kel::File::open(path)); });
constexpr MethodDef method_open = define<open_spec>();

constexpr auto create_spec = method<Use::kStatic>(
    "create", "Create a new empty KEL file.", params(param<ArgPath>("path")),
    [](const std::string& path) { return handle_from(kel::File::create(path)); });
constexpr MethodDef method_create = define<create_spec>();

// kExclusiveNoCheck hands the body the KelFileObject itself rather than the file, so a closed
// handle reaches close_handle instead of being refused.
constexpr auto close_spec =
    method<Use::kExclusiveNoCheck>("close", "Close the file. Safe to call multiple times.", params(), close_handle);
constexpr MethodDef method_close = define<close_spec>();

constexpr auto record_count_spec =
    method<Use::kShared>("record_count", "Return the number of records.", params(),
                         [](kel::File& f) { return ret_int(f.record_count()); });
constexpr MethodDef method_record_count = define<record_count_spec>();

// Neither takes the handle nor tests whether it is closed.
constexpr auto enter_spec = method<Use::kNoHandle>("__enter__", "", params(), [](PyObject* self) {
  // The with statement binds the result of __enter__, so self is returned as a new reference.
  Py_INCREF(self);
  return self;
});
constexpr MethodDef method_enter = define<enter_spec>();

// The three exception arguments are accepted and dropped. The body returns None, so an exception
// raised inside the with block still propagates after the file is closed.
constexpr auto exit_spec = method<Use::kExclusiveNoCheck>(
    "__exit__", "",
    params(param<ArgIgnored>("_exc_type", nullptr), param<ArgIgnored>("_exc_val", nullptr),
           param<ArgIgnored>("_exc_tb", nullptr)),
    [](KelFileObject* kf, std::nullptr_t, std::nullptr_t, std::nullptr_t) { return close_handle(kf); });
constexpr MethodDef method_exit = define<exit_spec>();

}  // namespace ovikel
