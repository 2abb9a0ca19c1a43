/*
 * Turns a server's JSON offer and roster messages and its binary state datagrams into the contents
 * of one Race, and sends the player's own state back. race_begin reads the offer, clears the old
 * race and opens the UDP channel; from then on race_tick sends one state and feeds each received
 * datagram through the sequence check, the header and the entries into the ship list. Clearing
 * also empties the roster, so names must be added after race_begin. race_end puts back the
 * starting values that the sequence and timing checks rely on.
 */
#include "net/net_race.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/core_json_read.h"
#include "core/core_log.h"
#include "core/text_format.h"
#include "flight/flight_ship.h"
#include "net/net_server_msgs.h"

namespace {

constexpr double kFirstSampleLead = 1.0 / 30.0;  // s between the two samples of a new racer

// An exact integer from 0 to 255.
void read_u8(Json_Reader& r, const char* key, uint8_t& out, std::string& error) {
  // Starting from the field's present value keeps the default when the read leaves v untouched.
  int64_t v = out;
  r.i64(key, v);
  if (!r.ok()) return;
  if (v < 0 || v > 255) {
    error = std::string(key) + ": want an integer from 0 to 255, got " + std::to_string(v);
    return;
  }
  out = static_cast<uint8_t>(v);
}

// Floats travel as their 32-bit patterns in the same little-endian order as the integers.
void put_f32(std::span<uint8_t> buf, size_t offset, float v) { race_put_u32(buf, offset, std::bit_cast<uint32_t>(v)); }
float get_f32(std::span<const uint8_t> buf, size_t offset) { return std::bit_cast<float>(race_get_u32(buf, offset)); }

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

struct Roster_Entry {
  uint8_t rid = 0;
  std::string player;
};

}  // namespace

// ---------------------------------------------------------------------------
// Offer and roster

bool race_offer_read(std::string_view text, Race_Offer& out, std::string& error) {
  // (Only the keys read are built: a long list of anything costs its count.)
  return json_read_keys(
      text, out,
      [&error](Json_Reader& f, Race_Offer& o) {
        f.i64("udp_port", o.udp_port);
        f.u64("token", o.token);
        read_u8(f, "rid", o.rid, error);
        f.vec3("origin_m", o.origin_m);
        // The returned count covers entries past the limit too, so race_begin can tell that the
        // list was cut by comparing it with the vector's size.
        o.rings_listed = f.list(
            "rings", o.rings,
            [](Json_Reader& r, Race_Ring& ring) {
              r.vec3("c", ring.c);
              r.vec3("n", ring.n);
              r.f64("r", ring.r);
            },
            kRaceRingsMax);
        o.rocks_listed = f.list(
            "rocks", o.rocks,
            [](Json_Reader& r, Race_Rock& rock) {
              r.vec3("pos_m", rock.pos_m);
              r.f64("radius_m", rock.radius_m);
            },
            kRaceRocksMax);
        f.i64("phase", o.phase);
      },
      error);
}

void race_roster_add(Race& race, std::string_view roster_json) {
  // Read into a temporary, so a payload that fails part way leaves the roster as it was.
  Roster_Entry e;
  std::string error;
  const bool ok = json_read_keys(
      roster_json, e,
      [&error](Json_Reader& f, Roster_Entry& r) {
        read_u8(f, "rid", r.rid, error);
        f.text("player", r.player);
      },
      error);
  if (!ok) return;
  if (e.player.size() > kServerNameMax) {
    if (!race.roster_cut_said) {
      err_line(strprintf("race: a racer's name of %zu bytes is cut to %zu", e.player.size(), kServerNameMax));
      race.roster_cut_said = true;
    }
    e.player = std::string(text_head(e.player, kServerNameMax));
  }
  // A second message for the same racer id replaces the earlier name.
  race.roster[e.rid] = std::move(e.player);
}

std::string race_server_host(std::string_view server) {
  if (!server.empty() && server.front() == '[') {
    const size_t close = server.find(']');
    // For "[v6]:port" the closing bracket is at index 3, so two characters from index 1 give "v6".
    if (close != std::string_view::npos) return std::string(server.substr(1, close - 1));
  }
  return std::string(server.substr(0, server.find(':')));
}

// ---------------------------------------------------------------------------
// Datagrams

bool race_put_u32(std::span<uint8_t> buf, size_t offset, uint32_t value) {
  // The offset is compared first because the unsigned subtraction would wrap for an offset past
  // the end and let the write through.
  if (offset > buf.size() || buf.size() - offset < 4) return false;
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) buf[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return true;
}

