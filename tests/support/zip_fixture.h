// Zip packages for the updater tests, written with libarchive's writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

struct Zip_Entry {
  std::string name;
  std::string data;       // a regular file's bytes
  mode_t type = AE_IFREG;  // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, ...
  std::string link;       // target of a symbolic link
  std::string hardlink;   // a hard link to this earlier entry
  mode_t perm = 0644;
};

// The zip writer takes only files, folders and links; a device or FIFO entry
// is written as an empty file and its type then set in the central
// directory's Unix mode (the high half of the external attributes), which is
// where a reader takes it from.
inline bool set_zip_entry_type(const std::string& path, const std::string& name, mode_t type) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  std::string bytes;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  bool done = false;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos && at + 46 <= bytes.size();
       at = bytes.find("PK\x01\x02", at + 4)) {
    const auto u16 = [&](size_t o) { return size_t(uint8_t(bytes[at + o])) | size_t(uint8_t(bytes[at + o + 1])) << 8; };
    if (bytes.compare(at + 46, u16(28), name) != 0 || u16(28) != name.size()) continue;
    const uint32_t mode = uint32_t(type | 0644);
    bytes[at + 5] = 3;  // made on Unix
    bytes[at + 40] = char(mode & 0xff);
    bytes[at + 41] = char(mode >> 8);
    done = true;
  }
  done = done && std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && done;
}

// Writes `entries` as a zip archive at `path`; false when libarchive refused
// to write one of them.
inline bool write_zip(const std::string& path, const std::vector<Zip_Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Zip_Entry& e : entries) {
    if (!ok) break;
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    const bool special = e.type != AE_IFREG && e.type != AE_IFDIR && e.type != AE_IFLNK;
    archive_entry_set_filetype(en, special ? AE_IFREG : e.type);
    archive_entry_set_perm(en, e.perm);
    if (!e.link.empty()) archive_entry_set_symlink(en, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(en, e.hardlink.c_str());
    archive_entry_set_size(en, e.type == AE_IFREG ? la_int64_t(e.data.size()) : 0);
    ok = archive_write_header(a, en) == ARCHIVE_OK;
    if (ok && e.type == AE_IFREG && !e.data.empty())
      ok = archive_write_data(a, e.data.data(), e.data.size()) == la_ssize_t(e.data.size());
    archive_entry_free(en);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  for (const Zip_Entry& e : entries) {
    if (ok && e.type != AE_IFREG && e.type != AE_IFDIR && e.type != AE_IFLNK) ok = set_zip_entry_type(path, e.name, e.type);
  }
  return ok;
}

}  // namespace testing_support
