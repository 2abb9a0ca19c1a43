/*
 * Connects the ship with gates and stations: it sends a jump when a gate is in reach, requests the
 * dock's views when docking begins, ties the docked ship to a station and turns menu choices into
 * messages. The link's docked flag steers the first three: gates work only while it is off, the
 * station choice only while it is on. The texts go out on the link's socket in the order they were
 * built.
 */
#include "game/activity/docking.h"

#include <cmath>
#include <string>
#include <vector>

#include "game/activity/game_dive.h"
#include "game/activity/game_ghost.h"
#include "game/game.h"
#include "net/dock.h"
#include "net/net_client_msgs.h"
#include "net/net_coverage.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "world/scene_system.h"

namespace {

void send_all(Link& link, const std::vector<std::string>& texts) {
  for (const std::string& t : texts) ws_send_text(link.conn.ws, t);
}

// One gate per frame, and none for six seconds after it (or after arriving).
// Not while a dive or a ghost ride has the ship, as with the Jump key.
void gate_step(Game& g, const System_Scene& sc) {
  Link_Step& n = g.session.connection.step;
  const double now = g.timing.frame_time;
  if (g.session.connection.link.system.docked || game_dive_active(g) || game_ghost_phase(g) == Ghost_Phase::Riding) return;
  // The cruise drive has to be off, so a ship cruising past a gate is not sent through it.
  if (g.flight.cruise.phase != Cruise_Phase::Off || !(now > n.gate_cooldown_until)) return;
  const int64_t gate = gate_in_reach(sc, g.flight.ship.position);
  if (gate < 0) return;
  const Scene_Body& b = sc.bodies[size_t(gate)];
  ws_send_text(g.session.connection.link.conn.ws, client_msg_jump(b.to_system));
  game_toast(g, "GATE: " + b.name, kGateToastColour);
  // Without this the jump would be sent again on each frame the ship stays in reach.
  n.gate_cooldown_until = now + kGateCooldownS;
}

}  // namespace

int64_t dock_nearest_station(const System_Scene& scene, Vec3i ship) {
  int64_t found = -1;
  double best = 0;
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    const Scene_Body& b = scene.bodies[i];
    if (b.kind != Body_Kind::Station) continue;
    const double d = length(m_between(ship, b.position));
    // The found < 0 test lets the first station in although best starts at 0; ties keep the
    // earlier one.
    if (found < 0 || d < best) {
      found = int64_t(i);
      best = d;
    }
  }
  return found;
}

int64_t gate_in_reach(const System_Scene& scene, Vec3i ship) {
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    const Scene_Body& b = scene.bodies[i];
    // A gate without a destination is passed over, so the search can still find another in reach.
    // The first match in scene order is returned, not the nearest.
    if (b.kind != Body_Kind::Gate || b.to_system.empty()) continue;
    if (float(length(m_between(ship, b.position))) <= float(kGateReachM)) return int64_t(i);
  }
  return -1;
}

void dock_body_choose(Game& g) {
  Session_System& w = g.session.system;
  const System_Scene* sc = game_scene(g);
  if (!sc || !game_link_up(g) || !g.session.connection.step.link_ok) return;
  // A body already chosen is kept, so station and offset are fixed once per choice. A "pad" dock
  // gets no station.
  if (!g.session.connection.link.system.docked || g.session.connection.link.system.dock_kind == "pad" || w.dock_body >= 0) return;
  const int64_t station = dock_nearest_station(*sc, g.flight.ship.position);
  if (station < 0) return;
  w.dock_body = station;
  w.dock_offset = to_f32(m_between(sc->bodies[size_t(station)].position, g.flight.ship.position));
}

void dock_link_step(Game& g) {
  Link& link = g.session.connection.link;
  Session_Connection& w = g.session.connection;
  System_Scene* sc = game_scene(g);
  const bool ok = game_link_up(g) && g.session.connection.step.link_ok;
  if (sc && ok) gate_step(g, *sc);
  // Compares with the last frame, so the requests go out when docking begins and not throughout
  // the stay.
  if (ok && link.system.docked && !w.docked_last_frame) {
    send_all(link, dock_view_requests(link.system.dock_kind));
    // Cells leave the unfiled lists only once their chunk went out.
    if (sc) link_coverage_message(*sc, link);
  }
  w.docked_last_frame = link.system.docked;
}

// With duplicate ids the last socket wins; -1 means none matched.
int64_t bay_socket_index(const Bay_State& bay, const std::string& id) {
  int64_t found = -1;
  for (size_t i = 0; i < bay.sockets.size(); ++i)
    if (bay.sockets[i].id == id) found = int64_t(i);
  return found;
}

void docked_actions(Game& g, const Ui_Actions& a) {
  if (a.tab >= 0) g.dock_tab = a.tab;
  if (a.bay) {
    g.bay.open = !g.bay.open;
    // Set only on opening; closing the bay needs no new data.
    if (g.bay.open) g.bay_refresh = true;
  }
  if (!a.slot.empty()) {
    // Stored before the requests are built, so a slot picked in this frame is already the
    // install_slot below. With no new pick, the earlier selection is used.
    g.selected_slot = a.slot;
    if (const int64_t s = bay_socket_index(g.bay, a.slot); s >= 0) g.bay.selected = s;
  }
  Dock_Requests r;
  r.undock = a.undock;
  r.buy = a.buy;
  r.sell = a.sell;
  r.contract = a.contract;
  // True only in the frame that tab is chosen, not while it stays open.
  r.fitting = a.tab == 2;
  r.install_slot = g.selected_slot;
  r.part = a.part;
  r.strip = a.strip;
  r.recore = a.recore;
  r.alloc = a.alloc;
  r.hull = a.hull;
  r.module_buy = a.module_buy;
  r.module_sell = a.module_sell;
  r.repair = a.repair;
  r.refuel = a.refuel;
  send_all(g.session.connection.link, dock_request_texts(r));
}
