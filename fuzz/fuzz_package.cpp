// Update packages made from the input: zip archives written byte by byte
// whose entries have names from a table of awkward ones (traversal,
// absolute, a file's new-copy name, the journal's, a line break, a file
// where a folder goes), any kind (file, folder, link, device, FIFO, socket),
// stored or deflated data, and headers that may lie about sizes and CRC, in
// both records of the entry or in one of them only; the archive may then be
// cut or damaged. Each is checked by the digest rule, unpacked under small
// bounds and installed over a small installation: nothing is written
// outside the unpack folder, a package that holds anything but files and
// folders or whose records of an entry disagree is not unpacked, each
// unpacked file holds exactly the bytes of the entry of its name, an install
// is all or nothing and leaves nothing of its own behind.
//
// Input: a count byte, then per entry a name byte (an index into the table,
// past it a name of the input's own: a length byte and its letters), a kind
// byte, a method byte, a byte of header lies (bits: CRC, compressed size,
// uncompressed size, each followed by 4 bytes; then: the lies are in the
// central record only, in the local header only, the local claims come in a
// descriptor after the data), then the data (2 length bytes and the bytes,
// or for a run 2 count bytes and the byte repeated); last a damage byte (cut
// or flip) with 4 bytes of where. Missing bytes read as 0.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/zip_fixture.h"
#include "platform/fs.h"
#include "update/updater_http.h"
#include "update/updater_install.h"

