// The one class through which the core reaches the operating system.
//
// Contract: every read and write is positional (pread/pwrite), so no
// operation depends on where a previous one left a file position. Reads
// deliver exactly the requested bytes or fail; writes deliver all bytes or
// fail. Interrupted calls are repeated. Nothing is buffered in the process.
//
// An OsFile opened on a RangeSource (open_source) reads through a
// RangeCache (os/range_cache.h) instead of the OS: the same reads, served
// in blocks from the cache; it is read-only (every write, the lock and sync
// fail with EROFS), it never loses its name and no other handle locks it.
//
// A request to read beyond the end of the file fails with "failed to fill
// whole buffer" before the caller allocates anything for it: callers ask
// `check_readable` first, so a damaged length word read from a file can
// never make us allocate more memory than the file itself holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kel/result.h"
#include "kel/source.h"
#include "os/system.h"

namespace kel {

class RangeCache;

// Which file a name or an open file is (device and inode).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct FileStat {
  uint64_t size = 0;   // bytes
  uint64_t links = 0;  // names the file has; 0 once deleted or replaced
  FileId id;
};

class OsFile {
 public:
  OsFile();
  ~OsFile();
  OsFile(OsFile&& other) noexcept;
  OsFile& operator=(OsFile&& other) noexcept;
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // Opens an existing file for reading and writing; never creates it.
  static Result<OsFile> open_existing(const std::string& path);
  // Opens for reading and writing, creating the file or truncating it to 0.
  static Result<OsFile> create_truncate(const std::string& path);
  // A read-only file whose bytes come from `source`, cached as `options`
  // says; the first `options.open_bytes` are fetched at once.
  static Result<OsFile> open_source(std::shared_ptr<RangeSource> source, const SourceOptions& options);

  bool is_open() const { return fd_ != sys::kNoHandle || cache_ != nullptr; }
  // True for a file read from a RangeSource.
  bool is_remote() const { return cache_ != nullptr; }
  // Closes the file (safe to call twice).
  void close();

  // Current length of the file in bytes (asks the OS).
  Result<uint64_t> size();

  // Succeeds when `n` bytes at byte `offset` lie inside the file; otherwise
  // the unexpected-end error. Negative offsets fail like a read would.
  Status check_readable(int64_t offset, uint64_t n);

  // Reads exactly `n` bytes at `offset` into `buf`.
  Status read_exact(int64_t offset, void* buf, size_t n);
  // Reads up to `n` bytes at `offset`, stopping early only at the end of the
  // file; returns the number of bytes read (one call in the common case).
  Result<size_t> read_up_to(int64_t offset, void* buf, size_t n);
  // A hint that the ranges will be read soon: a remote file fetches those it
  // does not hold in one call of its source; a local file does nothing.
  Status prefetch(std::span<const ByteRange> ranges);
  // Writes all `n` bytes at `offset`; writing past the end extends the file.
  Status write_all(int64_t offset, const void* buf, size_t n);
  // Gather write: the buffers of `parts`, one after another, from `offset`,
  // in one call when the OS accepts them whole (a record's info block,
  // areas and end marker are one contiguous run). Short and interrupted
  // writes continue where they stopped, as in write_all.
  Status write_all_v(int64_t offset, std::span<const WritePart> parts);

  // Forces the file's contents to the storage device.
  Status sync();

  // An exclusive advisory lock on the whole file, held by this object's open
  // file (on Linux an open file description lock): it excludes every other
  // OsFile on the same file, in this process or another, waits until it is
  // granted, and is released by unlock(), by close() or when the process
  // dies. Programs that take no lock are not excluded.
  Status lock_exclusive();
  void unlock();
  // True when another open file holds a lock on any part of the file at
  // this moment; the answer may be out of date as soon as it is given.
  Result<bool> others_hold_lock();

  // True when the file no longer has a name: it was deleted, or another
  // file was renamed onto its path (as a squeeze does).
  Result<bool> is_unlinked();

  // What the OS says of the open file in one call (fstat): its length, its
  // number of names, and which file it is.
  Result<FileStat> stat();

  // Which file this object has open (taken when it was opened).
  const FileId& id() const { return id_; }
  // What the OS says, in one call (stat), of the file that the path this
  // object was opened by names now: this file (its id() equal), another
  // one, or none (the error of stat, ENOENT when it was removed). A
  // relative path is taken from the working directory of the opening, so
  // a later chdir does not make another file of it. Also takes the length
  // when it is this file.
  Result<FileStat> stat_of_opened_path();

 private:
  explicit OsFile(sys::Handle handle);
  static Result<OsFile> open_with(const std::string& path, bool create);

  sys::Handle fd_ = sys::kNoHandle;
  // Set for a file read from a RangeSource; fd_ is then kNoHandle.
  std::shared_ptr<RangeCache> cache_;
  FileId id_;
  // The path this object was opened by, absolute.
  std::string opened_path_;
  // The largest file length this object has observed; refreshed from the OS
  // only when a read seems to lie beyond it (another handle may have grown
  // the file).
  uint64_t known_size_ = 0;
};

// Path operations used by the squeeze.
// The path with every symbolic link resolved (realpath); the file must exist.
Result<std::string> resolve_path(const std::string& path);
// Which file `path` names now (stat, following links).
Result<FileId> file_id_of_path(const std::string& path);
Status rename_path(const std::string& from, const std::string& to);
Status remove_path(const std::string& path);
// Forces the directory entry changes of `path`'s directory to the device.
Status sync_parent_directory(const std::string& path);

// Milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
int64_t current_time_millis();

}  // namespace kel
