#include "update/updater_install.h"

#include <SDL.h>
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/core_log.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "update/updater.h"
#include "update/updater_http.h"

namespace {

std::mutex g_dir_lock;
std::string g_dir_override;
std::mutex g_rename_lock;
Install_Rename g_rename_override;

// Every rename of an install goes through here (see set_install_rename_for_tests).
int install_rename(const std::string& from, const std::string& to) {
  Install_Rename fn;
  {
    std::lock_guard<std::mutex> lock(g_rename_lock);
    fn = g_rename_override;
  }
  if (fn) return fn(from, to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// An entry name we may write under the staging folder: relative, no ".."
// component, no empty text, no control character (the journal keeps one
// name a line).
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  }
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

// Makes every missing folder of `rel` (a relative path) under `root`: 0,
// or the errno of the failure (ENOTDIR where something else has the name).
int make_dirs(const std::string& root, std::string_view rel, mode_t mode) {
  std::string path = root;
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (!part.empty() && part != ".") {
      path += '/';
      path += part;
      if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0) return errno;
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    }
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return 0;
}

bool write_all(int fd, const char* p, size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    at += w;
  }
  return true;
}

// Refuses with a reason for the log.
bool refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

std::string too_many(const Unpack_Limits& limits) { return "more than " + std::to_string(limits.entries) + " entries"; }
std::string too_large(const Unpack_Limits& limits) {
  return "unpacks to more than " + std::to_string(limits.bytes) + " bytes";
}

// Writes one regular entry's data to `fd`: exactly the bytes that come out
// of the archive, in order and without holes, no more than the header says
// and no more than `room`. The count written goes to `written`.
bool write_entry_data(archive* a, int fd, const std::string& name, int64_t want, int64_t room, int64_t& written,
                      std::string* why, const Unpack_Limits& limits) {
  written = 0;
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int d = archive_read_data_block(a, &block, &size, &offset);
    if (d == ARCHIVE_EOF) break;
    // A warning here is the reader finding the data disagree with the header
    // (their size or CRC): such an entry is not what was published.
    if (d != ARCHIVE_OK) return refuse(why, "data of " + name + " disagree with its header");
    if (offset != written) return refuse(why, "data of " + name + " are not contiguous");
    if (int64_t(size) > room - written) return refuse(why, too_large(limits));
    if (want >= 0 && int64_t(size) > want - written) return refuse(why, "data of " + name + " exceed its stated size");
    if (!write_all(fd, static_cast<const char*>(block), size, off_t(written)))
      return refuse(why, "cannot write " + name);
    written += int64_t(size);
  }
  if (want >= 0 && written != want) return refuse(why, "data of " + name + " are shorter than its stated size");
  return true;
}

// ---------------------------------------------------------------------------
// The archive's own records, checked before anything is unpacked. The reader
// takes an entry's sizes and kind from the central directory, while a tool
// that reads the local headers (or the descriptor after the data) would see
// another file: every central record must agree with its local header on
// the sizes and the CRC. The reader also turns a FIFO or a socket into an
// empty regular file, so the kind is taken from the central record here.

// Little-endian field of `bytes` at `at`, `n` bytes wide.
uint64_t le(std::string_view bytes, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | uint8_t(bytes[at + i]);
  return v;
}