uint32_t race_get_u32(std::span<const uint8_t> buf, size_t offset) {
  if (offset > buf.size() || buf.size() - offset < 4) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(buf[offset + i]) << (8 * i);
  return v;
}

Race_Client_State race_encode_client_state(uint32_t seq, uint64_t token, Vec3 position, Vec3 velocity,
                                           Quat rotation) {
  // Layout: kind at 0, sequence at 1, token at 5 (low half, then high half), ten floats from 13.
  // 13 + 4 * 10 gives the 53 bytes of kRaceClientStateSize.
  Race_Client_State d{};
  d[0] = kRaceClientKind;
  race_put_u32(d, 1, seq);
  race_put_u32(d, 5, static_cast<uint32_t>(token));
  race_put_u32(d, 9, static_cast<uint32_t>(token >> 32));
  const float values[10] = {position.x, position.y, position.z, velocity.x, velocity.y,
                            velocity.z, rotation.x, rotation.y, rotation.z, rotation.w};
  for (size_t i = 0; i < 10; ++i) put_f32(d, 13 + 4 * i, values[i]);
  return d;
}

bool race_read_server_header(std::span<const uint8_t> d, Race_Server_Header& out) {
  if (d.size() < kRaceServerHeaderSize || d[0] != kRaceServerKind) return false;
  out.seq = race_get_u32(d, 1);
  out.phase = d[5];
  out.countdown = race_get_u32(d, 6);
  out.count = d[10];
  // Two entries need 11 + 31 * 2 = 73 bytes; a longer datagram is accepted too. When they do not
  // fit the header still counts as read, so its phase and countdown are used and only the entries
  // are skipped.
  out.entries_fit = out.count > 0 && kRaceServerHeaderSize + kRaceEntrySize * out.count <= d.size();
  return true;
}

Race_Entry race_read_entry(std::span<const uint8_t> d, size_t i) {
  // Entry 1 starts at 11 + 31 = 42. Each entry is three single bytes followed by seven floats.
  const size_t at = kRaceServerHeaderSize + kRaceEntrySize * i;
  Race_Entry e;
  if (at > d.size() || d.size() - at < kRaceEntrySize) return e;
  e.racer_id = d[at];
  e.rings_passed = d[at + 1];
  e.flag = d[at + 2] != 0;
  e.position = {get_f32(d, at + 3), get_f32(d, at + 7), get_f32(d, at + 11)};
  e.rotation = {get_f32(d, at + 15), get_f32(d, at + 19), get_f32(d, at + 23), get_f32(d, at + 27)};
  return e;
}

// A repeated sequence gives a difference of 0 and is refused, and so is a slightly late one: last
// 100, s 90 differs by 10. A large backward step is taken as a wrap: last 0xfffffff0, s 5 differs
// by 0xffffffeb and is accepted.
bool race_seq_newer(uint32_t last, uint32_t s) { return last < s || uint32_t(last - s) > 0x3fffffffu; }

void race_apply_entry(Race& race, const Race_Entry& e, double now) {
  // A position that is not a number would reach the drawing and the
  // interpolation; the racer keeps its last pose instead.
  if (!finite(e.position)) return;
  Quat q = e.rotation;
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A rotation that passes is stored as received, not scaled to unit length.
  if (!std::isfinite(len) || len < 0.5f) q = Quat{0, 0, 0, 1};
  const Race_Sample sample{to_f64(e.position), q, now};
  for (Race_Ship& s : race.ships) {
    if (s.racer_id != e.racer_id) continue;
    s.rings_passed = e.rings_passed;
    s.flag = e.flag;
    // The last two poses are kept, so the old current one must move over before it is overwritten.
    s.previous = s.current;
    s.current = sample;
    return;
  }
  Race_Ship s;
  s.racer_id = e.racer_id;
  s.rings_passed = e.rings_passed;
  s.flag = e.flag;
  s.previous = sample;
  // A new racer has one pose only, so it is used twice with the earlier copy dated back: received
  // at 10.0 s, previous is at about 9.967 s.
  s.previous.time = now - kFirstSampleLead;
  s.current = sample;
  race.ships.push_back(s);
}

bool race_apply_datagram(Race& race, std::span<const uint8_t> d, double now) {
  Race_Server_Header h;
  if (!race_read_server_header(d, h) || !race_seq_newer(race.last_server_seq, h.seq)) return false;
  // Recorded even when no entries follow, so an older datagram arriving later cannot turn the
  // phase back.
  race.last_server_seq = h.seq;
  race.phase = Race_Phase{h.phase};
  race.countdown = h.countdown;
  if (h.entries_fit) {
    for (size_t i = 0; i < h.count; ++i) race_apply_entry(race, race_read_entry(d, i), now);
  }
  return true;
}

