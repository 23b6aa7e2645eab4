// One read from a file opened by path, with the interpreter lock released
// while the storage core works.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "args.h"
#include "kel/file.h"

namespace kelkit {

// Runs `read(kel::File&)`, which returns a kel::Result<std::optional<T>>,
// on the file at `path`. True with `out` set (or left empty when the record
// is not there); false with OSError raised when opening or reading fails.
template <typename T, typename Read>
bool read_file(const std::string& path, Read&& read, std::optional<T>& out) {
  std::optional<std::string> error;
  Py_BEGIN_ALLOW_THREADS
  auto file = kel::File::open(path);
  if (!file.ok()) {
    error = file.error().message;
  } else {
    auto got = read(file.value());
    if (got.ok()) {
      out = std::move(got.value());
    } else {
      error = got.error().message;
    }
  }
  Py_END_ALLOW_THREADS
  if (error) {
    raise_core_error(*error);
    return false;
  }
  return true;
}

}  // namespace kelkit
