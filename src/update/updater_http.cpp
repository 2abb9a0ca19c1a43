#include "update/updater_http.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/core_log.h"
#include "platform/process.h"
#include "update/updater.h"

namespace {

std::mutex g_work_lock;
std::string g_work_dir;
int g_work_fd = -1;  // holds the folder's lock for the life of the process
bool g_keep_work_dir = false;

// A work folder is made under a hidden name, locked, and only then given its
// name: a folder under that name whose lock is free has lost its owner.
constexpr std::string_view kWorkPrefix = "qiv-talvor-work-";
constexpr std::string_view kNewWorkPrefix = ".qiv-talvor-work-";
constexpr size_t kWorkSuffix = 6;  // mkdtemp's letters

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void remove_work_dir_at_exit() {
  std::lock_guard<std::mutex> lock(g_work_lock);
  if (!g_work_dir.empty() && !g_keep_work_dir) remove_tree(g_work_dir);
}

}  // namespace

void remove_tree(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return;
  ::nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string temp_dir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env ? env : "";
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  // Unset, empty or only separators: the system's default, not the root.
  if (dir.empty()) {
    dir = P_tmpdir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  }
  return dir;
}

std::string updater_work_dir() {
  std::lock_guard<std::mutex> lock(g_work_lock);
  if (!g_work_dir.empty()) return g_work_dir;
  const std::string tmp = temp_dir();
  std::string fresh = tmp + "/" + std::string(kNewWorkPrefix) + "XXXXXX";
  if (!::mkdtemp(fresh.data())) return {};
  const std::string dir = tmp + "/" + std::string(kWorkPrefix) + fresh.substr(fresh.size() - kWorkSuffix);
  const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) {
    if (fd >= 0) ::close(fd);
    ::rmdir(fresh.c_str());
    return {};
  }
  g_work_fd = fd;
  g_work_dir = dir;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(remove_work_dir_at_exit);
  }
  return g_work_dir;
}

int updater_work_lock() {
  std::lock_guard<std::mutex> lock(g_work_lock);
  return g_work_fd;
}

void keep_updater_work_dir() {
  std::lock_guard<std::mutex> lock(g_work_lock);
  g_keep_work_dir = true;
}

void remove_abandoned_work_dirs() {
  const std::string tmp = temp_dir();
  DIR* d = ::opendir(tmp.c_str());
  if (!d) return;
  std::vector<std::string> abandoned;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(kWorkPrefix) || name.size() != kWorkPrefix.size() + kWorkSuffix) continue;
    const std::string path = tmp + "/" + std::string(name);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held for the removal, so that a second start does not remove it too.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      remove_tree(path);
      abandoned.push_back(path);
    }
    ::close(fd);
  }
  ::closedir(d);
  for (const std::string& path : abandoned) LOG_INFO("removed {}, left by an update that was ended", path);
}

bool curl_available() { return !find_in_path("curl").empty(); }

namespace {

// curl's exit code for a body over --max-filesize, and the one a program
// ended by the signal of a write past its file size limit gives.
constexpr int kCurlFileTooLarge = 63;
constexpr int kEndedPastFileLimit = 128 + SIGXFSZ;

// The scheme of an address ("file" of "file:///x"); "" when it has none.
std::string scheme_of(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 16) return {};
  for (const char c : url.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return {};
  }
  return std::string(url.substr(0, colon));
}

// What a failed curl run means, from its exit code and what it wrote for
// "-w": the HTTP status and the address it ended at.
std::string curl_failure(int code, std::string_view written, int seconds) {
  const size_t space = written.find(' ');
  const std::string status(written.substr(0, space));
  const std::string scheme = space == std::string_view::npos ? "" : scheme_of(written.substr(space + 1));
  switch (code) {
    case 1:
      if (!scheme.empty() && scheme != "http" && scheme != "https")
        return "portal redirected to a " + scheme + ":// address (refused)";
      return "portal address is not http or https";
    case 3: return "portal address is malformed";
    case 18: return "portal's answer ended early";
    case 22:
      if (status.size() == 3 && status.find_first_not_of("0123456789") == std::string::npos)
        return "portal answered HTTP " + status;
      return "portal answered with an error";
    case 23: return "could not write the downloaded file";
    case 28: return "portal timed out (no whole answer within " + std::to_string(seconds) + " s)";
    case 47: return "portal redirected too many times";
    case 52: return "portal sent an empty answer";
    case 55:
    case 56: return "connection to the portal broke off";
    case 35:
    case 51:
    case 58:
    case 59:
    case 60:
    case 77:
    case 83:
    case 90:
    case 91: return "secure connection to the portal failed";
    case 127: return "could not start curl";
    default: break;
  }
  if (code > 128) return "curl was ended by signal " + std::to_string(code - 128);
  return "curl failed (exit code " + std::to_string(code) + ")";
}

}  // namespace

