// The dive: a short combat run inside a facility, flown entirely on this
// client in fixed 1/60 s steps and reported to the server at its end with one
// "dive_result" message ("died", "purged" or "aborted").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "core/core_rand.h"
#include "session/session_dive_level.h"
#include "world/kvl.h"

struct Ship_State;
struct Flight_Events;

// The server's offer, read from the link's dive view text by field name.
struct Dive_Offer {
  std::string facility_id;
  std::string name;
  std::string kind;
  uint64_t seed = 0;
  int64_t roster = 0;  // machines; 0..1024, anything else is a bad offer
};

constexpr int64_t kDiveMaxRoster = 1024;

// The level work (kvl_query_work_total) after which a frame runs no more
// dive steps: a level whose every step is slow would otherwise make the
// next frame run six steps (its clamped 0.1 s), each as slow, and so on.
// A step in a shipped level does a few dozen; a full roster in the level of
// 100,000 rooms at the format's limit about 85,000, in a pile of 2,000 rooms
// about 100,000, in one of slabs linked 64 times each about 780,000.
constexpr uint64_t kDiveFrameWork = 262144;

// Reads an offer. False with `error` set (the text of "dive: bad offer: %s")
// when the text is not a JSON object with those fields or the roster lies
// outside min_roster..1024. The ghost run reads its offer with the same
// reader and takes a negative roster as no machines.
bool dive_offer_read(std::string_view text, Dive_Offer& offer, std::string& error, int64_t min_roster = 0);

struct Dive_Machine {
  Vec3 position;  // level metres
  Vec3 velocity;  // m/s
  int64_t hit_points = 0;
  float fire_cooldown = 0;  // s
  float phase = 0;          // s, advances 1/60 per step
  bool alive = false;
};

// A machine's chase velocity towards a target at offset d (dist = |d|): it
// closes on or backs off to `orbit` metres while weaving along the level
// tangent by 8 sin(phase), at most 26 m/s.
Vec3 dive_chase_velocity(Vec3 d, float dist, float phase, float orbit);

struct Dive_Shot {
  Vec3 position;
  Vec3 velocity;
  float life = 0;  // s
  bool from_player = false;
};

struct Dive {
  bool active = false;
  std::string facility_id;
  std::string name;
  Vec3i origin;          // world mm: the level's origin
  Vec3i entry_position;  // world mm: the ship when the dive began
  bool has_level = false;
  std::string level_name;
  Kvl level;
  Vec3 spawn;          // entry point, level metres
  Vec3 last_position;  // the ship's level position after the previous step
  Dive_Level generated_level;
  std::vector<Dive_Machine> machines;
  std::vector<Dive_Shot> shots;
  float hull = 0, hull_max = 0;
  float shield = 0, shield_max = 0;
  float shield_delay = 0;  // s
  int64_t kills = 0;
  int64_t machine_count = 0;
  bool purged = false;
  float fire_cooldown = 0;  // s
  double start_time = 0;    // frame clock seconds
  Pcg32 generator;
};

// Key of the dive's own generator, seeded with the offer's seed through
// dive_pcg32_seeded (session/session_dive_level.h), the same seeding the generated
// levels use with their keys.
constexpr uint64_t kDiveSeedKey = 0x1300227c5327dc94ULL;

struct System_Scene;

// What a dive reads of the game around it when it begins.
struct Dive_Env {
  const System_Scene* scene = nullptr;  // the facility lookup; nullptr: none
  float loadout_dive_hull = 0;          // the link's loadout summary
  float loadout_shield = 0;
  std::string_view level_override;  // the --dive-level= file, empty when not given
  double now = 0;                   // frame clock seconds
  // A level already read (kvl_load) from the file `level_read_file`: taken
  // (moved) instead of reading that file again. Null: none.
  Kvl* level_read = nullptr;
  std::string_view level_read_file;
};

// The level file a mine offer flies: the --dive-level= file when given, else
// one of the four mine levels by the seed's low two bits.
std::string dive_level_file(const Dive_Offer& offer, std::string_view level_override);

// Starts a dive from the link's dive view text (frees any running dive
// first). False, with "dive: bad offer: %s" on stderr, when the text does not
// read as an offer; nothing changes then. On success the ship is placed at
// the entry point; the caller returns the view to the cockpit.
bool dive_begin(Dive& dive, std::string_view offer_text, const Dive_Env& env, Ship_State& ship, Flight_Events& events);

