// The two arguments every function takes: the file's path and a pathname.
#pragma once

#include <string>

#include "pyref.h"

namespace kelkit {

struct FileArgs {
  std::string path;      // file-system encoding
  std::string pathname;  // UTF-8
};

// (path, pathname): path any str, bytes or os.PathLike, pathname a str.
// False with a Python exception set when they are not.
bool parse_file_args(const char* function, PyObject* const* args, Py_ssize_t nargs, FileArgs& out);

// OSError with the storage core's message (the caller adds the path).
PyObject* raise_core_error(const std::string& message);

}  // namespace kelkit