Download download_file(const std::string& url, const std::string& dest, int seconds, int64_t max_bytes,
                       std::string* why) {
  const auto fail = [why](Download d, std::string reason) {
    if (why) *why = std::move(reason);
    return d;
  };
  const std::string curl = find_in_path("curl");
  if (curl.empty()) return fail(Download::Unreachable, kPortalUnreachable);
  if (max_bytes < 0) return fail(Download::Too_Large, "over its bound");
  const std::string part = dest + ".part";
  std::remove(part.c_str());
  // curl itself refuses a body announced as too long; the file size limit
  // (set by prlimit, with no core file) stops one that turns out too long.
  // Its error lines are not for the player: the exit code, the HTTP status
  // and the address it ended at say what went wrong. curl's own time-out
  // bounds the run (twice, with its retry); ours is only a backstop.
  const Program_Run run = program_run(
      {"prlimit", "--fsize=" + std::to_string(max_bytes), "--core=0", "--", curl, "-fsSL", "--max-time",
       std::to_string(seconds), "--retry", "1", "--max-filesize", std::to_string(max_bytes), "-w",
       "%{http_code} %{url_effective}", "-o", part, url},
      size_t(64) << 10, 2 * seconds + 60);
  const int code = run.finished ? run.code : 28;
  struct stat st{};
  if (code == 0 && ::lstat(part.c_str(), &st) == 0 && st.st_size <= max_bytes) {
    std::remove(dest.c_str());
    if (std::rename(part.c_str(), dest.c_str()) == 0) return Download::Ok;
    std::remove(part.c_str());
    return fail(Download::Failed, "could not write the downloaded file");
  }
  const bool written = code == 0 && ::lstat(part.c_str(), &st) == 0;
  std::remove(part.c_str());
  if (code == kCurlFileTooLarge || code == kEndedPastFileLimit || written) return fail(Download::Too_Large, "over its bound");
  // curl writes no file for an answer without a body.
  if (code == 0) return fail(Download::Failed, "portal sent an empty answer");
  // Could not resolve the proxy or the host, or could not connect.
  if (code == 5 || code == 6 || code == 7) return fail(Download::Unreachable, kPortalUnreachable);
  return fail(Download::Failed, curl_failure(code, run.out, seconds));
}

std::string sha256_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  // The call's own buffer: a thread_local one would be part of every
  // thread the program starts, zeroed at each start.
  std::vector<unsigned char> buf(size_t(1) << 20);
  while (ok) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = EVP_DigestUpdate(ctx, buf.data(), size_t(n)) == 1;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, md, &md_len) == 1;
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  if (!ok) return {};
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < md_len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

void download_now() {
  Update_Status& s = update_status();
  std::string name, expected;
  int64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    name = s.name.str();
    expected = s.sha256.str();
    size = s.size;
  }
  if (size > kMaxPackageBytes) {
    update_set(Update_State::Failed, "package too large - refusing to install");
    return;
  }
  const std::string work = updater_work_dir();
  const std::string path = work + "/" + name;
  const std::string address = portal_base() + "/downloads/" + name;
  if (work.empty()) {
    update_set(Update_State::Failed, "download failed: no private temporary folder");
    return;
  }
  // A path the status block cannot hold whole would name another file later.
  if (path.size() > sizeof s.package_path.bytes) {
    update_set(Update_State::Failed, "download failed: temporary folder path too long");
    return;
  }
  // The package must be exactly as long as the release list says: the
  // download stops right past that.
  std::string why;
  const Download got = size < 0 ? Download::Too_Large : download_file(address, path, 300, size, &why);
  if (got == Download::Failed || got == Download::Unreachable) {
    update_set(Update_State::Failed, "download failed: " + why);
    return;
  }
  struct stat st{};
  if (got == Download::Too_Large || ::lstat(path.c_str(), &st) != 0 || st.st_size != size) {
    std::remove(path.c_str());
    update_set(Update_State::Failed, "size mismatch - refusing to install");
    return;
  }
  if (!digest_accepted(expected, sha256_file(path))) {
    std::remove(path.c_str());
    update_set(Update_State::Failed, "checksum mismatch - refusing to install");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.package_path.set(path);
  }
  update_set(Update_State::Verified, "verified - ready to install");
}

bool digest_accepted(std::string_view expected, std::string_view digest) {
  // Exact bytes: upper-case hexadecimal in the list never matches.
  return !expected.empty() && expected == digest;
}

void download_worker() { download_now(); }
