// The dive's run: the offer, the start inside the facility, the fixed steps
// of the fight and the result messages. Drawing lives in view/dive_draw.cpp.
#include "session/session_dive.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <utility>
#include <nlohmann/json.hpp>

#include "core/core_json_read.h"
#include "core/core_log.h"
#include "core/text_format.h"
#include "flight/flight_ship.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "world/kvl_query.h"
#include "world/scene_system.h"

namespace {

// Timers lose kStep per call while positions move by velocity / 60, so the two must change
// together.
constexpr float kStep = 1.0f / 60.0f;
constexpr float kShipRadius = 3.0f;
constexpr float kMachineRadius = 2.5f;
constexpr float kShotMargin = 0.2f;
constexpr float kHitRange = 4.0f;
constexpr float kShotDamage = 10.0f;
constexpr float kShieldDelay = 5.0f;
constexpr float kShieldRegen = 0.05f;
constexpr float kEntryRange = 18.0f;
constexpr uint32_t kDiveColour = 0xFF46AAFFu;
constexpr uint32_t kPurgedColour = 0xFF96DC96u;

// Exactly four entries, as dive_level_file indexes them with the low two bits of the seed.
const char* const kMineLevels[4] = {"demo-mine.kvl", "ktest001.kvl", "shake-001.kvl", "shake-002.kvl"};

// Level metres to world millimetres around the origin; NaN and infinities
// saturate instead of overflowing.
Vec3i level_to_world(Vec3i origin, Vec3 p) { return origin + mm_from_m(to_f64(p)); }

Vec3 world_to_level(Vec3i origin, Vec3i position) { return to_f32(m_between(origin, position)); }

bool finite(Quat q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }

// A stored start rotation: zero or not finite is no rotation; others are
// made unit length.
Quat start_rotation(Quat q) {
  const float n2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // Finite components can still overflow when squared: 1e20 gives an infinite n2, which normalize
  // could not turn into a unit rotation.
  if (!finite(q) || !(n2 > 0.0f) || !std::isfinite(n2)) return Quat{};
  return normalize(q);
}

void place_ship(Ship_State& ship, Vec3i position) {
  ship.position = position;
  // The remainder belongs to the old position and must not carry over into the new one.
  ship.remainder = Vec3{};
}

Dive_Machine machine_at(Vec3 position, int64_t hit_points, float fire_cooldown, float phase) {
  Dive_Machine m;
  m.position = position;
  m.hit_points = hit_points;
  m.fire_cooldown = fire_cooldown;
  m.phase = phase;
  m.alive = true;
  return m;
}

// A machine placed with drawn fire cooldown 1 + 2u and phase 6u (in that order).
Dive_Machine drawn_machine(Pcg32& generator, Vec3 position, int64_t hit_points) {
  // Drawn in separate statements because the order of evaluation of function arguments is not
  // fixed, and a swap would change the machines a seed gives.
  const float cooldown = 1.0f + 2.0f * generator.unit();
  const float phase = 6.0f * generator.unit();
  return machine_at(position, hit_points, cooldown, phase);
}

// Spawn point, ship rotation and machines of a loaded level.
void populate_from_level(Dive& dive, Quat& rotation) {
  const Kvl& level = dive.level;
  bool spawn_found = false;
  // The first entity of kind 0 is the start. Without one the first room's position serves, and
  // without a room the level's own origin.
  for (const Kvl_Entity& e : level.entities) {
    if (e.kind == 0) {
      dive.spawn = e.position;
      rotation = start_rotation(e.rotation);
      spawn_found = true;
      break;
    }
  }
  if (!spawn_found) {
    rotation = Quat{};
    dive.spawn = Vec3{};
    for (const Kvl_Volume& v : level.volumes) {
      if (v.is_room()) {
        dive.spawn = v.position;
        break;
      }
    }
  }

  // On entry machine_count is the offer's roster and acts as an upper limit on the machines taken
  // from the level.
  const int64_t wanted = dive.machine_count;
  for (const Kvl_Entity& e : level.entities) {
    if (int64_t(dive.machines.size()) >= wanted) break;
    if (e.kind < 2 || e.kind > 4) continue;
    const int64_t hp = e.kind == 2 ? 2 : e.kind == 3 ? 3 : 5;
    dive.machines.push_back(drawn_machine(dive.generator, e.position, hp));
  }
  if (dive.machines.empty()) {
    // A level without machine entities gets one machine per room, at most four: a roster of 12
    // with three rooms gives three. Their values are fixed, so nothing is drawn from the
    // generator.
    const int64_t room_machines = std::min<int64_t>(wanted, 4);
    for (const Kvl_Volume& v : level.volumes) {
      if (int64_t(dive.machines.size()) >= room_machines) break;
      if (v.is_room()) dive.machines.push_back(machine_at(v.position, 3, 2.0f, 0.0f));
    }
  }
  // dive_step counts kills against this. A roster of 8 in a level with five machines becomes 5;
  // left at 8, the purge could not be reached.
  dive.machine_count = int64_t(dive.machines.size());
}

void populate_generated(Dive& dive, uint64_t seed, int64_t roster) {
  dive_level_generate(dive.generated_level, seed, roster);
  dive.spawn = dive.generated_level.start;
  // The draws follow the order of the points, so reordering them would give the machines other
  // cooldowns and phases for the same seed.
  for (Vec3 point : dive.generated_level.points) dive.machines.push_back(drawn_machine(dive.generator, point, 3));
}

bool inside_generated(const Dive_Level& level, Vec3 p, float margin) {
  return dive_level_inside(level, std::span<const uint8_t>{}, p, margin);
}

}  // namespace

