// A stream of server messages through one link, frame after frame, with the
// consumers the game and the bot run after each update: whatever the server
// sends, one frame applies a bounded batch, the kept lists stay within their
// bounds and are emptied by their consumers, and a lost link is reported
// once, after every message that came before the end.
//
// Input: one message per line. A line "!ships N T" stands for a snapshot at
// tick T naming N ships (up to 1100) with ids built from N and T, so that
// long ship lists are reached without long inputs; a line "!frame" ends the
// batch the next frame finds (otherwise every 7 lines do).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_log.h"
#include "flight/flight_ship.h"
#include "session/session_race.h"
#include "session/session_world.h"
#include "net/net_bot.h"
#include "net/net_link.h"
#include "net/net_race.h"
#include "session/session_scenes.h"
#include "world/scene_system.h"

namespace {

constexpr size_t kLinesPerFrame = 7;
int loss_lines = 0;  // "ws: link lost: ..." lines of the current input
constexpr long kGeneratedShipsMax = 1100;  // past both the read bound (1024) and the list bound (256)

std::vector<Scene_Body> fuzz_bodies() {
  std::vector<Scene_Body> bodies(4);
  const Body_Frame frames[] = {Body_Frame::Planet, Body_Frame::Moon, Body_Frame::Station, Body_Frame::Facility};
  for (size_t i = 0; i < bodies.size(); ++i) {
    bodies[i].frame = frames[i];
    bodies[i].position = {int64_t(i) * 1000000000, 250, -7};
    bodies[i].tilt = {0, 0.2f, 0, 0.98f};
    bodies[i].spin_angle = 0.5;
  }
  return bodies;
}

// "!ships N T": a snapshot of N ships at tick T.
std::string generated_snapshot(std::string_view line) {
  const std::string args(line.substr(6));
  char* end = nullptr;
  long n = std::strtol(args.c_str(), &end, 10);
  const unsigned long long tick = std::strtoull(end, nullptr, 10);
  if (n < 0) n = 0;
  if (n > kGeneratedShipsMax) n = kGeneratedShipsMax;
  std::string s = "{\"t\":\"snapshot\",\"tick\":" + std::to_string(tick) + ",\"ships\":[";
  for (long i = 0; i < n; ++i) {
    if (i) s += ',';
    // Every third id repeats across snapshots of different sizes.
    const std::string id = (i % 3 == 0) ? "k" + std::to_string(i) : "g" + std::to_string(n) + "-" + std::to_string(i);
    s += "{\"id\":\"" + id + "\",\"name\":\"n\",\"p\":[" + std::to_string(i) + ",0,1],\"fr\":\"p0\"}";
  }
  return s + "]}";
}

void push(Link& link, std::string text) {
  Ws_Inbox_Entry e = ws_inbox_entry(std::move(text));
  std::lock_guard<std::mutex> hold(link.conn.ws.lock);
  link.conn.ws.inbox_bytes += e.bytes;
  link.conn.ws.inbox.push_back(std::move(e));
}

size_t inbox_size(Link& link) {
  std::lock_guard<std::mutex> hold(link.conn.ws.lock);
  return link.conn.ws.inbox.size();
}

// One frame: the update, then what the frame loop (and the bot) do with
// what it left. Traps on a broken bound.
void frame(Link& link, Race_Frame& race, Scene_Set& scenes, const std::vector<Scene_Body>& bodies, double now,
           uint64_t& toasts_seen) {
  static const Ship_State ship;
  const size_t before = inbox_size(link);
  link_update(link, now, 0.1f, ship, {}, {}, {});
  const size_t after = inbox_size(link);
  if (after > before || before - after > kWsPollMaxMessages) __builtin_trap();
  if (before > 0 && after == before) __builtin_trap();  // every frame takes at least one

  if (link.raised.toasts.size() > kToastsMax) __builtin_trap();
  if (link.system.ships.size() > kRemoteShipsMax || link.system.ships.size() != link.system.ship_index.size())
    __builtin_trap();
  for (size_t i = 0; i < link.system.ships.size(); ++i) {
    auto it = link.system.ship_index.find(link.system.ships[i].id);
    if (it == link.system.ship_index.end() || it->second != i) __builtin_trap();
  }
  link_resolve_anchors(link, bodies);
  for (const Remote_Ship& r : link.system.ships) {
    const World_Pose p = remote_ship_pose(r, now, bodies);
    if (p.rotation.w != p.rotation.w) __builtin_trap();
  }
  if (link_new_toasts(link, toasts_seen).size() > kToastsMax) __builtin_trap();

  // The consumers, as each frame runs them.
  if (!link.told.race_view.empty()) {
    Race_Offer offer;
    std::string error;
    (void)race_offer_read(link.told.race_view, offer, error);
    link.told.race_view.clear();
  }
  race_frame_events(race, link.raised.race_events, link, now);
  scene_set_site_states(scenes, link.raised.site_states, link.raised.destroyed_site);
  for (uint8_t cue : link.raised.sfx_cues)
    if (cue > 7) __builtin_trap();
  link.raised.sfx_cues.clear();
  link.raised.coverage_new = link.raised.ground_new = link.raised.probes_new = link.raised.has_loadout = false;
  if (!link.raised.race_events.empty() || !link.raised.site_states.empty() || !link.raised.sfx_cues.empty())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Scene_Body> bodies = fuzz_bodies();
  // The link's lines are counted, not printed.
  static const bool quiet = [] {
    set_line_capture([](int, std::string_view line) { loss_lines += line.starts_with("ws: link lost: "); }, false);
    return true;
  }();
  (void)quiet;
  loss_lines = 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Link link;
  link.conn.ws.active = true;
  Race_Frame race;
  Scene_Set scenes;
  uint64_t toasts_seen = 0;
  double now = 1.0;
  size_t lines = 0;

  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (line == "!frame") {
      frame(link, race, scenes, bodies, now += 0.1, toasts_seen);
      continue;
    }
    push(link, line.starts_with("!ships ") ? generated_snapshot(line) : std::string(line));
    if (++lines % kLinesPerFrame == 0) frame(link, race, scenes, bodies, now += 0.1, toasts_seen);
  }

  // The server goes: the rest is applied, then the loss is reported once.
  {
    std::lock_guard<std::mutex> hold(link.conn.ws.lock);
    link.conn.ws.closed = true;
  }
  const size_t left = inbox_size(link);
  for (size_t i = 0; i <= left + 1; ++i) frame(link, race, scenes, bodies, now += 0.1, toasts_seen);
  if (!link.conn.lost_reported || inbox_size(link) != 0 || loss_lines != 1) __builtin_trap();
  race_frame_end(race);
  link_destroy(link);
  return 0;
}
