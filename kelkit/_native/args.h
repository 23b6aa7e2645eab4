// Arguments: the file's path and pathnames.
#pragma once

#include <string>
#include <vector>

#include "pyref.h"

namespace kelkit {

struct FileArgs {
  std::string path;      // file-system encoding
  std::string pathname;  // UTF-8
};

// A path: any str, bytes or os.PathLike, in the file-system encoding.
bool parse_path(PyObject* obj, std::string& out);
// A pathname: a str, as UTF-8.
bool parse_pathname(const char* function, PyObject* obj, std::string& out);
// A sequence of pathnames.
bool parse_pathnames(const char* function, PyObject* obj, std::vector<std::string>& out);
// Exactly `want` positional arguments.
bool check_nargs(const char* function, Py_ssize_t nargs, Py_ssize_t want, const char* names);

// (path, pathname). False with a Python exception set when they are not.
bool parse_file_args(const char* function, PyObject* const* args, Py_ssize_t nargs, FileArgs& out);

// OSError with the storage core's message (the caller adds the path).
PyObject* raise_core_error(const std::string& message);

}  // namespace kelkit
