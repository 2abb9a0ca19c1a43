/*
 * Turns snapshot entries into per-ship samples and keeps the list of other ships in step with
 * them. link_apply_snapshot makes a Remote_Sample of an entry and moves the ship's former newest
 * sample to `prev`, so two states are held to blend between; link_resolve_anchors later finds the
 * scene body the newest one names. The list and `ship_index`, which maps an id to a position in
 * it, must change together. link.clock.tick has to be the snapshot's own tick before its entries
 * are applied, as it stamps last_tick and sets the blend span.
 */
#include "net/net_remote.h"

#include <algorithm>
#include <cmath>

#include "net/net_link.h"
#include "world/scene_system.h"

namespace {

constexpr uint64_t kShipSilentTicks = 4;

// Reads decimal digits from `s` at `i` up to the first other byte. False when
// there is none, or when the number does not fit (no body has such an index).
bool read_number(std::string_view s, size_t& i, int32_t& out) {
  const size_t start = i;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    // Tested after each digit, so `v` is stopped just past INT32_MAX and the 64-bit sum cannot
    // overflow, however long the run of digits.
    if (v > INT32_MAX) return false;
    ++i;
  }
  out = int32_t(v);
  return i > start;
}

// The 4-component length, in the precision the rotation is kept in. A length
// that is not finite (components beyond the float range, NaN) is no length.
float quat_length(Quat q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

Remote_Sample sample_from(const Ws_Ship_Snap& snap, double t) {
  Remote_Sample s;
  remote_frame_parse(snap.fr, s.frame_kind, s.frame_index, s.moon_index);
  s.p = snap.p;
  const float ql = quat_length(snap.q);
  // An absent rotation is all zeros, has length 0 and becomes the identity. One that passes is
  // kept at its received length, unlike `bq`, which is divided by its own.
  s.q = (std::isfinite(ql) && ql >= 0.5f) ? snap.q : Quat{};
  const float bl = quat_length(snap.bq);
  s.has_bq = std::isfinite(bl) && bl > 0.5f;
  s.bq = s.has_bq ? Quat{snap.bq.x / bl, snap.bq.y / bl, snap.bq.z / bl, snap.bq.w / bl} : Quat{};
  s.time = t;
  s.off = snap.off;
  s.bo = snap.bo;
  s.ld = snap.ld;
  return s;
}

}  // namespace

bool remote_same_frame(const Remote_Sample& a, const Remote_Sample& b) {
  return a.frame_kind == b.frame_kind && a.frame_index == b.frame_index && a.moon_index == b.moon_index;
}

void remote_frame_parse(std::string_view fr, uint8_t& kind, int32_t& index, int32_t& moon) {
  kind = kRemoteFrameNone;
  index = 0;
  moon = 0;
  if (fr.size() < 2) return;
  size_t i = 1;
  int32_t a = 0, b = 0;
  if (!read_number(fr, i, a)) return;
  switch (fr[0]) {
    case 'p': kind = kRemoteFramePlanet; break;
    case 's': kind = kRemoteFrameStation; break;
    case 'f': kind = kRemoteFrameFacility; break;
    case 'm':
      // "m3.2" gives index 3 and moon 2. "m3" leaves here with all three outputs still zero, since
      // they are set only once the whole code has been read.
      if (i >= fr.size() || fr[i] != '.') return;
      ++i;
      if (!read_number(fr, i, b)) return;
      kind = kRemoteFrameMoon;
      moon = b;
      break;
    default: return;
  }
  index = a;
}

bool link_apply_snapshot(Link& link, const Ws_Ship_Snap& snap, double t) {
  auto found = link.system.ship_index.find(snap.id);
  // Only newcomers are turned away by a full list; a ship already in it goes on being updated.
  if (found == link.system.ship_index.end() && link.system.ships.size() >= kRemoteShipsMax) return false;
  Remote_Sample sample = sample_from(snap, t);
  if (found == link.system.ship_index.end()) {
    Remote_Ship ship;
    ship.id = snap.id;
    ship.name = snap.name;
    link_keep_name(link, ship.name, Link_Cut::Pilot_Names, "a pilot's name");
    ship.at = snap.at;
    ship.cur = sample;
    ship.prev = sample;
    // Both samples are the same state half a second apart, so a new ship has a blend span that is
    // not zero and stands still over it.
    ship.prev.time = t - 0.5;
    ship.docked = snap.docked;
    ship.last_tick = link.clock.tick;
    link.system.ship_index.emplace(snap.id, link.system.ships.size());
    link.system.ships.push_back(std::move(ship));
    return true;
  }
  Remote_Ship& ship = link.system.ships[found->second];
  // The anchor found earlier belongs to the former body, so it must not be used with the new
  // sample's offsets before link_resolve_anchors has run again.
  if (!remote_same_frame(sample, ship.cur)) ship.anchored = false;
  ship.prev = ship.cur;
  // A ship that missed snapshots blends from further back, so it does not
  // jump across the gap in half a second.
  ship.prev.time = ship.last_tick < link.clock.tick ? t - 0.5 * double(link.clock.tick - ship.last_tick) : t - 0.5;
  ship.cur = sample;
  ship.docked = snap.docked;
  if (ship.at != snap.at) ship.at = snap.at;
  ship.last_tick = link.clock.tick;
  return true;
}

void link_resolve_anchors(Link& link, std::span<const Scene_Body> bodies) {
  for (Remote_Ship& ship : link.system.ships) {
    ship.anchored = false;
    ship.anchor_index = -1;
    const Remote_Sample& c = ship.cur;
    if (c.frame_kind == kRemoteFrameNone) continue;
    // The cast holds only while Body_Frame numbers its kinds as the kRemoteFrame constants do.
    const Body_Frame want = Body_Frame(int64_t(c.frame_kind));
    for (size_t i = 0; i < bodies.size(); ++i) {
      const Scene_Body& b = bodies[i];
      if (b.frame != want || b.index != c.frame_index) continue;
      if (want == Body_Frame::Moon && b.moon != c.moon_index) continue;
      ship.anchor_pos = b.position;
      ship.anchor_index = int64_t(i);
      ship.anchored = true;
      break;
    }
  }
}

void link_ships_expire(Link& link) {
  const uint64_t tick = link.clock.tick;
  // The first test keeps the unsigned subtraction from wrapping when the tick is behind last_tick.
  // A ship last seen at tick 10 stays at tick 14 and goes at 15.
  auto silent = [tick](const Remote_Ship& s) { return tick > s.last_tick && tick - s.last_tick > kShipSilentTicks; };
  auto first = std::find_if(link.system.ships.begin(), link.system.ships.end(), silent);
  if (first == link.system.ships.end()) return;
  link.system.ships.erase(std::remove_if(first, link.system.ships.end(), silent), link.system.ships.end());
  // Erasing moved the later ships down, so their stored positions are stale and the whole index is
  // built again.
  link.system.ship_index.clear();
  for (size_t i = 0; i < link.system.ships.size(); ++i) link.system.ship_index[link.system.ships[i].id] = i;
}

void link_ships_clear(Link& link) {
  link.system.ships.clear();
  link.system.ship_index.clear();
  link.system.ships_refused = false;
}
