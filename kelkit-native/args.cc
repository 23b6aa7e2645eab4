/*
 * Converts Python arguments into native strings for the module's functions, and turns storage-core
 * errors into OSError. parse_path takes anything the file-system converter accepts. parse_pathname
 * and parse_pathnames require str and copy its UTF-8. Fast-call callers run check_nargs first, as
 * parse_filter does. Each helper returns false with a Python exception already set, so the caller
 * only has to return null.
 */
#include "args.h"

#include <cstring>

namespace kelkit {

bool parse_path(PyObject* obj, std::string& out) {
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(obj, &encoded)) return false;
  // PyUnicode_FSConverter hands back a new bytes reference; stealing it frees the bytes once their
  // text has been copied out.
  PyRef path = PyRef::steal(encoded);
  out.assign(PyBytes_AS_STRING(path.get()), static_cast<size_t>(PyBytes_GET_SIZE(path.get())));
  return true;
}

bool parse_pathname(const char* function, PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s(): pathname must be str, not %.100s", function, Py_TYPE(obj)->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str object. The explicit size copies it whole, including any
  // embedded U+0000.
  const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
  if (text == nullptr) return false;
  out.assign(text, static_cast<size_t>(size));
  return true;
}

bool parse_pathnames(const char* function, PyObject* obj, std::vector<std::string>& out) {
  PyRef seq = PyRef::steal(PySequence_Fast(obj, "pathnames must be a sequence of str"));
  if (!seq) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  PyObject** items = PySequence_Fast_ITEMS(seq.get());
  // The vector is sized first. If an item fails, the entries before it are filled and the later
  // ones keep whatever they held.
  out.resize(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!parse_pathname(function, items[i], out[static_cast<size_t>(i)])) return false;
  }
  return true;
}

bool parse_filter(const char* function, PyObject* const* args, Py_ssize_t nargs, std::optional<std::string>& out) {
  if (!check_nargs(function, nargs, 1, "filter")) return false;
  // None leaves `out` disengaged, which callers take as no filter.
  if (args[0] == Py_None) return true;
  out.emplace();
  return parse_pathname(function, args[0], *out);
}

bool check_nargs(const char* function, Py_ssize_t nargs, Py_ssize_t want, const char* names) {
  if (nargs == want) return true;
  PyErr_Format(PyExc_TypeError, "%s() takes %zd arguments (%s), %zd given", function, want, names, nargs);
  return false;
}

PyObject* raise_core_error(const kel::CoreError& error, PyObject* path) {
  PyRef args;
  if (error.os_code != 0) {
    // A three-item argument tuple lets OSError pick the subclass for the errno, so ENOENT gives
    // FileNotFoundError.
    args = PyRef::steal(Py_BuildValue("(isO)", error.os_code, std::strerror(error.os_code), path));
  } else {
    // N gives the new str to the tuple without an extra reference. If formatting fails,
    // Py_BuildValue returns null and the formatting error stays set.
    args = PyRef::steal(Py_BuildValue("(N)", PyUnicode_FromFormat("%U: %s", path, error.message.c_str())));
  }
  // When building the arguments failed, that exception is left in place instead.
  if (args) PyErr_SetObject(PyExc_OSError, args.get());
  return nullptr;
}

}  // namespace kelkit
