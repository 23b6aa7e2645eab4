// POSIX implementation of OsFile. This file and nothing else in the project
// calls the operating system's file and clock interfaces.
//
// With the write cache on, every read and write goes through the cache
// (write_cache.h), which calls back into the *_direct functions here for
// the disk file; the logical length is the cache's, so check_readable and
// size() see cached writes as if they had reached the file.
#include "os/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "os/read_cache.h"
#include "os/write_cache.h"

namespace kel {

CoreError CoreError::system(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer to the text (maybe not into buf).
  const char* text = strerror_r(code, buf, sizeof buf);
  return {ErrorKind::kSystem, std::string(text) + " (os error " + std::to_string(code) + ")", code};
}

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
OsFile::OsFile(int fd) : fd_(fd) {}
OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& other) noexcept
    : fd_(other.fd_),
      known_size_(other.known_size_),
      cache_(std::move(other.cache_)),
      read_cache_(std::move(other.read_cache_)) {
  other.fd_ = -1;
}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    known_size_ = other.known_size_;
    cache_ = std::move(other.cache_);
    read_cache_ = std::move(other.read_cache_);
    other.fd_ = -1;
  }
  return *this;
}

void OsFile::close() {
  if (fd_ >= 0) {
    // Without a write cache nothing is buffered. With one, this is the last
    // chance to write it out; a caller that must know of a failure calls
    // sync() first.
    if (cache_) (void)flush_write_cache();
    ::close(fd_);
    fd_ = -1;
  }
  cache_.reset();
  read_cache_.reset();
}

Result<OsFile> OsFile::open_existing(const std::string& path) {
  return open_with(path, O_RDWR | O_CLOEXEC);
}

Result<OsFile> OsFile::create_truncate(const std::string& path) {
  return open_with(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC);
}

Result<OsFile> OsFile::open_with(const std::string& path, int flags) {
  KEL_TRY(check_path(path));
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return CoreError::system(errno);
  // A directory opens O_RDWR only on exotic systems, but refuse it anyway so
  // that every later read reports a clear error.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return CoreError::system(err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return CoreError::system(EISDIR);
  }
  OsFile f(fd);
  f.known_size_ = static_cast<uint64_t>(st.st_size);
  return f;
}

