/*
 * Turns failures into Python exceptions. Core errors and a closed handle become OSError, and a
 * broken invariant becomes a BaseException subclass that is created lazily. A TypeError from
 * converting an argument is re-raised with the argument's name in front of its text. Each function
 * leaves an exception set. Those that return PyObject* always return nullptr, so a caller can
 * return their result directly. raise_internal_fault_from_current takes the text of any pending
 * exception and hands it to raise_internal_fault.
 */
#include "errors.h"

#include <string>

namespace ovikel {

namespace {
constexpr const char* kGenericFault = "internal error in ovikel's native code";
constexpr const char* kFaultDoc =
    "Raised when the native code of ovikel faults (a broken internal invariant or an "
    "exhausted resource). It derives from BaseException rather than Exception so that "
    "handlers for ordinary errors do not swallow a fault that leaves the module's state "
    "in doubt.";
}  // namespace

PyObject* raise_core_error(const kel::CoreError& error) {
  // Decoding with "replace" turns invalid UTF-8 in the core's message into U+FFFD, so a bad byte
  // cannot hide the core error behind a UnicodeDecodeError.
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(error.message.data(),
                                             static_cast<Py_ssize_t>(error.message.size()), "replace"));
  if (!text) return nullptr;
  PyErr_SetObject(PyExc_OSError, text.get());
  return nullptr;
}

PyObject* raise_closed() {
  PyErr_SetString(PyExc_OSError, "KEL file is closed");
  return nullptr;
}

PyObject* internal_fault_type() {
  // The class is cached for the process. If creating it fails, the pointer stays null and the next
  // call tries again.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc("ovikel.NativeFault", kFaultDoc, PyExc_BaseException, nullptr);
  }
  return type;
}

void raise_internal_fault(const char* message) {
  PyObject* type = internal_fault_type();
  if (type == nullptr) return;  // creating the class failed; that error stays set
  PyErr_SetString(type, message != nullptr && *message != '\0' ? message : kGenericFault);
}

void raise_internal_fault_from_current(const char* fallback) {
  std::string text = fallback != nullptr ? fallback : kGenericFault;
  if (PyErr_Occurred()) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalising makes value an exception instance, so str() below gives its message rather than
    // the raw arguments.
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr) {
      if (PyObject* s = PyObject_Str(value)) {
        if (const char* u = PyUnicode_AsUTF8(s)) {
          if (*u != '\0') text = u;
        }
        Py_DECREF(s);
      }
      // The pending exception was already fetched, so only a failure of str() or UTF-8 conversion
      // can be set here. Clearing it keeps the fallback text and leaves no stale error before the
      // fault is raised.
      PyErr_Clear();
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  }
  raise_internal_fault(text.c_str());
}

void prefix_argument_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  // The traceback is attached to the instance so that the chained cause still shows where the
  // conversion failed.
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Ref cause = Ref::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  Ref msg = Ref::steal(cause ? PyObject_Str(cause.get()) : PyUnicode_FromString(""));
  if (!msg) return;
  Ref text = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", name, msg.get()));
  if (!text) return;
  Ref exc = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, text.get()));
  if (!exc) return;
  if (cause) PyException_SetCause(exc.get(), cause.release());  // steals
  PyErr_SetObject(PyExc_TypeError, exc.get());
}

void raise_type_mismatch(PyObject* obj, const char* expected_kind) {
  // PyType_GetName returns a new reference, and it leaves an exception set when it fails.
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name.get(), expected_kind);
}

}  // namespace ovikel
