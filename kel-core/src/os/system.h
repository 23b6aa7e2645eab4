// The operating system's file, lock, path and clock calls, as the core uses
// them. OsFile (os_file.h) builds positional, whole-buffer I/O, caching and
// error reporting on these; this header is the whole surface a port to
// another operating system implements, in one file of its own
// (system_linux.cc is today's; docs/porting.md plans macOS and Windows).
//
// Contracts, for every implementation:
// - Each function makes one call of the OS (repeating it only when a signal
//   interrupted it) and reports a failure as CoreError::system with the
//   OS's error code; nothing else is retried.
// - Reads and writes are positional and never move a shared file position.
// - `lock_exclusive` is owned by the open file (the Handle), not by the
//   process: two Handles of one process on one file exclude each other, and
//   closing any other Handle of the file never releases it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kel/result.h"

namespace kel {

// One buffer of a gather write.
struct WritePart {
  const void* data;
  size_t size;
};

struct FileStat;
struct FileId;

namespace sys {

// An open file: a descriptor on POSIX systems, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Opens `path` (no NUL inside) for reading and writing; `create` creates it
// or truncates it to 0. A directory is refused with EISDIR.
Result<Handle> open_file(const std::string& path, bool create);
void close_file(Handle h);

// One read of up to `n` bytes at `offset`; 0 at the end of the file.
Result<size_t> read_at(Handle h, uint64_t offset, void* buf, size_t n);
// One write of up to `n` bytes at `offset`; returns how many were written.
Result<size_t> write_at(Handle h, uint64_t offset, const void* buf, size_t n);
// One gather write of at most max_gather_parts() buffers at `offset`.
Result<size_t> write_gather_at(Handle h, uint64_t offset, std::span<const WritePart> parts);
size_t max_gather_parts();

Result<FileStat> stat_file(Handle h);
Status sync_file(Handle h);

// An exclusive lock on the whole file, however long it grows, waiting until
// it is granted; released by unlock_file, by close_file of this Handle, or
// when the process dies.
Status lock_exclusive(Handle h);
void unlock_file(Handle h);
// True when another Handle (of any process) holds a lock on the file now.
Result<bool> others_hold_lock(Handle h);

// Path operations (paths hold no NUL; callers check).
Result<std::string> real_path(const std::string& path);
Result<FileId> id_of_path(const std::string& path);
// What the OS says of the file `path` names now (stat, following links).
Result<FileStat> stat_path(const std::string& path);
// The process's working directory, absolute (getcwd).
Result<std::string> working_directory();
Status rename(const std::string& from, const std::string& to);
Status remove(const std::string& path);
Status sync_directory_of(const std::string& path);

// Milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
int64_t now_millis();

}  // namespace sys
}  // namespace kel
