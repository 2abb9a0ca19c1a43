// Server messages: any text in the inbox must be read and applied without a
// fault, twice over (the second time every ship is already known), the
// remote ships it leaves must tie to bodies and pose to defined positions,
// and what it fills must stay within the link's bounds.
// Reading only the keys read takes exactly the texts the parser takes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core_json_read.h"
#include "core/core_log.h"
#include "flight/flight_ship.h"
#include "session/session_world.h"
#include "net/net_link.h"
#include "world/scene_system.h"

namespace {

// A planet with two moons, a station and a facility, turned and tilted, so
// that every kind of anchor and the body-fixed pose are reached.
std::vector<Scene_Body> fuzz_bodies() {
  std::vector<Scene_Body> bodies(5);
  const Body_Frame frames[] = {Body_Frame::Planet, Body_Frame::Moon, Body_Frame::Moon, Body_Frame::Station,
                               Body_Frame::Facility};
  for (size_t i = 0; i < bodies.size(); ++i) {
    bodies[i].frame = frames[i];
    bodies[i].moon = i == 2 ? 1 : 0;
    bodies[i].position = {int64_t(i) * 1000000000, -5000, 7};
    bodies[i].tilt = {0.1f, 0, 0, 0.995f};
    bodies[i].spin_angle = 1.25;
  }
  return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Scene_Body> bodies = fuzz_bodies();
  // What the link says about a message goes nowhere: one line per input
  // would drown the fuzzer's own output.
  static const bool quiet = (set_line_capture([](int, std::string_view) {}, false), true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    static const Json_Keys keys = json_keys_of<Ws_Server_Msg>([](Json_Reader& f, Ws_Server_Msg& m) {
      f.text("t", m.t);
      f.list("ships", m.ships, [](Json_Reader& s, Ws_Ship_Snap& e) { s.vec3("p", e.p); }, 2);
      f.object("law", m.law, [](Json_Reader& l, Ws_Law_State& e) { l.i64("credits", e.credits); });
    });
    nlohmann::json doc;
    std::string error;
    if (json_parse_keys(text, keys, doc, error) != nlohmann::json::accept(text)) __builtin_trap();
  }
  Link link;
  link.conn.ws.active = true;
  Ship_State ship;
  double now = 10.0;
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard<std::mutex> hold(link.conn.ws.lock);
      link.conn.ws.inbox.push_back(ws_inbox_entry(text));
    }
    link_update(link, now, 0.25f, ship, {}, {}, {});
    link_resolve_anchors(link, bodies);
    for (const Remote_Ship& r : link.system.ships) {
      const World_Pose p = remote_ship_pose(r, now, bodies);
      if (p.rotation.x != p.rotation.x || p.rotation.w != p.rotation.w) __builtin_trap();
    }
    now += 0.5;
  }
  if (link.raised.toasts.size() > kToastsMax || link.system.ships.size() != link.system.ship_index.size())
    __builtin_trap();
  if (link.system.ships.size() > kRemoteShipsMax) __builtin_trap();
  // Every list a server fills within its bound, every shown text and name
  // within what is kept of it.
  const Link_Told& t = link.told;
  if (t.probes.size() > kProbesMax || t.props.size() > kPropsMax || t.ground_names.size() > kGroundNamesMax ||
      t.parked.size() > kParkedMax || t.coverage.size() > kCoverageBodiesMax || t.announce_text.size() > kAnnounceTextMax)
    __builtin_trap();
  for (const Toast& toast : link.raised.toasts)
    if (toast.text.size() > kToastTextMax) __builtin_trap();
  for (const Remote_Ship& r : link.system.ships)
    if (r.name.size() > kServerNameMax) __builtin_trap();
  for (const Link_Prop& p : t.props)
    if (p.id.size() > kServerNameMax || p.model.size() > kServerNameMax) __builtin_trap();
  link_destroy(link);
  return 0;
}