bool dive_offer_read(std::string_view text, Dive_Offer& offer, std::string& error, int64_t min_roster) {
  offer = Dive_Offer{};
  error.clear();
  // The last argument turns exceptions off, so bad text comes back as a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) {
    error = "not valid JSON";
    return false;
  }
  if (!doc.is_object()) {
    error = std::string("want an object, got ") + json_type_word(doc);
    return false;
  }
  // Filled apart from the caller's offer, so a failure leaves that one empty and not half read.
  Dive_Offer read;
  Json_Reader r(doc, "", error);
  r.text("facility_id", read.facility_id);
  r.text("name", read.name);
  r.text("kind", read.kind);
  r.u64("seed", read.seed);
  r.i64("roster", read.roster);
  if (!r.ok()) return false;
  // Both limits are inclusive. The roster later sizes the machine list, so it is checked before
  // any level is built.
  if (read.roster < min_roster || read.roster > kDiveMaxRoster) {
    error = strprintf("roster %" PRId64 " out of range", read.roster);
    return false;
  }
  offer = std::move(read);
  return true;
}

// Steers towards a ring of radius orbit around the target while weaving sideways. At distance 38
// with orbit 28 the pull inwards is 9 m/s; at 58 it would be 27 and is cut to 26. Closer than the
// orbit the same term turns negative and backs the machine away.
Vec3 dive_chase_velocity(Vec3 d, float dist, float phase, float orbit) {
  // Within 1 m d is used as it is, which avoids dividing by zero when both are at the same point.
  const Vec3 dir = dist > 1.0f ? d / dist : d;
  const Vec3 tangent{-dir.z, 0.0f, dir.x};
  Vec3 v = tangent * (8.0f * std::sin(phase)) + dir * (0.9f * (dist - orbit));
  const float speed = length(v);
  if (speed > 26.0f) v *= 26.0f / speed;
  return v;
}

std::string dive_level_file(const Dive_Offer& offer, std::string_view level_override) {
  // An override always wins; otherwise seed 6 gives 6 & 3 = 2, the third level of the table.
  return level_override.empty() ? std::string(kMineLevels[offer.seed & 3]) : std::string(level_override);
}

