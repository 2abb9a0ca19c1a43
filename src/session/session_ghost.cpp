// The ghost run: the offer, the approach under point-defence fire, the ride
// through the facility's interior and the result messages. The duel lives in
// session_ghost_duel.cpp, the drawing in view/ghost_draw.cpp.
#include "session/session_ghost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/core_log.h"
#include "flight/flight_ship.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "world/scene_system.h"

namespace {

// One fixed step in seconds. Timers count in kStep while positions and thrust divide by 60, so the
// two must change together, and with the 1/60 s steps of flight_step_loop.
constexpr float kStep = 1.0f / 60.0f;
constexpr uint32_t kContractColour = 0xFF46AAFFu;
constexpr uint32_t kGoodColour = 0xFF96DC96u;
constexpr uint32_t kRefusedColour = 0xFF5078FFu;
constexpr uint32_t kLostColour = 0xFF323CFFu;

// The direction used where a difference of two points has no length.
constexpr Vec3 kFixedAxis{0.0f, 1.0f, 0.0f};

// Approach.
constexpr float kDefenceDamage = 12.0f;
constexpr float kDefenceHitRange = 9.0f;
constexpr float kDefenceShotSpeed = 700.0f;
// Seconds without a hit before the shield starts to refill; each new hit starts the wait again.
constexpr float kShieldDelay = 5.0f;
// Added per step, not per second: at 60 steps a second the shield regains 3 points a second.
constexpr float kShieldRegen = 0.05f;

// Ride.
constexpr float kCrawlerMargin = 2.0f;
constexpr float kMachineMargin = 2.5f;
constexpr float kShotMargin = 0.2f;
constexpr float kPanelRange = 14.0f;
constexpr float kDuelRange = 25.0f;
constexpr float kCoreHitRange = 6.0f;
constexpr float kMachineHitRange = 4.0f;
constexpr float kCrawlerHitRange = 3.5f;
constexpr int64_t kCoreHits = 12;

// Indexed by host level. The ride starts at 1, ghost_link gives the machines levels 2 to 5, and
// only the warden is 6.
const char* const kHostNames[7] = {"", "CRAWLER", "LOADER", "SURVEY UNIT", "SECURITY DRONE", "SENTINEL",
                                   "CORE WARDEN"};

Vec3 unit_or_fixed(Vec3 v) { return normalize_or(v, kFixedAxis); }

// Room indices (odd box indices) of the level, in order.
std::vector<size_t> rooms_of(const Dive_Level& level) {
  // Even boxes are not rooms: seven boxes give rooms 1, 3 and 5. Fewer than two boxes give an
  // empty list, which callers must handle.
  std::vector<size_t> rooms;
  for (size_t i = 1; i < level.boxes.size(); i += 2) rooms.push_back(i);
  return rooms;
}

// These words go into the result message for the server. Abort and death on the approach write
// theirs directly.
const char* outcome_word(Ghost_Outcome o) {
  switch (o) {
    case Ghost_Outcome::Died: return "died";
    case Ghost_Outcome::Decapitated: return "decapitated";
    case Ghost_Outcome::Unsealed: return "unsealed";
    case Ghost_Outcome::Burned: return "burned";
    default: return "";
  }
}

// The ride's ends: the message, the toast and sound, the facility unsealed
// in the scene where it applies, and the run freed.
void finish_ride(Ghost_Run& run, Ghost_Outcome outcome, const Ghost_Ride_Input& in, Flight_Events& events,
                 std::string& result) {
  // Built first, because ghost_free below wipes the facility id, hops and start time. The time
  // sent counts from the accepted offer, so it includes the approach.
  result = client_msg_ghost_result(run.facility_id, outcome_word(outcome), run.hops, in.now - run.start_time);
  switch (outcome) {
    case Ghost_Outcome::Decapitated:
      events.toast("CORE DECAPITATED - uplink withdrawing", kGoodColour);
      events.sound(Sfx::Go, 0.9f);
      break;
    case Ghost_Outcome::Unsealed:
      events.toast("BAY DOORS OPEN - the facility is unsealed", kGoodColour);
      events.sound(Sfx::Go, 0.9f);
      if (in.scene) {
        for (Scene_Body& body : in.scene->bodies)
          if (body.kind == Body_Kind::Facility && body.id == run.facility_id) body.sealed = false;
      }
      break;
    default:
      events.toast("SIGNAL LOST - the Murmur closed the door", kLostColour);
      events.sound(Sfx::Deny, 0.9f);
      break;
  }
  // The run is back at its defaults after this, so ghost_step returns at once after each call here
  // and reads nothing more from it.
  ghost_free(run);
}

// Moves the ride into the machine the duel was fought over. The new body depends on its level
// alone, not on the hit points it had left: level 3 gives 15 * 3 + 25 = 70.
void seize_host(Ghost_Run& run, Flight_Events& events) {
  Ghost_Machine& m = run.machines[size_t(run.duel.target)];
  m.alive = false;  // it stays in the list
  run.host_level = m.level;
  run.body = 15.0f * float(m.level) + 25.0f;
  run.ride_position = m.position;
  run.ride_velocity = Vec3{};
  run.grip = 100.0f;
  run.hops += 1;
  // Must follow the change of host_level, which decides the boxes open to the ride. Any alive
  // machine can be seized, so a lower-level host closes boxes again.
  ghost_refresh_allowed(run);
  events.sound(Sfx::Go, 0.7f);
  events.toast(std::string("HOST SEIZED: ") + ghost_host_name(run.host_level), kGoodColour);
}

// The crawler's turn, thrust and containment for one step.
void move_crawler(Ghost_Run& run, const Ghost_Ride_Input& in) {
  const float level = float(run.host_level);
  // Higher hosts turn more slowly: the gain per step at full input is about 0.171 rad/s at level 1
  // and 0.085 at level 6. The factor 0.935507 is exp(-4/60), a damping that limits the spin.
  const float turn = 4.0f * (3.2f / (1.0f + 0.25f * level)) / 60.0f;
  Vec3& w = run.ride_spin;
  w.x = (w.x + turn * in.rotation.x) * 0.935507f;
  w.y = (w.y + turn * in.rotation.y) * 0.935507f;
  w.z = (w.z + turn * in.rotation.z) * 0.935507f;
  const float rate = length(w);
  // The threshold keeps w / rate from dividing by zero when the crawler is not turning;
  // normalizing stops rounding errors from building up in the rotation.
  if (rate / 60.0f > 1e-9f) run.ride_rotation = normalize(run.ride_rotation * quat_axis_angle(w / rate, rate / 60.0f));

  Vec3& v = run.ride_velocity;
  // Input is in the crawler's own axes, so it is rotated into the level's. Thrust and top speed
  // both fall with level: 49 m/s² and 35 m/s at level 1, 19 m/s² and 20 m/s at level 6.
  v += rotate(run.ride_rotation, in.translation) * ((55.0f - 6.0f * level) / 60.0f);
  const float cap = 38.0f - 3.0f * level;
  const float speed = length(v);
  if (speed > cap) v *= cap / speed;
  // Drag acts only with no thrust at all. The factor is exp(-1.2/60), so coasting leaves about 30%
  // of the speed after one second.
  if (in.translation.x == 0.0f && in.translation.y == 0.0f && in.translation.z == 0.0f) v *= 0.9801987f;

  run.ride_position += v / 60.0f;
  // Only the crawler is held to `allowed`; machines and shots pass an empty span, so clearance
  // does not enter their checks.
  dive_level_contain(run.level, run.allowed, run.ride_position, run.ride_velocity, kCrawlerMargin);
}

// The nearest alive machine strictly within the duel range (the first on a tie), or -1.
int64_t duel_candidate(const Ghost_Run& run) {
  int64_t best = -1;
  float best_dist = kDuelRange;
  for (size_t i = 0; i < run.machines.size(); ++i) {
    const Ghost_Machine& m = run.machines[i];
    if (!m.alive) continue;
    const float dist = length(m.position - run.ride_position);
    if (dist < best_dist) {
      best_dist = dist;
      best = int64_t(i);
    }
  }
  return best;
}

// Machines of level 4 and up chase the crawler within 110 m and fire within 90 m; the others, and
// those out of range, drift. The fire cooldown runs only during a chase.
void step_machines(Ghost_Run& run) {
  for (Ghost_Machine& m : run.machines) {
    if (!m.alive) continue;
    m.phase += kStep;
    const Vec3 d = run.ride_position - m.position;
    const float dist = length(d);
    if (m.level >= 4 && dist < 110.0f) {
      m.velocity = dive_chase_velocity(d, dist, m.phase, 26.0f);
      m.fire_cooldown -= kStep;
      if (dist < 90.0f && m.fire_cooldown <= 0.0f) {
        m.fire_cooldown = 1.5f + 1.1f * run.generator.unit();
        // Draws come from the run's seeded generator in a fixed order, cooldown first, then x, y
        // and z. Adding or moving a draw changes all later random values for the same seed.
        const float jx = 6.0f * run.generator.unit() - 3.0f;
        const float jy = 6.0f * run.generator.unit() - 3.0f;
        const float jz = 6.0f * run.generator.unit() - 3.0f;
        // Aimed at where the crawler is now, without lead, with up to 3 m of scatter on each axis.
        // The shot flies 110 m/s for 3 s, so it reaches about 330 m.
        const Vec3 aim = unit_or_fixed(d + Vec3{jx, jy, jz});
        run.ride_shots.push_back(Dive_Shot{m.position + aim * 4.0f, aim * 110.0f, 3.0f, false});
      }
    } else {
      // A velocity of 4 m/s turning at 0.4 rad/s traces a level circle of radius 4 / 0.4 = 10 m,
      // one lap in about 16 s.
      m.velocity = Vec3{4.0f * std::sin(0.4f * m.phase), 0.0f, 4.0f * std::cos(0.4f * m.phase)};
    }
    m.position += m.velocity / 60.0f;
    dive_level_contain(run.level, std::span<const uint8_t>{}, m.position, m.velocity, kMachineMargin);
  }
}

// Flags rather than counts, so several hits of one kind in a step give one sound in ghost_step.
struct Shot_Events {
  bool machine_hit = false, machine_destroyed = false, core_hit = false, body_hit = false;
};

// Moves each shot, drops it when it expires or leaves the level, and only then tests for hits.
// Player shots can strike the core or a machine, machine shots only the crawler.
Shot_Events step_ride_shots(Ghost_Run& run) {
  Shot_Events ev;
  for (size_t i = run.ride_shots.size(); i-- > 0;) {
    Dive_Shot& s = run.ride_shots[i];
    s.position += s.velocity / 60.0f;
    s.life -= kStep;
    bool remove = s.life <= 0.0f || !dive_level_inside(run.level, std::span<const uint8_t>{}, s.position, kShotMargin);
    if (!remove && s.from_player) {
      // The core is tested before the machines and takes no more hits once its count is 0, so
      // core_hits cannot go negative when several shots land in one step.
      if (run.core_hits >= 1 && length(s.position - run.core_point) <= kCoreHitRange) {
        run.core_hits -= 1;
        ev.core_hit = true;
        remove = true;
      } else {
        for (Ghost_Machine& m : run.machines) {
          // The first alive machine in list order within range takes the hit, not the nearest, and
          // one shot damages only one machine.
          if (!m.alive || length(s.position - m.position) > kMachineHitRange) continue;
          m.hit_points -= 1;
          ev.machine_hit = true;
          if (m.hit_points <= 0) {
            m.alive = false;
            ev.machine_destroyed = true;
          }
          remove = true;
          break;
        }
      }
    } else if (!remove && length(s.position - run.ride_position) <= kCrawlerHitRange) {
      run.body -= 10.0f;
      ev.body_hit = true;
      remove = true;
    }
    if (remove) {
      // Swap with the last and pop. Walking from the back means the shot moved into slot i has
      // already been stepped. `s` must not be used past this point.
      run.ride_shots[i] = run.ride_shots.back();
      run.ride_shots.pop_back();
    }
  }
  return ev;
}

}  // namespace

