// OsFile: whole-buffer positional I/O and the bookkeeping of the file's
// length, on the system calls of os/system.h (the one file a port
// replaces).
#include "os/os_file.h"

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "os/range_cache.h"

namespace kel {

namespace {

// Refuses paths the OS cannot take at all (an embedded NUL would silently
// cut the path short and open another file).
Status check_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return CoreError::invalid_input("path contains a NUL byte");
  }
  return ok_status();
}

// What every write, lock and sync of a file read from a source fails with.
CoreError read_only() { return CoreError::system(EROFS); }
}  // namespace

OsFile::OsFile() = default;
OsFile::OsFile(sys::Handle handle) : fd_(handle) {}
OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& other) noexcept
    : fd_(other.fd_),
      cache_(std::move(other.cache_)),
      id_(other.id_),
      opened_path_(std::move(other.opened_path_)),
      known_size_(other.known_size_) {
  other.fd_ = sys::kNoHandle;
}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    cache_ = std::move(other.cache_);
    id_ = other.id_;
    opened_path_ = std::move(other.opened_path_);
    known_size_ = other.known_size_;
    other.fd_ = sys::kNoHandle;
  }
  return *this;
}

void OsFile::close() {
  // Nothing is buffered in the process, so nothing is lost here.
  if (fd_ != sys::kNoHandle) {
    sys::close_file(fd_);
    fd_ = sys::kNoHandle;
  }
  cache_.reset();
}

Result<OsFile> OsFile::open_existing(const std::string& path) {
  return open_with(path, false);
}

Result<OsFile> OsFile::create_truncate(const std::string& path) {
  return open_with(path, true);
}

Result<OsFile> OsFile::open_with(const std::string& path, bool create) {
  KEL_TRY(check_path(path));
  KEL_ASSIGN(sys::Handle handle, sys::open_file(path, create));
  OsFile f(handle);
  KEL_ASSIGN(FileStat st, sys::stat_file(handle));
  f.known_size_ = st.size;
  f.id_ = st.id;
  // A working directory that has no name any more keeps the path relative.
  Result<std::string> dir = path.empty() || path.front() == '/' ? Result<std::string>(std::string())
                                                                  : sys::working_directory();
  f.opened_path_ = dir.ok() && !dir->empty() ? *dir + (dir->back() == '/' ? "" : "/") + path : path;
  return f;
}

Result<OsFile> OsFile::open_source(std::shared_ptr<RangeSource> source, const SourceOptions& options) {
  if (source == nullptr) return CoreError::invalid_input("no source to read from");
  OsFile f;
  f.cache_ = std::make_shared<RangeCache>(std::move(source), options);
  f.known_size_ = f.cache_->size();
  const ByteRange start{0, options.open_bytes};
  KEL_TRY(f.cache_->prefetch(std::span<const ByteRange>(&start, 1), false));
  return f;
}

Status OsFile::prefetch(std::span<const ByteRange> ranges) {
  if (cache_ == nullptr) return ok_status();
  return cache_->prefetch(ranges);
}

Result<uint64_t> OsFile::size() {
  if (cache_ != nullptr) return known_size_;
  KEL_ASSIGN(FileStat st, sys::stat_file(fd_));
  known_size_ = st.size;
  return known_size_;
}

Status OsFile::check_readable(int64_t offset, uint64_t n) {
  if (offset < 0) return CoreError::system(EINVAL);
  const uint64_t start = static_cast<uint64_t>(offset);
  if (n > std::numeric_limits<uint64_t>::max() - start) return CoreError::unexpected_end();
  const uint64_t end = start + n;
  if (end <= known_size_) return ok_status();
  KEL_ASSIGN(uint64_t now, size());
  if (end > now) return CoreError::unexpected_end();
  return ok_status();
}

Status OsFile::read_exact(int64_t offset, void* buf, size_t n) {
  if (offset < 0) return CoreError::system(EINVAL);
  if (cache_ != nullptr) return cache_->read(static_cast<uint64_t>(offset), buf, n);
  auto* p = static_cast<unsigned char*>(buf);
  uint64_t pos = static_cast<uint64_t>(offset);
  while (n > 0) {
    KEL_ASSIGN(size_t got, sys::read_at(fd_, pos, p, n));
    if (got == 0) return CoreError::unexpected_end();
    p += got;
    pos += got;
    n -= got;
  }
  // Only bytes actually read prove the file that long: a read of nothing
  // proves nothing about a far offset.
  if (pos > static_cast<uint64_t>(offset) && pos > known_size_) known_size_ = pos;
  return ok_status();
}

