// Updater state shared by the game and the launcher: the state machine, the
// status block, the release check against the portal and version comparison.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class Update_State : int32_t {
  Idle = 0,         // nothing has run yet
  Checking = 1,     // the release check is running
  Current = 2,      // this build is the newest, or an update was installed in place
  Available = 3,    // a newer build was found (see Update_Status)
  Downloading = 4,  // the package is being downloaded and verified
  Verified = 5,     // the package is on disk and its digest matched
  Failed = 6,       // a step failed; `message` says which
};

// A text in a fixed byte buffer: a writer keeps at most N bytes.
template <size_t N>
struct Status_Text {
  char bytes[N] = {};
  size_t length = 0;
  void set(std::string_view s) {
    length = s.size() < N ? s.size() : N;
    for (size_t i = 0; i < length; ++i) bytes[i] = s[i];
  }
  std::string str() const { return std::string(bytes, length); }
};

// The one process-wide status block. `state` is exchanged atomically and read
// without the lock; every other field is read and written only under `lock`.
struct Update_Status {
  std::atomic<Update_State> state{Update_State::Idle};
  std::mutex lock;
  Status_Text<32> version;
  Status_Text<160> name;
  Status_Text<80> sha256;
  Status_Text<160> message;
  Status_Text<512> package_path;
  int64_t size = 0;
  bool check_started = false;
};

Update_Status& update_status();

// Exchanges `state` first, then writes `message` under the lock.
void update_set(Update_State state, std::string_view message);
Update_State update_state();

// Clones under the updater lock.
std::string update_message();
std::string update_version();

// The build platform a release must name.
constexpr const char* kUpdatePlatform = "linux-x86_64";

// Our own build version ("v0.183.4"); "v0.0.0" until the program sets it,
// which it does once at start-up before any updater call.
void set_running_version(std::string_view version);
std::string running_version();

// The portal's base address (scheme and host, no trailing slash). A build
// setting (QIV_PORTAL_BASE); tests running in-process point it at their own
// loopback portal.
std::string portal_base();
void set_portal_base(std::string_view base);

// The release list is read whole; the portal lists one record (about 200
// bytes) per build and platform, so even years of builds stay far below
// this. A longer list is refused without being read.
constexpr size_t kMaxReleaseListBytes = size_t(1) << 20;

// One entry of the portal's release list.
struct Release {
  std::string Name;
  std::string Version;
  std::string Platform;
  int64_t Size = 0;
  std::string SHA256;
};

// The release list text as records. Text that is not a JSON array of
// release objects (not JSON, another kind, an element that is not an object
// or a field of the wrong kind) yields an empty list, and `why`, when given,
// says which of these it was. Unknown keys are skipped; absent ones stay
// empty (0 for Size).
std::vector<Release> parse_release_list(std::string_view text, std::string* why = nullptr);

// A package name we accept: 1..160 bytes of ASCII letters, digits, '.', '-'
// and '_', not beginning with '.'.
bool plain_package_name(std::string_view name);

// The release for this platform with the highest version (the earliest of
// equals); nullopt when none is acceptable. `unplain`, when given, counts
// the releases for this platform skipped for their Name.
std::optional<Release> choose_release(const std::vector<Release>& list, int* unplain = nullptr);

// Version texts: -1, 0 or 1 over their first three numeric parts.
int compare_versions(std::string_view a, std::string_view b);
// The n-th numeric part (0-based); saturates at the int64 range.
int64_t version_part(std::string_view text, int n);

// Starts this cycle's release check on a thread of its own, at most once.
void start_check();
// Thread procedure: check_now, then ends.
void check_worker();
// The release check on the calling thread; the outcome is state and message.
void check_now();
