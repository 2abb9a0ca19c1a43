/*
 * Turns a downloaded, verified zip into installed files by one of two routes. Both unpack the
 * archive into a fresh staging folder, entry by entry, and pick the folder to install from. The
 * in-place route lists that tree, copies each file beside its target and renames the copies over
 * the old files. The detached route hands the tree to a shell script that does the copying once
 * this process has ended or 120 seconds have passed. Either route starts only while the shared
 * update status says Verified, and reports its failures there.
 */
#include "launcher/updater_install.h"

#include <SDL.h>
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "launcher/updater.h"
#include "launcher/updater_http.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

// Guards the override below, since the install thread and other threads may both ask for the
// folder.
std::mutex g_dir_lock;
std::string g_dir_override;

// An entry name we may write under the staging folder: relative, no ".."
// component, no empty text.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  while (!name.empty()) {
    // Whole components are compared, so "a/../b" is refused while "a..b/c" passes. A trailing
    // slash, as in "dir/", leaves an empty rest and ends the loop.
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

// Makes every missing folder of `rel` (a relative path) under `root`.
bool make_dirs(const std::string& root, std::string_view rel, mode_t mode) {
  std::string path = root;
  while (!rel.empty()) {
    const size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    // Empty and "." components are skipped, so "./a//b" makes only "a" and "a/b".
    if (!part.empty() && part != ".") {
      path += '/';
      path += part;
      if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
      // An existing path also gives EEXIST, so its type is checked here. lstat does not follow
      // links, which means a link to a folder is refused and later writes stay under `root`.
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return true;
}

// Writes all `n` bytes at offset `at`, continuing after short writes. A write of 0 bytes counts as
// failure, as retrying it could loop forever. Explicit offsets let the caller leave holes between
// blocks.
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

// Writes each entry of the open archive under `staging` and succeeds only when the end of the
// archive is reached. The first refused or failed entry stops it, and extract_package then removes
// what was written.
bool extract_entries(archive* a, const std::string& staging) {
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return false;
    const char* name = archive_entry_pathname(entry);
    if (!name || !safe_entry_name(name)) return false;
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return false;
    const mode_t type = archive_entry_filetype(entry);
    // Drops set-id bits and write access for group and others: 0777 becomes 0755 and 0664 becomes
    // 0644.
    mode_t perm = archive_entry_perm(entry) & 0755;
    std::string_view rel(name);
    while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    if (type == AE_IFDIR) {
      if (!make_dirs(staging, rel, 0755)) return false;
      continue;
    }
    if (type != AE_IFREG) return false;
    // An entry with none of these permission bits would otherwise become a file nobody can read.
    if (perm == 0) perm = 0644;
    const size_t slash = rel.rfind('/');
    // The archive need not list a folder before the files in it, so missing parents are made here.
    if (slash != std::string_view::npos && !make_dirs(staging, rel.substr(0, slash), 0755)) return false;
    const std::string path = staging + "/" + std::string(rel);
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first. The
    // owner's write bit is added for the extraction only; fchmod below sets the final mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm | 0200);
    if (fd < 0) return false;
    bool ok = true;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (ok) {
      const int d = archive_read_data_block(a, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK && d != ARCHIVE_WARN) ok = false;
      else ok = write_all(fd, static_cast<const char*>(block), size, off_t(offset));
    }
    // Sparse tails: the entry's full size.
    const la_int64_t full = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    // Blocks carry offsets, so a hole at the end produces no write. With a full size of 4096 and
    // the last block ending at 1000, ftruncate extends the file with zeros to 4096.
    if (ok && full > 0) {
      struct stat st{};
      ok = ::fstat(fd, &st) == 0 && (st.st_size >= full || ::ftruncate(fd, full) == 0);
    }
    // The call stands before `&& ok` so that it runs even after an earlier failure; for close this
    // keeps the descriptor from leaking. The mode is set explicitly because the umask may have cut
    // the one given to open.
    ok = ::fchmod(fd, perm) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) return false;
  }
}

// Files and folders under `root`, as paths relative to it.
struct Tree_List {
  std::vector<std::string> dirs;
  std::vector<std::string> files;
};

