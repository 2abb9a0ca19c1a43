// Files and environment: the few operations the game needs, on POSIX.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fs_util {

// The `error` of read_file and of the writes below for a path that is not a
// regular file (a FIFO, a device or a socket; for a write also a folder or a
// link); every other failure leaves an errno value there.
constexpr int kNotRegularFile = -1;
// The `error` of write_file_through for a file with no write permission for
// anyone: it is read-only, for root as well as for its owner.
constexpr int kReadOnlyFile = -2;

// Whole file as bytes; nullopt when it cannot be opened or read. At most
// `max_bytes` are read, so a caller with a size limit can tell a file over it
// (it gets max_bytes bytes back) without holding the whole of it. Only
// regular files are read: a FIFO, a device or a directory is refused at once
// instead of blocking or never ending. The size the file claims is not
// trusted (/proc files claim 0): it is read up to its end. On failure the
// reason goes to `error` when given.
std::optional<std::string> read_file(const std::string& path, size_t max_bytes = SIZE_MAX, int* error = nullptr);

// The text of a read or write error: "No such file or directory", "not a regular file".
std::string read_error_text(int error);

// Writes `bytes` to a temporary file in the same folder ("<name>.tmp-" and
// six letters), flushes it to disk and renames it over `path`, so readers
// see either the old file or the whole new one, never a truncated one. The
// folder is locked (flock) while it is done, so saves beside each other go
// one after the other, and this file's temporary files that an earlier save
// left (killed part-way) are removed: regular files of this user by that
// exact name. Only a regular file is replaced: where anything else is at
// `path` (a device, a FIFO, a folder, a link) it is left as it is and no
// temporary file is made. False on any failure (the old file stays), its
// reason in `error` when given.
bool write_file_atomic(const std::string& path, std::string_view bytes, int* error = nullptr);

// The path a path finally names: a symbolic link is followed to its target
// (a relative target read from the link's folder), again and again, until a
// path that is not a link (which need not exist). As the system opens a
// path, through at most 40 links: nullopt for a longer chain (or a loop) and
// for a link that cannot be read.
std::optional<std::string> link_target(const std::string& path);

// Replaces the file at `path`, writing through symbolic links: the file
// they lead to gets the bytes and each link stays a link. The writer of every
// file the programs keep for the player. A file that is there keeps what it
// was: its mode, owner and group, its extended attributes (a POSIX ACL among
// them) and every hard link to it. As write_file_atomic in the target's
// folder, the temporary file first given the old file's owner, group, mode
// and extended attributes; where that cannot be (the folder refuses a new
// file: no write permission or a read-only folder; the owner cannot be given
// away or an attribute copied; or the file has more than one hard link,
// which the rename would split) the target is rewritten in place instead,
// under a lock on it (flock) so two writers never mix their texts. That
// rewrite makes room for the new text before it overwrites a byte (blocks
// allocated, the file grown where the text is longer): a text that does not
// fit leaves the old one as it was; a crash during it can still leave the
// file partly written. A full disk or quota is no reason to rewrite in
// place: the save fails, the old file as it was. Left as it is and refused,
// with the reason in `error`: what is not a regular file, a file no one may
// write (no write permission bit: kReadOnlyFile, for root too, which the
// system would let write it) and a file this user may not write (the
// system's access check). A new file gets mode 0644. False on any failure,
// its reason in `error` when given.
bool write_file_through(const std::string& path, std::string_view bytes, int* error = nullptr);

bool file_exists(const std::string& path);  // a regular file
// The size of a regular file; nullopt for anything else or a path that cannot be looked at.
std::optional<uint64_t> regular_file_size(const std::string& path);
bool dir_exists(const std::string& path);

// Creates one directory level (mode 0755). True when it exists afterwards.
bool make_dir(const std::string& path);

// The folder part of a path ("" when there is none), without the trailing '/'.
std::string parent_dir(const std::string& path);

// Environment variable, nullopt when unset.
std::optional<std::string> env(const char* name);

}  // namespace fs_util