class Zip_File {
 public:
  explicit Zip_File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {
    struct stat st{};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = uint64_t(st.st_size);
  }
  ~Zip_File() {
    if (fd_ >= 0) ::close(fd_);
  }
  Zip_File(const Zip_File&) = delete;
  Zip_File& operator=(const Zip_File&) = delete;
  uint64_t size() const { return size_; }
  // The `n` bytes at `at`; false when the file ends before them.
  bool read(uint64_t at, size_t n, std::string& out) const {
    out.assign(n, '\0');
    if (at > size_ || n > size_ - at) return false;
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, out.data() + got, n - got, off_t(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// An entry's name for a message: bytes outside printable ASCII become '?'.
std::string shown_name(std::string_view name) {
  std::string out(name.substr(0, 200));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  }
  return out;
}

// The 32-bit fields that are all ones take their values from the zip64
// extra field (id 1), in its order: uncompressed size, compressed size, then
// (for a central record) the local header's offset. False when a value is
// missing. `found` tells whether the record has such a field at all.
bool widen_zip64(std::string_view extra, uint64_t& usize, uint64_t& csize, uint64_t* offset, bool& found) {
  found = false;
  std::string_view values;
  for (size_t at = 0; at + 4 <= extra.size();) {
    const size_t len = size_t(le(extra, at + 2, 2));
    if (at + 4 + len > extra.size()) break;
    if (le(extra, at, 2) == 1) {
      found = true;
      values = extra.substr(at + 4, len);
      break;
    }
    at += 4 + len;
  }
  size_t next = 0;
  for (uint64_t* field : {&usize, &csize, offset}) {
    if (!field || *field != 0xFFFFFFFFu) continue;
    if (next + 8 > values.size()) return false;
    *field = le(values, next, 8);
    next += 8;
  }
  return true;
}

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Locator = 0x07064b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;

// One central record against its local header (and its descriptor).
bool check_zip_entry(const Zip_File& f, std::string_view rec, std::string_view name, std::string_view extra,
                     std::string* why) {
  const std::string shown = shown_name(name);
  // The high half of the external attributes is a Unix mode when the
  // record was made on Unix; only files and folders may be unpacked.
  const uint32_t type = uint32_t(le(rec, 38, 4) >> 16) & 0170000;
  if (le(rec, 4, 2) >> 8 == 3 && type != 0 && type != 0100000 && type != 040000)
    return refuse(why, (type == 0120000 ? "link entry " : "special file entry ") + shown);
  const uint64_t crc = le(rec, 16, 4);
  uint64_t csize = le(rec, 20, 4), usize = le(rec, 24, 4), offset = le(rec, 42, 4);
  bool wide = false;
  if (!widen_zip64(extra, usize, csize, &offset, wide)) return refuse(why, "not a readable zip archive");
  std::string local, local_extra;
  if (!f.read(offset, 30, local) || le(local, 0, 4) != kLocalSignature)
    return refuse(why, "entry " + shown + " has no local header");
  const uint64_t data_at = offset + 30 + le(local, 26, 2) + le(local, 28, 2);
  if (!f.read(offset + 30 + le(local, 26, 2), size_t(le(local, 28, 2)), local_extra))
    return refuse(why, "not a readable zip archive");
  uint64_t local_csize = le(local, 18, 4), local_usize = le(local, 22, 4);
  bool local_wide = false;
  if (!widen_zip64(local_extra, local_usize, local_csize, nullptr, local_wide))
    return refuse(why, "not a readable zip archive");
  // With the descriptor flag the local header may leave a value 0; it then
  // comes in the descriptor after the data.
  const bool later = (le(local, 6, 2) & 8) != 0;
  const auto agree = [&](uint64_t local_value, uint64_t central_value) {
    return local_value == central_value || (later && local_value == 0);
  };
  if (!agree(local_csize, csize) || !agree(local_usize, usize))
    return refuse(why, "headers of " + shown + " disagree on its size");
  if (!agree(le(local, 14, 4), crc)) return refuse(why, "headers of " + shown + " disagree on its CRC");
  if (data_at > f.size() || csize > f.size() - data_at) return refuse(why, "data of " + shown + " run past the archive");
  if (!later) return true;
  const uint64_t at = data_at + csize;
  const size_t width = local_wide ? 8 : 4;
  std::string d;
  if (!f.read(at, std::min<uint64_t>(4 + 4 + 2 * width, f.size() - at), d) || d.size() < 4 + 2 * width)
    return refuse(why, "data of " + shown + " run past the archive");
  const size_t p = le(d, 0, 4) == kDescriptorSignature && d.size() >= 4 + 4 + 2 * width ? 4 : 0;
  if (le(d, p, 4) != crc || le(d, p + 4, width) != csize || le(d, p + 4 + width, width) != usize)
    return refuse(why, "headers of " + shown + " disagree with its descriptor");
  return true;
}

bool check_zip_records(const std::string& package, std::string* why, const Unpack_Limits& limits) {
  const Zip_File f(package);
  if (f.size() < 22) return refuse(why, "not a readable zip archive");
  // The end record: the last one in the file, its comment running exactly
  // to the end. A second one inside that comment could be read instead.
  const size_t tail_size = size_t(std::min<uint64_t>(f.size(), 22 + 65535));
  std::string tail;
  if (!f.read(f.size() - tail_size, tail_size, tail)) return refuse(why, "not a readable zip archive");
  size_t end = std::string::npos;
  for (size_t at = tail_size - 22 + 1; at-- > 0;) {
    if (le(tail, at, 4) == kEndSignature && at + 22 + le(tail, at + 20, 2) == tail_size) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos || tail.find("PK\x05\x06", end + 4) != std::string::npos)
    return refuse(why, "not a readable zip archive");
  uint64_t count = le(tail, end + 10, 2), cd_size = le(tail, end + 12, 4), cd_at = le(tail, end + 16, 4);
  const uint64_t end_at = f.size() - tail_size + end;
  std::string locator, end64;
  if (end_at >= 20 && f.read(end_at - 20, 20, locator) && le(locator, 0, 4) == kEnd64Locator) {
    if (!f.read(le(locator, 8, 8), 56, end64) || le(end64, 0, 4) != kEnd64Signature)
      return refuse(why, "not a readable zip archive");
    count = le(end64, 32, 8);
    cd_size = le(end64, 40, 8);
    cd_at = le(end64, 48, 8);
  }
  if (count > limits.entries) return refuse(why, too_many(limits));
  if (cd_at > f.size() || cd_size > f.size() - cd_at) return refuse(why, "not a readable zip archive");
  const uint64_t cd_end = cd_at + cd_size;
  uint64_t at = cd_at;
  std::string rec, rest;
  for (uint64_t i = 0; i < count; ++i) {
    if (cd_end - at < 46 || !f.read(at, 46, rec) || le(rec, 0, 4) != kCentralSignature)
      return refuse(why, "not a readable zip archive");
    const size_t name_size = size_t(le(rec, 28, 2)), extra_size = size_t(le(rec, 30, 2));
    const uint64_t record_size = 46 + name_size + extra_size + le(rec, 32, 2);
    if (cd_end - at < record_size || !f.read(at + 46, name_size + extra_size, rest))
      return refuse(why, "not a readable zip archive");
    const std::string_view all(rest);
    if (!check_zip_entry(f, rec, all.substr(0, name_size), all.substr(name_size), why)) return false;
    at += record_size;
  }
  return true;
}

// Why the entry `rel` could not be made in the staging tree, from the
// errno: the package's own fault where it is one.
std::string cannot_make(const char* what, std::string_view rel, int error) {
  switch (error) {
    case ENAMETOOLONG: return "entry name too long: " + shown_name(rel);
    case ENOTDIR:
    case EISDIR: return "entry is both a file and a folder: " + shown_name(rel);
    default: return what + shown_name(rel) + ": " + std::strerror(error);
  }
}

bool extract_entries(archive* a, const std::string& staging, std::string* why, const Unpack_Limits& limits) {
  archive_entry* entry = nullptr;
  int64_t total = 0;
  size_t count = 0;
  while (true) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return refuse(why, "not a readable zip archive");
    if (++count > limits.entries) return refuse(why, too_many(limits));
    const char* name = archive_entry_pathname(entry);
    if (!name) return refuse(why, "not a readable zip archive");
    if (!safe_entry_name(name)) return refuse(why, "unsafe entry name " + shown_name(name));
    if (reserved_install_name(name)) return refuse(why, "reserved entry name " + shown_name(name));
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return refuse(why, "link entry " + shown_name(name));
    const mode_t type = archive_entry_filetype(entry);
    mode_t perm = archive_entry_perm(entry) & 0755;
    std::string_view rel(name);
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    if (type == AE_IFDIR) {
      if (const int e = make_dirs(staging, rel, 0755)) return refuse(why, cannot_make("cannot make folder ", rel, e));
      continue;
    }
    if (type != AE_IFREG) return refuse(why, "special file entry " + shown_name(name));
    const int64_t want = archive_entry_size_is_set(entry) ? int64_t(archive_entry_size(entry)) : -1;
    if (want > limits.bytes - total) return refuse(why, too_large(limits));
    if (perm == 0) perm = 0644;
    const size_t slash = rel.rfind('/');
    if (const int e = slash == std::string_view::npos ? 0 : make_dirs(staging, rel.substr(0, slash), 0755))
      return refuse(why, cannot_make("cannot make folder ", rel, e));
    const std::string path = staging + "/" + std::string(rel);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm | 0200);
    if (fd < 0 && errno == EEXIST) {
      // Made already by an entry before it: as a file, or as a folder.
      struct stat st{};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refuse(why, cannot_make("", rel, EISDIR));
      return refuse(why, "duplicate entry " + shown_name(rel));
    }
    if (fd < 0) return refuse(why, cannot_make("cannot create ", rel, errno));
    int64_t written = 0;
    const bool data_ok = write_entry_data(a, fd, std::string(rel), want, limits.bytes - total, written, why, limits);
    bool closed = ::fchmod(fd, perm) == 0;
    closed = ::close(fd) == 0 && closed;
    if (!data_ok) return false;
    if (!closed) return refuse(why, "cannot write " + std::string(rel));
    total += written;
  }
}

