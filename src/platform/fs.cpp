#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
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

// No_Temp_File: the folder refused a new file (no write permission, a
// read-only folder); Not_Alike: a temporary file was made, but it could not
// be given the old file's owner, group, mode or extended attributes. Either
// way nothing was replaced and the file may still be rewritten in place. A
// full disk or quota is no refusal: the save fails, the old file as it was.
enum class Atomic_Write { Written, No_Temp_File, Not_Alike, Failed };

bool refused_by_folder(int error) { return error == EACCES || error == EPERM || error == EROFS; }
bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT; }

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

// An exclusive lock (flock) on `fd`, held until it is closed. Another
// writer's save takes milliseconds: one that holds it for long is waited
// for a bounded time, then the save fails (EWOULDBLOCK) rather than hang.
bool lock_exclusive(int fd) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= give_up) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Extended attributes (POSIX ACLs among them), by name.
using Xattrs = std::vector<std::pair<std::string, std::string>>;

// `list(buffer, size)` and `get(name, buffer, size)` as listxattr and
// getxattr; a size that grows between the two calls is asked again. A file
// system without extended attributes has none.
template <class List, class Get>
std::optional<Xattrs> read_xattrs(List list, Get get) {
  // Fills `out` by `call`, which gives the length it needs for a null buffer.
  const auto fetch = [](auto call, std::string& out) {
    for (int tries = 0; tries < 4; ++tries) {
      const ssize_t need = call(nullptr, 0);
      if (need < 0) return false;
      out.resize(size_t(need));
      const ssize_t got = need == 0 ? 0 : call(out.data(), out.size());
      if (got >= 0) {
        out.resize(size_t(got));
        return true;
      }
      if (errno != ERANGE) return false;
    }
    return false;
  };
  std::string names;
  if (!fetch(list, names)) {
    if (errno == ENOTSUP) return Xattrs{};
    return std::nullopt;
  }
  Xattrs out;
  for (size_t at = 0; at < names.size();) {
    std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    if (!fetch([&](char* buf, size_t size) { return get(name.c_str(), buf, size); }, value)) return std::nullopt;
    out.emplace_back(std::move(name), std::move(value));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Xattrs> xattrs_at(const std::string& path) {
  const char* at = path.c_str();
  return read_xattrs([at](char* buf, size_t size) { return ::llistxattr(at, buf, size); },
                     [at](const char* name, char* buf, size_t size) { return ::lgetxattr(at, name, buf, size); });
}

std::optional<Xattrs> xattrs_of(int fd) {
  return read_xattrs([fd](char* buf, size_t size) { return ::flistxattr(fd, buf, size); },
                     [fd](const char* name, char* buf, size_t size) { return ::fgetxattr(fd, name, buf, size); });
}

// Gives the temporary file `fd` exactly the extended attributes of the file
// at `path`: an ACL kept this way keeps what the mode's group bits mean (they
// are its mask), and one inherited from the folder's default is dropped. 0,
// or why not (EPERM where they could not be read).
int copy_xattrs(int fd, const std::string& path) {
  const std::optional<Xattrs> want = xattrs_at(path);
  const std::optional<Xattrs> have = xattrs_of(fd);
  if (!want || !have) return EPERM;
  for (const auto& entry : *have) {
    const bool kept = std::any_of(want->begin(), want->end(), [&](const auto& w) { return w.first == entry.first; });
    if (!kept && ::fremovexattr(fd, entry.first.c_str()) != 0) return errno;
  }
  for (const auto& entry : *want) {
    if (std::find(have->begin(), have->end(), entry) != have->end()) continue;
    if (::fsetxattr(fd, entry.first.c_str(), entry.second.data(), entry.second.size(), 0) != 0) return errno;
  }
  const std::optional<Xattrs> now = xattrs_of(fd);
  return now && *now == *want ? 0 : EPERM;
}

// Gives the open temporary file `fd` the owner, group, mode and extended
// attributes of `like`, the file at `path` (owner first: a change of owner
// may clear set-id bits; the attributes last: an ACL sets the group bits).
// 0 when the file ends up alike; else why not, EPERM for instance where the
// user may not give it away.
int make_alike(int fd, const struct stat& like, const std::string& path) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errno;
  if ((st.st_uid != like.st_uid || st.st_gid != like.st_gid) && ::fchown(fd, like.st_uid, like.st_gid) != 0)
    return EPERM;
  if (::fchmod(fd, like.st_mode & 07777) != 0) return EPERM;
  if (const int why = copy_xattrs(fd, path)) return why;
  if (::fstat(fd, &st) != 0) return errno;
  const bool alike = st.st_uid == like.st_uid && st.st_gid == like.st_gid &&
                     (st.st_mode & 07777) == (like.st_mode & 07777);
  return alike ? 0 : EPERM;
}

// Temporary files are named after the file they replace, "<name>.tmp-" and
// mkstemp's six letters or digits, so that one a killed save left behind is
// known for what it is at the next save of that file.
constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempLetters = 6;

std::string temp_prefix(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  // Cut so the whole name stays a name the system takes.
  return std::string(name.substr(0, NAME_MAX - kTempMark.size() - kTempLetters)) + std::string(kTempMark);
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempLetters || name.substr(0, prefix.size()) != prefix) return false;
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  return std::all_of(name.begin() + ptrdiff_t(prefix.size()), name.end(), letter);
}

// Whether `name` in the folder open at `dir_fd` is still the file open at
// `fd` (not removed, nor replaced by another).
bool still_named(int dir_fd, const char* name, int fd) {
  struct stat at{}, open_st{};
  return ::fstatat(dir_fd, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open_st) == 0 &&
         at.st_dev == open_st.st_dev && at.st_ino == open_st.st_ino;
}

