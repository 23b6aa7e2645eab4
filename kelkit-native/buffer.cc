/*
 * Exposes native vectors as NumPy arrays without copying them. make_array moves the vector into a
 * _Buffer object, points a new array at the buffer's data and makes the buffer the array's base.
 * The vector therefore lives until the array and every view of it are gone, and buffer_dealloc
 * then destroys it. buffer_type_ready creates the _Buffer type on first use. The four array_over
 * overloads choose the NumPy type for each element type.
 */
#include "buffer.h"

#include <new>
#include <variant>

#include "numpy_setup.h"

namespace kelkit {

namespace {

using Vectors = std::variant<std::vector<float>, std::vector<int32_t>, std::vector<double>, std::vector<int64_t>>;

// PyType_GenericAlloc does not run C++ constructors. So `values` is placement-constructed in
// make_array and destroyed by hand in buffer_dealloc.
struct Buffer {
  PyObject_HEAD
  Vectors values;
};

void buffer_dealloc(PyObject* self) {
  reinterpret_cast<Buffer*>(self)->values.~Vectors();
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  // Each instance of a heap type made by PyType_FromSpec holds a reference to the type, so that
  // reference is dropped after the memory is freed.
  Py_DECREF(type);
}

PyTypeObject* buffer_type = nullptr;

template <typename T>
PyRef make_array(std::vector<T>&& values, int nd, const Py_ssize_t* dims, int typenum) {
  npy_intp shape[NPY_MAXDIMS];
  for (int i = 0; i < nd; ++i) shape[i] = dims[i];
  // An empty vector has no storage to lend, so NumPy allocates a fresh zero-filled array and no
  // _Buffer is made.
  if (values.empty()) return PyRef::steal(PyArray_ZEROS(nd, shape, typenum, 0));
  if (!buffer_type_ready()) return PyRef();
  PyRef owner = PyRef::steal(PyType_GenericAlloc(buffer_type, 0));
  if (!owner) return PyRef();
  auto* buffer = reinterpret_cast<Buffer*>(owner.get());
  new (&buffer->values) Vectors(std::move(values));
  // The pointer is taken after the move, so it points into storage the buffer now owns.
  T* data = std::get<std::vector<T>>(buffer->values).data();
  PyRef array = PyRef::steal(PyArray_SimpleNewFromData(nd, shape, typenum, data));
  if (!array) return PyRef();
  // The array takes the owner's reference, also when this fails.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0) return PyRef();
  return array;
}

}  // namespace

bool buffer_type_ready() {
  if (buffer_type != nullptr) return true;
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(buffer_dealloc)},
      {Py_tp_doc, const_cast<char*>("Owner of the values under a kelkit array.")},
      {0, nullptr},
  };
  // A basicsize of sizeof(Buffer) leaves room for the variant after the object header.
  static PyType_Spec buffer_type_spec = {"kelkit._native._Buffer", sizeof(Buffer), 0, Py_TPFLAGS_DEFAULT, slots};
  // On failure the exception stays set and buffer_type stays null, so a later call tries again.
  buffer_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&buffer_type_spec));
  return buffer_type != nullptr;
}

PyRef array_over(std::vector<float>&& values, int nd, const Py_ssize_t* dims) {
  return make_array(std::move(values), nd, dims, NPY_FLOAT32);
}

PyRef array_over(std::vector<int32_t>&& values, int nd, const Py_ssize_t* dims) {
  return make_array(std::move(values), nd, dims, NPY_INT32);
}

PyRef array_over(std::vector<double>&& values, int nd, const Py_ssize_t* dims) {
  return make_array(std::move(values), nd, dims, NPY_FLOAT64);
}

PyRef array_over(std::vector<int64_t>&& values, int nd, const Py_ssize_t* dims) {
  return make_array(std::move(values), nd, dims, NPY_INT64);
}

}  // namespace kelkit