// Files and folders under `root`, as paths relative to it.
struct Tree_List {
  std::vector<std::string> dirs;
  std::vector<std::string> files;
};

// Lists `root` (from `rel` down) into `out`: 0, or the errno of the first
// folder or entry that could not be read.
int list_tree(const std::string& root, const std::string& rel, Tree_List& out) {
  const std::string here = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(here.c_str());
  if (!d) return errno;
  int error = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string child = rel.empty() ? std::string(n) : rel + "/" + std::string(n);
    struct stat st{};
    if (::lstat((root + "/" + child).c_str(), &st) != 0) {
      error = errno;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      out.dirs.push_back(child);
      if ((error = list_tree(root, child, out)) != 0) break;
    } else if (S_ISREG(st.st_mode)) {
      out.files.push_back(child);
    }
  }
  ::closedir(d);
  return error;
}

// Creates the install's own file `path` (a new copy, the journal's next
// version) afresh: whatever a run before left under that name goes first,
// never opened, as a FIFO there would hold the open and a device or a link
// would take the bytes elsewhere. A descriptor, or -1.
int create_fresh(const std::string& path, mode_t mode) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Copies the regular file `from` to the new file `to`: 0, or the errno of
// the failure.
int copy_file(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  const int out = create_fresh(to, st.st_mode & 0755);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  bool kernel_copy = true;
  std::vector<char> buf;  // the call's own (see sha256_file), once the kernel cannot copy
  off_t done = 0;
  while (!error && done < st.st_size) {
    if (kernel_copy) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(st.st_size - done), 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        error = errno;
        break;
      }
      kernel_copy = false;
    }
    if (buf.empty()) buf.resize(size_t(1) << 20);
    const ssize_t n = ::pread(in, buf.data(), buf.size(), done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    errno = 0;
    if (!write_all(out, buf.data(), size_t(n), done)) error = errno ? errno : EIO;
    done += n;
  }
  // The file shrank under us: what was copied is not the whole file.
  if (!error && done != st.st_size) error = EIO;
  if (::fchmod(out, st.st_mode & 0755) != 0 && !error) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  ::close(in);
  return error;
}

}  // namespace

std::string install_dir() {
  {
    std::lock_guard<std::mutex> lock(g_dir_lock);
    if (!g_dir_override.empty()) return g_dir_override;
  }
  char* base = SDL_GetBasePath();
  if (!base) return {};
  std::string dir = base;
  SDL_free(base);
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

void set_install_dir_for_tests(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_dir_lock);
  g_dir_override = dir;
}

void set_install_rename_for_tests(Install_Rename rename) {
  std::lock_guard<std::mutex> lock(g_rename_lock);
  g_rename_override = std::move(rename);
}

bool is_installed() {
  const std::string dir = install_dir();
  return !dir.empty() && fs_util::file_exists(dir + "/" + kGameProgram) && fs_util::dir_exists(dir + "/assets/shaders") &&
         fs_util::file_exists(dir + "/README.txt");
}

bool reserved_install_name(std::string_view rel) {
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part.ends_with(kNewSuffix) || part.ends_with(kOldSuffix) || part == kInstallJournal) return true;
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return false;
}