const char* ghost_host_name(int64_t level) { return level >= 0 && level <= 6 ? kHostNames[level] : ""; }

// Reads the offer completely before touching `run`, so a bad offer returns false and leaves a run
// in progress as it was.
bool ghost_begin(Ghost_Run& run, std::string_view offer_text, const Ghost_Env& env, const Ship_State& ship,
                 Flight_Events& events) {
  Dive_Offer offer;
  std::string error;
  if (!dive_offer_read(offer_text, offer, error, std::numeric_limits<int64_t>::min())) {
    err_line("ghost: bad offer: " + error);
    return false;
  }
  // Without a scene, or when the facility is not in it, the ship's present position stands in as
  // the target.
  Vec3i target = ship.position;
  if (env.scene) {
    for (const Scene_Body& body : env.scene->bodies) {
      if (body.kind == Body_Kind::Facility && body.id == offer.facility_id) {
        target = body.position;
        break;
      }
    }
  }
  // Releases the old level and resets shots, timers and cooldowns, so it must come before the new
  // run's fields are filled in.
  ghost_free(run);
  run.phase = Ghost_Phase::Approach;
  run.facility_id = offer.facility_id;
  run.name = offer.name;
  run.target = target;
  run.seed = offer.seed;
  run.roster = offer.roster;
  run.start_time = env.now;
  run.ship_integrity = kGhostShipIntegrity;
  run.shield = run.shield_max = env.loadout_shield;
  run.generator = dive_pcg32_seeded(offer.seed, kGhostSeedKey);
  events.toast("GHOST CONTRACT: " + run.name + " - plant the transceiver", kContractColour);
  events.sound(Sfx::Alarm, 0.4f);
  return true;
}