// Replaces any running dive with the one offered and moves the ship to its start. A bad offer
// returns before anything is touched, so the ship and a dive in progress stay as they were.
bool dive_begin(Dive& dive, std::string_view offer_text, const Dive_Env& env, Ship_State& ship, Flight_Events& events) {
  Dive_Offer offer;
  std::string error;
  if (!dive_offer_read(offer_text, offer, error)) {
    err_line("dive: bad offer: " + error);
    return false;
  }
  // Without a scene, or when the facility is not in it, the level is laid out around the ship
  // itself.
  Vec3i origin = ship.position;
  if (env.scene) {
    for (const Scene_Body& body : env.scene->bodies) {
      if (body.kind == Body_Kind::Facility && body.id == offer.facility_id) {
        origin = body.position;
        break;
      }
    }
  }

  // This resets the whole record, so the fields of the new dive can only be set after it.
  dive_free(dive);
  dive.active = true;
  dive.facility_id = offer.facility_id;
  dive.name = offer.name;
  dive.origin = origin;
  // Noted before place_ship moves the ship, since a purge or an abort puts it back here.
  dive.entry_position = ship.position;
  dive.machine_count = offer.roster;
  dive.hull = dive.hull_max = env.loadout_dive_hull > 0.0f ? env.loadout_dive_hull : 100.0f;
  dive.shield = dive.shield_max = env.loadout_shield;
  dive.start_time = env.now;
  // Seeded before the level is populated, because placing the machines already draws from it. The
  // fight goes on with the same sequence.
  dive.generator = dive_pcg32_seeded(offer.seed, kDiveSeedKey);

  Quat rotation = ship.orientation;
  bool rotate = false;
  if (offer.kind == "mine") {
    const std::string file = dive_level_file(offer, env.level_override);
    // A level read beforehand is used only when it came from this very file, and it is moved out,
    // so the caller's copy is spent. Otherwise the file is read here, within the frame.
    Kvl level = env.level_read && env.level_read_file == file ? std::move(*env.level_read)
                                                              : kvl_load("assets/levels/" + file);
    if (level.loaded) {
      err_line(strprintf("kvl: loaded %s: %d volumes %d entities", file.c_str(), int(level.volumes.size()),
                         int(level.entities.size())));
      dive.level = std::move(level);
      dive.has_level = true;
      dive.level_name = file;
      populate_from_level(dive, rotation);
      rotate = true;
    }
  }
  // Also the way out when a mine's file could not be loaded. A generated level leaves the ship's
  // orientation unchanged, as only a loaded one sets rotate.
  if (!dive.has_level) populate_generated(dive, offer.seed, offer.roster);

  // The first step casts a segment from here to the ship; any other start could report a wall that
  // was never crossed.
  dive.last_position = dive.spawn;
  place_ship(ship, level_to_world(dive.origin, dive.spawn));
  ship.velocity = Vec3{};
  ship.angular_velocity = Vec3{};
  if (rotate) ship.orientation = rotation;

  events.toast("DIVE: " + dive.name + " - purge the machines", kDiveColour);
  events.sound(Sfx::Alarm, 0.4f);
  return true;
}

