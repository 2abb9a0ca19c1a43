// A whole race session over the real channel: an offer (built from the input
// or taken as it comes), then frames in which the server's datagrams arrive
// on the race's own socket from its endpoint, roster and result events come
// over the link, the race bot steers for the rings and the race steps. The
// race must keep its bounds (one ship per racer id, finite poses, a bounded
// queue, a byte's worth of rings passed), every datagram it sends must be a
// whole client state, and it must end cleanly.
//
// The server's endpoint is a socket of this target on loopback: the offer's
// port is always its own, so no datagram goes anywhere else.
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core_log.h"
#include "flight/flight_ship.h"
#include "session/session_race.h"
#include "net/net_bot.h"
#include "net/net_link.h"
#include "net/net_race.h"

namespace {

bool finite(Vec3d v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

std::string num(double v) { return std::isfinite(v) ? std::to_string(v) : "0"; }

std::string vec(FuzzedDataProvider& in, double range) {
  std::string s = "[";
  for (int i = 0; i < 3; ++i) {
    if (i) s += ',';
    s += num(in.ConsumeFloatingPointInRange<double>(-range, range));
  }
  return s + "]";
}

// An offer of up to 8 rings and 8 rocks for the endpoint `port`.
std::string built_offer(FuzzedDataProvider& in, uint16_t port) {
  std::string rings, rocks;
  for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i) {
    if (!rings.empty()) rings += ',';
    rings += "{\"c\":" + vec(in, 2000) + ",\"n\":" + vec(in, 2) + ",\"r\":" + num(in.ConsumeFloatingPointInRange(0.0, 60.0)) +
             "}";
  }
  for (int i = in.ConsumeIntegralInRange(0, 8); i > 0; --i) {
    if (!rocks.empty()) rocks += ',';
    rocks += "{\"pos_m\":" + vec(in, 2000) + ",\"radius_m\":" + num(in.ConsumeFloatingPointInRange(0.0, 80.0)) + "}";
  }
  return "{\"udp_port\":" + std::to_string(port) + ",\"token\":" + std::to_string(in.ConsumeIntegral<uint64_t>()) +
         ",\"rid\":" + std::to_string(in.ConsumeIntegral<uint8_t>()) + ",\"origin_m\":" + vec(in, 1e9) +
         ",\"rings\":[" + rings + "],\"rocks\":[" + rocks + "],\"phase\":" +
         std::to_string(in.ConsumeIntegralInRange(0, 3)) + "}";
}

// A server state: the header, then `n` entries with the racer ids and
// values the input gives (sometimes announcing more entries than follow).
std::vector<uint8_t> server_state(FuzzedDataProvider& in) {
  const uint8_t n = in.ConsumeIntegral<uint8_t>();
  const size_t entries = in.ConsumeBool() ? n : in.ConsumeIntegralInRange<size_t>(0, n);
  std::vector<uint8_t> d(kRaceServerHeaderSize + kRaceEntrySize * entries);
  d[0] = kRaceServerKind;
  race_put_u32(d, 1, in.ConsumeIntegral<uint32_t>());
  d[5] = in.ConsumeIntegralInRange<uint8_t>(0, 3);
  race_put_u32(d, 6, in.ConsumeIntegralInRange<uint32_t>(0, 5));
  d[10] = n;
  for (size_t i = 0; i < entries; ++i) {
    uint8_t* e = d.data() + kRaceServerHeaderSize + kRaceEntrySize * i;
    e[0] = in.ConsumeIntegral<uint8_t>();
    e[1] = in.ConsumeIntegral<uint8_t>();
    e[2] = in.ConsumeIntegral<uint8_t>();
    for (size_t k = 0; k < 7; ++k) race_put_u32(d, size_t(e - d.data()) + 3 + 4 * k, in.ConsumeIntegral<uint32_t>());
  }
  return d;
}

// The server's race endpoint: a datagram socket on loopback.
struct Endpoint {
  int socket = -1;
  uint16_t port = 0;
  sockaddr_in race{};  // the race's own socket, once it has sent
  bool heard = false;
  Endpoint() {
    socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  ~Endpoint() {
    if (socket >= 0) ::close(socket);
  }
  // Reads what the race sent, learning where it sends from: each datagram
  // must be a whole client state.
  void receive() {
    uint8_t buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(socket, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      if (n != ssize_t(kRaceClientStateSize) || buf[0] != kRaceClientKind) __builtin_trap();
      race = from;
      heard = true;
    }
  }
  void send(const std::vector<uint8_t>& d) {
    if (heard) ::sendto(socket, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&race), sizeof race);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (set_line_capture([](int, std::string_view) {}, false), true);
  (void)quiet;
  FuzzedDataProvider in(data, size);
  Endpoint server;
  if (server.port == 0) return 0;
  Link link;
  Race_Frame rf;
  Race& race = rf.race;
  std::string offer;
  if (in.ConsumeBool()) {
    offer = built_offer(in, server.port);
  } else {
    // An offer as it comes: read, but never started (its port could be
    // anyone's).
    Race_Offer read;
    std::string error;
    (void)race_offer_read(in.ConsumeRandomLengthString(512), read, error);
    offer = built_offer(in, server.port);
  }
  if (!race_begin(race, "127.0.0.1", offer)) return 0;

  Ship_State ship;
  ship.position = race.origin;
  Bot_Ring_Course course;
  double now = 1.0;
  for (int frame = 0; frame < 64 && in.remaining_bytes() > 0; ++frame) {
    now += 1.0 / 30.0;
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
        server.send(server_state(in));
        break;
      case 1:
        server.send(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300)));
        break;
      case 2:
        link.raised.race_events.push_back({"race_roster", in.ConsumeRandomLengthString(64)});
        break;
      case 3: {
        // A state applied as the frame takes it, without the socket.
        const std::vector<uint8_t> d = server_state(in);
        race_apply_datagram(race, d, now);
        break;
      }
      case 4:
        if (in.ConsumeIntegralInRange(0, 15) == 0) link.raised.race_events.push_back({"race_result", "{}"});
        break;
      default: {
        // The race bot's steering toward the next ring.
        Vec3d offset = ship_offset(ship, race.origin);
        bot_ring_step(race.rings, course, offset);
        bool rings_finite = true;
        for (const Race_Ring& r : race.rings) rings_finite = rings_finite && finite(r.c) && finite(r.n);
        if (rings_finite && !finite(offset)) __builtin_trap();
        if (finite(offset)) ship_place(ship, race.origin, offset);
        break;
      }
    }
    race_frame_events(rf, link.raised.race_events, link, now);
    if (!link.raised.race_events.empty()) __builtin_trap();
    race_tick(race, ship, now);
    server.receive();
    if (race.ships.size() > 256) __builtin_trap();
    for (size_t i = 0; i < race.ships.size(); ++i) {
      const Race_Ship& s = race.ships[i];
      if (!finite(s.current.position) || !finite(s.previous.position)) __builtin_trap();
      if (race_ship(race, s.racer_id) != &s) __builtin_trap();  // one ship per racer id
    }
    {
      std::lock_guard<std::mutex> hold(race.udp.lock);
      if (race.udp.queue.size() > kUdpQueueMax) __builtin_trap();
    }
    const int64_t own = race_own_rings(race);
    if (own < 0 || own > 255) __builtin_trap();
  }
  race_frame_end(rf);
  if (race.active || race.udp.socket >= 0) __builtin_trap();
  return 0;
}
