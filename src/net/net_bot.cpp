/*
 * Drives one link as a scripted client and turns what the server answers into an exit code.
 * bot_run connects, then hands the link to the circle run or to bot_race_loop; whichever runs
 * destroys the link before it returns. Both work on a fixed tick: check the time limit, call
 * update to exchange messages, then act on what the link now holds. The circle run is judged by
 * welcome and docking, the race by a result arriving within its limit.
 */
#include "net/net_bot.h"

#include <time.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/core_log.h"
#include "core/text_format.h"
#include "flight/flight_ship.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr double kCircleSeconds = 20.0;     // the circle run's length
constexpr double kCircleDockAfter = 8.0;    // s before asking to dock
constexpr double kCircleRadius = 800.0;     // m
constexpr double kCircleHeight = 50.0;      // m above `at`
// Radius times rate must give kCircleSpeed, 800 * 0.15 = 120, or the reported velocity would not
// match the path flown. In 20 s the ship covers 3 rad, a little under half the circle.
constexpr double kCircleRate = 0.15;        // rad/s
constexpr double kCircleSpeed = 120.0;      // m/s, along the circle
constexpr double kWelcomeWait = 10.0;       // s the race bot waits for the welcome
constexpr double kRaceLimit = 90.0;         // s from the join to the result
constexpr auto kCircleTick = std::chrono::milliseconds(100);
constexpr auto kRaceTick = std::chrono::milliseconds(33);
constexpr Vec3d kFallbackAxis{0, 0, 1};     // for a ring without an axis

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool link_closed(Link& link) {
  std::lock_guard<std::mutex> hold(link.conn.ws.lock);
  return link.conn.ws.closed;
}

// The bot has no scene for machine sites and plays no sound: what the game
// applies and empties every frame is emptied here, so nothing piles up over
// a run.
void drop_unused(Link& link) {
  link.raised.site_states.clear();
  link.raised.destroyed_site.clear();
  link.raised.sfx_cues.clear();
}

// The empty frame and default body block give position reports their short form, without a frame.
// Race events and toasts are left in place for the callers to read.
void update(Link& link, double now, float dt, const Ship_State& ship) {
  link_update(link, now, dt, ship, {}, Vec3d{}, Pos_Body_Block{});
  drop_unused(link);
}

// Sleeps to the next tick of a fixed cadence (no catching up after a stall).
template <class Duration>
void wait_tick(Steady::time_point& next, Duration every) {
  // The deadline advances from the last deadline, so the work done in a tick does not stretch the
  // cadence. After a 350 ms stall at a 100 ms tick, next becomes now: one tick runs at once and
  // the following one is due 100 ms later.
  next += every;
  const Steady::time_point now = Steady::now();
  if (next < now) next = now;
  std::this_thread::sleep_until(next);
}

void circle_pose(Ship_State& ship, Vec3d at, double t) {
  const double a = kCircleRate * t;
  ship.position = mm_from_m(Vec3d{at.x + kCircleRadius * std::cos(a), at.y + kCircleHeight,
                                  at.z + kCircleRadius * std::sin(a)});
  ship.remainder = {};
  ship.velocity = {float(-kCircleSpeed * std::sin(a)), 0.0f, float(kCircleSpeed * std::cos(a))};
  ship.orientation = Quat{};
}

int circle_run(const Bot_Options& o, Link& link, double start) {
  Ship_State ship;
  bool welcomed = false;
  bool dock_requested = false;
  size_t max_seen = 0;
  uint64_t toasts_seen = 0;
  Steady::time_point next = Steady::now();
  for (;; wait_tick(next, kCircleTick)) {
    // `start` was taken before connecting, so the time the connection took counts against the 20
    // s.
    const double now = wall_seconds();
    const double t = now - start;
    if (t > kCircleSeconds) break;
    // link_update empties system_id when it reports a loss, so this branch covers both the wait
    // for the welcome and a link lost later.
    if (link.system.system_id.empty()) {
      if (link_closed(link) && !dock_requested) {
        // What came before the end is applied and the loss said, with why
        // (each update takes a bounded batch of what the reader left).
        while (!link.conn.lost_reported) update(link, now, 0.0f, ship);
        out_line(strprintf("bot: LINK CLOSED at t=%.1f", t));
        break;
      }
    } else {
      if (!welcomed) {
        welcomed = true;
        out_line(strprintf("bot %s: welcomed into %s", o.player.c_str(), link.system.system_id.c_str()));
      }
      circle_pose(ship, o.at, t);
    }
    update(link, now, 0.1f, ship);
    // (The circle takes no part in races.)
    link.raised.race_events.clear();
    // Each toast once, however the ticks fall.
    for (const Toast& toast : link_new_toasts(link, toasts_seen)) out_line("bot toast: " + toast.text);
    if (link.system.ships.size() > max_seen) {
      max_seen = link.system.ships.size();
      out_line(strprintf("bot %s: sees %zu other ship(s): %s", o.player.c_str(), max_seen,
                         link.system.ships.front().name.c_str()));
    }
    // Asked once, after 8 s, which leaves about 12 s for the docked state to arrive before it is
    // judged below.
    if (welcomed && t > kCircleDockAfter && !dock_requested) {
      ws_send_text(link.conn.ws, client_msg_dock());
      out_line(strprintf("bot %s: requesting dock", o.player.c_str()));
      dock_requested = true;
    }
  }
  out_line(strprintf("bot %s: done \u2014 system=%s docked=%s max_remotes_seen=%zu", o.player.c_str(),
                     link.system.system_id.c_str(), link.system.docked ? "true" : "false", max_seen));
  int result = kBotOk;
  if (!welcomed) {
    err_line("bot: never welcomed");
    result = kBotFailed;
  } else if (!link.system.docked) {
    err_line("bot: dock verdict missing or denied");
    result = kBotFailed;
  }
  link_destroy(link);
  return result;
}

}  // namespace