bool extract_package(const std::string& package, const std::string& staging, std::string* why,
                     const Unpack_Limits& limits) {
  if (!check_zip_records(package, why, limits)) return false;
  if (::mkdir(staging.c_str(), 0700) != 0) return refuse(why, "cannot make the unpack folder");
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  bool ok = archive_read_open_filename(a, package.c_str(), 1 << 16) == ARCHIVE_OK
                ? extract_entries(a, staging, why, limits)
                : refuse(why, "not a readable zip archive");
  archive_read_free(a);
  if (!ok) remove_tree(staging);
  return ok;
}

std::string package_root(const std::string& staging) {
  const std::string top = staging + "/" + kGameProgram;
  struct stat st{};
  if (::lstat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return top;
  return staging;
}

namespace {

// One install at a time per installation: an exclusive lock on its folder,
// held while the install runs and released by the system when the holder
// ends, however it ends. The detached script takes the same lock.
class Install_Lock {
 public:
  explicit Install_Lock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~Install_Lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  Install_Lock(const Install_Lock&) = delete;
  Install_Lock& operator=(const Install_Lock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

struct Journal {
  std::string phase;  // "copy" or "move"
  std::vector<std::string> dirs, files;
  std::vector<std::string> added;  // the files the installation did not have
};

std::string journal_path(const std::string& dir) { return dir + "/" + kInstallJournal; }

// Something that is not a folder stands at `path`; `st` gets what.
bool non_folder_at(const std::string& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Written beside the journal and renamed over it, so a reader sees a whole
// journal or none; flushed, so it outlives the process that wrote it. 0, or
// the errno of the failure.
int write_journal(const std::string& dir, const Journal& j) {
  std::string text = j.phase + "\n";
  for (const std::string& d : j.dirs) text += "d " + d + "\n";
  for (const std::string& f : j.files) text += "f " + f + "\n";
  for (const std::string& f : j.added) text += "n " + f + "\n";
  const std::string path = journal_path(dir);
  const std::string fresh = path + kNewSuffix;
  const int fd = create_fresh(fresh, 0644);
  if (fd < 0) return errno;
  errno = 0;
  int error = write_all(fd, text.data(), text.size(), 0) && ::fsync(fd) == 0 ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && !error) error = errno;
  if (!error) error = install_rename(fresh, path);
  if (error) std::remove(fresh.c_str());
  return error;
}

void remove_journal(const std::string& dir) {
  std::remove(journal_path(dir).c_str());
  std::remove((journal_path(dir) + kNewSuffix).c_str());
}

// The journal's paths as the installer wrote them ("./" in front from the
// script); a line that is not a safe relative path is skipped.
Journal read_journal(const std::string& text) {
  Journal j;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (first) {
      j.phase = line;
      first = false;
      continue;
    }
    if (line.size() < 3 || line[1] != ' ' || (line[0] != 'd' && line[0] != 'f' && line[0] != 'n')) continue;
    std::string_view rel = line.substr(2);
    while (rel.starts_with("./")) rel.remove_prefix(2);
    if (!safe_entry_name(rel)) continue;
    (line[0] == 'd' ? j.dirs : line[0] == 'f' ? j.files : j.added).emplace_back(rel);
  }
  return j;
}

// The journal's bound: a line per entry of the largest package, and one
// more for each file it adds.
constexpr size_t kMaxJournalBytes = kMaxPackageEntries * 8400;

// What an install could not do to a file of the installation, and the
// system's reason; no fault while `error` is 0.
struct Fault {
  std::string what;  // "cannot replace README.txt"
  int error = 0;
  std::string text() const { return what + ": " + std::strerror(error); }
};

// The fault of moving a new copy onto the file `rel` of `dir`, which may not
// be there yet.
Fault rename_fault(const std::string& dir, const std::string& rel, int error) {
  struct stat st{};
  return {(::lstat((dir + "/" + rel).c_str(), &st) == 0 ? "cannot replace " : "cannot add ") + rel, error};
}

enum class Kept { Linked, Moved, Not };
// Keeps the file at `path` under the name `kept` as well: a second link
// where the file system has them, so the file never leaves its own name, else
// renamed there. `error` gets the rename's errno when neither works.
Kept keep_under(const std::string& path, const std::string& kept, int& error) {
  if (::link(path.c_str(), kept.c_str()) == 0) return Kept::Linked;
  error = install_rename(path, kept);
  return error == 0 ? Kept::Moved : Kept::Not;
}

// Keeps the old copy of every file `j` replaces beside it, before the first
// new one is moved in: a file that cannot be renamed over mostly cannot be
// linked or renamed either, so it is found with nothing replaced yet.
Fault keep_old_copies(const std::string& dir, const Journal& j) {
  const std::unordered_set<std::string> added(j.added.begin(), j.added.end());
  for (const std::string& f : j.files) {
    if (added.count(f)) continue;
    const std::string target = dir + "/" + f;
    const std::string old = target + kOldSuffix;
    int error = 0;
    if (keep_under(target, old, error) == Kept::Not) return {"cannot replace " + f, error};
  }
  return {};
}

// Whether roll_back can make the installation what it was before the
// install `j`: each file still waits as a new copy, was added, or has its old
// copy kept. (A detached script of an earlier build moved without keeping.)
bool can_roll_back(const std::string& dir, const Journal& j) {
  const std::unordered_set<std::string> added(j.added.begin(), j.added.end());
  for (const std::string& f : j.files) {
    struct stat st{};
    const std::string target = dir + "/" + f;
    if (!added.count(f) && !non_folder_at(target + kNewSuffix, st) && !non_folder_at(target + kOldSuffix, st))
      return false;
  }
  return true;
}

// Puts the installation back as it was before the install `j`, which is
// copying (or was turned back to that): its new copies go, each kept old
// copy gets its own name back, and the folders it made go. The journal goes
// when all of that worked; the first fault otherwise, the journal kept so
// that the next start goes on with it.
Fault roll_back(const std::string& dir, const Journal& j) {
  Fault fault;
  for (const std::string& f : j.files) {
    const std::string target = dir + "/" + f;
    const std::string fresh = target + kNewSuffix;
    const std::string old = target + kOldSuffix;
    struct stat st{}, kept{};
    if (non_folder_at(fresh, st)) std::remove(fresh.c_str());
    if (!non_folder_at(old, kept)) continue;
    // Still one file under both names: the old one was never replaced.
    if (::lstat(target.c_str(), &st) == 0 && st.st_dev == kept.st_dev && st.st_ino == kept.st_ino) {
      std::remove(old.c_str());
    } else if (const int error = install_rename(old, target); error != 0 && fault.error == 0) {
      fault = {"cannot put back " + f, error};
    }
  }
  // Deepest first; a folder that holds anything else stays.
  for (auto it = j.dirs.rbegin(); it != j.dirs.rend(); ++it) ::rmdir((dir + "/" + *it).c_str());
  if (fault.error == 0) remove_journal(dir);
  return fault;
}

// Turns an install that is moving back into one that is copying, so that it
// is undone from here on and never finished: each added file already moved
// in waits again as a new copy, then the journal says "copy". Until then a
// kill leaves an install the next start finishes. The fault that stopped it.
Fault back_to_copy(const std::string& dir, Journal& j) {
  for (const std::string& f : j.added) {
    const std::string target = dir + "/" + f;
    const std::string fresh = target + kNewSuffix;
    struct stat st{};
    if (non_folder_at(fresh, st) || ::lstat(target.c_str(), &st) != 0) continue;
    if (const int error = install_rename(target, fresh)) return {"cannot take back " + f, error};
  }
  j.phase = "copy";
  if (const int error = write_journal(dir, j)) return {std::string("cannot write ") + kInstallJournal, error};
  return {};
}

// Undoes the install `j` from whichever phase it is in.
Fault undo_install(const std::string& dir, Journal& j) {
  if (j.phase == "move") {
    if (const Fault fault = back_to_copy(dir, j); fault.error) return fault;
  }
  return roll_back(dir, j);
}

// Moves every new copy still waiting into place; the first that cannot be
// moved stops it.
Fault move_new_copies(const std::string& dir, const Journal& j, size_t* moved, const Install_Progress& progress) {
  size_t done = 0;
  for (const std::string& f : j.files) {
    const std::string target = dir + "/" + f;
    const std::string fresh = target + kNewSuffix;
    struct stat st{};
    if (::lstat(fresh.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (const int error = install_rename(fresh, target)) return rename_fault(dir, f, error);
      if (moved) ++*moved;
    }
    if (progress) progress(Install_Phase::Move, ++done);
  }
  return {};
}

// Every new copy is in place: the old copies go, then the journal.
void finish_moves(const std::string& dir, const Journal& j) {
  for (const std::string& f : j.files) {
    const std::string old = dir + "/" + f + kOldSuffix;
    struct stat st{};
    if (non_folder_at(old, st)) std::remove(old.c_str());
  }
  remove_journal(dir);
}

// finish_interrupted_install with the lock already held.
Install_Recovery recover_locked(const std::string& dir, std::string* why) {
  int error = 0;
  const std::optional<std::string> text = fs_util::read_file(journal_path(dir), kMaxJournalBytes + 1, &error);
  if (!text) {
    if (error != ENOENT) LOG_WARN("install journal in {} cannot be read: {}", dir, fs_util::read_error_text(error));
    std::remove((journal_path(dir) + kNewSuffix).c_str());
    return Install_Recovery::None;
  }
  Journal j = read_journal(*text);
  if (text->size() > kMaxJournalBytes || (j.phase != "copy" && j.phase != "move")) {
    LOG_WARN("install journal in {} is not one of ours; removed", dir);
    remove_journal(dir);
    return Install_Recovery::None;
  }
  const auto stuck = [&](const Fault& fault) {
    LOG_ERROR("an install into {} was interrupted and can be neither finished nor undone: {}", dir, fault.text());
    if (why) *why = fault.text() + " - an earlier install is unfinished";
    return Install_Recovery::Failed;
  };
  if (j.phase == "copy") {
    if (const Fault back = roll_back(dir, j); back.error) return stuck(back);
    LOG_WARN("an install into {} was interrupted while copying; undone, the installation is as it was", dir);
    return Install_Recovery::Undone;
  }
  size_t moved = 0;
  const Fault forward = move_new_copies(dir, j, &moved, {});
  if (forward.error == 0) {
    finish_moves(dir, j);
    LOG_WARN("an install into {} was interrupted while moving files into place; finished ({} files moved now)", dir,
             moved);
    return Install_Recovery::Finished;
  }
  // What cannot be finished is undone, when the old files are all there.
  if (!can_roll_back(dir, j)) return stuck(forward);
  if (const Fault back = undo_install(dir, j); back.error) return stuck(back);
  LOG_WARN("an install into {} was interrupted while moving files into place and {}; undone, the installation is "
           "as it was",
           dir, forward.text());
  return Install_Recovery::Rolled_Back;
}

}  // namespace

Install_Recovery finish_interrupted_install(const std::string& dir, std::string* why) {
  if (dir.empty()) return Install_Recovery::None;
  struct stat st{};
  if (::lstat(journal_path(dir).c_str(), &st) != 0 && ::lstat((journal_path(dir) + kNewSuffix).c_str(), &st) != 0)
    return Install_Recovery::None;
  Install_Lock lock(dir);
  if (!lock.held()) return Install_Recovery::Busy;
  return recover_locked(dir, why);
}

namespace {

constexpr const char* kFolderOverFile = "a folder of the package is a file in the installation";
constexpr const char* kFileOverFolder = "a file of the package is a folder in the installation";
constexpr const char* kFileOverSpecial = "a file of the package is a device, FIFO or socket in the installation";
constexpr const char* kLeftAsItWas = " - installation left as it was";

// Why `tree` cannot be installed over `to` as it stands; "" when every
// target is replaceable (a folder where a folder or nothing is, a file where
// a regular file, a link to one or to a folder, or nothing is) and no name
// is reserved. A device, FIFO or socket keeps its name: others may use it.
std::string install_conflict(const Tree_List& tree, const std::string& to) {
  for (const std::vector<std::string>* names : {&tree.dirs, &tree.files}) {
    for (const std::string& n : *names) {
      if (reserved_install_name(n)) return "the package holds a name the installer keeps for itself";
    }
  }
  for (const std::string& d : tree.dirs) {
    struct stat st{};
    if (::stat((to + "/" + d).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return kFolderOverFile;
  }
  for (const std::string& f : tree.files) {
    const std::string target = to + "/" + f;
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) return kFileOverFolder;
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      LOG_WARN("install: {} is not a regular file; it is left as it is and nothing is installed", target);
      return kFileOverSpecial;
    }
  }
  return {};
}

constexpr const char* kAnotherInstall = "another install is running - installation left as it was";

// What an install checks with the lock on `to` held, before it writes
// anything: an earlier killed install finished or undone, `from` listed into
// `tree`, every target replaceable. False with `why` saying why when a check
// fails.
bool install_checks_locked(const std::string& from, const std::string& to, Tree_List& tree, std::string& why) {
  if (recover_locked(to, &why) == Install_Recovery::Failed) return false;
  if (const int error = list_tree(from, "", tree)) {
    why = std::string("cannot read the unpacked package: ") + std::strerror(error);
    return false;
  }
  const std::string conflict = install_conflict(tree, to);
  if (!conflict.empty()) why = conflict + kLeftAsItWas;
  return conflict.empty();
}

// Why the detached install of the staged tree `from` would refuse to run
// over `to`, told before it is started; "" when it would not.
std::string detached_install_refusal(const std::string& from, const std::string& to) {
  Install_Lock lock(to);
  if (!lock.held()) return kAnotherInstall;
  Tree_List tree;
  std::string why;
  if (install_checks_locked(from, to, tree, why)) return {};
  return why.empty() ? "could not stage the updater" : why;
}

}  // namespace

bool install_files(const std::string& from, const std::string& to, const Install_Progress& progress,
                   std::string* why) {
  Install_Lock lock(to);
  if (!lock.held()) return refuse(why, kAnotherInstall);
  Tree_List tree;
  std::string refusal;
  // Every target must be replaceable before anything is written.
  if (!install_checks_locked(from, to, tree, refusal)) return refuse(why, std::move(refusal));
  Journal journal{"copy", {}, tree.files, {}};
  for (const std::string& d : tree.dirs) {
    struct stat st{};
    if (::stat((to + "/" + d).c_str(), &st) != 0) journal.dirs.push_back(d);
  }
  for (const std::string& f : tree.files) {
    struct stat st{};
    if (::lstat((to + "/" + f).c_str(), &st) != 0) journal.added.push_back(f);
    // A left-over under an old copy's name is the installer's own, and must
    // not be taken for a copy this install kept.
    const std::string old = to + "/" + f + kOldSuffix;
    if (non_folder_at(old, st)) std::remove(old.c_str());
  }
  // The journal comes first: from here on a killed process leaves it behind.
  if (const int error = write_journal(to, journal))
    return refuse(why, Fault{std::string("cannot write ") + kInstallJournal, error}.text() + kLeftAsItWas);
  // Whatever fails puts back what was done, so the installation is all old.
  const auto fail = [&](const Fault& fault) {
    const Fault back = undo_install(to, journal);
    if (back.error) LOG_ERROR("install into {} cannot be undone: {}; the next start tries again", to, back.text());
    return refuse(why, fault.text() + (back.error ? " - the next start puts it right" : kLeftAsItWas));
  };
  for (const std::string& d : journal.dirs) {
    if (::mkdir((to + "/" + d).c_str(), 0755) != 0 && errno != EEXIST) {
      const int error = errno;
      return fail({"cannot make " + d, error});
    }
  }
  size_t copied = 0;
  for (const std::string& f : tree.files) {
    if (const int error = copy_file(from + "/" + f, to + "/" + f + kNewSuffix))
      return fail({"cannot copy " + f, error});
    if (progress) progress(Install_Phase::Copy, ++copied);
  }
  if (const Fault kept = keep_old_copies(to, journal); kept.error) return fail(kept);
  journal.phase = "move";
  if (const int error = write_journal(to, journal)) {
    journal.phase = "copy";  // the journal on disk still says so
    return fail({std::string("cannot write ") + kInstallJournal, error});
  }
  if (const Fault moved = move_new_copies(to, journal, nullptr, progress); moved.error) return fail(moved);
  finish_moves(to, journal);
  return true;
}

// The script of the detached install. Every path comes in as a positional
// parameter: $1 log, $2 the process to wait for, $3 the staged tree, $4 the
// installation, $5 the package. It copies all or nothing like install_files,
// under the same lock and with the same journal, keeping the old copies the
// same way, so a start after it was killed finishes or undoes its work. It
// is handed the lock of its work folder as descriptor 8 and takes the
// installation's as 9; the programs it starts hold neither, so both locks go
// with the script. Its loops run in the script's own process (a loop in a
// pipe or under find would be a process of its own, left going), one short
// program per step, and a copy, which may take long, is ended with the
// script (a parent-death signal).
const char* const kUpdateScript = R"SH(#!/bin/sh
log="$1"; pid="$2"; tree="$3"; dest="$4"; package="$5"
work="${0%/*}"
exec >>"$log" 2>&1
run() { "$@" 8<&- 9<&- </dev/null; }
echo "update: waiting for process $pid"
n=0
while kill -0 "$pid" 2>/dev/null && [ "$n" -lt 600 ]; do run sleep 0.2; n=$((n + 1)); done
cd "$tree" || { echo "update: staged tree missing"; exit 1; }
exec 9<"$dest" || { echo "update: installation missing"; exit 1; }
flock -n 9 || { echo "update: another install is running - installation left as it was"; exit 1; }
journal="$dest/qiv-talvor-install.journal"
[ ! -e "$journal" ] || { echo "update: an earlier install was interrupted - start the program once to repair it"; exit 1; }
dirs="$work/dirs"; files="$work/files"; made="$work/made"
run find . -mindepth 1 -type d > "$dirs" && run find . -type f > "$files" || { echo "update: staged tree unreadable"; exit 1; }
while IFS= read -r d; do
  [ ! -e "$dest/$d" ] || [ -d "$dest/$d" ] || { echo "update: a folder of the package is a file in the installation - installation left as it was"; exit 1; }
done < "$dirs"
while IFS= read -r f; do
  [ ! -d "$dest/$f" ] || { echo "update: a file of the package is a folder in the installation - installation left as it was"; exit 1; }
  [ ! -e "$dest/$f" ] || [ -f "$dest/$f" ] || { echo "update: a file of the package is a device, FIFO or socket in the installation - installation left as it was"; exit 1; }
done < "$files"
# Puts back what was done, from the journal, and says what failed ($2).
# Once $1 is "moving", each added file already moved in waits again as a
# new copy and the journal says "copy" first: from then on the install is
# undone, never finished. Then the new copies go and each kept old copy gets
# its name back.
stuck() { echo "update: $1 - the next start puts it right"; exit 1; }
fail() {
  if [ "$1" = moving ]; then
    while IFS= read -r line; do
      case "$line" in "n "*)
        t="$dest/${line#n }"
        if [ ! -e "$t.qiv-new" ] && [ ! -h "$t.qiv-new" ] && { [ -e "$t" ] || [ -h "$t" ]; }; then
          run mv -fT -- "$t" "$t.qiv-new" || stuck "$2"
        fi ;;
      esac
    done < "$journal"
    run rm -f -- "$journal.qiv-new"
    { echo copy; run sed 1d "$journal"; } > "$journal.qiv-new" && run mv -f -- "$journal.qiv-new" "$journal" || stuck "$2"
  fi
  back=yes
  [ -f "$journal" ] && while IFS= read -r line; do
    case "$line" in "f "*)
      t="$dest/${line#f }"
      if [ -e "$t.qiv-new" ] || [ -h "$t.qiv-new" ]; then run rm -f -- "$t.qiv-new"; fi
      if [ -e "$t.qiv-old" ] || [ -h "$t.qiv-old" ]; then
        if [ "$t" -ef "$t.qiv-old" ]; then run rm -f -- "$t.qiv-old"; else run mv -fT -- "$t.qiv-old" "$t" || back=no; fi
      fi ;;
    esac
  done < "$journal"
  [ "$back" = yes ] || stuck "$2"
  run sed -n 's/^d //p' "$journal" > "$made" && run sort -r -o "$made" "$made"
  while IFS= read -r d; do run rmdir -- "$dest/$d" 2>/dev/null; done < "$made"
  run rm -f -- "$journal" "$journal.qiv-new"
  echo "update: $2 - installation left as it was"
  exit 1
}
run rm -f -- "$journal.qiv-new"
# A left-over under an old copy's name is the installer's own.
while IFS= read -r f; do
  if [ -e "$dest/$f.qiv-old" ] || [ -h "$dest/$f.qiv-old" ]; then run rm -f -- "$dest/$f.qiv-old"; fi
done < "$files"
{
  echo copy
  while IFS= read -r d; do [ -e "$dest/$d" ] || printf 'd %s\n' "$d"; done < "$dirs"
  while IFS= read -r f; do printf 'f %s\n' "$f"; done < "$files"
  while IFS= read -r f; do [ -e "$dest/$f" ] || [ -h "$dest/$f" ] || printf 'n %s\n' "$f"; done < "$files"
} > "$journal.qiv-new" && run mv -f -- "$journal.qiv-new" "$journal" || fail copying "could not write the install journal"
while IFS= read -r d; do run mkdir -p -- "$dest/$d" || fail copying "could not make the folders"; done < "$dirs"
while IFS= read -r f; do
  run setpriv --pdeathsig KILL -- cp -T --remove-destination -- "$f" "$dest/$f.qiv-new" || fail copying "could not copy $f"
done < "$files"
# Each file replaced is kept under a second name until all are in place.
while IFS= read -r f; do
  if [ -e "$dest/$f" ] || [ -h "$dest/$f" ]; then
    run ln -P -- "$dest/$f" "$dest/$f.qiv-old" 2>/dev/null || run mv -fT -- "$dest/$f" "$dest/$f.qiv-old" || fail copying "cannot replace $f"
  fi
done < "$files"
run rm -f -- "$journal.qiv-new"
{ echo move; run sed 1d "$journal"; } > "$journal.qiv-new" && run mv -f -- "$journal.qiv-new" "$journal" || fail copying "could not write the install journal"
while IFS= read -r f; do
  run mv -fT -- "$dest/$f.qiv-new" "$dest/$f" || fail moving "cannot replace $f"
done < "$files"
while IFS= read -r f; do
  if [ -e "$dest/$f.qiv-old" ] || [ -h "$dest/$f.qiv-old" ]; then run rm -f -- "$dest/$f.qiv-old"; fi
done < "$files"
run rm -f -- "$journal"
cd / && run rm -rf -- "$tree" && run rm -f -- "$package" "$0" "$dirs" "$files" "$made"
echo "update: installed into $dest"
exit 0
)SH";

