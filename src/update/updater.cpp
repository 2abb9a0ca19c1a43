/*
 * Finds out whether the portal offers a newer build and publishes the answer in one process-wide
 * status block. check_now downloads the release list to a work folder, reads it back, parses it,
 * picks the highest version for this platform and compares it with the running one; start_check
 * runs the same steps on a detached thread. Each outcome ends in update_set. The status lock
 * guards the block's texts, while a separate lock guards the running version and portal address,
 * which callers get as copies.
 */
#include "update/updater.h"

#include <cstdio>
#include <limits>
#include <thread>

#include "core/core_json_read.h"
#include "platform/fs.h"
#include "update/updater_http.h"

// The build's portal address (QIV_PORTAL_BASE), in a generated file of its own.
extern const char* const qiv_portal_base_setting;

namespace {

std::mutex g_values_lock;  // running_version and portal_base
std::string g_running_version = "v0.0.0";
std::string g_portal_base = qiv_portal_base_setting;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The digit value of `c` in `base`, or -1.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
  // A digit at or over the base is no digit: 'F' is 15 in base 16 but -1 in base 10, where it ends
  // the number.
  return v < base ? v : -1;
}

// The leading integer of one version part.
int64_t leading_integer(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    switch (s[i + 1]) {
      case 'b': base = 2; break;
      case 'o': base = 8; break;
      case 'd': base = 10; break;
      case 'z': base = 12; break;
      case 'x': base = 16; break;
      // Zero marks a leading 0 without a base letter, so that no characters are skipped: "007" is
      // read whole in base 10 and gives 7, while "0x1F" skips two and gives 31.
      default: base = 0; break;
    }
    if (base) i += 2;
    else base = 10;
  }
  // The magnitude, held at the edge of the int64 range once it passes it.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    if (s[i] == '_') continue;
    const int d = digit_value(s[i], base);
    if (d < 0) break;
    // The test is turned round so that the product itself cannot overflow. After
    // 922337203685477580 a 7 still fits the positive limit, but an 8 does not and gives the limit,
    // where further digits leave it.
    if (magnitude > (limit - uint64_t(d)) / uint64_t(base)) magnitude = limit;
    else magnitude = magnitude * uint64_t(base) + uint64_t(d);
  }
  if (!negative) return int64_t(magnitude);
  // A negative magnitude at the limit is 2 to the 63rd, which has no positive int64 to negate, so
  // the minimum is returned directly.
  return magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
}

void remove_quietly(const std::string& path) { std::remove(path.c_str()); }

}  // namespace

Update_Status& update_status() {
  static Update_Status status;
  return status;
}

void update_set(Update_State state, std::string_view message) {
  Update_Status& s = update_status();
  s.state.exchange(state);
  // The mutex is not recursive, so a caller must have let go of the status lock before calling
  // update_set.
  std::lock_guard<std::mutex> lock(s.lock);
  s.message.set(message);
}

Update_State update_state() { return update_status().state.load(); }

std::string update_message() {
  Update_Status& s = update_status();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.message.str();
}

std::string update_version() {
  Update_Status& s = update_status();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.version.str();
}

void set_running_version(std::string_view version) {
  std::lock_guard<std::mutex> lock(g_values_lock);
  g_running_version = version;
}

std::string running_version() {
  std::lock_guard<std::mutex> lock(g_values_lock);
  return g_running_version;
}

std::string portal_base() {
  std::lock_guard<std::mutex> lock(g_values_lock);
  return g_portal_base;
}

void set_portal_base(std::string_view base) {
  std::lock_guard<std::mutex> lock(g_values_lock);
  g_portal_base = base;
}

std::vector<Release> parse_release_list(std::string_view text, std::string* why) {
  // `why` is written only on a refusal, so a caller that reuses the string must clear it first. A
  // single bad element refuses the whole list, including records already read.
  const auto refuse = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return std::vector<Release>{};
  };
  // The last argument turns exceptions off; bad text comes back as a discarded value instead.
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return refuse("the release list is not JSON");
  if (!doc.is_array()) return refuse(std::string("the release list is a JSON ") + json_type_word(doc) + ", not an array");
  std::vector<Release> out;
  out.reserve(doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& e = doc[i];
    const std::string at = "[" + std::to_string(i) + "]";
    if (!e.is_object())
      return refuse("the release list's " + at + " is a JSON " + json_type_word(e) + ", not an object");
    std::string error;
    Json_Reader r(e, at + ".", error);
    Release rel;
    r.text("Name", rel.Name);
    r.text("Version", rel.Version);
    r.text("Platform", rel.Platform);
    r.i64("Size", rel.Size);
    r.text("SHA256", rel.SHA256);
    if (!r.ok()) return refuse("the release list's " + error);
    out.push_back(std::move(rel));
  }
  return out;
}