const Race_Ship* race_ship(const Race& race, uint8_t racer_id) {
  for (const Race_Ship& s : race.ships)
    if (s.racer_id == racer_id) return &s;
  return nullptr;
}

int64_t race_own_rings(const Race& race) {
  const Race_Ship* own = race_ship(race, race.racer_id);
  return own ? own->rings_passed : 0;
}

bool race_roster_has(const Race& race, std::string_view name) {
  // Names are compared as stored, already cut to kServerNameMax, so a longer name matches only if
  // the caller cut it the same way.
  for (const auto& [id, player] : race.roster)
    if (player == name) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Race flow

bool race_begin(Race& race, std::string_view host, std::string_view offer_json) {
  Race_Offer offer;
  std::string error;
  if (!race_offer_read(offer_json, offer, error)) {
    err_line("race: bad offer: " + error);
    return false;
  }
  // Only after the offer has been read, so that a bad one does not stop the running race.
  race_end(race);
  Sock_Addr address;
  // The port is checked while still 64 bits wide; narrowed first, 65537 would pass as port 1.
  if (offer.udp_port < 1 || offer.udp_port > 65535 || !sock_parse_literal(host, address)) {
    err_line(std::string("udp: bad endpoint ") + std::string(host) + ":" + std::to_string(offer.udp_port));
    return false;
  }
  if (!udp_open(race.udp, address, static_cast<uint16_t>(offer.udp_port))) {
    err_line(std::string("udp: socket: ") + std::strerror(errno));
    return false;
  }
  // Both size comparisons must come before the moves below, which take the lists out of the offer.
  if (offer.rings_listed > offer.rings.size())
    err_line(strprintf("race: the offer lists %zu rings; only the first %zu are raced (passes are counted in a byte)",
                       offer.rings_listed, offer.rings.size()));
  if (offer.rocks_listed > offer.rocks.size())
    err_line(strprintf("race: the offer lists %zu rocks; only the first %zu are placed (the race world's body limit)",
                       offer.rocks_listed, offer.rocks.size()));
  // Set only once the socket is open, because race_end closes the channel exactly when this is
  // true.
  race.active = true;
  race.token = offer.token;
  race.racer_id = offer.rid;
  race.origin = mm_from_m(offer.origin_m);
  race.rings = std::move(offer.rings);
  race.rocks = std::move(offer.rocks);
  race.phase = Race_Phase{static_cast<uint8_t>(offer.phase)};
  return true;
}

void race_end(Race& race) {
  if (race.active) udp_close(race.udp);
  race.udp.address = {};
  race.udp.port = 0;
  {
    // The flag is reset under the connection's own mutex, and after udp_close, so the same
    // Udp_Conn can serve the next race.
    std::lock_guard<std::mutex> lock(race.udp.lock);
    race.udp.closed = false;
  }
  race.active = false;
  race.token = 0;
  race.racer_id = 0;
  race.origin = {};
  race.rings = {};
  race.rocks = {};
  race.phase = Race_Phase::Waiting;
  race.countdown = 0;
  // Negative means not started; race_tick tests for that, since 0 could be a real clock time.
  race.running_since = -1;
  race.running_time = 0;
  // Without this a new race's low sequences would look stale: last 5000 against s 1 differs by
  // only 4999 and would be refused.
  race.last_server_seq = 0;
  race.send_seq = 0;
  race.ships = {};
  race.roster = {};
  race.roster_cut_said = false;
}

void race_tick(Race& race, const Ship_State& ship, double now) {
  if (!race.active) return;
  // Raised before use, so the first state of a race carries sequence 1.
  ++race.send_seq;
  const Race_Client_State d = race_encode_client_state(race.send_seq, race.token,
                                                      to_f32(m_between(race.origin, ship.position)),
                                                      ship.velocity, ship.orientation);
  // A send that fails is not retried: the next frame sends a newer state.
  udp_send(race.udp, d.data(), d.size());
  // Polled before the phase is tested, so a start received in this call begins the timing in this
  // call.
  for (const Udp_Datagram& g : udp_poll(race.udp)) race_apply_datagram(race, g, now);
  if (race.phase == Race_Phase::Running) {
    // If the first running tick is at 100.0 s, the time is 0 there and 2.5 at 102.5 s.
    if (race.running_since < 0) race.running_since = now;
    race.running_time = static_cast<float>(now - race.running_since);
  } else {
    // Leaving the running phase also drops the elapsed time, so a final time has to be read before
    // that tick.
    race.running_since = -1;
    race.running_time = 0;
  }
}
