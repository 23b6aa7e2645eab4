// Argument and result conversions. Every conversion reports failure by
// leaving a Python exception set and returning false (or nullptr).
#include "convert.h"

#include <climits>
#include <cstring>
#include <type_traits>

#include "errors.h"
#include "kel/single.h"
#include "numpy_api.h"

namespace ovikel {

// ---------------------------------------------------------------- texts

bool ArgText::convert(PyObject* obj, Native& out) {
  // Only str and its subclasses are accepted. The view points into the str's own buffer, so it
  // stays valid only while that argument object lives.
  if (!PyUnicode_Check(obj)) {
    raise_type_mismatch(obj, "str");
    return false;
  }
  Py_ssize_t size = 0;
  // The interpreter caches the UTF-8 form on the str object: no copy.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;  // lone surrogates: UnicodeEncodeError
  out = std::string_view(data, static_cast<size_t>(size));
  return true;
}

// Accepts str, bytes, or an object whose type (not the instance) has __fspath__. Any other object
// gets the type-mismatch error naming "str".
bool ArgPath::convert(PyObject* obj, Native& out) {
  Ref fspath;
  if (!PyUnicode_Check(obj) && !PyBytes_Check(obj)) {
    if (!PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__")) {
      raise_type_mismatch(obj, "str");
      return false;
    }
    // PyOS_FSPath returns a new str or bytes, or raises TypeError when __fspath__ gives anything
    // else.
    fspath = Ref::steal(PyOS_FSPath(obj));
    if (!fspath) return false;
    obj = fspath.get();
  }
  // `fspath` and `encoded` own the intermediate objects that `obj` may now point into, and they
  // keep them alive until the copy below.
  Ref encoded;
  if (PyUnicode_Check(obj)) {
    encoded = Ref::steal(PyUnicode_EncodeFSDefault(obj));
    if (!encoded) return false;
    obj = encoded.get();
  }
  // The bytes are copied, so `out` does not depend on the temporaries that are freed when the Refs
  // leave scope.
  out.assign(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj)));
  return true;
}

// None gives an empty optional; any other object goes through ArgText, so it is held to the same
// rules and raises the same errors.
bool ArgOptionalText::convert(PyObject* obj, Native& out) {
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (!ArgText::convert(obj, text)) return false;
  out = text;
  return true;
}

// -------------------------------------------------------------- numbers

