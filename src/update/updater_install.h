// Installing a verified package: the installed copy's folder, the package
// extraction into a staging tree, and the two ways of copying it over the
// installation (a detached script after this process ends, or in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

// What a package may unpack to. A whole installation (both programs, the
// shaders, models, levels and fonts) is well under 1 GiB: four times that
// leaves room to grow, while a package that claims more cannot fill the disk.
constexpr int64_t kMaxUnpackedBytes = int64_t(4) << 30;
// Entries of one package; an installation holds a few thousand files.
constexpr size_t kMaxPackageEntries = 100000;

// The journal an install keeps in the installation folder while it runs
// ("copy" or "move" on its first line, then "d PATH" for each folder it
// makes, "f PATH" for each file and "n PATH" for each of those files the
// installation did not have). A start or install that finds one finishes or
// undoes what it describes.
constexpr const char* kInstallJournal = "qiv-talvor-install.journal";
// Suffix of the new copies written beside their targets before they are
// renamed into place.
constexpr const char* kNewSuffix = ".qiv-new";
// Suffix of the old copies an install keeps beside their targets until every
// new copy is in place, so that a move that fails can be undone.
constexpr const char* kOldSuffix = ".qiv-old";

// A package path the install reserves for itself: a component ending in
// ".qiv-new" or ".qiv-old", or named like the journal. Such a file would be
// mistaken for another file's new or old copy.
bool reserved_install_name(std::string_view rel);

// How an install renames a file: 0, or the errno of the failure. Tests put in
// one that fails where a file system would; an empty one is the system's.
using Install_Rename = std::function<int(const std::string& from, const std::string& to)>;
void set_install_rename_for_tests(Install_Rename rename);

// Unpacks the zip `package` into the new folder `staging`. Refuses (and
// removes what it wrote) a package holding an entry that is absolute, has a
// ".." component, a control character or a reserved name, or is a symbolic
// link, hard link or device/FIFO/socket, or is there twice (twice as a file,
// or as a file and a folder); nothing is ever written outside
// `staging`. Each file gets exactly the bytes its data hold: an entry whose
// data disagree with its header (size or CRC), or whose central record and
// local header (or data descriptor) disagree on them, is refused, as is a
// package of more entries or bytes than `limits` allow (by default
// kMaxPackageEntries and kMaxUnpackedBytes); nothing is unpacked then. Modes
// keep only their 0755 bits. `why`, when given, gets the reason of a refusal.
struct Unpack_Limits {
  int64_t bytes = kMaxUnpackedBytes;
  size_t entries = kMaxPackageEntries;
};
bool extract_package(const std::string& package, const std::string& staging, std::string* why = nullptr,
                     const Unpack_Limits& limits = {});

// The folder of a staging tree whose files are installed: its "qiv-talvor"
// subfolder when there is one, else the tree itself.
std::string package_root(const std::string& staging);

// The two phases of install_files, for a caller that follows its progress.
enum class Install_Phase { Copy, Move };
using Install_Progress = std::function<void(Install_Phase phase, size_t files_done)>;

// Copies every file under `from` into `to` all or nothing: each target is
// checked replaceable (nothing, a regular file, or a link to one or to a
// folder, which is replaced, not followed; never a folder, device, FIFO or
// socket, nor a link to one of the last three), each new file is written
// beside its target, each old one kept under a second name, and the new ones
// are renamed into place only when all are written and kept. A move that
// fails puts back what was moved: on failure the new copies are removed and
// `to` is as it was. The journal covers a process that is killed meanwhile;
// one install at a time holds the lock on `to` (false when another has it).
// A tree holding a reserved name is refused. `progress`, when set, is told of
// each file copied and moved. `why`, when given, gets the reason of a
// failure: the refusal (another install running, an earlier one that cannot
// be finished, a target of the wrong kind, a reserved name), or the file that
// could not be written or replaced and the system's reason.
bool install_files(const std::string& from, const std::string& to, const Install_Progress& progress = {},
                   std::string* why = nullptr);

// What finish_interrupted_install found.
enum class Install_Recovery {
  None,      // no journal: nothing to do
  Undone,       // killed while copying: the new copies were removed
  Finished,     // killed while moving: the rest was moved into place
  Rolled_Back,  // killed while moving, and a file cannot be moved: the old files were put back
  Busy,         // an install is running now (it holds the lock)
  Failed,       // a file can be moved neither in nor back; the journal stays for the next try
};
// Run at start-up and before an install: finishes or undoes an install that
// was killed in `dir`, and logs what it did. `why`, when given, gets the
// file and the system's reason when it Failed.
Install_Recovery finish_interrupted_install(const std::string& dir, std::string* why = nullptr);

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
