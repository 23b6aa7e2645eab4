// Argument matching with the interpreter's own wording for Python functions,
// checked in the interpreter's order: keywords, surplus positionals, then
// missing arguments.
#include "call.h"

#include <cstring>
#include <string>
#include <vector>

namespace ovikel {

namespace {
// Each name is put in single quotes; two names are joined by " and ", three or more by commas with
// ", and " before the last. For example, {a, b} gives 'a' and 'b', and {a, b, c} gives 'a', 'b',
// and 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}
}  // namespace

bool match_arguments(const char* qualname, const ParamSpec* params, size_t count, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  // A nullptr slot means "not given". Positionals fill slots only up to `count`, and surplus ones
  // are reported after the keyword checks, so the errors come in the order the file's header
  // names.
  for (size_t i = 0; i < count; ++i) out[i] = nullptr;
  const auto n = static_cast<Py_ssize_t>(count);
  for (Py_ssize_t i = 0; i < nargs && i < n; ++i) out[i] = args[i];

  // Keyword values follow the positionals in the vectorcall array, which is why the value for
  // keyword k is args[nargs + k].
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    const char* name = PyUnicode_AsUTF8(key);
    // A key that cannot be encoded leaves the interpreter's exception set.
    if (name == nullptr) return false;
    size_t j = 0;
    while (j < count && std::strcmp(params[j].name, name) != 0) ++j;
    if (j == count) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", qualname, key);
      return false;
    }
    // A slot that is already filled came from a positional argument or from an earlier keyword
    // with the same name.
    if (out[j] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", qualname, params[j].name);
      return false;
    }
    out[j] = args[nargs + k];
  }

  // With 3 parameters of which 1 is required and 4 given, the message reads "takes from 1 to 3
  // positional arguments but 4 were given". The singular "argument" is used only when the one
  // parameter is required.
  if (nargs > n) {
    size_t required = 0;
    for (size_t i = 0; i < count; ++i) required += params[i].required ? 1 : 0;
    std::string takes = required == count ? std::to_string(count)
                                          : "from " + std::to_string(required) + " to " + std::to_string(count);
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd %s given", qualname,
                 takes.c_str(), count == 1 && required == count ? "" : "s", nargs, nargs == 1 ? "was" : "were");
    return false;
  }

  // Missing names are collected in parameter order, so the message lists them as they are
  // declared.
  std::vector<const char*> missing;
  for (size_t i = 0; i < count; ++i) {
    if (params[i].required && out[i] == nullptr) missing.push_back(params[i].name);
  }
  if (!missing.empty()) {
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", qualname,
                 missing.size(), missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
    return false;
  }
  return true;
}

}  // namespace ovikel