bool ArgI32::convert(PyObject* obj, Native& out) {
  long v = PyLong_AsLong(obj);  // uses __index__; TypeError for floats and strs
  if (v == -1 && PyErr_Occurred()) return false;
  // Where long is 64 bits, a value such as 2**31 passes PyLong_AsLong and is rejected here. Where
  // long is 32 bits, PyLong_AsLong raises OverflowError itself.
  if (v < INT32_MIN || v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

namespace {
// Objects that are not int are first turned into one through __index__. A negative int makes
// PyLong_AsUnsignedLongLong raise OverflowError.
bool read_u64(PyObject* obj, uint64_t& out) {
  Ref index;
  if (!PyLong_Check(obj)) {
    index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    obj = index.get();
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(obj);
  // The all-ones value is a legitimate result (2**64 - 1), so it means failure only when an
  // exception is also set.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}
}  // namespace

bool ArgU64::convert(PyObject* obj, Native& out) { return read_u64(obj, out); }

bool ArgF64::convert(PyObject* obj, Native& out) {
  // Exact floats are read directly. Subclasses and other objects go through PyFloat_AsDouble,
  // which uses __float__ or __index__ and raises TypeError for a str.
  if (PyFloat_CheckExact(obj)) {
    out = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// Reusing ArgF64 makes float and float32 parameters accept exactly the same objects.
bool ArgF32::convert(PyObject* obj, Native& out) {
  double v;
  if (!ArgF64::convert(obj, v)) return false;
  out = kel::nearest_single(v);  // nearest; out of range becomes infinity
  return true;
}

// --------------------------------------------------------------- arrays

namespace {
// True when `arr` is one-dimensional with a dtype equivalent to `typenum`.
bool is_vector_of(PyArrayObject* arr, int typenum) {
  // PyArray_DescrFromType returns a new reference, which is released after the comparison. Types
  // are compared by equivalence, not by descriptor identity.
  PyArray_Descr* want = PyArray_DescrFromType(typenum);
  bool same = PyArray_NDIM(arr) == 1 && PyArray_EquivTypes(PyArray_DESCR(arr), want);
  Py_DECREF(want);
  return same;
}

// Only the type and the dimension count are checked here, and a borrowed pointer is kept. The data
// is not touched until finish_array runs after the closed check. ensure_numpy must succeed before
// any PyArray_ macro is used.
template <typename T>
bool convert_array(PyObject* obj, ArrayArg<T>& out, int typenum, const char* kind) {
  if (!ensure_numpy()) return false;
  if (!PyArray_Check(obj) || !is_vector_of(reinterpret_cast<PyArrayObject*>(obj), typenum)) {
    raise_type_mismatch(obj, kind);
    return false;
  }
  out.array = obj;
  return true;
}

template <typename T>
bool finish_array(ArrayArg<T>& n, int typenum, const char* kind) {
  auto* arr = reinterpret_cast<PyArrayObject*>(n.array);
  // Converting a later argument may have run Python code (__index__,
  // __float__) that reinterpreted the array in place (a new dtype or
  // shape); its elements are copied only as the type tested above.
  if (!is_vector_of(arr, typenum)) {
    raise_type_mismatch(n.array, kind);
    return false;
  }
  // A one-dimensional array whose elements are adjacent in memory passes either test. A strided
  // view such as a[::2] fails both and is refused.
  const bool contiguous = PyArray_IS_C_CONTIGUOUS(arr) || PyArray_IS_F_CONTIGUOUS(arr);
  if (!contiguous || PyArray_DATA(arr) == nullptr) {
    PyErr_SetString(PyExc_TypeError, "The given array is not contiguous");
    return false;
  }
  const auto count = static_cast<size_t>(PyArray_SIZE(arr));
  // An aligned array is viewed in place. An unaligned one is copied into `unaligned_copy`, which
  // lives in the same ArrayArg, so the span stays valid as long as the argument's native value
  // does. The memcpy is skipped for zero elements, where the data pointers may be null.
  if (PyArray_ISALIGNED(arr)) {
    n.values = std::span<const T>(static_cast<const T*>(PyArray_DATA(arr)), count);
  } else {
    n.unaligned_copy.resize(count);
    if (count > 0) std::memcpy(n.unaligned_copy.data(), PyArray_DATA(arr), count * sizeof(T));
    n.values = n.unaligned_copy;
  }
  return true;
}

// These texts name the expected type in the type-mismatch error.
constexpr const char* kF64ArrayKind = "1-D float64 ndarray";
constexpr const char* kI32ArrayKind = "1-D int32 ndarray";
}  // namespace

// convert only records the array, and finish, which runs after the closed check, rechecks it and
// builds the span.
bool ArgF64Array::convert(PyObject* obj, Native& out) { return convert_array(obj, out, NPY_FLOAT64, kF64ArrayKind); }
bool ArgF64Array::finish(Native& n) { return finish_array(n, NPY_FLOAT64, kF64ArrayKind); }

bool ArgI32Array::convert(PyObject* obj, Native& out) { return convert_array(obj, out, NPY_INT32, kI32ArrayKind); }
bool ArgI32Array::finish(Native& n) { return finish_array(n, NPY_INT32, kI32ArrayKind); }

// ------------------------------------------------------------ sequences

namespace {
// The reported length of a sequence is only a hint: it may be wrong or
// hostile, so at most this many items are reserved in advance.
constexpr Py_ssize_t kReserveCap = 1 << 16;

// Iterates a sequence argument, calling `item(obj)` for each element.
template <typename Vec, typename F>
bool convert_sequence(PyObject* obj, Vec& out, F item) {
  // A str is itself a sequence and would otherwise be iterated character by character, so it is
  // refused with its own message.
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "a str cannot be converted into a list of values");
    return false;
  }
  if (!PySequence_Check(obj)) {
    raise_type_mismatch(obj, "Sequence");
    return false;
  }
  // A failed length query is cleared rather than reported. Iteration alone decides the result, and
  // the size only limits how much is reserved.
  Py_ssize_t hint = PySequence_Size(obj);
  if (hint < 0) {
    PyErr_Clear();
    hint = 0;
  }
  out.clear();
  out.reserve(static_cast<size_t>(hint < kReserveCap ? hint : kReserveCap));
  Ref it = Ref::steal(PyObject_GetIter(obj));
  if (!it) return false;
  // PyIter_Next returns nullptr both at the end and on error, so the final PyErr_Occurred check
  // tells the two apart. Each item's reference is dropped after it is converted.
  while (Ref o = Ref::steal(PyIter_Next(it.get()))) {
    if (!item(o.get(), out)) return false;
  }
  return !PyErr_Occurred();
}

// A plain one-dimensional NumPy array of one of the listed dtypes is read
// directly, without making a Python object per element; every value comes
// out exactly as the item-by-item conversion would give it.
template <typename T>
bool convert_numeric_array(PyObject* obj, std::vector<T>& out, std::initializer_list<int> typenums) {
  // Returns false with no exception set whenever the fast path does not apply: an ndarray
  // subclass, more than one dimension, non-native byte order, or an unlisted dtype. The caller
  // then falls back to item-by-item conversion.
  if (!PyArray_CheckExact(obj)) return false;
  auto* arr = reinterpret_cast<PyArrayObject*>(obj);
  if (PyArray_NDIM(arr) != 1 || !PyArray_ISNOTSWAPPED(arr)) return false;
  const int type = PyArray_TYPE(arr);
  bool listed = false;
  for (int t : typenums) listed = listed || t == type;
  if (!listed) return false;
  const npy_intp n = PyArray_DIM(arr, 0);
  // Elements are read through the stride, so non-contiguous views work as well. memcpy avoids
  // assuming alignment.
  const npy_intp stride = PyArray_STRIDE(arr, 0);
  const char* data = static_cast<const char*>(PyArray_DATA(arr));
  out.clear();
  out.reserve(static_cast<size_t>(n));
  for (npy_intp i = 0; i < n; ++i) {
    const char* p = data + i * stride;
    // float64 into float goes through nearest_single, as ArgF32 does. The final branch treats
    // every other listed type as int32, which holds only while the lists passed below name nothing
    // else.
    if (type == NPY_FLOAT64) {
      double v;
      std::memcpy(&v, p, sizeof v);
      if constexpr (std::is_same_v<T, float>) {
        out.push_back(kel::nearest_single(v));
      } else {
        out.push_back(static_cast<T>(v));
      }
    } else if (type == NPY_FLOAT32) {
      float v;
      std::memcpy(&v, p, sizeof v);
      out.push_back(static_cast<T>(v));
    } else {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      out.push_back(static_cast<T>(v));
    }
  }
  return true;
}

bool numpy_loaded() {
  // Only look at arrays once NumPy's C API is available; a caller that never
  // imported NumPy passes no arrays.
  static PyObject* name = PyUnicode_InternFromString("numpy");
  // The name is interned once and cached. The lookup in sys.modules does not import NumPy. It can
  // set an error, which the callers check right after.
  return name != nullptr && PyDict_GetItemWithError(PyImport_GetModuleDict(), name) != nullptr && ensure_numpy();
}
}  // namespace

// Only int32 arrays take the fast path. An int64 array, for example, is converted item by item,
// with ArgI32's range check on each value.
bool ArgI32List::convert(PyObject* obj, Native& out) {
  if (numpy_loaded() && convert_numeric_array(obj, out, {NPY_INT32})) return true;
  // The fast path fails with an exception set only when the module lookup or ensure_numpy failed.
  // A plain false falls through to the generic path.
  if (PyErr_Occurred()) return false;
  return convert_sequence(obj, out, [](PyObject* o, Native& v) {
    int32_t x;
    if (!ArgI32::convert(o, x)) return false;
    v.push_back(x);
    return true;
  });
}

bool ArgF32List::convert(PyObject* obj, Native& out) {
  // Both float dtypes are read directly; the float64 values are rounded to nearest float32.
  if (numpy_loaded() && convert_numeric_array(obj, out, {NPY_FLOAT64, NPY_FLOAT32})) return true;
  if (PyErr_Occurred()) return false;
  return convert_sequence(obj, out, [](PyObject* o, Native& v) {
    float x;
    if (!ArgF32::convert(o, x)) return false;
    v.push_back(x);
    return true;
  });
}

bool ArgF64List::convert(PyObject* obj, Native& out) {
  if (numpy_loaded() && convert_numeric_array(obj, out, {NPY_FLOAT64, NPY_FLOAT32})) return true;
  if (PyErr_Occurred()) return false;
  return convert_sequence(obj, out, [](PyObject* o, Native& v) {
    double x;
    if (!ArgF64::convert(o, x)) return false;
    v.push_back(x);
    return true;
  });
}

// Each item must be a 2-tuple of a str and an int below 2**32. For example, ("a", 2**32) raises
// OverflowError. The text is copied because the item may be freed when iteration moves on.
bool ArgCrcSnapshot::convert(PyObject* obj, Native& out) {
  return convert_sequence(obj, out, [](PyObject* o, Native& v) {
    if (!PyTuple_Check(o)) {
      raise_type_mismatch(o, "tuple");
      return false;
    }
    const Py_ssize_t len = PyTuple_GET_SIZE(o);
    if (len != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", len);
      return false;
    }
    std::string_view text;
    if (!ArgText::convert(PyTuple_GET_ITEM(o, 0), text)) return false;
    uint64_t crc;
    if (!read_u64(PyTuple_GET_ITEM(o, 1), crc)) return false;
    if (crc > UINT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
    v.emplace_back(std::string(text), static_cast<uint32_t>(crc));
    return true;
  });
}

// -------------------------------------------------------- other handles

bool ArgKelFile::convert(PyObject* obj, Native& out) {
  // The other handle is taken for exclusive use at once. `hold` ties its release to the
  // OtherFile's destruction at the end of the call.
  if (!is_kelfile(obj)) {
    raise_type_mismatch(obj, "KelFile");
    return false;
  }
  auto* other = reinterpret_cast<KelFileObject*>(obj);
  if (!borrow_exclusive(other)) return false;
  out.hold(other);
  return true;
}

// Runs in the call sequence before this handle's own closed check, so a closed destination is
// reported first.
bool ArgKelFile::before_closed_check(Native& n) {
  if (n.native() == nullptr) {
    raise_closed();
    return false;
  }
  return true;
}

// -------------------------------------------------------------- results

namespace {
// Turns a failed creation into the internal fault, built from the exception currently set.
PyObject* checked(PyObject* o) {
  if (o == nullptr) raise_internal_fault_from_current("the interpreter could not create a result object");
  return o;
}
}  // namespace

PyObject* ret_none() { Py_RETURN_NONE; }

PyObject* ret_bool(bool value) {
  if (value) Py_RETURN_TRUE;
  Py_RETURN_FALSE;
}

PyObject* ret_int(int64_t value) { return checked(PyLong_FromLongLong(value)); }
PyObject* ret_uint(uint64_t value) { return checked(PyLong_FromUnsignedLongLong(value)); }
PyObject* ret_float(double value) { return checked(PyFloat_FromDouble(value)); }

PyObject* ret_text(std::string_view text) {
  // Texts from the core are valid UTF-8; "replace" only guards the invariant.
  return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// PyUnicode_New with maximum character 127 gives a one-byte-per-character string, so the bytes are
// copied straight in. This is correct only if every byte is below 0x80.
PyObject* ret_ascii_text(std::string_view text) {
  PyObject* s = checked(PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127));
  if (s != nullptr && !text.empty()) std::memcpy(PyUnicode_DATA(s), text.data(), text.size());
  return s;
}

namespace {
// Owns the buffer of an array returned to Python; freed with the last array
// or view that depends on it.
struct F64Buffer {
  // PyObject_New does not construct C++ members, which is why `values` is placement-constructed in
  // ret_f64_array and destroyed explicitly in the dealloc.
  PyObject_HEAD
  std::vector<double> values;
};

void f64buffer_dealloc(PyObject* self) {
  reinterpret_cast<F64Buffer*>(self)->values.~vector();
  // Instances of a heap type hold a reference to their type, so that reference is dropped after
  // the memory is freed.
  PyTypeObject* type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF(type);
}

PyTypeObject* F64BufferType = nullptr;

// The type is created once, on first use. DISALLOW_INSTANTIATION keeps Python code from making
// instances.
bool f64buffer_ready() {
  if (F64BufferType != nullptr) return true;
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(f64buffer_dealloc)},
      {Py_tp_doc, const_cast<char*>("Keeps the memory of a float64 array returned by ovikel.")},
      {0, nullptr},
  };
  static PyType_Spec type_spec = {"ovikel._F64Buffer", sizeof(F64Buffer), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                             slots};
  F64BufferType = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
  return F64BufferType != nullptr;
}
}  // namespace

PyObject* ret_f64_array(std::vector<double>&& values) {
  if (!ensure_numpy()) return nullptr;
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  // An empty result needs no owner; NumPy allocates and owns the array itself.
  if (values.empty()) return checked(PyArray_SimpleNew(1, dims, NPY_FLOAT64));
  if (!f64buffer_ready()) return checked(nullptr);
  auto* owner = PyObject_New(F64Buffer, F64BufferType);
  if (owner == nullptr) return checked(nullptr);
  new (&owner->values) std::vector<double>(std::move(values));
  npy_intp strides[1] = {sizeof(double)};
  // The array points into the vector's buffer. The vector is never resized afterward, so the
  // pointer stays valid as long as the owner lives.
  PyObject* arr = PyArray_New(&PyArray_Type, 1, dims, NPY_FLOAT64, strides, owner->values.data(), 0,
                              NPY_ARRAY_WRITEABLE, nullptr);
  if (arr == nullptr) {
    // Dropping the owner runs f64buffer_dealloc, which frees the vector.
    Py_DECREF(owner);
    return checked(nullptr);
  }
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), reinterpret_cast<PyObject*>(owner)) < 0) {
    Py_DECREF(arr);  // SetBaseObject consumed the owner reference
    return checked(nullptr);
  }
  return arr;
}