int bot_run(const Bot_Options& o) {
  const double start = wall_seconds();
  if (o.server.empty()) {
    err_line("--bot requires --connect=host:port");
    return kBotUsage;
  }
  Link link;
  if (!ws_connect(link, o.server, o.player, o.player, o.mode, "")) {
    link_destroy(link);
    return kBotFailed;
  }
  out_line(strprintf("bot %s: connected to %s", o.player.c_str(), o.server.c_str()));
  if (o.race) return bot_race_loop(o, link);
  return circle_run(o, link, start);
}

bool bot_ring_step(const std::vector<Race_Ring>& rings, Bot_Ring_Course& course, Vec3d& offset) {
  if (course.next >= rings.size()) return false;
  const Race_Ring& ring = rings[course.next];
  const Vec3d axis = normalize_or(ring.n, kFallbackAxis);
  const double lead = course.exiting ? kBotRingLead : -kBotRingLead;
  // The target lies 25 m before the ring, then 25 m beyond it. For a ring at z = 100 with axis +z,
  // flown from 0, z goes 40, 75 (approach reached), 115, 125, and the fourth tick returns true.
  const Vec3d target = ring.c + axis * lead;
  const Vec3d to = target - offset;
  const double distance = length(to);
  // Written as a negation so that a NaN distance also lands here and the course moves on. The
  // division further down then has a distance above 40, so it cannot divide by zero.
  if (!(distance > kBotRaceStep)) {
    offset = target;
    if (!course.exiting) {
      course.exiting = true;
      return false;
    }
    course.exiting = false;
    ++course.next;
    return true;
  }
  offset = offset + to * (kBotRaceStep / distance);
  return false;
}

bool bot_race_events(Link& link, Race& race, const std::string& player) {
  bool result = false;
  for (const Link_Race_Event& e : link.raised.race_events) {
    if (e.kind == "race_roster") {
      race_roster_add(race, e.data);
    } else if (e.kind == "race_result") {
      out_line(strprintf("bot %s: RESULT %s", player.c_str(), e.data.c_str()));
      result = true;
    }
  }
  link.raised.race_events.clear();
  return result;
}

int bot_race_loop(const Bot_Options& o, Link& link) {
  Ship_State ship;
  const double wait_start = wall_seconds();
  Steady::time_point next = Steady::now();
  for (;; wait_tick(next, kCircleTick)) {
    const double now = wall_seconds();
    if (now - wait_start > kWelcomeWait) {
      err_line("bot: never welcomed");
      link_destroy(link);
      return kBotFailed;
    }
    update(link, now, 0.1f, ship);
    // Race events before the join belong to no race of ours.
    link.raised.race_events.clear();
    if (!link.system.system_id.empty()) break;
  }

  ws_send_text(link.conn.ws, client_msg_race_join());
  out_line(strprintf("bot %s: race_join sent", o.player.c_str()));

  const std::string host = race_server_host(o.server);
  // The race limit has its own start, so a slow welcome does not shorten the 90 s.
  const double join_start = wall_seconds();
  Race race;
  Bot_Ring_Course course;
  int result = kBotFailed;
  next = Steady::now();
  for (;; wait_tick(next, kRaceTick)) {
    const double now = wall_seconds();
    if (now - join_start >= kRaceLimit) {
      err_line(strprintf("bot %s: race timed out", o.player.c_str()));
      break;
    }
    update(link, now, 1.0f / 30.0f, ship);
    if (!link.told.race_view.empty()) {
      // The view is cleared whether or not race_begin takes it, so one text is tried once. On
      // success the ship and the ring course start over, which a later race view needs too.
      if (race_begin(race, host, link.told.race_view)) {
        ship = Ship_State{};
        ship.position = race.origin;
        course = {};
        out_line(strprintf("bot %s: race joined, %zu rings", o.player.c_str(), race.rings.size()));
      }
      link.told.race_view.clear();
    }
    if (bot_race_events(link, race, o.player)) {
      result = kBotOk;
      break;
    }
    if (race.active && race.phase == Race_Phase::Running && course.next < race.rings.size()) {
      Vec3d offset = ship_offset(ship, race.origin);
      if (bot_ring_step(race.rings, course, offset)) {
        out_line(strprintf("bot %s: ring %zu/%zu", o.player.c_str(), course.next, race.rings.size()));
      }
      // The offset is written back on every running tick, before race_tick looks at the ship. 40 m
      // per 33 ms tick is about 1200 m/s.
      ship_place(ship, race.origin, offset);
    }
    race_tick(race, ship, now);
  }
  race_end(race);
  link_destroy(link);
  return result;
}