// Walks depth first and adds a folder before its contents, an order install_files relies on to
// make parents before children. Links and special files are left out of both lists.
bool list_tree(const std::string& root, const std::string& rel, Tree_List& out) {
  const std::string here = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(here.c_str());
  if (!d) return false;
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string child = rel.empty() ? std::string(n) : rel + "/" + std::string(n);
    struct stat st{};
    if (::lstat((root + "/" + child).c_str(), &st) != 0) {
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      out.dirs.push_back(child);
      if (!list_tree(root, child, out)) {
        ok = false;
        break;
      }
    } else if (S_ISREG(st.st_mode)) {
      out.files.push_back(child);
    }
  }
  ::closedir(d);
  return ok;
}

// Copies the size seen at the start, with the mode cut to its 0755 bits. A source that ends early
// makes the copy fail; an empty one skips the loop and succeeds.
bool copy_file(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st{};
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0755);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  // The kernel copy is tried first. When the file systems or the kernel do not support it, the
  // loop switches for good to reading and writing through a buffer, resuming at `done`, which
  // counts the bytes already copied.
  bool kernel_copy = true;
  off_t done = 0;
  while (ok && done < st.st_size) {
    if (kernel_copy) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(st.st_size - done), 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        ok = false;
        break;
      }
      kernel_copy = false;
    }
    // One MiB is kept off the stack, and each thread has its own buffer.
    static thread_local char buf[1 << 20];
    const ssize_t n = ::pread(in, buf, sizeof buf, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ok = write_all(out, buf, size_t(n), done);
    done += n;
  }
  ok = ok && done == st.st_size;
  // Needed besides the mode given to open, which the umask reduces and which is ignored when the
  // file already exists.
  ok = ::fchmod(out, st.st_mode & 0755) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

constexpr const char* kNewSuffix = ".qiv-new";

}  // namespace

// The override wins when set. Otherwise SDL allocates the path, so it is copied and released with
// SDL_free.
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

bool is_installed() {
  const std::string dir = install_dir();
  return !dir.empty() && fs_util::file_exists(dir + "/" + kGameProgram) && fs_util::dir_exists(dir + "/assets/shaders") &&
         fs_util::file_exists(dir + "/README.txt");
}

bool extract_package(const std::string& package, const std::string& staging) {
  // mkdir fails when the folder exists, so callers must remove an old one first. In that case
  // nothing is deleted, because the contents are not from this call.
  if (::mkdir(staging.c_str(), 0700) != 0) return false;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  bool ok = archive_read_open_filename(a, package.c_str(), 1 << 16) == ARCHIVE_OK && extract_entries(a, staging);
  archive_read_free(a);
  if (!ok) remove_tree(staging);
  return ok;
}