namespace {

// The status message of a package the unpacking refused.
std::string refused_package(const std::string& why) { return "package refused: " + why; }

}  // namespace

bool apply() {
  Update_Status& s = update_status();
  if (s.state.load() != Update_State::Verified) return false;
  std::string package;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    package = s.package_path.str();
  }
  const std::string dir = install_dir();
  if (dir.empty() || !is_installed()) {
    update_set(Update_State::Failed, "not an installed copy - run the installer instead");
    return false;
  }
  const std::string work = updater_work_dir();
  const std::string staging = work + "/qiv-talvor-unpack";
  const std::string tree = work + "/qiv-talvor-tree";
  const std::string script = work + "/qiv-talvor-update.sh";
  const std::string log = work + "/qiv-talvor-update.log";
  remove_tree(staging);
  remove_tree(tree);
  std::string why;
  bool staged = !work.empty() && extract_package(package, staging, &why);
  if (!why.empty()) {
    update_set(Update_State::Failed, refused_package(why));
    return false;
  }
  // The script copies one tree and removes it: the package's own top
  // folder is moved out of the unpack folder first.
  if (staged) staged = std::rename(package_root(staging).c_str(), tree.c_str()) == 0;
  remove_tree(staging);
  // What would make the script refuse is told now, while this process can
  // still say so.
  const std::string refusal = staged ? detached_install_refusal(tree, dir) : std::string();
  if (!refusal.empty()) {
    remove_tree(tree);
    update_set(Update_State::Failed, refusal);
    return false;
  }
  staged = staged && fs_util::write_file_atomic(script, kUpdateScript);
  if (!staged) {
    remove_tree(tree);
    update_set(Update_State::Failed, "could not stage the updater");
    return false;
  }
  keep_updater_work_dir();
  if (!run_detached({"/bin/sh", script, log, std::to_string(::getpid()), tree, dir, package}, updater_work_lock())) {
    update_set(Update_State::Failed, "could not start the updater");
    return false;
  }
  return true;
}

