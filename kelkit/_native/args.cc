/*
 * Parses the (path, pathname) arguments of the module's functions and turns the storage core's
 * error messages into OSError.
 */
#include "args.h"

namespace kelkit {

bool parse_file_args(const char* function, PyObject* const* args, Py_ssize_t nargs, FileArgs& out) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "%s() takes 2 arguments (path, pathname), %zd given", function, nargs);
    return false;
  }
  PyObject* encoded = nullptr;
  // Accepts str, bytes or os.PathLike and gives a new bytes object in the file-system encoding,
  // which the PyRef frees once copied.
  if (!PyUnicode_FSConverter(args[0], &encoded)) return false;
  PyRef path = PyRef::steal(encoded);
  out.path.assign(PyBytes_AS_STRING(path.get()), static_cast<size_t>(PyBytes_GET_SIZE(path.get())));
  if (!PyUnicode_Check(args[1])) {
    PyErr_Format(PyExc_TypeError, "%s(): pathname must be str, not %.100s", function, Py_TYPE(args[1])->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  // Fails with an exception set for a str that cannot be encoded as UTF-8, such as one holding a
  // lone surrogate.
  const char* text = PyUnicode_AsUTF8AndSize(args[1], &size);
  if (text == nullptr) return false;
  out.pathname.assign(text, static_cast<size_t>(size));
  return true;
}

PyObject* raise_core_error(const std::string& message) {
  PyErr_SetString(PyExc_OSError, message.c_str());
  return nullptr;
}

}  // namespace kelkit
