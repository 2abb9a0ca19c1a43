// Server states of the race channel: any bytes must be read without a fault
// or an over-read, and what they leave in the race must stay in bounds: one
// ship per racer id, finite poses, rotations of a usable length.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/net_race.h"

namespace {

bool finite(Vec3d v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Race race;  // kept across inputs, as the channel keeps it across datagrams
  race.active = true;
  const std::span<const uint8_t> d(data, size);
  Race_Server_Header h;
  if (race_read_server_header(d, h) && h.entries_fit) {
    if (kRaceServerHeaderSize + kRaceEntrySize * size_t(h.count) > size) __builtin_trap();
    for (size_t i = 0; i < h.count; ++i) (void)race_read_entry(d, i);
  }
  race_apply_datagram(race, d, double(size));
  if (race.ships.size() > 256) __builtin_trap();
  for (const Race_Ship& s : race.ships) {
    if (!finite(s.current.position) || !finite(s.previous.position)) __builtin_trap();
    const Quat q = s.current.rotation;
    const double n = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
    if (!(n >= 0.25) || !std::isfinite(n)) __builtin_trap();
    if (s.rings_passed < 0 || s.rings_passed > 255) __builtin_trap();
  }
  // Every new input competes with the sequences seen so far; start over now
  // and then so newer states keep being applied.
  if (race.last_server_seq > 0xFFFFFF00u) race.last_server_seq = 0;
  return 0;
}