// If any item is nullptr, an exception is already set. The other items are released and nullptr is
// returned without raising the internal fault again.
PyObject* ret_tuple_from(std::initializer_list<PyObject*> items) {
  bool failed = false;
  for (PyObject* o : items) failed = failed || o == nullptr;
  PyObject* t = failed ? nullptr : PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (t == nullptr) {
    for (PyObject* o : items) Py_XDECREF(o);
    return failed ? nullptr : checked(nullptr);
  }
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM steals each reference, which makes the tuple their owner.
  for (PyObject* o : items) PyTuple_SET_ITEM(t, i++, o);
  return t;
}

PyObject* new_list(Py_ssize_t n) { return checked(PyList_New(n)); }

PyObject* ret_dict(std::initializer_list<std::pair<const char*, PyObject*>> items) {
  bool failed = false;
  for (const auto& kv : items) failed = failed || kv.second == nullptr;
  PyObject* d = failed ? nullptr : PyDict_New();
  if (d != nullptr) {
    for (const auto& kv : items) {
      // PyDict_SetItemString takes its own references rather than stealing them.
      if (PyDict_SetItemString(d, kv.first, kv.second) < 0) {
        Py_CLEAR(d);
        break;
      }
    }
  }
  // This is why every value is released here on all paths, success or failure.
  for (const auto& kv : items) Py_XDECREF(kv.second);
  // Only a failure of the dictionary itself becomes the internal fault; a nullptr item already has
  // its exception set.
  if (d == nullptr && !failed) return checked(nullptr);
  return d;
}

}  // namespace ovikel