bool plain_package_name(std::string_view name) {
  // With no '/' allowed and no '.' in front, a name cannot point outside the folder it is joined
  // to. The 160 bytes are also what the status block's name holds.
  if (name.empty() || name.size() > 160 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<Release> choose_release(const std::vector<Release>& list, int* unplain) {
  const Release* best = nullptr;
  if (unplain) *unplain = 0;
  for (const Release& r : list) {
    if (r.Platform != kUpdatePlatform) continue;
    if (!plain_package_name(r.Name)) {
      if (unplain) ++*unplain;
      continue;
    }
    // Only a strictly higher version replaces the best so far, which is what keeps the earliest of
    // equals.
    if (!best || compare_versions(r.Version, best->Version) == 1) best = &r;
  }
  if (!best) return std::nullopt;
  return *best;
}

int64_t version_part(std::string_view text, int n) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // For "v0.183.4" and n = 1 the text shrinks from "0.183.4" to "183.4", and its leading integer
  // is 183. Missing parts count as 0, so "v1.2" equals "v1.2.0".
  for (int k = 0; k < n; ++k) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return 0;  // used up before part n
    text.remove_prefix(dot + 1);
  }
  return leading_integer(text.substr(0, text.find('.')));
}

int compare_versions(std::string_view a, std::string_view b) {
  for (int n = 0; n < 3; ++n) {
    const int64_t x = version_part(a, n), y = version_part(b, n);
    // Parts compare as numbers, so v0.9.0 is older than v0.10.0. Text after a part's digits does
    // not count: "1.2.3-rc1" equals "1.2.3".
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void start_check() {
  Update_Status& s = update_status();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    // Test and mark happen under one lock, so of two threads calling at once only one starts a
    // check.
    if (s.check_started || s.state.load() != Update_State::Idle) return;
    s.check_started = true;
  }
  update_set(Update_State::Checking, "contacting the portal...");
  try {
    std::thread(check_worker).detach();
  } catch (...) {
    // check_started stays set, so a later start_check returns at once instead of trying again.
    update_set(Update_State::Failed, "cannot start the update check");
  }
}

void check_worker() { check_now(); }

void check_now() {
  const std::string work = updater_work_dir();
  const std::string path = work + "/qiv-talvor-releases.json";
  const std::string address = portal_base() + "/api/releases";
  if (work.empty()) {
    update_set(Update_State::Failed, "cannot check for updates: no private temporary folder");
    return;
  }
  std::string why;
  const Download got = download_file(address, path, 12, kMaxReleaseListBytes, &why);
  if (got == Download::Too_Large) {
    update_set(Update_State::Failed, "release list too large (over 1 MB)");
    return;
  }
  if (got != Download::Ok) {
    update_set(Update_State::Failed, why);
    return;
  }
  const std::optional<std::string> text = fs_util::read_file(path, kMaxReleaseListBytes);
  // Removed before the result is looked at, so the later returns need no clean-up of their own.
  remove_quietly(path);
  if (!text) {
    update_set(Update_State::Failed, "could not read the release list");
    return;
  }
  // download_file was given the same string, and what it may have left there must not pass for a
  // parse reason.
  why.clear();
  int unplain = 0;
  const std::optional<Release> best = choose_release(parse_release_list(*text, &why), &unplain);
  if (!best) {
    // An empty list, or one with nothing for this platform, needs no reason.
    if (unplain > 0)
      why = std::to_string(unplain) + (unplain == 1 ? " release" : " releases") +
            " for this platform skipped: Name is not a plain file name";
    update_set(Update_State::Failed, "no build published for this platform" + (why.empty() ? "" : " (" + why + ")"));
    return;
  }
  const std::string running = running_version();
  // A running build newer than anything listed counts as current too.
  if (compare_versions(best->Version, running) <= 0) {
    update_set(Update_State::Current, running + " is the newest build");
    return;
  }
  // Only printable ASCII of the server's version text is kept: it is shown
  // on the console and on screen.
  std::string version;
  for (char c : best->Version) {
    if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126) version += c;
  }
  Update_Status& s = update_status();
  {
    // The details are stored before the state becomes Available, so whoever sees that state finds
    // them filled in. The block ends first because update_set takes the same lock.
    std::lock_guard<std::mutex> lock(s.lock);
    s.version.set(version);
    s.name.set(best->Name);
    s.sha256.set(best->SHA256);
    s.size = best->Size;
  }
  char line[160];
  std::snprintf(line, sizeof line, "%s available (%.1f MB)", version.substr(0, 32).c_str(),
                double(best->Size) / 1048576.0);
  update_set(Update_State::Available, line);
}
