// Zip packages for the updater tests, written with libarchive's writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Zip_Entry {
  std::string name;
  std::string data{};       // a regular file's bytes
  mode_t type = AE_IFREG;   // AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, ...
  std::string link{};       // target of a symbolic link
  std::string hardlink{};   // a hard link to this earlier entry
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

// ---------------------------------------------------------------------------
// Zip archives written byte by byte, for packages no honest writer makes:
// headers that claim other sizes or CRCs than their data hold, any name,
// any Unix mode.

inline uint32_t crc32_of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= uint8_t(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Deflate streams without a compressor: `plain` in stored blocks.
inline std::string deflate_stored(const std::string& plain) {
  std::string out;
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(plain.size() - at, 65535);
    const bool last = at + n == plain.size();
    out += char(last ? 1 : 0);
    out += char(n & 0xFF);
    out += char(n >> 8);
    out += char(~n & 0xFF);
    out += char((~n >> 8) & 0xFF);
    out.append(plain, at, n);
    at += n;
  } while (at < plain.size());
  return out;
}

// A deflate stream of one fixed-code block: the byte `c`, then `runs`
// copies of the 258 bytes before (1 + 258 runs bytes from about 1.6 runs
// bytes of stream).
inline std::string deflate_run(char c, size_t runs) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  const auto put = [&](uint32_t v, int n) {  // least significant bit first
    acc |= v << bits;
    bits += n;
    while (bits >= 8) {
      out += char(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  const auto code = [&](uint32_t v, int n) {  // Huffman codes go most significant bit first
    uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
    put(r, n);
  };
  put(1, 1);  // last block
  put(1, 2);  // fixed codes
  const uint32_t lit = uint8_t(c);
  if (lit < 144) code(0x30 + lit, 8);
  else code(0x190 + lit - 144, 9);
  for (size_t i = 0; i < runs; ++i) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  code(0, 7);  // end of block
  if (bits > 0) out += char(acc & 0xFF);
  return out;
}

struct Raw_Zip_Entry {
  std::string name;
  std::string plain;           // the bytes the entry stands for
  std::string stored;          // the bytes in the archive; empty: `plain` itself (method 0)
  uint16_t method = 0;         // 0 stored, 8 deflated
  uint32_t mode = 0100644;     // Unix type and permissions
  // What the headers claim; unset: the truth.
  std::optional<uint32_t> crc, compressed, uncompressed;
  // What the central record alone claims, where it differs from the local
  // header; unset: the same as the local header.
  std::optional<uint32_t> central_crc, central_compressed, central_uncompressed;
  // The local claims come in a data descriptor after the data (general
  // purpose flag bit 3), the local header itself holding zeros.
  bool descriptor = false;
};

// The archive's bytes: local headers with their data, the central
// directory (made on Unix, so the mode counts) and its end record.
inline std::string raw_zip(const std::vector<Raw_Zip_Entry>& entries) {
  std::string out, central;
  const auto u16 = [](std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
  };
  const auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  for (const Raw_Zip_Entry& e : entries) {
    const std::string& data = e.method == 0 && e.stored.empty() ? e.plain : e.stored;
    const uint32_t crc = e.crc.value_or(crc32_of(e.plain));
    const uint32_t csize = e.compressed.value_or(uint32_t(data.size()));
    const uint32_t usize = e.uncompressed.value_or(uint32_t(e.plain.size()));
    const uint32_t offset = uint32_t(out.size());
    const uint32_t flags = e.descriptor ? 8 : 0;
    u32(out, 0x04034b50);
    u16(out, 20);  // version needed
    u16(out, flags);
    u16(out, e.method);
    u16(out, 0);
    u16(out, 0x21);  // time and date
    u32(out, e.descriptor ? 0 : crc);
    u32(out, e.descriptor ? 0 : csize);
    u32(out, e.descriptor ? 0 : usize);
    u16(out, uint32_t(e.name.size()));
    u16(out, 0);
    out += e.name;
    out += data;
    if (e.descriptor) {
      u32(out, 0x08074b50);
      u32(out, crc);
      u32(out, csize);
      u32(out, usize);
    }
    u32(central, 0x02014b50);
    u16(central, 0x031E);  // made on Unix
    u16(central, 20);
    u16(central, flags);
    u16(central, e.method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, e.central_crc.value_or(crc));
    u32(central, e.central_compressed.value_or(csize));
    u32(central, e.central_uncompressed.value_or(usize));
    u16(central, uint32_t(e.name.size()));
    u16(central, 0);  // extra
    u16(central, 0);  // comment
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    u32(central, e.mode << 16);
    u32(central, offset);
    central += e.name;
  }
  const uint32_t at = uint32_t(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, uint32_t(entries.size()));
  u16(out, uint32_t(entries.size()));
  u32(out, uint32_t(central.size()));
  u32(out, at);
  u16(out, 0);
  return out;
}

}  // namespace testing_support