bool ghost_release_transceiver(Ghost_Run& run, const Ship_State& ship) {
  if (run.phase != Ghost_Phase::Approach) return false;
  const Vec3d d = m_between(run.target, ship.position);
  // Written as a negated <= so that a distance that is not a number is refused too.
  if (!(length(d) <= kGhostPlantRange)) return false;
  // Stored as an offset from the target, on the side the ship released it from.
  run.transceiver = unit_or_fixed(to_f32(d)) * kGhostTransceiverOut;
  run.phase = Ghost_Phase::Planted;
  return true;
}

// Kept apart from the release, which makes no sound or message itself; call it only after
// ghost_release_transceiver returned true.
void ghost_transceiver_events(Flight_Events& events) {
  events.toast("TRANSCEIVER AWAY - clear the envelope", kGoodColour);
  events.sound(Sfx::Chime, 0.8f);
}

// One step of the approach, for the Approach and Planted phases. Everything is worked out relative
// to the target: `d` is the ship's offset and the defence shots live in the same frame, so the two
// compare directly.
Ghost_Outcome ghost_approach_step(Ghost_Run& run, Ship_State& ship, double now, Flight_Events& events,
                                  std::string& result) {
  result.clear();
  if (run.phase != Ghost_Phase::Approach && run.phase != Ghost_Phase::Planted) return Ghost_Outcome::None;
  const Vec3d dd = m_between(run.target, ship.position);
  const double r = length(dd);
  const Vec3 d = to_f32(dd);

  // Fire starts only after more than 1.5 s inside. Outside, the time runs down twice as fast
  // rather than resetting: 1 s inside takes 0.5 s outside to clear.
  if (r < kGhostEnvelope) {
    run.envelope_time += kStep;
    run.defence_cooldown -= kStep;
    if (run.envelope_time > 1.5f && run.defence_cooldown <= 0.0f) {
      // Fire is quicker close in: with unit() from 0 to 1, the pause is 0.35 to 0.7 s near the
      // centre and 1.15 to 1.5 s at the envelope's edge.
      run.defence_cooldown = 0.35f + 0.35f * run.generator.unit() + 0.8f * float(r / kGhostEnvelope);
      const Vec3 start = unit_or_fixed(d) * kGhostTransceiverOut;
      const float jx = 50.0f * run.generator.unit() - 25.0f;
      const float jy = 50.0f * run.generator.unit() - 25.0f;
      const float jz = 50.0f * run.generator.unit() - 25.0f;
      // Leads the ship by 80% of the shot's flight time: at 1400 m that is 2 s, so 1.6 s of the
      // ship's velocity. The 700.0 here must match kDefenceShotSpeed.
      const Vec3 aim = d + ship.velocity * (0.8f * float(r / 700.0)) + Vec3{jx, jy, jz};
      run.defence_shots.push_back(Dive_Shot{start, unit_or_fixed(aim - start) * kDefenceShotSpeed, 6.0f, false});
    }
  } else {
    run.envelope_time = std::max(run.envelope_time - 2.0f * kStep, 0.0f);
    // Leaving the envelope after planting makes the link. It returns before the shots move, so
    // none can hit in that step, and ghost_link clears them.
    if (run.phase == Ghost_Phase::Planted) {
      ghost_link(run, ship, events);
      return Ghost_Outcome::Linked;
    }
  }

  bool hit = false;
  for (size_t i = run.defence_shots.size(); i-- > 0;) {
    Dive_Shot& s = run.defence_shots[i];
    s.position += s.velocity / 60.0f;
    s.life -= kStep;
    bool remove = s.life <= 0.0f;
    if (!remove && length(s.position - d) <= kDefenceHitRange) {
      // The shield takes what it can and the hull the rest: with 5 left, a 12-point hit empties
      // the shield and costs 7 integrity.
      const float absorbed = std::clamp(run.shield, 0.0f, kDefenceDamage);
      run.shield -= absorbed;
      run.ship_integrity -= kDefenceDamage - absorbed;
      run.shield_delay = kShieldDelay;
      hit = true;
      remove = true;
    }
    if (remove) {
      run.defence_shots[i] = run.defence_shots.back();
      run.defence_shots.pop_back();
    }
  }

  // The max stops the timer at exactly 0, which the equality test below relies on.
  run.shield_delay = std::max(run.shield_delay - kStep, 0.0f);
  if (run.shield_delay == 0.0f && run.shield < run.shield_max)
    run.shield = std::min(run.shield + kShieldRegen, run.shield_max);

  if (hit) {
    events.sound(Sfx::Clank, 0.9f);
    if (run.ship_integrity <= 40.0f) events.sound(Sfx::Alarm, 0.7f);
  }
  if (run.ship_integrity <= 0.0f) {
    // Hops and time are 0 because no ride began. The message needs the facility id, so it is built
    // before the run is freed.
    result = client_msg_ghost_result(run.facility_id, "died", 0, 0.0);
    ghost_free(run);
    return Ghost_Outcome::Died;
  }
  return Ghost_Outcome::None;
}

