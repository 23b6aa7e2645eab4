// Arguments: a file's path and pathnames.
#pragma once

#include <string>
#include <vector>

#include "pyref.h"

namespace kelkit {

// A path: any str, bytes or os.PathLike, in the file-system encoding.
bool parse_path(PyObject* obj, std::string& out);
// A pathname: a str, as UTF-8.
bool parse_pathname(const char* function, PyObject* obj, std::string& out);
// A sequence of pathnames.
bool parse_pathnames(const char* function, PyObject* obj, std::vector<std::string>& out);
// Exactly `want` positional arguments.
bool check_nargs(const char* function, Py_ssize_t nargs, Py_ssize_t want, const char* names);

// OSError with the storage core's message (the caller adds the path).
PyObject* raise_core_error(const std::string& message);

}  // namespace kelkit
