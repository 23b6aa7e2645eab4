// OsFile: whole-buffer positional I/O, the caches and the bookkeeping of
// the file's length, on the system calls of os/system.h (the one file a
// port replaces).
//
// With the write cache on, every read and write goes through the cache
// (write_cache.h), which calls back into the *_direct functions here for
// the disk file; the logical length is the cache's, so check_readable and
// size() see cached writes as if they had reached the file.
#include "os/os_file.h"

#include <cerrno>
#include <limits>
#include <vector>

#include "os/read_cache.h"
#include "os/write_cache.h"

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
}  // namespace

// Defined here, where WriteCache is a complete type.
OsFile::OsFile() = default;
OsFile::OsFile(sys::Handle handle) : fd_(handle) {}
OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& other) noexcept
    : fd_(other.fd_),
      known_size_(other.known_size_),
      cache_(std::move(other.cache_)),
      read_cache_(std::move(other.read_cache_)) {
  other.fd_ = sys::kNoHandle;
}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    known_size_ = other.known_size_;
    cache_ = std::move(other.cache_);
    read_cache_ = std::move(other.read_cache_);
    other.fd_ = sys::kNoHandle;
  }
  return *this;
}

void OsFile::close() {
  if (fd_ != sys::kNoHandle) {
    // Without a write cache nothing is buffered. With one, this is the last
    // chance to write it out; a caller that must know of a failure calls
    // sync() first.
    if (cache_) (void)flush_write_cache();
    sys::close_file(fd_);
    fd_ = sys::kNoHandle;
  }
  cache_.reset();
  read_cache_.reset();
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
  return f;
}

