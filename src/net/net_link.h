// The client side of online play: the connection at its head, then all the
// server has told the game, and the toasts every part of the game shows.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/core_math.h"
#include "net/net_client_msgs.h"
#include "net/net_remote.h"
#include "net/net_server_msgs.h"
#include "net/net_ws.h"
#include "world/scene_system.h"
#include "world/scene_features.h"
#include "world/scene_coverage.h"

struct Ship_State;

// A short on-screen message.
struct Toast {
  std::string text;
  uint32_t colour = 0;   // 0xAABBGGRR
  double expires = 0;    // frame-loop seconds
};

constexpr size_t kToastsMax = 5;
constexpr double kToastSeconds = 6.0;
// A toast's text is kept to what its HUD row shows: from x 12 at scale 2
// (12 px a byte), (1280 - 12) / 12 bytes.
constexpr size_t kToastTextMax = 105;
// An announcement is kept to what its banner shows at scale 1 or more:
// the banner's scale is 1240 / (6 x length), so 1240 / 6 bytes.
constexpr size_t kAnnounceTextMax = 206;
constexpr size_t kToastLogEntries = 6;
constexpr size_t kToastLogBytes = 72;

// How long the server may leave the hello without its welcome (or a
// refusal): as long as it may stay silent.
constexpr double kLinkWelcomeLimitSeconds = kWsSilenceLimitSeconds;
// The connect status a login the server never answered leaves, as a failed
// dial leaves its own: the login page shows it after "CANNOT REACH %s - ".
constexpr const char* kLinkWelcomeTimedOut = "LOGIN TIMED OUT - no answer from the server";

// One line of the toast log: the first bytes of the text.
struct Toast_Log_Entry {
  char text[kToastLogBytes] = {};
  int64_t length = 0;
  uint32_t colour = 0;
};

struct Link_Prop {
  std::string id;
  std::string model;
  Vec3i position;        // mm
  Quat rotation;         // (x, y, z, w)
  float scale = 0;
  int64_t parent_planet = 0;
  Vec3d pos_m;           // as the server gave it
};

struct Link_Race_Event {
  std::string kind;
  std::string data;
};

// A machine-site update, kept as the scene applies it.
using Link_Site_State = Site_State_Entry;

// The connection itself: from ws_connect until link_destroy, which is the
// only thing that resets it. How the session ended, when the server said
// so, is kept here too: the game ends the link when it sees it.
struct Link_Conn {
  Ws_Conn ws;               // always first
  std::string login_name;   // player id given to ws_connect
  std::string mode;         // mode given to ws_connect
  std::string server;       // the address given to ws_connect, for the login page's reason
  float pos_timer = 0;      // seconds since the last "pos" report
  // A "welcome" came: the ship is in the server's world, so "pos" reports go
  // from then on (a position in no system tells the server nothing).
  bool welcomed = false;
  // Frame-loop seconds by which the welcome is due, set by the first update
  // after the hello; a server that answers pings but never the hello ends
  // the link then.
  std::optional<double> welcome_due;
  bool welcome_missed = false;  // the welcome did not come in time: the link is ending
  std::string login_error;
  std::string session_closed;
  // The loss of the connection has been reported (once per link, whether or
  // not a system was ever entered).
  bool lost_reported = false;
  uint32_t cuts_said = 0;  // the Link_Cut kinds already said (a bit each)
};

// The server's clocks for the whole connection: the snapshot tick with the
// local offset that follows it, and the world clock of "world_clock".
struct Link_Clock {
  uint64_t tick = 0;
  double clock_offset = 0;
  bool clock_synced = false;
  double clock_last_now = 0;
  int64_t game_ms = 0;        // server game time of the last "world_clock", 0 = none
  int64_t clock_receipt_ms = 0;
  double clock_scale = 0;
  int64_t clock_gen = 0;
};

// The star system the ship is in: set afresh by every "welcome" and
// "jumped" (its id and manifest, the spawn, whether docked and where, and
// the other ships seen in it).
struct Link_System {
  std::string system_id;    // current star system; emptied once a lost link is reported
  std::string manifest_json;
  bool discovered = false;
  Vec3d spawn_p;
  Quat spawn_q{0, 0, 0, 0};
  bool has_spawn = false;
  std::string spawn_fr;
  bool spawn_landed = false;
  bool docked = false;
  std::string dock_name;
  std::string dock_kind;
  std::string dock_house;
  std::vector<Remote_Ship> ships;  // in order of first appearance
  std::unordered_map<std::string, size_t> ship_index;  // id -> position in `ships`
  bool ships_refused = false;  // ships past kRemoteShipsMax were left out in this system (said once)
};

// A view the server sent, kept as its text. Every change of the text takes a
// stamp that no text of any link has had before, so whoever reads the view
// into a record can keep that record and read again only when the stamp
// differs: once per message, not once per frame.
class Link_View_Text {
 public:
  Link_View_Text() = default;
  Link_View_Text& operator=(std::string text);
  void clear();
  bool empty() const { return text_.empty(); }
  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }
  // 0 for a text never set.
  uint64_t stamp() const { return stamp_; }

 private:
  std::string text_;
  uint64_t stamp_ = 0;
};

// What the server last told, each kept until the next message of its kind
// replaces it (the race, dive and ghost views are emptied by the activity
// that takes them).
struct Link_Told {
  Ws_Law_State law;         // every snapshot
  bool has_law = false;
  Ws_Transit transit;       // every snapshot
  bool has_transit = false;
  std::string peek_system;
  std::string peek_manifest;
  std::string race_view;
  std::string dive_view;
  std::string ghost_view;
  Link_View_Text market_view;
  Link_View_Text contracts_view;
  std::string active_contract;
  double contract_premium = 0;
  Link_View_Text shipyard_view;
  Link_View_Text fitting_view;
  std::vector<Link_Prop> props;
  std::vector<Link_Coverage_Entry> coverage;
  int64_t probes_aboard = 0;
  std::vector<Link_Probe> probes;
  std::vector<Link_Ground_Name> ground_names;
  std::vector<Link_Parked> parked;
  std::string announce_text;
  double announce_until = 0;
  double cruise_ceiling = 0;  // m/s, 0 = none given
  double cruise_tau = 0;      // s, 0 = none given
};

