// The ghost run: the contract against a sealed facility. The pilot flies the
// ship to the facility under its point-defence fire, plants a transceiver
// within 600 m, leaves the 2500 m envelope and then rides the facility's
// machines from inside: a crawler moves through the facility's generated
// interior, seizes other machines through the signal duel (each host's
// clearance opens more boxes) and ends the run at the core ("decapitated")
// or the bay doors ("unsealed"), or loses its signal ("burned"). The ship
// lost on the approach is "died"; Dock aborts. Each end sends one
// "ghost_result" message. Everything runs in the frame loop's fixed 1/60 s
// steps.
//
// The signal duel: the timing contest by which the ghost run's host seizes
// another machine. A carrier bounces along a track from 0 to 1, a window of
// the track is lit, and the player pulses to score while the carrier rides
// the window; the other side scores on a fixed period and on every missed
// pulse. The first to the needed count wins. Stepped in the ride's fixed
// 1/60 s steps in place of the ride itself (session_ghost_duel.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "core/core_rand.h"
#include "session/session_dive.h"
#include "session/session_dive_level.h"

struct Ship_State;
struct Flight_Events;
struct Flight_Input;
struct System_Scene;

// A ghost run's phase: none, flying the approach, the transceiver planted
// (leave the envelope), riding the facility's machines from inside.
enum class Ghost_Phase : uint8_t { None = 0, Approach = 1, Planted = 2, Riding = 3 };

struct Ghost_Duel {
  bool active = false;
  int64_t target = 0;  // index into the run's machines
  int64_t needed = 0;  // pulses needed, on either side
  int64_t hits = 0;
  int64_t misses = 0;
  float carrier = 0;            // 0..1
  float carrier_direction = 0;  // +1 or -1
  float carrier_speed = 0;      // track lengths per second
  float window_low = 0, window_high = 0;
  float pulse_timer = 0, pulse_period = 0;  // s
};

struct Ghost_Machine {
  Vec3 position;  // interior metres
  Vec3 velocity;  // m/s
  int64_t level = 0;  // 1..6
  int64_t hit_points = 0;
  float fire_cooldown = 0;  // s
  float phase = 0;          // s
  bool alive = false;
};

struct Ghost_Run {
  Ghost_Phase phase = Ghost_Phase::None;
  std::string facility_id;
  std::string name;
  Vec3i target;  // world mm
  uint64_t seed = 0;
  int64_t roster = 0;
  double start_time = 0;  // frame clock s
  float ship_integrity = 0;
  float shield = 0, shield_max = 0;
  float shield_delay = 0;     // s
  float envelope_time = 0;    // s inside 2500 m
  float defence_cooldown = 0;  // s
  std::vector<Dive_Shot> defence_shots;  // target-relative metres
  Vec3 transceiver;                      // target-relative metres
  Dive_Level level;
  std::vector<int64_t> clearance;  // per box
  std::vector<uint8_t> allowed;    // per box: 1 where the host's level reaches it
  std::vector<Ghost_Machine> machines;
  std::vector<Dive_Shot> ride_shots;  // interior metres
  int64_t host_level = 0;
  float body = 0;
  float grip = 0;  // 0..100
  int64_t hops = 0;
  Vec3 ride_position, ride_velocity;
  Quat ride_rotation;
  Vec3 ride_spin;  // rad/s
  Vec3 core_point;
  int64_t core_hits = 0;
  Vec3 panel_point;
  bool has_panel = false;
  float ride_fire_cooldown = 0;  // s
  Ghost_Duel duel;
  Pcg32 generator;
};

// Key of the run's generator (seeded with the offer's seed like the dive's).
constexpr uint64_t kGhostSeedKey = 0x5ea7b0231c132955ULL;

constexpr float kGhostShipIntegrity = 100.0f;   // the ship's integrity as the approach begins
constexpr double kGhostPlantRange = 600.0;      // m, inclusive
constexpr double kGhostEnvelope = 2500.0;       // m
constexpr float kGhostTransceiverOut = 480.0f;  // m from the facility

// The host names by level 0..6 (level 0 has none); out of range gives "".
const char* ghost_host_name(int64_t level);

// What a run reads of the game around it when it begins.
struct Ghost_Env {
  const System_Scene* scene = nullptr;  // the facility lookup; nullptr: none
  float loadout_shield = 0;
  double now = 0;
};

// Starts a run from the link's ghost view text, freeing any running one.
// False, with "ghost: bad offer: %s" on stderr, when the text does not read
// as an offer (a roster above 1024 included; a negative roster gives no
// machines); nothing changes then.
bool ghost_begin(Ghost_Run& run, std::string_view offer_text, const Ghost_Env& env, const Ship_State& ship,
                 Flight_Events& events);