// Removes the temporary files of earlier saves of this file from the folder
// open at `dir_fd`: regular files of this user by that exact name, never
// what a link leads to, a folder or another user's file. A save holds a
// lock on its temporary file from its making to its rename, so one that is
// locked is being written beside us and stays; one nobody holds was left by
// a save that ended before its rename.
void remove_stale_temps(int dir_fd, const std::string& prefix) {
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    if (is_temp_name(e->d_name, prefix)) stale.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(dir_fd, name.c_str(), fd)) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
    ::close(fd);
  }
}

// A new temporary file for a save, open and locked (where the file system
// has locks), so that another save's sweep leaves it alone. A sweep that
// took it between its making and its lock has removed it: another is made.
int make_locked_temp(int dir_fd, std::string& name) {
  const std::string tmpl = name;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) return -1;
    name.assign(buf.data());
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) return fd;  // no locks here, so no sweeps either
    const size_t slash = name.find_last_of('/');
    const char* base = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (locked && (dir_fd < 0 || still_named(dir_fd, base, fd))) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// `like`: the file being replaced, whose owner, group, mode and extended
// attributes the new one takes; nullptr gives mode 0644.
Atomic_Write write_atomic(const std::string& path, std::string_view bytes, int& error,
                          const struct stat* like = nullptr) {
  if (!replaceable(path, error)) return Atomic_Write::Failed;
  const std::string dir = parent_dir(path);
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string prefix = temp_prefix(path);
  if (dir_fd >= 0) remove_stale_temps(dir_fd, prefix);
  std::string temp = (dir.empty() ? std::string() : dir + "/") + prefix + "XXXXXX";
  const int fd = make_locked_temp(dir_fd, temp);
  if (fd < 0) error = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  if (fd < 0) return refused_by_folder(error) ? Atomic_Write::No_Temp_File : Atomic_Write::Failed;
  // The lock goes with the file's open description: a second descriptor
  // keeps it until the rename, after the first is closed and its errors read.
  const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const char* const name = temp.c_str();
  if (like) {
    if (const int why = make_alike(fd, *like, path)) {
      error = why;
      ::close(fd);
      ::unlink(name);
      if (lock_fd >= 0) ::close(lock_fd);
      return out_of_room(why) ? Atomic_Write::Failed : Atomic_Write::Not_Alike;
    }
  } else {
    ::fchmod(fd, 0644);
  }
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  if (!ok) error = errno;
  if (::close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  // Looked at again right before the rename: what is there may have changed
  // since the first look.
  if (ok) ok = replaceable(path, error);
  if (ok && ::rename(name, path.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) ::unlink(name);
  if (lock_fd >= 0) ::close(lock_fd);
  return ok ? Atomic_Write::Written : Atomic_Write::Failed;
}

// Writes all of `bytes` at `offset`.
bool pwrite_all(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(size_t(n));
    offset += n;
  }
  return true;
}

// Makes room in the open file for `bytes` without touching its old text:
// its blocks are allocated up to the new length (growing it where the new
// text is longer), so a full disk or quota shows here, before any byte is
// overwritten. Where the file system allocates nothing ahead, the part of
// the new text past the old end is written there first. On failure the
// file is cut back to its old length.
bool make_room(int fd, std::string_view bytes, off_t old_size, int& error) {
  if (bytes.empty()) return true;
  if (::fallocate(fd, 0, 0, off_t(bytes.size())) == 0) return true;
  error = errno;
  bool ok = false;
  if (error == EOPNOTSUPP || error == ENOSYS) {
    ok = off_t(bytes.size()) <= old_size || pwrite_all(fd, bytes.substr(size_t(old_size)), old_size);
    if (!ok) error = errno;
  }
  struct stat st{};
  if (!ok && ::fstat(fd, &st) == 0 && st.st_size != old_size) {
    while (::ftruncate(fd, old_size) != 0 && errno == EINTR) {
    }
  }
  return ok;
}

// Rewrites an existing regular file where it is, holding a lock on it so a
// second writer waits. Room is made first: a text that does not fit leaves
// the old one as it was; a shorter text is written, then the rest cut.
// Never creates a file, and never opens anything but a regular file (a FIFO
// would hold the open).
bool rewrite_in_place(const std::string& path, std::string_view bytes, int& error) {
  // The path may be given another file while this one waits for the lock
  // (another writer's rename): then that file is the one to write.
  for (int tries = 0; tries < 4; ++tries) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      error = errno;
      return false;
    }
    struct stat st{};
    struct stat now{};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
      ::close(fd);
      error = kNotRegularFile;
      return false;
    }
    ok = ok && lock_exclusive(fd) && ::fstat(fd, &st) == 0;
    if (!ok) {
      error = errno;
      ::close(fd);
      return false;
    }
    if (::lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
      ::close(fd);
      continue;
    }
    const off_t size = off_t(bytes.size());
    ok = make_room(fd, bytes, st.st_size, error);
    if (ok) {
      ok = pwrite_all(fd, bytes, 0) && (size >= st.st_size || ::ftruncate(fd, size) == 0) && ::fsync(fd) == 0;
      if (!ok) error = errno;
    }
    if (::close(fd) != 0 && ok) {
      error = errno;
      ok = false;
    }
    return ok;
  }
  error = EAGAIN;
  return false;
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
  // The system opens a path through as many as kLinkHopsMax links: so many
  // are followed here too, and a link found after the last of them is one
  // too many.
  for (int hop = 0; hop <= kLinkHopsMax; ++hop) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (hop == kLinkHopsMax) break;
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