// Runs one step of 1/60 s: ship against walls, player's fire, machines, shots, shield, then the
// outcome. Sounds are gathered in flags, so several hits in one step are heard once. When the dive
// ends, result holds the message to send and the record is already freed.
Dive_Outcome dive_step(Dive& dive, Ship_State& ship, bool fire_held, double now, Flight_Events& events,
                       std::string& result) {
  result.clear();
  if (!dive.active) return Dive_Outcome::None;

  // The ship against the level.
  Vec3 p = world_to_level(dive.origin, ship.position);
  if (dive.has_level) {
    bool moved = false;
    // The whole path since the last step is tested, not just its end, so a fast ship cannot jump a
    // thin wall between two steps.
    const Kvl_Segment_Hit hit = kvl_segment_cast(dive.level, dive.last_position, p);
    if (hit.hit) {
      // Set back to the ship's radius inside the wall it crossed. The ship is
      // put there too, also when the sphere test then finds nothing to push
      // (it rests exactly a radius from the wall): otherwise it would fly on
      // beyond the wall while the level goes on from the point inside. Its
      // velocity is left to the sphere test, which takes what runs into a
      // wall once the ship is within reach of it.
      p = hit.point + hit.normal * kShipRadius;
      moved = true;
    }
    if (kvl_resolve_sphere(dive.level, p, ship.velocity, kShipRadius).pushed) moved = true;
    // Written back only after a correction, because converting through floats would otherwise
    // round the position and drop the remainder in every step.
    if (moved) place_ship(ship, level_to_world(dive.origin, p));
  } else if (dive_level_contain(dive.generated_level, std::span<const uint8_t>{}, p, ship.velocity, kShipRadius)) {
    place_ship(ship, level_to_world(dive.origin, p));
  }
  // Stored after the corrections, so the next cast starts on the inner side of the wall.
  dive.last_position = p;

  // The player's fire.
  bool fired = false;
  // It keeps falling below zero while Fire is up, so the next press shoots at once; holding it
  // gives about four shots a second.
  dive.fire_cooldown -= kStep;
  if (fire_held && dive.fire_cooldown <= 0.0f) {
    dive.fire_cooldown = 0.25f;
    const Vec3 f = rotate(ship.orientation, Vec3{0, 0, -1});
    // The ship's velocity is added, so the shot leaves at 250 m/s relative to the ship, from 5 m
    // ahead of it.
    dive.shots.push_back(Dive_Shot{p + f * 5.0f, ship.velocity + f * 250.0f, 2.5f, true});
    fired = true;
  }

  // Machines chase, weave and shoot inside 110 m and patrol beyond.
  for (Dive_Machine& m : dive.machines) {
    if (!m.alive) continue;
    m.phase += kStep;
    const Vec3 d = p - m.position;
    const float dist = length(d);
    if (dist < 110.0f) {
      m.velocity = dive_chase_velocity(d, dist, m.phase, 28.0f);
      m.fire_cooldown -= kStep;
      // Firing needs 90 m although the chase begins at 110. The cooldown already runs down in
      // between, so a machine can shoot as soon as it is in range.
      if (dist < 90.0f && m.fire_cooldown <= 0.0f) {
        m.fire_cooldown = 1.6f + 1.2f * dive.generator.unit();
        // The aim point is off by up to about 3 m on each axis and does not lead the ship. The
        // draws are kept in a fixed order, as any change shifts all later numbers.
        const float ax = 6.0f * dive.generator.unit() - 3.0f;
        const float ay = 6.0f * dive.generator.unit() - 3.0f;
        const float az = 6.0f * dive.generator.unit() - 3.0f;
        const Vec3 aim = normalize(d + Vec3{ax, ay, az});
        dive.shots.push_back(Dive_Shot{m.position + aim * 4.0f, aim * 110.0f, 3.0f, false});
      }
    } else {
      // A constant 5 m/s turning at 0.5 rad/s makes a level circle of 10 m radius, closed in about
      // 12.6 s unless a wall interferes.
      m.velocity = Vec3{5.0f * std::sin(m.phase * 0.5f), 0.0f, 5.0f * std::cos(m.phase * 0.5f)};
    }
    m.position += m.velocity / 60.0f;
    if (dive.has_level)
      kvl_resolve_sphere(dive.level, m.position, m.velocity, kMachineRadius);
    else
      dive_level_contain(dive.generated_level, std::span<const uint8_t>{}, m.position, m.velocity, kMachineRadius);
  }

  // Shots, walked from the end so that a removal swaps in one already seen.
  bool machine_hit = false, machine_destroyed = false, ship_hit = false;
  for (size_t i = dive.shots.size(); i-- > 0;) {
    Dive_Shot& s = dive.shots[i];
    const Vec3 old = s.position;
    s.position += s.velocity / 60.0f;
    s.life -= kStep;
    bool remove = s.life <= 0.0f;
    if (!remove) {
      // A loaded level tests the path flown in this step; a generated one tests only whether the
      // end point is still inside.
      remove = dive.has_level ? kvl_segment_cast(dive.level, old, s.position).hit
                              : !inside_generated(dive.generated_level, s.position, kShotMargin);
    }
    if (!remove && s.from_player) {
      for (Dive_Machine& m : dive.machines) {
        // Only the end point of the step is compared. A shot at 250 m/s moves about 4.2 m per step
        // against a hit sphere 8 m across, so a pass through the middle is seen.
        if (!m.alive || length(s.position - m.position) > kHitRange) continue;
        m.hit_points -= 1;
        machine_hit = true;
        if (m.hit_points <= 0) {
          m.alive = false;
          dive.kills += 1;
          machine_destroyed = true;
        }
        // One shot hurts one machine, the first in list order that is in range.
        remove = true;
        break;
      }
    } else if (!remove && length(s.position - p) <= kHitRange) {
      // The shield takes what it can and the hull the rest: with 4 points of shield left, a hit
      // costs 4 shield and 6 hull.
      const float absorbed = std::min(dive.shield, kShotDamage);
      dive.shield -= absorbed;
      dive.hull -= kShotDamage - absorbed;
      dive.shield_delay = kShieldDelay;
      ship_hit = true;
      remove = true;
    }
    if (remove) {
      // For the last shot this copies it onto itself before the pop. From here s no longer names
      // the shot handled above and must not be used.
      dive.shots[i] = dive.shots.back();
      dive.shots.pop_back();
    }
  }

  // Shield recharge once no hit has landed for the delay.
  dive.shield_delay = std::max(dive.shield_delay - kStep, 0.0f);
  // The max above yields exactly zero, so the equality holds. Recharge is 0.05 per step, 3 points
  // a second: 30 points take about 10 s after the 5 s delay.
  if (dive.shield_delay == 0.0f && dive.shield < dive.shield_max)
    dive.shield = std::min(dive.shield + kShieldRegen, dive.shield_max);

  // The purged flag keeps the sound and the message from repeating in the steps of the flight
  // back.
  if (!dive.purged && dive.kills >= dive.machine_count) {
    dive.purged = true;
    events.sound(Sfx::Go, 0.8f);
    events.toast("FACILITY PURGED - return to the entry beacon", kPurgedColour);
  }

  if (fired) events.sound(Sfx::Laser, 0.35f);
  if (machine_hit) events.sound(Sfx::Clank, 0.5f);
  if (machine_destroyed) events.sound(Sfx::Boom, 0.8f);
  if (ship_hit) {
    events.sound(Sfx::Clank, 0.9f);
    if (dive.hull <= 30.0f) events.sound(Sfx::Alarm, 0.7f);
  }

  // Tested before the purge, so a ship destroyed in the step that brings it home counts as died.
  // The message is built first because dive_free clears the id, kills and start time it needs.
  if (dive.hull <= 0.0f) {
    result = client_msg_dive_result(dive.facility_id, "died", dive.kills, now - dive.start_time);
    dive_free(dive);
    return Dive_Outcome::Died;
  }
  if (dive.purged && length(p - dive.spawn) < kEntryRange) {
    result = client_msg_dive_result(dive.facility_id, "purged", dive.kills, now - dive.start_time);
    place_ship(ship, dive.entry_position);
    ship.velocity = Vec3{};
    dive_free(dive);
    return Dive_Outcome::Purged;
  }
  return Dive_Outcome::None;
}