enum class Dive_Outcome : uint8_t { None, Died, Purged };

// One fixed 1/60 s step, after the ship step (which the caller runs with the
// activity tuning). On "died" or "purged" the dive is freed and `result` holds
// the "dive_result" message to send; on "purged" the ship is back at its entry
// position and the caller returns the view to the cockpit.
Dive_Outcome dive_step(Dive& dive, Ship_State& ship, bool fire_held, double now, Flight_Events& events,
                       std::string& result);

// The player's abort: the "aborted" message to send; the ship goes back to the
// entry position with zero velocity, the dive is freed, "DIVE ABORTED" toasts.
std::string dive_abort(Dive& dive, Ship_State& ship, Flight_Events& events);

// Frees everything the dive holds and zeroes the record.
void dive_free(Dive& dive);

// ---- the run's side of the frame

struct Link;

// What the fixed steps of one frame report about a running dive.
struct Dive_Step_Out {
  std::string result;   // the "dive_result" message to send, empty when none
  bool purged = false;  // the run ended "purged": the view returns to the cockpit
};

// A mine's level file of more volumes than this (up to 100,000) is read, and
// its interior meshes built, on a thread of its own while the frames go on
// (on the frame loop that took seconds); then its meshes go up a step a
// frame. Its run begins in the step 13 that uploads the last of them, the
// link still up; an offer that comes meanwhile waits.
constexpr uint32_t kDiveReadAsideVolumes = 4096;

// Where a dive offer came: the connection and the star system it came in,
// by their ids (session.h), which every new connection and system changes.
struct Dive_Origin {
  uint64_t connection = 0;
  uint64_t system = 0;
  bool operator==(const Dive_Origin&) const = default;
};

// A mine's offer set aside while its level is read: its run may begin only
// while the activity holds it, in the connection and star system it came
// in, and with the link not lost. `ticket` names the read (0: none).
struct Dive_Aside {
  std::string offer;
  uint64_t ticket = 0;
  Dive_Origin origin;
};

// What step 13 did with the link's dive offer.
struct Dive_Start {
  bool began = false;  // a run began: the view goes back to the cockpit
  // A mine offer whose level file holds more than kDiveReadAsideVolumes
  // volumes: not begun but set aside under `ticket`; its level `file` is
  // for the caller to read aside.
  uint64_t ticket = 0;
  std::string file;
};

// The environment a dive begins in: the scene's facilities, the link's
// loadout, the --dive-level= override and the frame time.
Dive_Env session_dive_env(const Link& link, const System_Scene* scene, std::string_view level_override, double now);

// Step 13: a dive offer on the link (`link_ok` and the link up) starts a run,
// or is set aside in `aside` (from `origin`) for its level to be read; the
// offer text is cleared whatever happened.
Dive_Start session_dive_start(Dive& dive, Dive_Aside& aside, Dive_Origin origin, Link& link, bool link_ok,
                              const System_Scene* scene, Ship_State& ship, Flight_Events& events,
                              std::string_view level_override, double now);

// Drops the offer set aside once the connection or the star system it came
// in has ended (`now` names others) or the link was lost.
void session_dive_aside_keep(Dive_Aside& aside, Dive_Origin now, const Link& link);

// The level read for the offer set aside under `ticket` is there (`env`
// holds it): the run begins from that offer when the aside still holds it,
// from `now`, with the link up, not lost and `link_ok`; the aside is
// emptied either way. A ticket the aside does not hold begins nothing and
// leaves it as it is. True when a run began (the view goes back to the
// cockpit).
bool session_dive_aside_begin(Dive& dive, Dive_Aside& aside, uint64_t ticket, Dive_Origin now, const Link& link,
                              bool link_ok, const Dive_Env& env, Ship_State& ship, Flight_Events& events);

// The Dock key during a dive: sends "aborted" and puts the ship back. True
// when a dive was running (the key is then used up).
bool session_dive_abort(Dive& dive, Link& link, Ship_State& ship, Flight_Events& events);

// After the fixed steps: the result goes to the server. True when the run
// ended "purged" (the view returns to the cockpit).
bool session_dive_after_steps(Link& link, const Dive_Step_Out& out);