// Boxes that are not rooms keep clearance 1, open to every host. Rooms rise in order from the
// start to 5 at the last: eight rooms get 1, 2, 2, 3, 3, 4, 4, 5. With no rooms the loop, and its
// division, never runs.
void ghost_assign_clearance(Ghost_Run& run) {
  const size_t n = run.level.boxes.size();
  run.clearance.assign(n, 1);
  const std::vector<size_t> rooms = rooms_of(run.level);
  const int64_t k = int64_t(rooms.size());
  for (int64_t j = 0; j < k; ++j) run.clearance[rooms[size_t(j)]] = 1 + (4 * (j + 1)) / k;
}

// Sized from `clearance`, so it needs ghost_assign_clearance first, and must run again whenever
// host_level changes.
void ghost_refresh_allowed(Ghost_Run& run) {
  run.allowed.resize(run.clearance.size());
  for (size_t i = 0; i < run.clearance.size(); ++i) run.allowed[i] = run.host_level >= run.clearance[i] ? 1 : 0;
}

// Turns a planted run into a ride. The order matters: the level gives the rooms, the rooms their
// clearance, and clearance decides machine levels, the core and the panel.
void ghost_link(Ghost_Run& run, Ship_State& ship, Flight_Events& events) {
  run.defence_shots.clear();
  dive_level_generate(run.level, run.seed, run.roster);
  ghost_assign_clearance(run);

  const std::vector<size_t> rooms = rooms_of(run.level);
  run.machines.clear();
  if (!rooms.empty()) {
    for (size_t i = 0; i < run.level.points.size(); ++i) {
      const size_t room = rooms[i % rooms.size()];
      Ghost_Machine m;
      // One above the room's clearance, so seizing a machine opens the next tier: clearance 1
      // holds level 2 machines. The cap of 5 leaves level 6 to the warden.
      m.level = std::min<int64_t>(run.clearance[room] + 1, 5);
      // Integer division: levels 2 and 3 get 3 hit points, levels 4 and 5 get 4.
      m.hit_points = m.level / 2 + 2;
      m.fire_cooldown = 1.0f + 2.0f * run.generator.unit();
      m.phase = 6.0f * run.generator.unit();
      m.position = run.level.points[i];
      m.alive = true;
      run.machines.push_back(m);
    }
  }

  // The core in the room of the highest clearance (the later on ties), the
  // panel in the first other room of clearance 4.
  run.core_point = run.level.start;
  size_t core_room = 0;
  bool has_core = false;
  for (size_t room : rooms) {
    if (!has_core || run.clearance[room] >= run.clearance[core_room]) {
      core_room = room;
      has_core = true;
    }
  }
  if (has_core) run.core_point = dive_box_centre(run.level.boxes[core_room]);
  run.core_hits = kCoreHits;
  // Some levels have no panel: two rooms get clearances 3 and 5, so none matches 4 and the ride
  // cannot end unsealed.
  run.has_panel = false;
  for (size_t room : rooms) {
    if (room != core_room && run.clearance[room] == 4) {
      run.panel_point = dive_box_centre(run.level.boxes[room]) - Vec3{0.0f, 2.0f, 0.0f};
      run.has_panel = true;
      break;
    }
  }

  // Added even when the level has no rooms; the core point is then the level's start, and the
  // warden stands 10 m from it.
  Ghost_Machine warden;
  warden.level = 6;
  warden.hit_points = 6;
  warden.fire_cooldown = 2.0f;
  warden.phase = 0.0f;
  warden.position = run.core_point + Vec3{0.0f, 0.0f, 10.0f};
  warden.alive = true;
  run.machines.push_back(warden);

  run.phase = Ghost_Phase::Riding;
  run.host_level = 1;
  // The same value seize_host would give a level 1 host: 15 + 25.
  run.body = 40.0f;
  run.grip = 100.0f;
  run.hops = 1;
  run.ride_position = run.level.start;
  run.ride_velocity = Vec3{};
  run.ride_spin = Vec3{};
  run.ride_rotation = Quat{};
  run.duel = Ghost_Duel{};
  ghost_refresh_allowed(run);

  // The flight loop does not step the ship during a ride, so a velocity left here would carry it
  // off again when the ride ends.
  ship.velocity = Vec3{};
  ship.angular_velocity = Vec3{};
  events.toast("UPLINK ESTABLISHED - riding a maintenance crawler", kGoodColour);
  events.sound(Sfx::Go, 0.7f);
}

