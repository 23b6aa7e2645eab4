// Arguments: a file's path and pathnames.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kel/result.h"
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
// A single argument `filter`: None (left empty) or a pathname filter.
bool parse_filter(const char* function, PyObject* const* args, Py_ssize_t nargs, std::optional<std::string>& out);

// The storage core's error as an OSError about the file at `path` (a str):
// one the operating system reported is OSError(errno, strerror, path), which
// Python turns into FileNotFoundError, PermissionError and so on; any other
// is OSError("PATH: message"). Returns null for the caller to return.
PyObject* raise_core_error(const kel::CoreError& error, PyObject* path);

}  // namespace kelkit
