// Messages from the game server: the one record every message is read into,
// with the views and payloads carried as JSON text inside them, and what
// each message type and event kind does to the link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/core_math.h"
#include "net/dock.h"
#include "net/net_remote.h"
#include "terrain/surface_features.h"
#include "world/scene_coverage.h"
#include "world/scene_features.h"
#include "world/scene_manifest.h"

struct Link;

// Sound cues queued in the link's `sfx_cues` for the audio code; the values
// are the effect clip numbers.
enum class Link_Cue : uint8_t { Ok = 0, Deny = 1, Dock = 2, Undock = 3, Alarm = 4, Go = 6, Chime = 7 };

// Toast colours, packed 0xAABBGGRR.
constexpr uint32_t kToastGreen = 0xff96dc96;      // entered, accepted, finished
constexpr uint32_t kToastLinkLost = 0xff5a5aff;
constexpr uint32_t kToastDenied = 0xff5078ff;
constexpr uint32_t kToastRegistry = 0xffaaff78;
constexpr uint32_t kToastGrey = 0xffc8c8c8;
constexpr uint32_t kToastMachine = 0xffff96c8;
constexpr uint32_t kToastAnnounce = 0xff5ac8ff;
constexpr uint32_t kToastCruise = 0xffffdc96;
constexpr uint32_t kToastProbe = 0xffffd7aa;
constexpr uint32_t kToastAttack = 0xff3ca0ff;     // also unknown events
constexpr uint32_t kToastWarning = 0xff3c50ff;
constexpr uint32_t kToastLoss = 0xff323cff;
constexpr uint32_t kToastHit = 0xff96dcdc;
constexpr uint32_t kToastSurveyHint = 0xebe6c8aa;

struct Ws_Law_State {
  double security_status = 0;
  double criminal_until = 0;
  double police_eta_s = 0;
  int64_t open_bounty = 0;
  int64_t credits = 0;
  std::string mode;
  double effective_sec = 0;
  double drive_ly = 0;
  double drive_speed = 0;
  int64_t fuel = 0;
  double fuel_per_ly = 0;
  // Not keys: whether the law object carried "criminal_until" and
  // "police_eta_s", so a zero value can be told from an absent one.
  bool has_criminal = false;
  bool has_police = false;
};

struct Ws_Transit {
  std::string to;       // target system id
  std::string to_name;
  Vec3d from_ly;
  Vec3d to_ly;
  double progress = 0;
  double left_s = 0;
  double ly = 0;
};

// ---- what a server's lists may build
//
// Each list a message fills is read up to its bound while it is parsed (the
// elements past it are only counted, never built); the link says once per
// connection that a list was cut. The bounds follow what uses the lists:

// Registry lists: one per planet or moon, and a system lists at most
// kManifestListMax of each.
constexpr size_t kCoverageBodiesMax = 2 * size_t(kManifestListMax);
// Names on the ground: kFeaturesMax features on each planet or moon.
constexpr size_t kGroundNamesMax = kFeaturesMax * kCoverageBodiesMax;
// Ships parked on bodies, each labelled on the surface map: as many as the
// other ships the link keeps in flight.
constexpr size_t kParkedMax = kRemoteShipsMax;
// Probes in flight: each is drawn every frame.
constexpr size_t kProbesMax = 256;
// Props: each is drawn (a lit draw per mesh), carried with its planet and
// aimed at by the architect every frame; this many keep their draws a
// small part of a frame's 18,432 mesh instances.
constexpr size_t kPropsMax = 1024;
// Contracts read for the active one; the station lists 48 of them.
constexpr size_t kContractsMax = 256;

// Names a server gives (pilots, racers, props and their models, a system's
// new name) are kept to this many bytes, as the game keeps its own player
// and server texts.
constexpr size_t kServerNameMax = 63;

// ---- the data texts messages carry

// One body's registry list ("coverage"), kept as the scene folds it.
using Link_Coverage_Entry = Coverage_Registry_Entry;

// One "ground" entry, kept as the scene folds it.
using Link_Ground_Name = Ground_Name_Entry;

struct Link_Parked {
  std::string pilot;
  std::string body;
  Vec3d bo;
};

struct Coverage_Payload {
  std::vector<Link_Coverage_Entry> bodies;  // the first kCoverageBodiesMax listed
  size_t bodies_listed = 0;                 // entries the list held, read or not
};

struct Ground_Payload {
  std::vector<Link_Ground_Name> names;  // the first kGroundNamesMax listed
  std::vector<Link_Parked> parked;      // the first kParkedMax listed
  size_t names_listed = 0;
  size_t parked_listed = 0;
};

// The payloads of single events: one record with the keys of them all, each
// kind reading only its own keys (others are unknown to it and ignored).
struct Event_Payload {
  std::string body, feature, kind, what, text, site, state, name, code;
  bool won = false;
  int64_t cells = 0, paid = 0, count = 0, gen = 0, game_ms = 0;
  double scale = 0, max_c = 0, tau_s = 0;
  std::vector<std::string> systems;
};