std::string dive_abort(Dive& dive, Ship_State& ship, Flight_Events& events) {
  // An abort reports zero kills and zero time whatever was reached, and must read the facility id
  // before the record is freed.
  std::string text = client_msg_dive_result(dive.facility_id, "aborted", 0, 0.0);
  place_ship(ship, dive.entry_position);
  ship.velocity = Vec3{};
  dive_free(dive);
  events.toast("DIVE ABORTED", kDiveColour);
  return text;
}

void dive_free(Dive& dive) {
  // dive_begin calls this on a record that may hold no dive, so both destroy calls must accept an
  // empty level.
  kvl_destroy(dive.level);
  dive_level_destroy(dive.generated_level);
  dive = Dive{};
}

Dive_Env session_dive_env(const Link& link, const System_Scene* scene, std::string_view level_override, double now) {
  // level_read keeps its default here; a caller that has the level already must add it, with its
  // file name, before dive_begin.
  Dive_Env env;
  env.scene = scene;
  env.loadout_dive_hull = link.loadout.dive_hull;
  env.loadout_shield = link.loadout.shield;
  env.level_override = level_override;
  env.now = now;
  return env;
}

namespace {

// The level file of a mine offer whose file holds more than
// kDiveReadAsideVolumes volumes; empty for any other offer.
std::string read_aside_file(const std::string& offer, std::string_view level_override) {
  Dive_Offer o;
  std::string error;
  // A bad offer also returns empty, so session_dive_start goes on to dive_begin, which reports the
  // error.
  if (!dive_offer_read(offer, o, error) || o.kind != "mine") return {};
  std::string file = dive_level_file(o, level_override);
  if (kvl_file_volume_count("assets/levels/" + file) <= kDiveReadAsideVolumes) return {};
  return file;
}

// The aside holds the offer read under `ticket`, from `now`, on a link not
// lost.
bool aside_holds(const Dive_Aside& aside, uint64_t ticket, Dive_Origin now, const Link& link) {
  // Ticket 0 stands for no offer. The origin ties the offer to the connection and system it came
  // in, so one from before a change of either is refused.
  return ticket != 0 && aside.ticket == ticket && aside.origin == now && link.conn.ws.active &&
         !link.conn.lost_reported;
}

}  // namespace

