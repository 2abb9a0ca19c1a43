// The gates' read-back hashes: the hash file, its lines, and the set-up's
// file from the environment.
#include <cstdio>
#include <cstdlib>

#include "core/core_log.h"
#include "headless/headless.h"
#include "platform/fs.h"

namespace {

// A hash file is a short list; anything far larger is not one.
constexpr size_t kHashFileCap = size_t(1) << 20;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next space-separated word of `s`, taken off its front.
std::string_view next_word(std::string_view& s) {
  // Trimming first means an empty word can only mean the end of the line, which the hash loop uses
  // as its stop. From " 1A 2B" it takes "1A" and leaves " 2B".
  s = trim(s);
  // With no blank left the search gives npos; clamping to the size takes the rest as the last word
  // and keeps remove_prefix in range.
  const size_t end = std::min(s.find_first_of(" \t"), s.size());
  const std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

// Sixteen hex digits fill 64 bits exactly, so the length limit keeps the shift from dropping high
// digits. "1F" gives 1 * 16 + 15 = 31; a "0x" prefix is refused at the 'x'. `out` is written only
// on success.
bool parse_hash(std::string_view word, uint64_t& out) {
  if (word.empty() || word.size() > 16) return false;
  uint64_t v = 0;
  for (char c : word) {
    int d = 0;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = v << 4 | uint64_t(d);
  }
  out = v;
  return true;
}

}  // namespace

// The last entry of `out` is the current device, and gate lines are added to it until the next
// device line. Empty text succeeds with no devices; any failure leaves `out` empty and puts the
// line number in `error`.
bool gate_hashes_parse(std::string_view text, std::vector<Gate_Hashes>& out, std::string& error) {
  out.clear();
  int line_no = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(line_no) + ": " + why;
    out.clear();
    return false;
  };
  while (!text.empty()) {
    ++line_no;
    const size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = trim(text.substr(0, eol));
    // Steps over the newline too; the clamp covers a last line without one, so the loop still
    // ends.
    text.remove_prefix(std::min(eol + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    std::string_view rest = line;
    const std::string_view first = next_word(rest);
    if (first == "device") {
      rest = trim(rest);
      // The size test comes first because a lone quote is both front and back, and size() - 2
      // would wrap.
      if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return fail("device name not in quotes");
      const std::string name(rest.substr(1, rest.size() - 2));
      for (const Gate_Hashes& d : out)
        if (d.device == name) return fail("device \"" + name + "\" comes twice");
      out.push_back(Gate_Hashes{name, {}});
      continue;
    }
    if (out.empty()) return fail("gate " + std::string(first) + " before any device");
    Gate_Hashes& dev = out.back();
    for (const auto& [gate, hashes] : dev.gates)
      if (gate == first) return fail("gate " + gate + " comes twice");
    // A gate with no hashes after it is accepted and kept with an empty list.
    std::vector<uint64_t> hashes;
    for (std::string_view word = next_word(rest); !word.empty(); word = next_word(rest)) {
      uint64_t h = 0;
      if (!parse_hash(word, h)) return fail("\"" + std::string(word) + "\" is not a hex hash");
      hashes.push_back(h);
    }
    dev.gates.emplace_back(std::string(first), std::move(hashes));
  }
  return true;
}

// Each hash is padded to 16 digits, so 0x1F becomes " 000000000000001F", a form parse_hash reads
// back.
std::string gate_hashes_line(std::string_view gate, const std::vector<uint64_t>& hashes) {
  std::string s(gate);
  char buf[24];
  for (uint64_t h : hashes) {
    std::snprintf(buf, sizeof buf, " %016llX", static_cast<unsigned long long>(h));
    s += buf;
  }
  return s;
}

// An unset or empty variable is success with `active` false. Once a path is given `active` is true
// even on failure, so the caller must look at the result as well.
bool gate_hash_check_from_env(const char* device, Gate_Hash_Check& out, bool& active) {
  out = Gate_Hash_Check{};
  active = false;
  const char* path = std::getenv("QIV_GATE_HASHES");
  if (!path || !*path) return true;
  active = true;
  out.device = device ? device : "";
  int err = 0;
  // Asking for one byte past the cap lets the size test below tell a file of exactly the cap from
  // a larger one.
  const std::optional<std::string> text = fs_util::read_file(path, kHashFileCap + 1, &err);
  if (!text) {
    LOG_ERROR("gate hashes {}: {}", path, fs_util::read_error_text(err));
    return false;
  }
  if (text->size() > kHashFileCap) {
    LOG_ERROR("gate hashes {}: larger than {} bytes", path, kHashFileCap);
    return false;
  }
  std::string error;
  if (!gate_hashes_parse(*text, out.recorded, error)) {
    LOG_ERROR("gate hashes {}: {}", path, error);
    return false;
  }
  return true;
}