Status OsFile::write_all(int64_t offset, const void* buf, size_t n) {
  if (offset < 0) return CoreError::system(EINVAL);
  if (cache_ != nullptr) return read_only();
  const auto* p = static_cast<const unsigned char*>(buf);
  uint64_t pos = static_cast<uint64_t>(offset);
  while (n > 0) {
    KEL_ASSIGN(size_t put, sys::write_at(fd_, pos, p, n));
    if (put == 0) return CoreError::write_zero();
    p += put;
    pos += put;
    n -= put;
    if (pos > known_size_) known_size_ = pos;
  }
  return ok_status();
}

Result<size_t> OsFile::read_up_to(int64_t offset, void* buf, size_t n) {
  if (offset < 0) return CoreError::system(EINVAL);
  if (cache_ != nullptr) return cache_->read_up_to(static_cast<uint64_t>(offset), buf, n);
  auto* p = static_cast<unsigned char*>(buf);
  uint64_t pos = static_cast<uint64_t>(offset);
  size_t done = 0;
  while (done < n) {
    KEL_ASSIGN(size_t got, sys::read_at(fd_, pos, p + done, n - done));
    if (got == 0) break;  // end of file
    pos += got;
    done += got;
  }
  // A read that met the end at once says nothing about the length: taking
  // its offset as the length would let check_readable pass any request
  // below it (a damaged address followed by a damaged length).
  if (done > 0 && pos > known_size_) known_size_ = pos;
  return done;
}

Status OsFile::write_all_v(int64_t offset, std::span<const WritePart> parts) {
  if (offset < 0) return CoreError::system(EINVAL);
  if (cache_ != nullptr) return read_only();
  // A private copy of the descriptors: a short write advances into them.
  std::vector<WritePart> iov;
  iov.reserve(parts.size());
  for (const auto& part : parts) {
    if (part.size > 0) iov.push_back(part);
  }
  uint64_t pos = static_cast<uint64_t>(offset);
  size_t first = 0;
  const size_t max_count = sys::max_gather_parts();
  while (first < iov.size()) {
    const size_t count = iov.size() - first < max_count ? iov.size() - first : max_count;
    KEL_ASSIGN(size_t put, sys::write_gather_at(fd_, pos, std::span<const WritePart>(iov).subspan(first, count)));
    if (put == 0) return CoreError::write_zero();
    pos += put;
    if (pos > known_size_) known_size_ = pos;
    size_t left = put;
    while (left > 0 && first < iov.size()) {
      if (left >= iov[first].size) {
        left -= iov[first].size;
        ++first;
      } else {
        iov[first].data = static_cast<const char*>(iov[first].data) + left;
        iov[first].size -= left;
        left = 0;
      }
    }
  }
  return ok_status();
}

Status OsFile::sync() {
  if (cache_ != nullptr) return read_only();
  return sys::sync_file(fd_);
}

Status OsFile::lock_exclusive() {
  if (cache_ != nullptr) return read_only();
  return sys::lock_exclusive(fd_);
}

void OsFile::unlock() {
  if (cache_ == nullptr) sys::unlock_file(fd_);
}

Result<bool> OsFile::others_hold_lock() {
  if (cache_ != nullptr) return false;  // one version, which nobody writes
  return sys::others_hold_lock(fd_);
}

Result<bool> OsFile::is_unlinked() {
  if (cache_ != nullptr) return false;
  KEL_ASSIGN(FileStat st, sys::stat_file(fd_));
  known_size_ = st.size;  // free with the answer
  return st.links == 0;
}

Result<FileStat> OsFile::stat() {
  if (cache_ != nullptr) return FileStat{known_size_, 1, {}};
  KEL_ASSIGN(FileStat out, sys::stat_file(fd_));
  known_size_ = out.size;
  return out;
}

Result<FileStat> OsFile::stat_of_opened_path() {
  if (cache_ != nullptr) return stat();  // no path: read in place from its source
  KEL_ASSIGN(FileStat st, sys::stat_path(opened_path_));
  if (st.id == id_) known_size_ = st.size;
  return st;
}

Result<std::string> resolve_path(const std::string& path) {
  KEL_TRY(check_path(path));
  return sys::real_path(path);
}

Result<FileId> file_id_of_path(const std::string& path) {
  KEL_TRY(check_path(path));
  return sys::id_of_path(path);
}

Status rename_path(const std::string& from, const std::string& to) {
  KEL_TRY(check_path(from));
  KEL_TRY(check_path(to));
  return sys::rename(from, to);
}

Status remove_path(const std::string& path) {
  KEL_TRY(check_path(path));
  return sys::remove(path);
}

Status sync_parent_directory(const std::string& path) {
  KEL_TRY(check_path(path));
  return sys::sync_directory_of(path);
}

int64_t current_time_millis() { return sys::now_millis(); }

}  // namespace kel