// The game program and the package's top folder share one name. In a flat package that name is a
// regular file, so the directory test picks the staging folder itself.
std::string package_root(const std::string& staging) {
  const std::string top = staging + "/" + kGameProgram;
  struct stat st{};
  if (::lstat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return top;
  return staging;
}

bool install_files(const std::string& from, const std::string& to) {
  Tree_List tree;
  if (!list_tree(from, "", tree)) return false;
  // Every target must be replaceable before anything is written.
  for (const std::string& d : tree.dirs) {
    struct stat st{};
    // stat follows links, so a link to a folder is accepted as a folder here. The files below use
    // lstat, because renaming onto a link replaces the link itself.
    if (::stat((to + "/" + d).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
  }
  for (const std::string& f : tree.files) {
    struct stat st{};
    if (::lstat((to + "/" + f).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  }
  std::vector<std::string> made_dirs;
  std::vector<std::string> written;
  // Folders are removed in reverse order, children before parents, and only those this call made
  // are listed.
  auto undo = [&] {
    for (const std::string& w : written) std::remove(w.c_str());
    for (auto it = made_dirs.rbegin(); it != made_dirs.rend(); ++it) ::rmdir(it->c_str());
    return false;
  };
  for (const std::string& d : tree.dirs) {
    const std::string path = to + "/" + d;
    if (::mkdir(path.c_str(), 0755) == 0) made_dirs.push_back(path);
    else if (errno != EEXIST) return undo();
  }
  for (const std::string& f : tree.files) {
    const std::string fresh = to + "/" + f + kNewSuffix;
    // Recorded before copying so that undo also removes a half-written copy.
    written.push_back(fresh);
    if (!copy_file(from + "/" + f, fresh)) return undo();
  }
  // Renaming starts only when every copy is complete, so running out of space while copying is
  // undone before any installed file is replaced. Copy and target share a folder, so each rename
  // swaps the file in one step.
  for (const std::string& f : tree.files) {
    const std::string target = to + "/" + f;
    if (std::rename((target + kNewSuffix).c_str(), target.c_str()) != 0) return false;
  }
  return true;
}

// The script of the detached install. Every path comes in as a positional
// parameter: $1 log, $2 the process to wait for, $3 the staged tree, $4 the
// installation, $5 the package. It copies all or nothing like install_files.
const char* const kUpdateScript = R"SH(#!/bin/sh
log="$1"; pid="$2"; tree="$3"; dest="$4"; package="$5"
exec >>"$log" 2>&1
echo "update: waiting for process $pid"
n=0
while kill -0 "$pid" 2>/dev/null && [ "$n" -lt 600 ]; do sleep 0.2; n=$((n + 1)); done
cd "$tree" || { echo "update: staged tree missing"; exit 1; }
fail() {
  find . ! -type d -exec sh -c 'for f; do rm -f "$0/$f.qiv-new"; done' "$dest" {} +
  echo "update: $1 - installation left as it was"
  exit 1
}
find . -type d -exec sh -c 'for d; do [ ! -e "$0/$d" ] || [ -d "$0/$d" ] || exit 1; done' "$dest" {} + || fail "a folder of the package is a file in the installation"
find . ! -type d -exec sh -c 'for f; do [ ! -d "$0/$f" ] || exit 1; done' "$dest" {} + || fail "a file of the package is a folder in the installation"
find . -type d -exec sh -c 'for d; do mkdir -p "$0/$d" || exit 1; done' "$dest" {} + || fail "could not make the folders"
find . -type f -exec sh -c 'for f; do cp "$f" "$0/$f.qiv-new" || exit 1; done' "$dest" {} + || fail "could not copy the files"
find . -type f -exec sh -c 'for f; do mv -f "$0/$f.qiv-new" "$0/$f" || exit 1; done' "$dest" {} + || { echo "update: could not move every file into place"; exit 1; }
cd / && rm -rf "$tree" && rm -f "$package" "$0"
echo "update: installed into $dest"
exit 0
)SH";

// Stages the tree and the script, then starts the script. On success the state stays Verified, and
// the caller must end the process, since the script waits for it.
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
  bool staged = !work.empty() && extract_package(package, staging);
  // The script copies one tree and removes it: the package's own top
  // folder is moved out of the unpack folder first.
  if (staged) staged = std::rename(package_root(staging).c_str(), tree.c_str()) == 0;
  // If the whole unpack folder was moved, nothing is left here; if only its subfolder was, this
  // clears the rest.
  remove_tree(staging);
  staged = staged && fs_util::write_file_atomic(script, kUpdateScript);
  if (!staged) {
    remove_tree(tree);
    update_set(Update_State::Failed, "could not stage the updater");
    return false;
  }
  // Must come before the start: otherwise this process would delete the tree, script and package
  // at exit while the script needs them.
  keep_updater_work_dir();
  // The arguments after the script path become $1 to $5 in this order.
  if (!run_detached({"/bin/sh", script, log, std::to_string(::getpid()), tree, dir, package})) {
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
  struct stat st{};
  bool moved = false;
  if (::lstat(exe.c_str(), &st) == 0) moved = std::rename(exe.c_str(), old.c_str()) == 0;
  // A launcher that was absent from the start is no obstacle; only one still in its place stops
  // the install.
  if (!moved && ::lstat(exe.c_str(), &st) == 0) {
    update_set(Update_State::Failed, "could not move the running launcher aside");
    return;
  }
  const std::string work = updater_work_dir();
  const std::string staging = work + "/qiv-talvor-unpack";
  remove_tree(staging);
  bool ok = !work.empty() && extract_package(package, staging);
  if (ok) {
    const std::string root = package_root(staging);
    // A package without the launcher would leave none behind.
    ok = fs_util::file_exists(root + "/" + kLauncherProgram) && install_files(root, dir);
  }
  remove_tree(staging);
  if (!ok) {
    // The old launcher goes back only if its place is empty, so a new one already renamed in is
    // not overwritten.
    if (moved && ::lstat(exe.c_str(), &st) != 0) std::rename(old.c_str(), exe.c_str());
    update_set(Update_State::Failed, "the installer did not finish - try again");
    return;
  }
  std::remove(package.c_str());
  update_set(Update_State::Current, "updated to " + version);
}
