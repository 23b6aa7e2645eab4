/*
 * Implements a range source whose bytes come from calling a Python object's read_ranges method.
 * read_ranges takes the interpreter lock, turns the core's ranges into a list of (start, end)
 * pairs, checks that the object returns one buffer of the exact size per range, and copies each
 * into the core's output buffers. On failure the Python exception is fetched, its text becomes a
 * system-kind core error, and the exception itself is stored in the pending fields until
 * restore_pending hands it back, or clear_pending or the destructor drops it.
 */
#include "source.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace kelkit {

namespace {

// Every read failure is reported as a system error carrying EIO.
kel::CoreError read_failed(std::string message) { return {kel::ErrorKind::kSystem, std::move(message), EIO}; }

// Falls back to a fixed message, clearing the error, when str() of the exception or its UTF-8 form
// fails, so no second exception stays set beside the stored one.
std::string text_of(PyObject* exc) {
  PyRef text = PyRef::steal(PyObject_Str(exc));
  if (!text) {
    PyErr_Clear();
    return "the read failed";
  }
  const char* utf8 = PyUnicode_AsUTF8(text.get());
  if (utf8 == nullptr) {
    PyErr_Clear();
    return "the read failed";
  }
  return utf8;
}

}  // namespace

PySource::PySource(PyObject* obj, uint64_t size) : obj_(Py_NewRef(obj)), size_(size) {}

PySource::~PySource() {
  // Once the interpreter is finalised the lock cannot be taken, so the references are left
  // unreleased.
  if (!Py_IsInitialized()) return;  // the interpreter is gone: nothing to release
  PyGILState_STATE gil = PyGILState_Ensure();
  clear_pending();
  Py_CLEAR(obj_);
  PyGILState_Release(gil);
}

void PySource::clear_pending() {
  Py_CLEAR(pending_type_);
  Py_CLEAR(pending_value_);
  Py_CLEAR(pending_tb_);
}

bool PySource::restore_pending() {
  if (pending_type_ == nullptr) return false;
  // Ownership of the three references moves to the error indicator; the fields are nulled so a
  // later clear_pending does not release them a second time.
  PyErr_Restore(pending_type_, pending_value_, pending_tb_);
  pending_type_ = pending_value_ = pending_tb_ = nullptr;
  return true;
}

kel::Status PySource::read_ranges(std::span<const kel::ByteRange> ranges, std::span<unsigned char* const> out) {
  PyGILState_STATE gil = PyGILState_Ensure();
  kel::Status status;
  {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(ranges.size())));
    bool built = static_cast<bool>(list);
    for (size_t i = 0; built && i < ranges.size(); ++i) {
      // Each pair ends one past the range: offset 100 with size 10 gives (100, 110).
      PyObject* pair = Py_BuildValue("(KK)", static_cast<unsigned long long>(ranges[i].offset),
                                     static_cast<unsigned long long>(ranges[i].offset + ranges[i].size));
      if (pair == nullptr) {
        built = false;
      } else {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
      }
    }
    PyRef got = built ? PyRef::steal(PyObject_CallMethod(obj_, "read_ranges", "O", list.get())) : PyRef();
    PyRef seq = got ? PyRef::steal(PySequence_Fast(got.get(), "read_ranges must return a list of bytes")) : PyRef();
    // A list with a different number of bodies fails the read as OSError before anything is
    // copied.
    if (seq && PySequence_Fast_GET_SIZE(seq.get()) != static_cast<Py_ssize_t>(ranges.size())) {
      PyErr_Format(PyExc_OSError, "%zd ranges where %zu were asked for", PySequence_Fast_GET_SIZE(seq.get()),
                   ranges.size());
      seq = PyRef();
    }
    for (size_t i = 0; seq && i < ranges.size(); ++i) {
      PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), static_cast<Py_ssize_t>(i));
      Py_buffer view;
      if (PyObject_GetBuffer(item, &view, PyBUF_SIMPLE) != 0) {
        seq = PyRef();
        break;
      }
      // Each body must match its range's length exactly; otherwise the read fails with the
      // offending byte span named inclusively, e.g. bytes 100-109.
      if (static_cast<uint64_t>(view.len) != ranges[i].size) {
        PyErr_Format(PyExc_OSError, "%zd bytes where %llu were asked for (bytes %llu-%llu)", view.len,
                     static_cast<unsigned long long>(ranges[i].size),
                     static_cast<unsigned long long>(ranges[i].offset),
                     static_cast<unsigned long long>(ranges[i].offset + ranges[i].size - 1));
        PyBuffer_Release(&view);
        seq = PyRef();
        break;
      }
      std::memcpy(out[i], view.buf, static_cast<size_t>(view.len));
      PyBuffer_Release(&view);
    }
    if (!seq) {
      PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
      PyErr_Fetch(&type, &value, &tb);
      // Normalising makes value an exception instance, so its str() gives the message and the very
      // exception can be raised again later.
      PyErr_NormalizeException(&type, &value, &tb);
      status = read_failed(value != nullptr ? text_of(value) : "the read failed");
      // An exception kept from an earlier read is dropped first, so only the latest failure is
      // held.
      clear_pending();
      pending_type_ = type;
      pending_value_ = value;
      pending_tb_ = tb;
    }
  }
  // The inner block closes before the lock is released, so the PyRefs drop their references while
  // it is still held.
  PyGILState_Release(gil);
  return status;
}

}  // namespace kelkit