void apply_in_place() {
  Update_Status& s = update_status();
  if (s.state.load() != Update_State::Verified) return;
  std::string package, version;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    package = s.package_path.str();
    version = s.version.str();
  }
  const std::string dir = install_dir();
  if (dir.empty() || !is_installed()) {
    update_set(Update_State::Failed, "not an installed copy - run the installer instead");
    return;
  }
  const std::string exe = dir + "/" + kLauncherProgram;
  const std::string old = dir + "/" + kLauncherMovedAside;
  std::remove(old.c_str());
  const std::string work = updater_work_dir();
  const std::string staging = work + "/qiv-talvor-unpack";
  remove_tree(staging);
  std::string why;
  bool ok = !work.empty() && extract_package(package, staging, &why);
  if (!why.empty()) {
    // The status line shows the start of it; the whole reason goes to the log.
    LOG_WARN("package {} refused: {}", package, why);
    update_set(Update_State::Failed, refused_package(why));
    return;
  }
  const std::string root = ok ? package_root(staging) : std::string();
  // The running launcher is set aside only when the package replaces it; a
  // package without one updates what it holds. The old launcher gets a
  // second name rather than losing its own, so a killed install never leaves
  // the installation without one (renamed only where links are not had).
  Kept aside = Kept::Not;
  if (ok && fs_util::file_exists(root + "/" + kLauncherProgram)) {
    struct stat st{};
    int error = 0;
    if (::lstat(exe.c_str(), &st) == 0 && (aside = keep_under(exe, old, error)) == Kept::Not) {
      remove_tree(staging);
      LOG_WARN("could not move the running launcher {} aside: {}", exe, std::strerror(error));
      update_set(Update_State::Failed, "could not move the running launcher aside");
      return;
    }
  }
  // What stopped the install (a target it cannot replace, another install
  // running, a file it could not write) comes back on every try until it is
  // mended: the status line says which file and why, the log says it whole.
  if (ok) ok = install_files(root, dir, {}, &why);
  remove_tree(staging);
  if (!ok) {
    struct stat st{};
    if (aside == Kept::Linked) std::remove(old.c_str());
    if (aside == Kept::Moved && ::lstat(exe.c_str(), &st) != 0) install_rename(old, exe);
    if (!why.empty()) LOG_WARN("install into {} failed: {}", dir, why);
    update_set(Update_State::Failed, why.empty() ? "the installer did not finish - try again" : why);
    return;
  }
  std::remove(package.c_str());
  update_set(Update_State::Current, "updated to " + version);
}
