// Installing a verified package: the installed copy's folder, the package
// extraction into a staging tree, and the two ways of copying it over the
// installation (a detached script after this process ends, or in place).
#pragma once

#include <string>

// The folder of the running executable without a trailing '/'; "" when the
// platform cannot tell.
std::string install_dir();
// Tests point the updater at a tree of their own; "" returns to the real one.
void set_install_dir_for_tests(const std::string& dir);

// install_dir() holds "qiv-talvor", "assets/shaders" and "README.txt".
bool is_installed();

// Program names inside an installation.
constexpr const char* kGameProgram = "qiv-talvor";
constexpr const char* kLauncherProgram = "qiv-talvor-launcher";
constexpr const char* kLauncherMovedAside = "qiv-talvor-launcher.old";

// Unpacks the zip `package` into the new folder `staging`. Refuses (and
// removes what it wrote) a package holding an entry that is absolute, has a
// ".." component, or is a symbolic link, hard link or device/FIFO/socket;
// nothing is ever written outside `staging`. Modes keep only their 0755 bits.
bool extract_package(const std::string& package, const std::string& staging);

// The folder of a staging tree whose files are installed: its "qiv-talvor"
// subfolder when there is one, else the tree itself.
std::string package_root(const std::string& staging);

// Copies every file under `from` into `to` all or nothing: each target is
// checked replaceable (absent or a regular file), each new file is written
// beside its target and renamed into place only when all are written. On
// failure the new copies are removed and `to` is as it was.
bool install_files(const std::string& from, const std::string& to);

// Detached install: extracts the verified package into staging, then starts
// "/bin/sh qiv-talvor-update.sh log pid staging install-dir package", which
// waits (up to 120 s) for this process to end and copies the files. True when
// the script was started; the caller then ends its process.
bool apply();

// In-place install (the launcher's install thread): moves the running
// launcher aside, installs, and ends in Current or Failed.
void apply_in_place();

// The constant text of the detached install script.
extern const char* const kUpdateScript;
