/*
 * Turns a server's race offer into a running race with its own rigid-body world, and takes both
 * down again. Each frame with the link up, a waiting offer is joined first, then queued events are
 * applied, then state is exchanged, so a roster that came with the offer reaches the new race. The
 * race can run without its physics world, but a result event or the end of the run drops both.
 */
#include "session/session_race.h"

#include <algorithm>

#include "flight/flight_cruise.h"
#include "flight/flight_ship.h"
#include "net/net_link.h"

namespace {

// A drive that is charging or cruising stops: the race's body takes over the
// ship where it is now.
void cruise_stop(Cruise_State& c, Ship_State& ship) {
  // A drive that is only charging skips the exit and just has its phase, timer and speed cleared.
  if (c.phase == Cruise_Phase::Cruising) cruise_exit_along_nose(c, ship);
  c.phase = Cruise_Phase::Off;
  c.charge_timer = 0;
  c.speed = 0;
}

void world_build(Race_Frame& rf, const Race_Join_Ship& js, Link& link, double now) {
  std::vector<Physics_Rock> rocks;
  rocks.reserve(rf.race.rocks.size());
  for (const Race_Rock& r : rf.race.rocks) rocks.push_back({r.pos_m, r.radius_m});
  // On failure the cruise drive is left as it was and no collision toast is shown.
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
    // A failed join can leave an earlier race active; its world is then kept, since that race
    // still flies through it.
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

void race_frame_end(Race_Frame& rf) {
  race_physics_destroy(rf.physics);
  race_end(rf.race);
  rf.last_countdown = -1;
  rf.last_phase = Race_Phase::Waiting;
  rf.last_rings = 0;
}

void session_race_start(Race_Frame& rf, Link& link, const Race_Join_Ship& js, std::string_view server, bool link_ok,
                        double now) {
  // Without the link, a waiting offer and queued events stay where they are for a later call.
  if (!link_ok) return;
  if (!link.told.race_view.empty()) {
    race_frame_join(rf, server, link.told.race_view, js, link, now);
    link.told.race_view.clear();
    link.told.race_view.shrink_to_fit();
  }
  race_frame_events(rf, link.raised.race_events, link, now);
  race_tick(rf.race, *js.ship, now);
}
