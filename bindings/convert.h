// Conversions between Python objects and the core's native values.
//
// An argument converter is a type with `Native` and
//   static bool convert(PyObject* obj, Native& out);   // false: exception set
// and optionally
//   static bool before_closed_check(Native&);  // runs before the handle's closed check
//   static bool finish(Native&);               // runs after it (array contiguity, copy)
//   static auto& view(Native&);                // what the method body receives
// A TypeError raised by `convert` gets the "argument 'NAME': " prefix from
// the call sequence (call.h); other exceptions pass unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelfile.h"
#include "pyref.h"

namespace ovikel {

struct ArgText {
  using Native = std::string_view;
  static bool convert(PyObject* obj, Native& out);
};

// A file-system path as the operating system takes it: a str (encoded with
// the file-system encoding and its error handler, so names that are not
// UTF-8 survive as surrogate escapes), bytes, or an os.PathLike giving
// either. Its bytes are copied; an embedded NUL is left for the core to
// refuse, as it refuses any name the operating system cannot take.
struct ArgPath {
  using Native = std::string;
  static bool convert(PyObject* obj, Native& out);
};

struct ArgOptionalText {
  using Native = std::optional<std::string_view>;
  static bool convert(PyObject* obj, Native& out);
};

struct ArgI32 {
  using Native = int32_t;
  static bool convert(PyObject* obj, Native& out);
};

struct ArgU64 {
  using Native = uint64_t;
  static bool convert(PyObject* obj, Native& out);
};

struct ArgF64 {
  using Native = double;
  static bool convert(PyObject* obj, Native& out);
};

struct ArgF32 {
  using Native = float;
  static bool convert(PyObject* obj, Native& out);
};

// A NumPy array argument: referenced during conversion, checked for
// contiguity and copied after the closed check.
template <typename T>
struct ArrayArg {
  PyObject* array = nullptr;  // borrowed: the call's argument keeps it alive
  // The elements, viewed in the array's own memory: the argument keeps the
  // array alive and the interpreter lock, held for the whole call, keeps
  // every other thread from changing it. An unaligned array is copied.
  std::span<const T> values;
  std::vector<T> unaligned_copy;
};

struct ArgF64Array {
  using Native = ArrayArg<double>;
  static bool convert(PyObject* obj, Native& out);
  static bool finish(Native& n);
  static std::span<const double> view(Native& n) { return n.values; }
};

struct ArgI32Array {
  using Native = ArrayArg<int32_t>;
  static bool convert(PyObject* obj, Native& out);
  static bool finish(Native& n);
  static std::span<const int32_t> view(Native& n) { return n.values; }
};

struct ArgI32List {
  using Native = std::vector<int32_t>;
  static bool convert(PyObject* obj, Native& out);
};

struct ArgF32List {
  using Native = std::vector<float>;
  static bool convert(PyObject* obj, Native& out);
};

struct ArgF64List {
  using Native = std::vector<double>;
  static bool convert(PyObject* obj, Native& out);
};

struct ArgCrcSnapshot {
  using Native = std::vector<std::pair<std::string, uint32_t>>;
  static bool convert(PyObject* obj, Native& out);
};

// Another handle, held for exclusive use until the call ends.
class OtherFile {
 public:
  OtherFile() = default;
  ~OtherFile() { reset(); }
  OtherFile(OtherFile&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  OtherFile& operator=(OtherFile&& o) noexcept {
    if (this != &o) {
      reset();
      obj_ = std::exchange(o.obj_, nullptr);
    }
    return *this;
  }
  OtherFile(const OtherFile&) = delete;
  OtherFile& operator=(const OtherFile&) = delete;

  void hold(KelFileObject* obj) { obj_ = obj; }
  // The other handle's open file, or nullptr when it is closed.
  kel::File* native() const { return obj_ != nullptr && obj_->file ? &*obj_->file : nullptr; }

 private:
  void reset() {
    if (obj_ != nullptr) release_exclusive(obj_);
    obj_ = nullptr;
  }
  KelFileObject* obj_ = nullptr;
};

struct ArgKelFile {
  using Native = OtherFile;
  static bool convert(PyObject* obj, Native& out);
  // A closed destination is reported before the handle's own closed check.
  static bool before_closed_check(Native& n);
};

// Accepts any object and keeps nothing of it; used for the ignored
// parameters of __exit__, whose default is None.
struct ArgIgnored {
  using Native = std::nullptr_t;
  static bool convert(PyObject*, Native& out) {
    out = nullptr;
    return true;
  }
};

// ---- results: each returns a new reference, or nullptr with the internal
// fault raised when the interpreter cannot create the object.
PyObject* ret_none();
PyObject* ret_bool(bool value);
PyObject* ret_int(int64_t value);
PyObject* ret_uint(uint64_t value);
inline PyObject* ret_int(int32_t value) { return ret_int(static_cast<int64_t>(value)); }
inline PyObject* ret_int(uint32_t value) { return ret_uint(value); }
inline PyObject* ret_int(uint64_t value) { return ret_uint(value); }
PyObject* ret_float(double value);
PyObject* ret_text(std::string_view text);
// A text whose bytes are all below 0x80, copied as it is (no decoding).
PyObject* ret_ascii_text(std::string_view text);
// The array takes over the vector's buffer without copying.
PyObject* ret_f64_array(std::vector<double>&& values);

// Steals the references; nullptr items make the whole result fail.
PyObject* ret_tuple_from(std::initializer_list<PyObject*> items);
template <typename... Items>
PyObject* ret_tuple(Items... items) {
  return ret_tuple_from({static_cast<PyObject*>(items)...});
}

// Builds a list of n items with `item(element)` for each element.
PyObject* new_list(Py_ssize_t n);
template <typename Vec, typename F>
PyObject* ret_list(Vec& values, F item) {
  PyObject* list = new_list(static_cast<Py_ssize_t>(values.size()));
  if (list == nullptr) return nullptr;
  Py_ssize_t i = 0;
  for (auto& v : values) {
    PyObject* o = item(v);
    if (o == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i++, o);
  }
  return list;
}

// Steals the values; keys inserted in the given order.
PyObject* ret_dict(std::initializer_list<std::pair<const char*, PyObject*>> items);

}  // namespace ovikel
