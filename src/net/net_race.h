// Taking part in a race run by the game server: the offer that starts it,
// the state datagrams exchanged over the UDP channel every frame, the other
// racers' poses, and the roster of their names.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "flight/physics.h"
#include "net/net_udp.h"

struct Ship_State;

struct Race_Ring {
  Vec3d c;     // centre, metres from the race origin
  Vec3d n;     // axis, not necessarily of unit length
  double r = 0;  // radius, metres
};

struct Race_Rock {
  Vec3d pos_m;  // centre, metres from the race origin
  double radius_m = 0;
};

// What one race holds at most; an offer's lists are read up to these.
// Rings: the server counts a racer's rings passed in one byte of its
// datagram, so a ring past the 255th could never be told passed.
constexpr size_t kRaceRingsMax = 255;
// Rocks: each is a body of the race's physics world, which also holds the
// ship. (Drawn, the largest race is 12 spheres a ring and one a rock: 4083
// of a frame's 18432 mesh instances.)
constexpr size_t kRaceRocksMax = size_t(kPhysicsMaxBodies - 1);

// The server's race offer, read by key.
struct Race_Offer {
  int64_t udp_port = 0;
  uint64_t token = 0;
  uint8_t rid = 0;
  Vec3d origin_m;
  std::vector<Race_Ring> rings;  // the first kRaceRingsMax listed
  std::vector<Race_Rock> rocks;  // the first kRaceRocksMax listed
  size_t rings_listed = 0;       // entries the offer held, read or not
  size_t rocks_listed = 0;
  int64_t phase = 0;
};

// One pose of a racer as received.
struct Race_Sample {
  Vec3d position;  // metres from the race origin
  Quat rotation;   // (x, y, z, w)
  double time = 0; // frame-clock seconds of receipt
};

struct Race_Ship {
  uint8_t racer_id = 0;
  int64_t rings_passed = 0;
  bool flag = false;  // the racer has finished
  Race_Sample previous;
  Race_Sample current;
};

// A race's phase, the byte the server's state datagrams carry (any other
// value the server sends is kept as it came).
enum class Race_Phase : uint8_t { Waiting = 0, Countdown = 1, Running = 2, Finished = 3 };

// One per game run; default-constructed means no race. Not copyable (it
// holds the UDP connection).
struct Race {
  bool active = false;
  Udp_Conn udp;
  uint64_t token = 0;
  uint8_t racer_id = 0;
  Vec3i origin;  // mm
  std::vector<Race_Ring> rings;
  std::vector<Race_Rock> rocks;
  Race_Phase phase = Race_Phase::Waiting;
  uint32_t countdown = 0;     // the last accepted server datagram's value
  // The race's running time while racing (seconds since the first tick that
  // saw the start, on the frame clock): the server sends none, its countdown
  // field stays 0 once racing. -1 and 0 before the start.
  double running_since = -1;
  float running_time = 0;
  uint32_t last_server_seq = 0;
  uint32_t send_seq = 0;
  std::vector<Race_Ship> ships;  // one per racer id seen, own id included
  std::map<uint8_t, std::string> roster;  // racer id -> player name (kServerNameMax bytes at most)
  bool roster_cut_said = false;           // a name was cut and that said, this race

  Race() = default;
  Race(const Race&) = delete;
  Race& operator=(const Race&) = delete;
};

// Starts a race from an offer (ending a running one first); rings and rocks
// past kRaceRingsMax and kRaceRocksMax are left out, with one line on
// standard error for each list cut. False, with one
// line on standard error, on a bad offer (the race then left as it was), on
// an endpoint that is not a literal address with a port from 1 to 65535, or
// when the socket cannot be made (no race running after either). `host` is
// a literal address, without brackets.
bool race_begin(Race& race, std::string_view host, std::string_view offer_json);
// Closes the channel and returns the race to its default state; safe on one
// that never started.
void race_end(Race& race);
// The frame's network step: sends the own state, then applies every server
// datagram received since the last call, then the running time for `now`.
// Nothing when no race is active.
void race_tick(Race& race, const Ship_State& ship, double now);
// Stores the name of one racer ("race_roster" payload), kept to
// kServerNameMax bytes (the first cut said on standard error once a race);
// a payload that does not read is ignored.
void race_roster_add(Race& race, std::string_view roster_json);
// Whether `name` is a player of the race's roster (its ship is then drawn as
// a racer, not as a remote ship).
bool race_roster_has(const Race& race, std::string_view name);

// The host part of a server address text for the race endpoint: the address
// inside the brackets of "[v6]:port", else the text before its first ':'
// (the whole text when it has none).
std::string race_server_host(std::string_view server);

// ---------------------------------------------------------------------------
// The pieces the above are made of, open to tests, the fuzz target and the
// benchmarks.

// Reads an offer; on failure `error` says why (malformed JSON, or the first
// field of the wrong kind or out of range).
bool race_offer_read(std::string_view text, Race_Offer& out, std::string& error);

// Little-endian u32 at a byte offset of a datagram. Out of bounds: nothing
// written (false), 0 read.
bool race_put_u32(std::span<uint8_t> buf, size_t offset, uint32_t value);
uint32_t race_get_u32(std::span<const uint8_t> buf, size_t offset);

constexpr size_t kRaceClientStateSize = 53;
constexpr size_t kRaceServerHeaderSize = 11;
constexpr size_t kRaceEntrySize = 31;
constexpr uint8_t kRaceClientKind = 1;
constexpr uint8_t kRaceServerKind = 2;

using Race_Client_State = std::array<uint8_t, kRaceClientStateSize>;
// The client datagram; `position` in metres from the race origin.
Race_Client_State race_encode_client_state(uint32_t seq, uint64_t token, Vec3 position, Vec3 velocity,
                                           Quat rotation);

struct Race_Server_Header {
  uint32_t seq = 0;
  uint8_t phase = 0;
  uint32_t countdown = 0;
  uint8_t count = 0;         // entries announced
  bool entries_fit = false;  // count > 0 and every entry lies inside the datagram
};
// A server state: longer than 10 bytes with kind 2. False for anything else.
bool race_read_server_header(std::span<const uint8_t> d, Race_Server_Header& out);

struct Race_Entry {
  uint8_t racer_id = 0;
  uint8_t rings_passed = 0;
  bool flag = false;
  Vec3 position;  // metres from the race origin
  Quat rotation;
};
// Entry i of a datagram whose header said the entries fit.
Race_Entry race_read_entry(std::span<const uint8_t> d, size_t i);

// Whether server sequence `s` is newer than the last accepted `last` (a
// wrapped sequence counts as newer).
bool race_seq_newer(uint32_t last, uint32_t s);

// One racer's entry into the ship list: a rotation shorter than 0.5 (or not
// finite) becomes the identity; an entry whose position is not finite is not
// applied.
void race_apply_entry(Race& race, const Race_Entry& e, double now);
// One received datagram; true when it was a newer server state and applied.
bool race_apply_datagram(Race& race, std::span<const uint8_t> d, double now);

// The ship of a racer id, nullptr when none was seen.
const Race_Ship* race_ship(const Race& race, uint8_t racer_id);

// The racer's rings passed: the entry of the own racer id, 0 without one.
int64_t race_own_rings(const Race& race);