// The loadout summary, replaced by every "loadout".
struct Link_Loadout {
  std::string hull;
  std::string hull_name;
  int64_t cargo_cap = 0;
  float max_speed = 0;
  float dive_hull = 0;
  float shield = 0;
  int64_t slots = 0;
  int64_t module_count = 0;
  float hud_lookat_deg = 0;
  float hud_inner_deg = 0;
  float hud_focus_deg = 0;
  float hud_near_range_au = 0;
  float hud_moon_range_au = 0;
  float hud_planet_range_au = 0;
  float hud_install_range_au = 0;
  int64_t hud_max_labels = 0;
  int64_t piles = 0;
  float power_out = 0;
  float power_draw = 0;
  float grav_rating_g = 0;
  float hold_mw_per_t_g = 0;
  float mass_kg = 0;
  float core_frac = 0;
  float core_rate_mwh_h = 0;
};

// What messages raised for the frame loop to take: the toasts (which expire
// on their own), and the cues, events, flags and one-shot texts that whoever
// takes them empties or clears.
struct Link_Raised {
  std::vector<Toast> toasts;  // at most kToastsMax, oldest first
  uint64_t toasts_raised = 0;  // every toast ever added, dropped ones too
  std::array<Toast_Log_Entry, kToastLogEntries> toast_log{};
  int64_t toast_log_index = 0;  // the newest entry
  std::string name_key = "N";  // the key bound to Nav_Cycle, which the feature claim's toast names
  std::vector<uint8_t> sfx_cues;  // Link_Cue values, played and emptied by the frame loop
  std::vector<Link_Race_Event> race_events;
  std::vector<Link_Site_State> site_states;
  std::string destroyed_site;
  std::string system_name;  // a new name for the current system
  bool respawned = false;
  bool has_announce = false;
  bool has_loadout = false;  // a loadout the game has not applied yet
  bool coverage_new = false;
  bool probes_new = false;
  bool ground_new = false;
};

// Owned by the frame loop (and by the bot): default-constructed offline,
// driven by link_update once per frame, ended by link_destroy. Its parts
// by lifetime, each reset by what its comment says.
struct Link {
  Link_Conn conn;           // always first
  Link_Clock clock;
  Link_System system;
  Link_Told told;
  Link_Loadout loadout;
  Link_Raised raised;

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
};

// What a server sent past a bound: a list longer than the link keeps, or a
// name longer than kServerNameMax.
enum class Link_Cut : uint8_t {
  Coverage_Lists,
  Ground_Names,
  Parked_Ships,
  Probes,
  Props,
  Contracts,
  Pilot_Names,
  Prop_Names,
  System_Name,
};

// Says `line` on standard error the first time `what` is cut on this
// connection (one line however often a server repeats it).
void link_say_cut(Link& link, Link_Cut what, std::string_view line);

// `name` kept to kServerNameMax bytes; a cut is said as link_say_cut says
// it, naming `what` ("a pilot's name").
void link_keep_name(Link& link, std::string& name, Link_Cut kind, const char* what);

// Once per frame. `now`: frame-loop seconds; `dt`: the frame's step (at most
// 0.1 s); `fr`, `off`, `body`: the frame the ship flies in, prepared by the
// caller (empty `fr` when none). True when a "welcome" or "jumped" entered a
// system in this call (its manifest is then in `manifest_json`).
bool link_update(Link& link, double now, float dt, const Ship_State& ship, std::string_view fr, Vec3d off,
                 const Pos_Body_Block& body);

// Takes the queued inbox messages, oldest first: at most kWsPollMaxMessages
// and kWsPollMaxBytes (always the first), so one frame applies a bounded
// amount. `waiting`, when given, tells whether some were left for the next
// call.
std::vector<Ws_Inbox_Entry> ws_take(Link& link, bool* waiting = nullptr);
// The same, giving only the messages' texts.
std::vector<std::string> ws_poll(Link& link, bool* waiting = nullptr);

// Adds a toast lasting 6 s; the oldest goes when there are more than 5.
void link_toast(Link& link, double now, uint32_t colour, std::string_view text);

// The toasts raised since `seen` (the link's `toasts_raised` when last
// asked) that are still held, oldest first; `seen` becomes the current
// count. A link ended and begun again counts from 0.
std::span<const Toast> link_new_toasts(const Link& link, uint64_t& seen);

// The game clock in seconds: the server's world clock when one was received,
// else the wall clock (Unix seconds).
double link_game_seconds(const Link& link);

// Wall clock, Unix milliseconds.
int64_t unix_ms_now();

// The server tick clock, run by every snapshot: the offset of local time
// from server time follows the fastest-arriving snapshots.
void link_clock_sync(Link& link, double now);

// Ends the connection, frees everything and leaves the link as a
// default-constructed one.
void link_destroy(Link& link);

// Empty one list (capacity kept).
void link_probes_clear(Link& link);
void link_ground_clear(Link& link);   // ground names and parked ships
void link_coverage_clear(Link& link);
void link_props_clear(Link& link);

// "prop_update" for one prop (position in metres from its millimetres), sent
// as ws_send_text sends; nothing when a number in it is not finite.
void link_send_prop_update(Link& link, std::string_view token, const Link_Prop& prop);