// One step of the ride, or of the duel while one is active. Any outcome but None means the run has
// already been freed and `result` holds the message to send.
Ghost_Outcome ghost_step(Ghost_Run& run, const Ghost_Ride_Input& in, Flight_Events& events, std::string& result) {
  result.clear();
  if (run.phase != Ghost_Phase::Riding) return Ghost_Outcome::None;

  if (run.duel.active) {
    // The ride, the machines and the shots stand still; the grip holds.
    const Duel_Result r = duel_step(run, in.pulse, events);
    if (r == Duel_Result::Won) {
      seize_host(run, events);
    } else if (r == Duel_Result::Lost) {
      // From a full grip of 100, the third refusal in a row ends the ride: 65, 30, -5.
      run.grip -= 35.0f;
      events.sound(Sfx::Deny, 0.8f);
      events.toast("TRANSFER REFUSED - grip slipping", kRefusedColour);
    }
    if (run.grip <= 0.0f) {
      finish_ride(run, Ghost_Outcome::Burned, in, events, result);
      return Ghost_Outcome::Burned;
    }
    return Ghost_Outcome::None;
  }

  const float level = float(run.host_level);
  // Higher hosts slip faster: a full grip lasts about 118 s at level 1 and 38 s at level 6. Only
  // seizing another host refills it.
  run.grip -= (0.5f + 0.35f * level) / 60.0f;
  if (run.grip <= 0.0f) {
    finish_ride(run, Ghost_Outcome::Burned, in, events, result);
    return Ghost_Outcome::Burned;
  }

  move_crawler(run, in);

  if (in.interact) {
    // The panel comes before a duel, so when both are in reach the key opens the doors.
    if (run.has_panel && run.host_level >= 4 && length(run.panel_point - run.ride_position) < kPanelRange) {
      finish_ride(run, Ghost_Outcome::Unsealed, in, events, result);
      return Ghost_Outcome::Unsealed;
    }
    const int64_t target = duel_candidate(run);
    if (target >= 0) {
      duel_start(run, target);
      return Ghost_Outcome::None;  // from here on the duel holds everything still
    }
  }

  bool fired = false;
  run.ride_fire_cooldown -= kStep;
  if (in.fire_held && run.host_level >= 4 && run.ride_fire_cooldown <= 0.0f) {
    run.ride_fire_cooldown = 0.25f;
    const Vec3 f = rotate(run.ride_rotation, Vec3{0.0f, 0.0f, -1.0f});
    // The shot inherits the crawler's velocity. It is added before step_ride_shots runs, so it
    // already moves in this step.
    run.ride_shots.push_back(Dive_Shot{run.ride_position + f * 4.0f, run.ride_velocity + f * 250.0f, 2.5f, true});
    fired = true;
  }

  step_machines(run);
  const Shot_Events ev = step_ride_shots(run);

  if (fired) events.sound(Sfx::Laser, 0.35f);
  if (ev.machine_hit) events.sound(Sfx::Clank, 0.5f);
  if (ev.machine_destroyed) events.sound(Sfx::Boom, 0.8f);
  if (ev.core_hit) events.sound(Sfx::Clank, 0.8f);
  if (ev.body_hit) events.sound(Sfx::Clank, 0.9f);

  // Checked before the core: if both give out in the same step, the ride counts as burned.
  if (run.body <= 0.0f) {
    finish_ride(run, Ghost_Outcome::Burned, in, events, result);
    return Ghost_Outcome::Burned;
  }
  if (run.core_hits < 1) {
    finish_ride(run, Ghost_Outcome::Decapitated, in, events, result);
    return Ghost_Outcome::Decapitated;
  }
  return Ghost_Outcome::None;
}

