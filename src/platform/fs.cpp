#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fs_util {

std::optional<std::string> read_file(const std::string& path, size_t max_bytes, int* error) {
  auto fail = [error](int fd, int why) -> std::optional<std::string> {
    if (fd >= 0) ::close(fd);
    if (error) *error = why;
    return std::nullopt;
  };
  // Non-blocking so a FIFO without a writer (or a serial line) cannot hold
  // the open; no controlling terminal from a tty.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(-1, errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(fd, errno);
  if (S_ISDIR(st.st_mode)) return fail(fd, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(fd, kNotRegularFile);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(fd, errno);
  std::string out;
  // The claimed size is only a hint: a sparse file may claim terabytes.
  constexpr size_t kReserveMax = size_t(16) << 20;
  out.reserve(std::min({static_cast<size_t>(st.st_size), max_bytes, kReserveMax}));
  char buf[65536];
  while (out.size() < max_bytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fd, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string read_error_text(int error) {
  if (error == kNotRegularFile) return "not a regular file";
  if (error == kReadOnlyFile) return "read-only (no write permission for anyone)";
  return std::strerror(error);
}

static bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// No_Temp_File: no temporary file could be made beside the file; Not_Alike:
// one was, but it could not be given the old file's owner, group or mode.
// Either way nothing was replaced and the file may still be rewritten in place.
enum class Atomic_Write { Written, No_Temp_File, Not_Alike, Failed };

// Whether a write may replace what stands at `path`: nothing yet, or a
// regular file. Anything else keeps its name (a device or a FIFO others use
// under it, a folder, a link); `error` says why not.
bool replaceable(const std::string& path, int& error) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = errno;
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  error = kNotRegularFile;
  return false;
}

// Gives the open temporary file `fd` the owner, group and mode of `like`
// (owner first: a change of owner may clear set-id bits). False when the
// file does not end up alike, for instance when the user may not give it away.
bool make_alike(int fd, const struct stat& like) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_uid != like.st_uid || st.st_gid != like.st_gid) && ::fchown(fd, like.st_uid, like.st_gid) != 0)
    return false;
  if (::fchmod(fd, like.st_mode & 07777) != 0 || ::fstat(fd, &st) != 0) return false;
  return st.st_uid == like.st_uid && st.st_gid == like.st_gid && (st.st_mode & 07777) == (like.st_mode & 07777);
}

// `like`: the file being replaced, whose owner, group and mode the new one
// takes; nullptr gives mode 0644.
Atomic_Write write_atomic(const std::string& path, std::string_view bytes, int& error,
                          const struct stat* like = nullptr) {
  if (!replaceable(path, error)) return Atomic_Write::Failed;
  std::string dir = parent_dir(path);
  std::string tmpl = (dir.empty() ? std::string() : dir + "/") + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = errno;
    return Atomic_Write::No_Temp_File;
  }
  if (like && !make_alike(fd, *like)) {
    error = EPERM;
    ::close(fd);
    ::unlink(name.data());
    return Atomic_Write::Not_Alike;
  }
  if (!like) ::fchmod(fd, 0644);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  if (!ok) error = errno;
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  // Looked at again right before the rename: what is there may have changed
  // since the first look.
  if (ok) ok = replaceable(path, error);
  if (ok && ::rename(name.data(), path.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) ::unlink(name.data());
  return ok ? Atomic_Write::Written : Atomic_Write::Failed;
}

// Rewrites an existing regular file where it is: cut to nothing, then
// written. Never creates one, and never opens anything but a regular file
// (a FIFO would hold the open).
bool rewrite_in_place(const std::string& path, std::string_view bytes, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return false;
  }
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = kNotRegularFile;
    return false;
  }
  ok = ok && ::ftruncate(fd, 0) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  if (!ok) error = errno;
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  return ok;
}

// Links followed at most, as the system itself follows them.
constexpr int kLinkHopsMax = 40;

}  // namespace

bool write_file_atomic(const std::string& path, std::string_view bytes, int* error) {
  int why = 0;
  if (write_atomic(path, bytes, why) == Atomic_Write::Written) return true;
  if (error) *error = why;
  return false;
}

std::optional<std::string> link_target(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < kLinkHopsMax; ++hop) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= buf.size()) return std::nullopt;
    std::string to(buf.data(), size_t(n));
    if (to.front() != '/') {
      const std::string dir = parent_dir(at);
      if (!dir.empty()) to = (dir == "/" ? dir : dir + "/") + to;
    }
    at = std::move(to);
  }
  return std::nullopt;
}

namespace {

// write_file_through for a path that is no link.
bool write_keeping(const std::string& path, std::string_view bytes, int& error) {
  struct stat st{};
  const bool there = ::lstat(path.c_str(), &st) == 0;
  if (!there && errno != ENOENT) {
    error = errno;
    return false;
  }
  if (there) {
    if (!S_ISREG(st.st_mode)) {
      error = kNotRegularFile;
      return false;
    }
    // Decided by the mode bits, not by the access check alone, which lets
    // root write anything.
    if ((st.st_mode & 0222) == 0) {
      error = kReadOnlyFile;
      return false;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      error = errno;
      return false;
    }
    // A rename would leave the other names with the old file.
    if (st.st_nlink > 1) return rewrite_in_place(path, bytes, error);
  }
  const Atomic_Write written = write_atomic(path, bytes, error, there ? &st : nullptr);
  if (written == Atomic_Write::Written) return true;
  if (written == Atomic_Write::Failed) return false;
  const int no_temp = error;
  if (rewrite_in_place(path, bytes, error)) return true;
  // Why no file could be made tells more than a target that is not there.
  if (error == ENOENT && written == Atomic_Write::No_Temp_File) error = no_temp;
  return false;
}

}  // namespace

bool write_file_through(const std::string& path, std::string_view bytes, int* error) {
  int why = ELOOP;
  bool ok = false;
  if (const std::optional<std::string> target = link_target(path)) ok = write_keeping(*target, bytes, why);
  if (!ok && error) *error = why;
  return ok;
}

bool file_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<uint64_t> regular_file_size(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return uint64_t(st.st_size);
}

bool dir_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && dir_exists(path);
}

std::string parent_dir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace fs_util