Result<uint64_t> OsFile::size() {
  if (cache_) {
    known_size_ = cache_->size();
    return known_size_;
  }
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

Status OsFile::enable_write_cache(size_t max_bytes) {
  if (fd_ == sys::kNoHandle) return CoreError::system(EBADF);
  if (cache_) {
    cache_->set_max_bytes(max_bytes);
    return ok_status();
  }
  KEL_ASSIGN(FileStat st, sys::stat_file(fd_));
  known_size_ = st.size;
  cache_ = std::make_unique<WriteCache>(max_bytes, known_size_);
  return ok_status();
}

namespace {
// The end of a write of `n` bytes at `offset` (>= 0), or nullopt when it
// would lie beyond any file offset.
std::optional<uint64_t> write_end(int64_t offset, uint64_t n) {
  const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t start = static_cast<uint64_t>(offset);
  if (n > max - start) return std::nullopt;
  return start + n;
}
}  // namespace

Result<bool> OsFile::prepare_cached_write(size_t n) {
  if (n >= cache_->max_bytes()) {
    KEL_TRY(flush_write_cache());
    return true;
  }
  if (cache_->cached_bytes() + n > cache_->max_bytes()) KEL_TRY(flush_write_cache());
  return false;
}

Status OsFile::flush_write_cache() {
  if (!cache_ || cache_->empty()) return ok_status();
  return cache_->flush([this](uint64_t offset, std::span<const WritePart> parts) {
    return write_all_v_direct(static_cast<int64_t>(offset), parts);
  });
}

std::function<Status(uint64_t, unsigned char*, size_t)> OsFile::disk_reader() {
  return [this](uint64_t at, unsigned char* p, size_t m) { return read_exact_direct(static_cast<int64_t>(at), p, m); };
}

void OsFile::enable_read_cache(size_t max_bytes) { read_cache_ = std::make_unique<ReadCache>(max_bytes); }

void OsFile::disable_read_cache() { read_cache_.reset(); }

bool OsFile::read_cached(int64_t offset, void* buf, size_t n) {
  if (!read_cache_ || offset < 0 || n > std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(offset)) {
    return false;
  }
  return read_cache_->read(static_cast<uint64_t>(offset), static_cast<unsigned char*>(buf), n,
                           [this](uint64_t at, unsigned char* p, size_t m) {
                             return read_up_to_direct(static_cast<int64_t>(at), p, m);
                           });
}

Status OsFile::read_exact(int64_t offset, void* buf, size_t n) {
  if (!cache_) return read_cached(offset, buf, n) ? ok_status() : read_exact_direct(offset, buf, n);
  if (offset < 0) return CoreError::system(EINVAL);
  const uint64_t start = static_cast<uint64_t>(offset);
  const uint64_t size = cache_->size();
  if (start > size || n > size - start) return CoreError::unexpected_end();
  return cache_->read(start, static_cast<unsigned char*>(buf), n, disk_reader());
}

Status OsFile::read_exact_direct(int64_t offset, void* buf, size_t n) {
  if (offset < 0) return CoreError::system(EINVAL);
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
  read_cache_.reset();  // its pages may no longer be the file's bytes
  if (!cache_) return write_all_direct(offset, buf, n);
  if (offset < 0) return CoreError::system(EINVAL);
  const std::optional<uint64_t> end = write_end(offset, n);
  if (!end) return CoreError::system(EFBIG);
  KEL_ASSIGN(bool direct, prepare_cached_write(n));
  if (direct) {
    // The cache is empty now, so the file alone holds the data.
    Status put = write_all_direct(offset, buf, n);
    note_direct_write(put.ok() ? end : std::nullopt);
    return put;
  }
  KEL_TRY(cache_->write(static_cast<uint64_t>(offset), static_cast<const unsigned char*>(buf), n,
                        disk_reader()));
  if (*end > known_size_) known_size_ = *end;
  return ok_status();
}

Status OsFile::write_all_direct(int64_t offset, const void* buf, size_t n) {
  if (offset < 0) return CoreError::system(EINVAL);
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
  if (!cache_) return read_cached(offset, buf, n) ? Result<size_t>(n) : read_up_to_direct(offset, buf, n);
  if (offset < 0) return CoreError::system(EINVAL);
  const uint64_t start = static_cast<uint64_t>(offset);
  const uint64_t size = cache_->size();
  if (start >= size) return size_t{0};
  const size_t take = n < size - start ? n : static_cast<size_t>(size - start);
  KEL_TRY(cache_->read(start, static_cast<unsigned char*>(buf), take, disk_reader()));
  return take;
}

Result<size_t> OsFile::read_up_to_direct(int64_t offset, void* buf, size_t n) {
  if (offset < 0) return CoreError::system(EINVAL);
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
  read_cache_.reset();  // its pages may no longer be the file's bytes
  if (!cache_) return write_all_v_direct(offset, parts);
  if (offset < 0) return CoreError::system(EINVAL);
  uint64_t total = 0;
  for (const auto& part : parts) {
    if (__builtin_add_overflow(total, uint64_t{part.size}, &total)) return CoreError::system(EFBIG);
  }
  const std::optional<uint64_t> end = write_end(offset, total);
  if (!end || total > std::numeric_limits<size_t>::max()) return CoreError::system(EFBIG);
  KEL_ASSIGN(bool direct, prepare_cached_write(static_cast<size_t>(total)));
  if (direct) {
    Status put = write_all_v_direct(offset, parts);
    note_direct_write(put.ok() ? end : std::nullopt);
    return put;
  }
  uint64_t pos = static_cast<uint64_t>(offset);
  for (const auto& part : parts) {
    KEL_TRY(cache_->write(pos, static_cast<const unsigned char*>(part.data), part.size, disk_reader()));
    pos += part.size;
  }
  if (*end > known_size_) known_size_ = *end;
  return ok_status();
}

Status OsFile::write_all_v_direct(int64_t offset, std::span<const WritePart> parts) {
  if (offset < 0) return CoreError::system(EINVAL);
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

void OsFile::note_direct_write(std::optional<uint64_t> end) {
  // After a failed write the file may have grown by any part of it: learn
  // its length from the OS, so that reads of that part come from the file.
  if (!end) {
    Result<FileStat> st = sys::stat_file(fd_);
    if (!st.ok()) return;
    end = st->size;
  }
  cache_->note_disk_write(*end);
  if (*end > known_size_) known_size_ = *end;
}

Status OsFile::sync() {
  KEL_TRY(flush_write_cache());
  return sys::sync_file(fd_);
}

Status OsFile::lock_exclusive() { return sys::lock_exclusive(fd_); }

void OsFile::unlock() { sys::unlock_file(fd_); }

Result<bool> OsFile::others_hold_lock() { return sys::others_hold_lock(fd_); }

Result<bool> OsFile::is_unlinked() {
  KEL_ASSIGN(FileStat st, sys::stat_file(fd_));
  if (!cache_) known_size_ = st.size;  // free with the answer
  return st.links == 0;
}

Result<FileStat> OsFile::stat() {
  KEL_ASSIGN(FileStat out, sys::stat_file(fd_));
  if (cache_) {
    KEL_ASSIGN(out.size, size());
  } else {
    known_size_ = out.size;
  }
  return out;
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