namespace fs = std::filesystem;
using testing_support::deflate_run;
using testing_support::deflate_stored;
using testing_support::raw_zip;
using testing_support::Raw_Zip_Entry;

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t u8() { return at_ < n_ ? p_[at_++] : 0; }
  uint16_t u16() { return uint16_t(u8() | u8() << 8); }
  uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
  std::string text(size_t len) {
    std::string s;
    for (size_t i = 0; i < len && at_ < n_; ++i) s += char(p_[at_++]);
    return s;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

const char* const kNames[] = {
    "qiv-talvor/README.txt",
    "qiv-talvor/a.bin",
    "qiv-talvor/sub/b.bin",
    "qiv-talvor/sub/",
    "qiv-talvor/",
    "a.bin",
    "README.txt",
    "qiv-talvor/a.bin.qiv-new",
    "qiv-talvor/README.txt.qiv-new",
    "qiv-talvor/qiv-talvor-install.journal",
    "../evil",
    "qiv-talvor/../../evil",
    "/tmp/qiv-fuzz-package-evil",
    "qiv-talvor/./c.bin",
    "qiv-talvor//d.bin",
    "qiv-talvor/line\nbreak",
    "qiv-talvor/sub",
    "qiv-talvor/a.bin/x",
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

const uint32_t kModes[] = {0100644, 0100755, 040755, 0120777, 020644, 010644, 0140644};
constexpr size_t kModeCount = sizeof kModes / sizeof kModes[0];

// Small bounds keep every run quick; the rule is the same at any size.
const Unpack_Limits kLimits{int64_t(1) << 20, 64};

// Plain writes: the fixtures need no flush to disk.
bool put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// In memory when the system has a memory file system: every run writes and
// removes a few files.
std::string base_dir() {
  static const std::string dir = [] {
    const std::string parent = fs::is_directory("/dev/shm") ? "/dev/shm" : temp_dir();
    std::string pattern = parent + "/qiv-fuzz-package-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return dir;
}

// Every regular file under `root` with its bytes; folders end in '/'.
// What a walk finds at a path: its kind, and a file's bytes. A link or a
// special file is told by its kind, not by a text a file could hold too.
struct Found {
  enum Kind { File, Dir, Link, Special } kind = File;
  std::string content;
  bool operator==(const Found&) const = default;
};

std::map<std::string, Found> tree(const std::string& root) {
  std::map<std::string, Found> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = {Found::Link, ""};
    else if (it->is_directory()) out[rel + "/"] = {Found::Dir, ""};
    else if (it->is_regular_file()) out[rel] = {Found::File, fs_util::read_file(it->path().string()).value_or("<unreadable>")};
    else out[rel] = {Found::Special, ""};
  }
  return out;
}

// A name as the unpacker lays it down: "." parts and doubled or trailing
// slashes dropped.
std::string normal(std::string_view name) {
  std::string out;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (!part.empty() && part != ".") out += (out.empty() ? "" : "/") + std::string(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return out;
}

// What the central record claims differs from the local header's claim.
bool records_disagree(const Raw_Zip_Entry& e) {
  const std::string& data = e.method == 0 && e.stored.empty() ? e.plain : e.stored;
  const uint32_t crc = e.crc.value_or(testing_support::crc32_of(e.plain));
  const uint32_t csize = e.compressed.value_or(uint32_t(data.size()));
  const uint32_t usize = e.uncompressed.value_or(uint32_t(e.plain.size()));
  return e.central_crc.value_or(crc) != crc || e.central_compressed.value_or(csize) != csize ||
         e.central_uncompressed.value_or(usize) != usize;
}

void check_digest_rule(const std::string& zip) {
  const std::string digest = sha256_file(zip);
  if (digest.size() != 64 || !digest_accepted(digest, digest)) std::abort();
  std::string upper = digest;
  for (char& c : upper) c = char(c >= 'a' && c <= 'f' ? c - 32 : c);
  if (upper != digest && digest_accepted(upper, digest)) std::abort();
  if (digest_accepted("", digest) || digest_accepted(digest.substr(0, 63), digest)) std::abort();
  if (digest_accepted(digest, "")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  std::vector<Raw_Zip_Entry> entries;
  const size_t count = in.u8() % 12 + 1;
  for (size_t i = 0; i < count; ++i) {
    Raw_Zip_Entry e;
    const size_t pick = in.u8() % (kNameCount + 1);
    if (pick < kNameCount) {
      e.name = kNames[pick];
    } else {
      // Names of the input's own, from the letters that make paths.
      static const char kLetters[] = {'a', 'b', '.', '/', '-', '\n', '\t', ' '};
      for (const char c : in.text(in.u8() % 32)) e.name += kLetters[uint8_t(c) % sizeof kLetters];
    }
    e.mode = kModes[in.u8() % kModeCount];
    const uint8_t method = in.u8() % 3;
    const uint8_t lies = in.u8();
    const uint32_t crc_lie = lies & 1 ? in.u32() : 0;
    const std::optional<uint32_t> csize = lies & 2 ? std::optional<uint32_t>(in.u32()) : std::nullopt;
    const std::optional<uint32_t> usize = lies & 4 ? std::optional<uint32_t>(in.u32()) : std::nullopt;
    if (method == 2) {
      const size_t runs = in.u16() % 4000;
      const char c = char(in.u8());
      e.plain = std::string(1 + 258 * runs, c);
      e.stored = deflate_run(c, runs);
      e.method = 8;
    } else {
      e.plain = in.text(in.u16() % 4096);
      if (method == 1) {
        e.stored = deflate_stored(e.plain);
        e.method = 8;
      }
    }
    std::optional<uint32_t> crc;
    if (lies & 1) crc = testing_support::crc32_of(e.plain) ^ (crc_lie | 1u);
    if (lies & 8) {
      e.central_crc = crc;
      e.central_compressed = csize;
      e.central_uncompressed = usize;
    } else {
      e.crc = crc;
      e.compressed = csize;
      e.uncompressed = usize;
      if (lies & 16) {
        const std::string& data = e.method == 0 ? e.plain : e.stored;
        e.central_crc = testing_support::crc32_of(e.plain);
        e.central_compressed = uint32_t(data.size());
        e.central_uncompressed = uint32_t(e.plain.size());
      }
    }
    e.descriptor = (lies & 32) != 0;
    entries.push_back(std::move(e));
  }
  std::string bytes = raw_zip(entries);
  const uint8_t damage = in.u8() % 3;
  const uint32_t where = in.u32();
  if (damage == 1) bytes.resize(where % bytes.size());
  if (damage == 2) bytes[where % bytes.size()] ^= char(0x5A);

  const std::string run = base_dir() + "/run";
  remove_tree(run);
  const std::string work = run + "/work", inst = run + "/inst", zip = run + "/package.zip";
  if (!fs_util::make_dir(run) || !fs_util::make_dir(work) || !fs_util::make_dir(inst) ||
      !put(zip, bytes))
    std::abort();
  check_digest_rule(zip);

  // Unpacking: nothing beside the unpack folder, each file its entry's bytes.
  const std::string staging = work + "/staging";
  std::string why;
  const bool unpacked = extract_package(zip, staging, &why, kLimits);
  if (!unpacked && why.empty()) std::abort();
  const auto work_tree = tree(work);
  for (const auto& [rel, content] : work_tree) {
    if (!rel.starts_with("staging/") && rel != "staging/") std::abort();
  }
  if (fs::exists("/tmp/qiv-fuzz-package-evil") || fs::exists(run + "/evil")) std::abort();
  if (!unpacked) {
    if (fs::exists(staging)) std::abort();
    remove_tree(run);
    return 0;
  }
  // An undamaged package is unpacked only when it holds files and folders
  // alone and both records of each entry tell the same.
  for (const Raw_Zip_Entry& e : entries) {
    if (damage != 0) break;
    const uint32_t kind = e.mode & 0170000;
    if (kind != 0100000 && kind != 040000) std::abort();
    if (records_disagree(e)) std::abort();
  }
  std::map<std::string, const Raw_Zip_Entry*> by_name;
  for (const Raw_Zip_Entry& e : entries) by_name[normal(e.name)] = &e;
  int64_t total = 0;
  for (const auto& [rel, found] : tree(staging)) {
    if (found.kind == Found::Dir) continue;
    if (found.kind != Found::File) std::abort();
    const std::string& content = found.content;
    if (reserved_install_name(rel)) std::abort();
    const auto it = by_name.find(rel);
    // An entry whose header says it holds nothing is an empty file, whatever
    // bytes follow it (there is nothing to check them against).
    const bool claimed_empty = it != by_name.end() && content.empty() && it->second->uncompressed == 0u;
    if (it == by_name.end() || (it->second->plain != content && !claimed_empty)) {
      // A damaged byte may have renamed an entry (its local name and its
      // central one then differ): its bytes are still one entry's.
      bool someone = false;
      for (const Raw_Zip_Entry& e : entries) someone = someone || (damage != 0 && e.plain == content);
      if (!someone) std::abort();
    }
    total += int64_t(content.size());
  }
  if (total > kLimits.bytes) std::abort();

  // Installing over a small installation: all or nothing.
  if (!put(inst + "/README.txt", "old readme") || !put(inst + "/a.bin", "old a") || !put(inst + "/keep.txt", "kept") ||
      !fs_util::make_dir(inst + "/sub") || !put(inst + "/sub/b.bin", "old b"))
    std::abort();
  const auto before = tree(inst);
  const std::string root = package_root(staging);
  const auto package = tree(root);
  const bool installed = install_files(root, inst);
  const auto after = tree(inst);
  if (!installed) {
    if (after != before) std::abort();
  } else {
    auto want = before;
    for (const auto& [rel, content] : package) want[rel] = content;
    if (after != want) std::abort();
  }
  if (finish_interrupted_install(inst) != Install_Recovery::None) std::abort();
  remove_tree(run);
  return 0;
}