Result<uint64_t> OsFile::size() {
  if (cache_) {
    known_size_ = cache_->size();
    return known_size_;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return CoreError::system(errno);
  known_size_ = static_cast<uint64_t>(st.st_size);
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
  if (fd_ < 0) return CoreError::system(EBADF);
  if (cache_) {
    cache_->set_max_bytes(max_bytes);
    return ok_status();
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return CoreError::system(errno);
  known_size_ = static_cast<uint64_t>(st.st_size);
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
  return cache_->flush([this](uint64_t offset, std::span<const struct iovec> parts) {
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
    ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(pos));
    if (got < 0) {
      if (errno == EINTR) continue;
      return CoreError::system(errno);
    }
    if (got == 0) return CoreError::unexpected_end();
    p += got;
    pos += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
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
    ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(pos));
    if (put < 0) {
      if (errno == EINTR) continue;
      return CoreError::system(errno);
    }
    if (put == 0) return CoreError::write_zero();
    p += put;
    pos += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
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
    ssize_t got = ::pread(fd_, p + done, n - done, static_cast<off_t>(pos));
    if (got < 0) {
      if (errno == EINTR) continue;
      return CoreError::system(errno);
    }
    if (got == 0) break;  // end of file
    pos += static_cast<uint64_t>(got);
    done += static_cast<size_t>(got);
  }
  // A read that met the end at once says nothing about the length: taking
  // its offset as the length would let check_readable pass any request
  // below it (a damaged address followed by a damaged length).
  if (done > 0 && pos > known_size_) known_size_ = pos;
  return done;
}

Status OsFile::write_all_v(int64_t offset, std::span<const struct iovec> parts) {
  read_cache_.reset();  // its pages may no longer be the file's bytes
  if (!cache_) return write_all_v_direct(offset, parts);
  if (offset < 0) return CoreError::system(EINVAL);
  uint64_t total = 0;
  for (const auto& part : parts) {
    if (__builtin_add_overflow(total, uint64_t{part.iov_len}, &total)) return CoreError::system(EFBIG);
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
    KEL_TRY(cache_->write(pos, static_cast<const unsigned char*>(part.iov_base), part.iov_len,
                          disk_reader()));
    pos += part.iov_len;
  }
  if (*end > known_size_) known_size_ = *end;
  return ok_status();
}

Status OsFile::write_all_v_direct(int64_t offset, std::span<const struct iovec> parts) {
  if (offset < 0) return CoreError::system(EINVAL);
  // A private copy of the descriptors: a short write advances into them.
  std::vector<struct iovec> iov;
  iov.reserve(parts.size());
  for (const auto& part : parts) {
    if (part.iov_len > 0) iov.push_back(part);
  }
  uint64_t pos = static_cast<uint64_t>(offset);
  size_t first = 0;
  const size_t max_count = static_cast<size_t>(IOV_MAX);
  while (first < iov.size()) {
    const size_t count = iov.size() - first < max_count ? iov.size() - first : max_count;
    ssize_t put = ::pwritev(fd_, iov.data() + first, static_cast<int>(count), static_cast<off_t>(pos));
    if (put < 0) {
      if (errno == EINTR) continue;
      return CoreError::system(errno);
    }
    if (put == 0) return CoreError::write_zero();
    pos += static_cast<uint64_t>(put);
    if (pos > known_size_) known_size_ = pos;
    size_t left = static_cast<size_t>(put);
    while (left > 0 && first < iov.size()) {
      if (left >= iov[first].iov_len) {
        left -= iov[first].iov_len;
        ++first;
      } else {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
        iov[first].iov_len -= left;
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
    struct stat st;
    if (::fstat(fd_, &st) != 0) return;
    end = static_cast<uint64_t>(st.st_size);
  }
  cache_->note_disk_write(*end);
  if (*end > known_size_) known_size_ = *end;
}

Status OsFile::sync() {
  KEL_TRY(flush_write_cache());
  if (::fsync(fd_) != 0) return CoreError::system(errno);
  return ok_status();
}

Status OsFile::lock_exclusive() {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  while (::fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return CoreError::system(errno);
  }
  return ok_status();
}

void OsFile::unlock() {
  struct flock lock{};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  (void)::fcntl(fd_, F_OFD_SETLK, &lock);
}

Result<bool> OsFile::others_hold_lock() {
  struct flock lock{};
  lock.l_type = F_WRLCK;  // conflicts with every lock, shared or exclusive
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) return CoreError::system(errno);
  return lock.l_type != F_UNLCK;
}

Result<bool> OsFile::is_unlinked() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return CoreError::system(errno);
  if (!cache_) known_size_ = static_cast<uint64_t>(st.st_size);  // free with the answer
  return st.st_nlink == 0;
}

Result<FileStat> OsFile::stat() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return CoreError::system(errno);
  FileStat out;
  out.links = static_cast<uint64_t>(st.st_nlink);
  out.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (cache_) {
    KEL_ASSIGN(out.size, size());
  } else {
    out.size = static_cast<uint64_t>(st.st_size);
    known_size_ = out.size;
  }
  return out;
}

Result<std::string> resolve_path(const std::string& path) {
  KEL_TRY(check_path(path));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return CoreError::system(errno);
  std::string out(resolved);
  ::free(resolved);
  return out;
}

Result<FileId> file_id_of_path(const std::string& path) {
  KEL_TRY(check_path(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return CoreError::system(errno);
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

Status rename_path(const std::string& from, const std::string& to) {
  KEL_TRY(check_path(from));
  KEL_TRY(check_path(to));
  if (::rename(from.c_str(), to.c_str()) != 0) return CoreError::system(errno);
  return ok_status();
}

Status remove_path(const std::string& path) {
  KEL_TRY(check_path(path));
  if (::unlink(path.c_str()) != 0) return CoreError::system(errno);
  return ok_status();
}

Status sync_parent_directory(const std::string& path) {
  KEL_TRY(check_path(path));
  std::string dir = ".";
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return CoreError::system(errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return CoreError::system(err);
  return ok_status();
}

int64_t current_time_millis() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace kel
