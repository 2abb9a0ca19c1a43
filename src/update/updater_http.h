// Downloads through the curl program, the temporary folders, the package
// download with its SHA-256 check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The system's temporary directory: TMPDIR without trailing '/', else
// P_tmpdir (also when TMPDIR is empty or only separators).
std::string temp_dir();

// This process's own folder in temp_dir() ("qiv-talvor-work-" and six
// letters, mode 0700), made on first use, locked while the process lives and
// removed with its contents when the process exits. Every updater
// file (release list, package, staging tree, script, news) lives in it.
// "" when it cannot be made.
std::string updater_work_dir();
// After a detached install has been started the folder belongs to the
// script: it is no longer removed at exit.
void keep_updater_work_dir();
// The descriptor that holds the work folder's lock (-1 before the folder is
// made). Whoever holds the lock owns the folder; a detached install is
// handed it, so the folder is its own until it ends.
int updater_work_lock();
// Removes every work folder in temp_dir() whose owner has ended (its lock is
// free): what an update killed half-way left behind, with its package and
// staged files. Folders of running programs stay.
void remove_abandoned_work_dirs();

// Removes a file or a whole folder tree, never following a link out of it.
void remove_tree(const std::string& path);

// True when a curl program is on the PATH.
bool curl_available();

// How a download ended.
enum class Download {
  Ok,
  Unreachable,  // no curl, or the portal's host could not be found or connected to
  Failed,       // anything else that went wrong; the reason says what
  Too_Large,    // the body is longer than the caller takes
};

// The portal's own words for a download that did not reach it.
constexpr const char* kPortalUnreachable = "portal unreachable (offline, or not on the tailnet)";

// Downloads `url` into `dest`, giving up after `seconds` or past `max_bytes`.
// Runs {"curl","-fsSL","--max-time",N,"--retry","1","--max-filesize",M,"-o",
// dest.part,url} under a file size limit of `max_bytes` (through prlimit), so
// a body longer than announced, or than the caller takes, is stopped right
// there. The file appears at `dest` only after a complete download. Failed
// or Too_Large leave no ".part" behind; Unreachable at once when there is no
// curl. curl's own error lines are not shown: `why`, when given, gets the
// reason of a failure in words ("portal answered HTTP 404").
Download download_file(const std::string& url, const std::string& dest, int seconds, int64_t max_bytes,
                       std::string* why = nullptr);

// The largest package we download (the listed Size above it is refused):
// half the bound of what a package may unpack to.
constexpr int64_t kMaxPackageBytes = int64_t(2) << 30;

// SHA-256 of a whole file as 64 lower-case hex digits; "" when unreadable.
std::string sha256_file(const std::string& path);

// The digest rule: the listed text is not empty and equals the file's
// digest byte for byte.
bool digest_accepted(std::string_view expected, std::string_view digest);

// Downloads the package named in the status block and checks its size
// against the listed Size and its digest.
// The caller has set Downloading; the outcome is Verified or Failed.
void download_now();
void download_worker();
