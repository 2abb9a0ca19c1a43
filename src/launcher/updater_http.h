// Downloads through the curl program, the temporary folders, the package
// download with its SHA-256 check.
#pragma once

#include <string>

// The system's temporary directory: TMPDIR without trailing '/', else
// P_tmpdir (also when TMPDIR is empty or only separators).
std::string temp_dir();

// This process's own folder in temp_dir() (mkdtemp, mode 0700), made on first
// use and removed with its contents when the process exits. Every updater
// file (release list, package, staging tree, script, news) lives in it.
// "" when it cannot be made.
std::string updater_work_dir();
// After a detached install has been started the folder belongs to the
// script: it is no longer removed at exit.
void keep_updater_work_dir();

// Removes a file or a whole folder tree, never following a link out of it.
void remove_tree(const std::string& path);

// True when a curl program is on the PATH.
bool curl_available();

// Downloads `url` into `dest`, giving up after `seconds`. Runs
// {"curl","-fsSL","--max-time",N,"--retry","1","-o",dest.part,url}; the file
// appears at `dest` only after a complete download. False (with no ".part"
// left behind) on any failure, at once when there is no curl.
bool download_file(const std::string& url, const std::string& dest, int seconds);

// SHA-256 of a whole file as 64 lower-case hex digits; "" when unreadable.
std::string sha256_file(const std::string& path);

// Downloads the package named in the status block and checks its digest.
// The caller has set Downloading; the outcome is Verified or Failed.
void download_now();
void download_worker();