// Views kept as read. Each reader gives false (and a zeroed record) when the
// text is not an object of that shape.
struct Link_Contract {
  std::string facility;
  std::string name;
  std::string system;
  std::string kind;
  double premium = 0;  // fraction: 0.25 is 25 %
  bool active = false;
};
struct Link_Contracts_View {
  std::vector<Link_Contract> contracts;  // the first kContractsMax listed
  size_t contracts_listed = 0;
};
bool contracts_view_read(std::string_view text, Link_Contracts_View& out);

struct Link_Loadout_View {
  std::string hull;
  std::string hull_name;
  std::vector<std::string> modules;
  int64_t cargo_cap = 0;
  double max_speed = 0;
  double dive_hull = 0;
  double shield = 0;
  int64_t slots = 0;
  double hud_lookat_deg = 0;
  double hud_inner_deg = 0;
  double hud_focus_deg = 0;
  double hud_near_range_au = 0;
  double hud_moon_range_au = 0;
  double hud_planet_range_au = 0;
  double hud_install_range_au = 0;
  int64_t hud_max_labels = 0;
  int64_t piles = 0;
  double power_out = 0;
  double power_draw = 0;
  double grav_rating_g = 0;
  double hold_mw_per_t_g = 0;
  double mass_kg = 0;
  double core_frac = 0;
  double core_rate_mwh_h = 0;
};
bool loadout_view_read(std::string_view text, Link_Loadout_View& out);

struct Link_Props_View_Prop {
  std::string id;
  std::string model;
  Vec3d pos_m;
  double rot_q[4] = {0, 0, 0, 0};
  double scale = 0;
  int64_t parent_planet = 0;
};
struct Link_Props_View {
  std::vector<Link_Props_View_Prop> props;  // the first kPropsMax listed
  size_t props_listed = 0;
};
bool props_view_read(std::string_view text, Link_Props_View& out);

// One probe in flight, as the view gives it and the link keeps it.
struct Link_Probe {
  std::string id;
  std::string system;
  std::string next;
  std::string state;
  Vec3d pos_m;
  double eta_s = 0;
  int64_t data = 0;
};
struct Link_Probes_View {
  int64_t aboard = 0;
  std::vector<Link_Probe> probes;  // the first kProbesMax listed
  size_t probes_listed = 0;
};
bool probes_view_read(std::string_view text, Link_Probes_View& out);

// A message's data text read into the form it is applied in. Which form
// goes with the message type (and event kind); none when the type carries
// no data read so, or when its text does not read as that form.
using Ws_Server_Data = std::variant<std::monostate, Coverage_Payload, Ground_Payload, Event_Payload,
                                    Link_Contracts_View, Link_Loadout_View, Link_Props_View, Link_Probes_View,
                                    Dock_Place>;

// Every server message, whatever its type; absent keys stay zero or empty.
// Snapshot entries read from one message: the link keeps at most
// kRemoteShipsMax ships, and those it knows are looked for among this many,
// so a message listing a million ships costs no more than this.
constexpr size_t kSnapshotShipsRead = 4 * kRemoteShipsMax;

struct Ws_Server_Msg {
  std::string t;
  std::string player_id;
  std::string system;
  std::string manifest_json;
  uint64_t tick = 0;
  Vec3d spawn_p;
  Quat spawn_q{0, 0, 0, 0};
  std::string spawn_fr;
  bool spawn_landed = false;
  bool docked = false;
  std::string dock_place;
  std::vector<Ws_Ship_Snap> ships;  // the first kSnapshotShipsRead entries
  size_t ships_listed = 0;           // entries the message held, read or not
  Ws_Law_State law;
  std::string action;
  bool ok = false;
  std::string code;
  std::string msg;
  std::string kind;
  std::string data_json;
  Ws_Transit transit;
  // Not a key: `data_json` (or the welcome's `dock_place`) read into the form
  // the type applies. A text applied only in that form is emptied once read.
  Ws_Server_Data data;
};

// The memory a read message holds on the heap besides its text (its texts
// and lists), which the inbox counts against its bound.
size_t ws_server_msg_held_bytes(const Ws_Server_Msg& m);

// Reads one message text, and the data text its type carries into `data`;
// only the keys read are built. False when it is not a JSON object or a key
// holds a value of the wrong kind for its field (the message does not fit);
// a data text that does not read leaves `data` empty, the message read.
bool ws_server_msg_read(std::string_view text, Ws_Server_Msg& out);

// Applies one read message to the link (`now`: frame-loop seconds); the
// message is left as it was. True for a "welcome" or "jumped" (a new
// system's manifest is in the link).
bool link_apply_message(Link& link, const Ws_Server_Msg& msg, double now);
// The same for a message the caller is done with: its lists are moved into
// the link instead of copied.
bool link_apply_message(Link& link, Ws_Server_Msg&& msg, double now);

// The action name shown in verdict toasts: without a leading "fit_",
// upper-cased ("fit_install" -> "INSTALL").
std::string fit_display_id(std::string_view action);
