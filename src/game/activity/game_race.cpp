#include "game/activity/game_race.h"

#include <algorithm>

#include "core/settings.h"
#include "flight/flight_cruise.h"
#include "flight/flight_ship.h"
#include "game/game_link.h"
#include "game/game.h"
#include "net/net_link.h"
#include "audio/audio.h"

namespace {

// A drive that is charging or cruising stops: the race's body takes over the
// ship where it is now.
void cruise_stop(Cruise_State& c, Ship_State& ship) {
  if (c.phase == Cruise_Phase::Cruising) cruise_exit_along_nose(c, ship);
  c.phase = Cruise_Phase::Off;
  c.charge_timer = 0;
  c.speed = 0;
}

void world_build(Race_Frame& rf, const Race_Join_Ship& js, Link& link, double now) {
  std::vector<Physics_Rock> rocks;
  rocks.reserve(rf.race.rocks.size());
  for (const Race_Rock& r : rf.race.rocks) rocks.push_back({r.pos_m, r.radius_m});
  if (!race_physics_init(rf.physics, *js.hull, *js.ship, rf.race.origin, rocks)) return;
  if (js.cruise) cruise_stop(*js.cruise, *js.ship);
  link_toast(link, now, kRaceToastColour, "COLLISION LIVE - mind the rocks");
}

}  // namespace

bool race_world_ready(const Race_Frame& rf) { return rf.race.active && rf.physics.ready; }

bool race_frame_join(Race_Frame& rf, std::string_view server, std::string_view offer, const Race_Join_Ship& js,
                     Link& link, double now) {
  // A join that fails leaves no world behind either.
  const std::string host = race_server_host(server);
  if (!race_begin(rf.race, host, offer)) {
    if (!rf.race.active) race_physics_destroy(rf.physics);
    return false;
  }
  link_toast(link, now, kRaceToastColour, "RACE JOINED - fly the rings!");
  race_physics_destroy(rf.physics);
  world_build(rf, js, link, now);
  return true;
}

void race_frame_events(Race_Frame& rf, std::vector<Link_Race_Event>& events, Link& link, double now) {
  for (const Link_Race_Event& e : events) {
    if (e.kind == "race_roster") {
      race_roster_add(rf.race, e.data);
    } else if (e.kind == "race_result") {
      link_toast(link, now, kRaceToastColour, "RACE RESULT: " + e.data);
      race_end(rf.race);
      race_physics_destroy(rf.physics);
    }
  }
  events.clear();
}

void race_frame_cues(Race_Frame& rf, Audio& audio, Vec3i camera) {
  const Race& race = rf.race;
  if (!race.active) {
    rf.last_countdown = -1;
    rf.last_rings = 0;
    rf.last_phase = Race_Phase::Waiting;
    return;
  }
  if (race.phase == Race_Phase::Countdown && int64_t(race.countdown) != rf.last_countdown) {
    audio_play_sfx(audio, Sfx::Beep, Sfx_Pos{}, 0.5f);
    rf.last_countdown = int64_t(race.countdown);
  } else if (race.phase == Race_Phase::Running && rf.last_phase == Race_Phase::Countdown) {
    audio_play_sfx(audio, Sfx::Go, Sfx_Pos{}, 0.7f);
  }
  const int64_t r = race_own_rings(race);
  // A count past the ring list (a server byte) has no ring to sound at.
  const int64_t rings = int64_t(race.rings.size());
  if (r > rf.last_rings && rf.last_rings < rings && r <= rings) {
    const Vec3i centre = mm_from_m(race.rings[size_t(r - 1)].c) + race.origin;
    const Vec3 rel = to_f32(m_between(camera, centre));
    audio_play_sfx(audio, Sfx::Chime, Sfx_Pos{rel.x, rel.y, rel.z, 1}, 0.9f);
  }
  rf.last_phase = race.phase;
  rf.last_rings = r;
}

void race_frame_end(Race_Frame& rf) {
  race_physics_destroy(rf.physics);
  race_end(rf.race);
  rf.last_countdown = -1;
  rf.last_phase = Race_Phase::Waiting;
  rf.last_rings = 0;
}

// ---- the loop's side

bool game_race_active(const Game& g) { return g.race.race.active; }

void game_race_start(Game& g) {
  if (!g.session.connection.step.link_ok) return;
  Link& link = g.session.connection.link;
  const double now = g.timing.frame_time;
  if (!link.told.race_view.empty()) {
    const Race_Join_Ship js{&g.flight.hull, &g.flight.ship, &g.flight.cruise};
    race_frame_join(g.race, settings_server(g.settings), link.told.race_view, js, link, now);
    link.told.race_view.clear();
    link.told.race_view.shrink_to_fit();
  }
  race_frame_events(g.race, link.raised.race_events, link, now);
  race_tick(g.race.race, g.flight.ship, now);
}

void game_race_cues(Game& g) {
  if (!g.session.connection.step.link_ok) return;
  race_frame_cues(g.race, g.audio, g.camera.position);
}