Dive_Start session_dive_start(Dive& dive, Dive_Aside& aside, Dive_Origin origin, Link& link, bool link_ok,
                              const System_Scene* scene, Ship_State& ship, Flight_Events& events,
                              std::string_view level_override, double now) {
  Dive_Start out;
  if (!link_ok || !link.conn.ws.active || link.told.dive_view.empty()) return out;
  // The offer is taken off the link first: it is used once, begun or not.
  std::string offer = std::move(link.told.dive_view);
  link.told.dive_view.clear();
  const Dive_Env env = session_dive_env(link, scene, level_override, now);
  // A named file means that nothing has begun yet: the offer is set aside under a ticket and
  // session_dive_aside_begin finishes the start once the level is there.
  out.file = read_aside_file(offer, env.level_override);
  if (!out.file.empty()) {
    static std::atomic<uint64_t> tickets{0};
    // Replaces an offer still waiting; its older ticket then matches nothing. Counting starts at
    // 1, which leaves 0 free.
    aside = Dive_Aside{std::move(offer), ++tickets, origin};
    out.ticket = aside.ticket;
    return out;
  }
  out.began = dive_begin(dive, offer, env, ship, events);
  return out;
}

void session_dive_aside_keep(Dive_Aside& aside, Dive_Origin now, const Link& link) {
  // Passing the aside's own ticket makes that comparison true, so only the origin and the state of
  // the link decide.
  if (aside.ticket != 0 && !aside_holds(aside, aside.ticket, now, link)) aside = Dive_Aside{};
}

bool session_dive_aside_begin(Dive& dive, Dive_Aside& aside, uint64_t ticket, Dive_Origin now, const Link& link,
                              bool link_ok, const Dive_Env& env, Ship_State& ship, Flight_Events& events) {
  // A ticket that does not match leaves the aside alone, as a newer offer may be waiting in it.
  if (ticket == 0 || aside.ticket != ticket) return false;
  // Worked out before the aside is emptied. A matching offer is used up even when it no longer
  // holds.
  const bool holds = link_ok && aside_holds(aside, ticket, now, link);
  const Dive_Aside taken = std::move(aside);
  aside = Dive_Aside{};
  return holds && dive_begin(dive, taken.offer, env, ship, events);
}

bool session_dive_abort(Dive& dive, Link& link, Ship_State& ship, Flight_Events& events) {
  if (!dive.active) return false;
  // dive_abort runs first, as an argument, so the dive is over and the ship back at its entry
  // before the message is sent.
  ws_send_text(link.conn.ws, dive_abort(dive, ship, events));
  return true;
}

bool session_dive_after_steps(Link& link, const Dive_Step_Out& out) {
  // The result is empty unless a dive ended in the frame's steps.
  if (!out.result.empty()) ws_send_text(link.conn.ws, out.result);
  return out.purged;
}
