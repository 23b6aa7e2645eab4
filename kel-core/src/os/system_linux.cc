// The Linux implementation of system.h. Nothing else in the project calls
// the operating system's file, lock and clock interfaces.
//
// The lock is an open file description lock (F_OFD_SETLKW): owned by the
// open file, not the process, so two handles in one process exclude each
// other, and closing one descriptor never drops another's lock.
#if !defined(__linux__)
#error "system_linux.cc is the Linux implementation of os/system.h; see docs/porting.md"
#endif

#include "os/system.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "os/os_file.h"

namespace kel {

CoreError CoreError::system(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer to the text (maybe not into buf).
  const char* text = strerror_r(code, buf, sizeof buf);
  return {ErrorKind::kSystem, std::string(text) + " (os error " + std::to_string(code) + ")", code};
}

namespace sys {
namespace {
int fd_of(Handle h) { return static_cast<int>(h); }

FileStat stat_of(const struct stat& st) {
  FileStat out;
  out.size = static_cast<uint64_t>(st.st_size);
  out.links = static_cast<uint64_t>(st.st_nlink);
  out.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return out;
}
}  // namespace

Result<Handle> open_file(const std::string& path, bool create) {
  const int flags = create ? O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDWR | O_CLOEXEC;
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
  return Handle{fd};
}

void close_file(Handle h) { ::close(fd_of(h)); }

Result<size_t> read_at(Handle h, uint64_t offset, void* buf, size_t n) {
  for (;;) {
    ssize_t got = ::pread(fd_of(h), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return CoreError::system(errno);
  }
}

Result<size_t> write_at(Handle h, uint64_t offset, const void* buf, size_t n) {
  for (;;) {
    ssize_t put = ::pwrite(fd_of(h), buf, n, static_cast<off_t>(offset));
    if (put >= 0) return static_cast<size_t>(put);
    if (errno != EINTR) return CoreError::system(errno);
  }
}

size_t max_gather_parts() { return static_cast<size_t>(IOV_MAX); }

Result<size_t> write_gather_at(Handle h, uint64_t offset, std::span<const WritePart> parts) {
  std::vector<struct iovec> iov(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) iov[i] = {const_cast<void*>(parts[i].data), parts[i].size};
  for (;;) {
    ssize_t put = ::pwritev(fd_of(h), iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(offset));
    if (put >= 0) return static_cast<size_t>(put);
    if (errno != EINTR) return CoreError::system(errno);
  }
}

Result<FileStat> stat_file(Handle h) {
  struct stat st;
  if (::fstat(fd_of(h), &st) != 0) return CoreError::system(errno);
  return stat_of(st);
}

Status sync_file(Handle h) {
  if (::fsync(fd_of(h)) != 0) return CoreError::system(errno);
  return ok_status();
}

Status lock_exclusive(Handle h) {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long
  while (::fcntl(fd_of(h), F_OFD_SETLKW, &lock) != 0) {
    if (errno != EINTR) return CoreError::system(errno);
  }
  return ok_status();
}

void unlock_file(Handle h) {
  struct flock lock{};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  (void)::fcntl(fd_of(h), F_OFD_SETLK, &lock);
}

Result<bool> others_hold_lock(Handle h) {
  struct flock lock{};
  lock.l_type = F_WRLCK;  // conflicts with every lock, shared or exclusive
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd_of(h), F_OFD_GETLK, &lock) != 0) return CoreError::system(errno);
  return lock.l_type != F_UNLCK;
}

Result<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return CoreError::system(errno);
  std::string out(resolved);
  ::free(resolved);
  return out;
}

Result<FileId> id_of_path(const std::string& path) {
  KEL_ASSIGN(FileStat st, stat_path(path));
  return st.id;
}

Result<FileStat> stat_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return CoreError::system(errno);
  return stat_of(st);
}

Result<std::string> working_directory() {
  std::vector<char> buf(256);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return CoreError::system(errno);
    buf.resize(buf.size() * 2);
  }
}

Status rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return CoreError::system(errno);
  return ok_status();
}

Status remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return CoreError::system(errno);
  return ok_status();
}

Status sync_directory_of(const std::string& path) {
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

int64_t now_millis() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace sys
}  // namespace kel
