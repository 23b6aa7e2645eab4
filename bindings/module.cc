// Module initialisation. The module object is made once per process: a
// repeated initialisation in the same interpreter returns it again, and a
// sub-interpreter is refused, since the KelFile type is shared static state.
#include "kelfile.h"
#include "pyref.h"

namespace {

PyModuleDef ovikel_module = {
    PyModuleDef_HEAD_INIT,
    "ovikel",
    "Native implementation of the KEL version 7 file format, a single-file store of named records.",
    0,  // no per-module state; re-initialisation calls PyInit_ovikel again
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;
PyInterpreterState* the_interpreter = nullptr;

// Adds `value` (stolen) under `name` and appends the name to __all__.
bool add_exported(PyObject* module, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    PyErr_Clear();
    all = PyList_New(0);
    if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
      Py_XDECREF(all);
      Py_DECREF(value);
      return false;
    }
  }
  ovikel::Ref all_ref = ovikel::Ref::steal(all);
  ovikel::Ref name_obj = ovikel::Ref::steal(PyUnicode_FromString(name));
  bool ok = name_obj && PyList_Append(all, name_obj.get()) == 0 && PyModule_AddObjectRef(module, name, value) == 0;
  Py_DECREF(value);
  return ok;
}

}  // namespace

PyMODINIT_FUNC PyInit_ovikel() {
  PyInterpreterState* interp = PyInterpreterState_Get();
  if (the_module != nullptr) {
    if (interp != the_interpreter) {
      PyErr_SetString(PyExc_ImportError, "ovikel does not support sub-interpreters");
      return nullptr;
    }
    Py_INCREF(the_module);
    return the_module;
  }
  if (the_interpreter != nullptr && interp != the_interpreter) {
    PyErr_SetString(PyExc_ImportError, "ovikel does not support sub-interpreters");
    return nullptr;
  }
  if (!ovikel::kelfile_type_ready()) return nullptr;
  ovikel::Ref module = ovikel::Ref::steal(PyModule_Create(&ovikel_module));
  if (!module) return nullptr;
  Py_INCREF(ovikel::KelFileType);
  if (!add_exported(module.get(), "KelFile", reinterpret_cast<PyObject*>(ovikel::KelFileType))) return nullptr;
  if (!add_exported(module.get(), "__version__", PyUnicode_FromString(OVIKEL_VERSION))) return nullptr;
  the_interpreter = interp;
  the_module = module.get();
  Py_INCREF(the_module);  // kept for the life of the process
  return module.release();
}
