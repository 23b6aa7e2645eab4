// The lifecycle of a handle: open, create, close, record_count and the
// context manager.
#include "call.h"
#include "methods.h"

namespace ovikel {

namespace {
PyObject* handle_from(kel::Result<kel::File>&& opened) {
  return finish(std::move(opened), [](kel::File& f) { return kelfile_new(std::move(f)); });
}
}  // namespace

PyObject* m_open(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kStatic>(
      "KelFile.open", self, args, nargs, kwnames,
      [](std::string_view path) { return handle_from(kel::File::open(std::string(path))); },
      param<ArgText>("path"));
}

PyObject* m_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kStatic>(
      "KelFile.create", self, args, nargs, kwnames,
      [](std::string_view path) { return handle_from(kel::File::create(std::string(path))); },
      param<ArgText>("path"));
}

PyObject* m_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusiveNoCheck>("KelFile.close", self, args, nargs, kwnames,
                                            [](KelFileObject* kf) {
                                              kf->file.reset();
                                              return ret_none();
                                            });
}

PyObject* m_record_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kShared>("KelFile.record_count", self, args, nargs, kwnames, [](kel::File& f) {
    return ret_int(f.record_count());
  });
}

PyObject* m_enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Neither takes the handle nor tests whether it is closed.
  ParamSpec none[1] = {{nullptr, false}};
  PyObject* unused[1] = {};
  if (!match_arguments("KelFile.__enter__", none, 0, args, nargs, kwnames, unused)) return nullptr;
  Py_INCREF(self);
  return self;
}

PyObject* m_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run_method<Use::kExclusiveNoCheck>(
      "KelFile.__exit__", self, args, nargs, kwnames,
      [](KelFileObject* kf, bool, bool, bool) {
        kf->file.reset();
        return ret_none();
      },
      param<ArgIgnored>("_exc_type", false), param<ArgIgnored>("_exc_val", false),
      param<ArgIgnored>("_exc_tb", false));
}

}  // namespace ovikel
