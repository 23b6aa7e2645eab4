// The KelFile type. Instances are created only by KelFile.open and
// KelFile.create; the type has no constructor, cannot be subclassed, and has
// neither __dict__ nor weak references.
#include "kelfile.h"

#include <iterator>
#include <new>
#include <string>

#include "methods.h"

namespace ovikel {

bool borrow_exclusive(KelFileObject* self) {
  intptr_t expected = 0;
  if (!self->borrow.compare_exchange_strong(expected, -1)) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return false;
  }
  return true;
}

bool borrow_shared(KelFileObject* self) {
  intptr_t current = self->borrow.load();
  do {
    if (current == -1) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return false;
    }
  } while (!self->borrow.compare_exchange_weak(current, current + 1));
  return true;
}

void release_exclusive(KelFileObject* self) { self->borrow.store(0); }
void release_shared(KelFileObject* self) { self->borrow.fetch_sub(1); }

namespace {

PyObject* kelfile_no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for KelFile");
  return nullptr;
}

void kelfile_dealloc(PyObject* self) {
  auto* kf = reinterpret_cast<KelFileObject*>(self);
  kf->file.~optional();  // closes the OS file; writes nothing
  kf->borrow.~atomic();
  PyTypeObject* type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF(type);  // instances of heap types own a reference to the type
}

PyObject* kelfile_repr(PyObject* self) {
  auto* kf = reinterpret_cast<KelFileObject*>(self);
  if (!borrow_shared(kf)) return nullptr;
  PyObject* text = PyUnicode_FromString(kf->file ? "KelFile(open)" : "KelFile(closed)");
  release_shared(kf);
  return text;
}

// The method table, built once from the methods' own declarations in the
// order of OVIKEL_KELFILE_METHODS. Each docstring is the signature text,
// "\n--\n\n" and the description, so that Python shows the signature as
// __text_signature__ and the description as __doc__.
constexpr const MethodDef* kMethods[] = {
#define OVIKEL_TABLE_ENTRY(id) &method_##id,
    OVIKEL_KELFILE_METHODS(OVIKEL_TABLE_ENTRY)
#undef OVIKEL_TABLE_ENTRY
};
constexpr size_t kMethodCount = std::size(kMethods);

PyMethodDef* method_table() {
  static std::string docs[kMethodCount];
  static PyMethodDef table[kMethodCount + 1] = {};
  for (size_t i = 0; i < kMethodCount; ++i) {
    const MethodDef& m = *kMethods[i];
    docs[i] = m.signature() + "\n--\n\n" + m.description;
    const int flags = METH_FASTCALL | METH_KEYWORDS | (m.is_static ? METH_STATIC : 0);
    table[i] = {m.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m.call)), flags, docs[i].c_str()};
  }
  return table;
}

}  // namespace

PyTypeObject* KelFileType = nullptr;

bool kelfile_type_ready() {
  if (KelFileType != nullptr) return true;
  PyMethodDef* methods = nullptr;
  try {
    methods = method_table();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(kelfile_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(kelfile_repr)},
      {Py_tp_doc, const_cast<char*>("A handle on one KEL version 7 file, served by ovikel's native storage core.")},
      {Py_tp_methods, methods},
      {Py_tp_new, reinterpret_cast<void*>(kelfile_no_constructor)},
      {0, nullptr},
  };
  // No Py_TPFLAGS_BASETYPE: the class cannot be subclassed.
  static PyType_Spec type_spec = {"ovikel.KelFile", sizeof(KelFileObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  KelFileType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
  return KelFileType != nullptr;
}

PyObject* kelfile_new(kel::File&& file) {
  PyObject* obj = PyType_GenericAlloc(KelFileType, 0);
  if (obj == nullptr) return nullptr;
  auto* kf = reinterpret_cast<KelFileObject*>(obj);
  new (&kf->file) std::optional<kel::File>(std::move(file));
  new (&kf->borrow) std::atomic<intptr_t>(0);
  return obj;
}

}  // namespace ovikel