std::string ghost_abort(Ghost_Run& run, Flight_Events& events) {
  std::string text = client_msg_ghost_result(run.facility_id, "aborted", 0, 0.0);
  ghost_free(run);
  events.toast("GHOST RUN ABORTED", kContractColour);
  return text;
}

// The level is destroyed before the assignment overwrites it. This also runs on runs that never
// linked, such as a death on the approach.
void ghost_free(Ghost_Run& run) {
  dive_level_destroy(run.level);
  run = Ghost_Run{};
}

// The ride position is in metres from the target and is added without rotation, so the level's
// axes are the world's.
Vec3i ghost_ride_world(const Ghost_Run& run) { return run.target + mm_from_m(to_f64(run.ride_position)); }

void session_ghost_start(Ghost_Run& run, Ghost_Requests& requests, Link& link, bool link_ok,
                         const System_Scene* scene, const Ship_State& ship, Flight_Events& events, double now) {
  // Returning here leaves the offer in link.told, so it can still be taken once the link is up.
  if (!link_ok || !link.conn.ws.active || link.told.ghost_view.empty()) return;
  const std::string offer = std::move(link.told.ghost_view);
  // A moved-from string has no guaranteed content, so it is cleared explicitly; otherwise the
  // offer could be taken twice. A bad offer is dropped too.
  link.told.ghost_view.clear();
  Ghost_Env env;
  env.scene = scene;
  env.loadout_shield = link.loadout.shield;
  env.now = now;
  requests = Ghost_Requests{};
  ghost_begin(run, offer, env, ship, events);
}