// The Interact action on the approach: within 600 m of the target (inclusive)
// the transceiver goes out 480 m from the facility towards the ship, the run
// is in its planted phase, true. The caller toasts and plays the chime (ghost_transceiver_events).
bool ghost_release_transceiver(Ghost_Run& run, const Ship_State& ship);
void ghost_transceiver_events(Flight_Events& events);

enum class Ghost_Outcome : uint8_t { None, Linked, Died, Decapitated, Unsealed, Burned };

// One fixed step of the approach and planted phases, after the ship's own
// step: point-defence fire inside the envelope, the shield, and once planted
// the ride's start when the ship is at 2500 m or more (Linked). On "died"
// the run is freed and `result` holds the message to send.
Ghost_Outcome ghost_approach_step(Ghost_Run& run, Ship_State& ship, double now, Flight_Events& events,
                                  std::string& result);

// The start of the ride: the interior, clearances, machines, core and panel,
// the crawler at the level's start. The ship stops.
void ghost_link(Ghost_Run& run, Ship_State& ship, Flight_Events& events);
// Clearance 1 for box 0 and the corridors; room j of k needs 1 + 4 (j + 1) / k.
void ghost_assign_clearance(Ghost_Run& run);
void ghost_refresh_allowed(Ghost_Run& run);

// What one ride step reads of the frame.
struct Ghost_Ride_Input {
  Vec3 translation;  // the flight input's axes, -1..1
  Vec3 rotation;
  bool fire_held = false;
  bool interact = false;  // asked for since the last step
  bool pulse = false;     // Fire pressed during a duel since the last step
  double now = 0;
  System_Scene* scene = nullptr;  // "unsealed" clears the facility's sealed flag here
};

// One fixed step of the riding phase (the ship's own step does not run): the duel
// when one is active, else the crawler, machines and shots. On an outcome the
// run is freed and `result` holds the message to send.
Ghost_Outcome ghost_step(Ghost_Run& run, const Ghost_Ride_Input& in, Flight_Events& events, std::string& result);

// The player's abort (any phase): the "aborted" message, the run freed,
// "GHOST RUN ABORTED" toasted.
std::string ghost_abort(Ghost_Run& run, Flight_Events& events);

void ghost_free(Ghost_Run& run);

// The ride's world position (the camera follows it while riding).
Vec3i ghost_ride_world(const Ghost_Run& run);

enum class Duel_Result : uint8_t { Running, Won, Lost };

// The duel's values for a machine of `level`.
int64_t duel_needed(int64_t level);
float duel_speed(int64_t level);
float duel_window_width(int64_t level);
float duel_pulse_period(int64_t level);

// Starts a duel against machine `target` (its level sets the values) with a
// first window drawn from the run's generator.
void duel_start(Ghost_Run& run, int64_t target);

// One fixed step: the carrier moves and reflects at both ends, a pulse (one
// per step however often it was asked for) scores a hit inside the window
// (edges included) or a miss and draws a new window, the period timer scores
// a miss when it runs out. Won when the hits reach the count (checked before
// the misses, so a win in the same step beats a loss), Lost when the misses
// do; either ends the duel. The caller applies the result to the run.
Duel_Result duel_step(Ghost_Run& run, bool pulse, Flight_Events& events);

// The four text lines of the duel display; the last names the Fire key.
std::array<std::string, 4> duel_lines(const Ghost_Run& run, std::string_view fire_key = "SPACE");

// ---- the run's side of the frame

struct Link;

// The requests of the keys, consumed by each ride step.
struct Ghost_Requests {
  bool interact = false;
  bool pulse = false;  // Fire pressed while a duel runs
};

// What the fixed steps of one frame report about a ghost run.
struct Ghost_Step_Out {
  std::string result;  // the "ghost_result" message to send, empty when none
};

// Step 13, after the dive's: a ghost offer on the link (`link_ok` and the
// link up) starts a run; the offer text is cleared whatever happened.
void session_ghost_start(Ghost_Run& run, Ghost_Requests& requests, Link& link, bool link_ok,
                         const System_Scene* scene, const Ship_State& ship, Flight_Events& events, double now);

// Interact: on the approach the transceiver goes out when in range; riding,
// the ride's Interact is asked for. True when the key was the run's.
bool session_ghost_interact(Ghost_Run& run, Ghost_Requests& requests, const Ship_State& ship, Flight_Events& events);
// Fire while a duel runs: one pulse for the next step.
void session_ghost_fire(const Ghost_Run& run, Ghost_Requests& requests);
// Dock while a run is on (any phase): "aborted" is sent. True when one was.
bool session_ghost_abort(Ghost_Run& run, Ghost_Requests& requests, Link& link, Flight_Events& events);

// After the fixed steps: the result goes to the server.
void session_ghost_after_steps(Link& link, const Ghost_Step_Out& out);