// True means the key was used, even on an approach too far out to plant. In a ride the press is
// only noted, and the next ghost_step acts on it.
bool session_ghost_interact(Ghost_Run& run, Ghost_Requests& requests, const Ship_State& ship, Flight_Events& events) {
  if (run.phase == Ghost_Phase::Approach) {
    if (ghost_release_transceiver(run, ship)) ghost_transceiver_events(events);
    return true;
  }
  if (run.phase == Ghost_Phase::Riding) {
    requests.interact = true;
    return true;
  }
  return false;
}

void session_ghost_fire(const Ghost_Run& run, Ghost_Requests& requests) {
  // Presses outside a duel are not stored, so none can act as a pulse when a later duel opens.
  if (run.phase == Ghost_Phase::Riding && run.duel.active) requests.pulse = true;
}

bool session_ghost_abort(Ghost_Run& run, Ghost_Requests& requests, Link& link, Flight_Events& events) {
  if (run.phase == Ghost_Phase::None) return false;
  ws_send_text(link.conn.ws, ghost_abort(run, events));
  requests = Ghost_Requests{};
  return true;
}

// The steps only hand back text, through flight_step_loop; it is sent here. Empty means no run
// ended in this frame.
void session_ghost_after_steps(Link& link, const Ghost_Step_Out& out) {
  if (!out.result.empty()) ws_send_text(link.conn.ws, out.result);
}
