/*
 * Connects the ship to stations and gates: it finds them in the scene, sends a jump when a gate is
 * in reach, and asks the server for the views a docked player needs. The link step runs the gate
 * check, then compares the docked flag with the one kept from its previous call, so a new docking
 * asks for its first views once. Window code maps a tab to views and asks for them through the
 * same function, which shares one record of what this docking has already requested. The waiting
 * query compares that record with the texts that have arrived.
 */
#include "session/session_dock.h"

#include <cmath>
#include <string>
#include <vector>

#include "flight/flight_ship.h"
#include "net/dock.h"
#include "net/net_client_msgs.h"
#include "net/net_coverage.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "session/session.h"
#include "world/scene_system.h"

void dock_send_all(Link& link, const std::vector<std::string>& texts) {
  for (const std::string& t : texts) ws_send_text(link.conn.ws, t);
}

namespace {

// One gate per frame, and none for six seconds after it (or after arriving).
// Not while a dive or a ghost ride has the ship, as with the Jump key.
void gate_step(Session_Connection& connection, const Session_Activity& activity, const System_Scene& sc,
               const Ship_State& ship, Cruise_Phase cruise, double now) {
  Link_Step& n = connection.step;
  Link& link = connection.link;
  if (link.system.docked || activity.dive.active || activity.ghost.phase == Ghost_Phase::Riding) return;
  if (cruise != Cruise_Phase::Off || !(now > n.gate_cooldown_until)) return;
  const int64_t gate = gate_in_reach(sc, ship.position);
  if (gate < 0) return;
  const Scene_Body& b = sc.bodies[size_t(gate)];
  ws_send_text(link.conn.ws, client_msg_jump(b.to_system));
  link_toast(link, now, kGateToastColour, "GATE: " + b.name);
  // Without this the ship, still within reach on the next frames, would send the same jump again.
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
    // The first station is taken at any distance, since best starts at 0. The strict comparison
    // keeps the earlier one on a tie: distances 900, 400, 400 give the second station.
    if (found < 0 || d < best) {
      found = int64_t(i);
      best = d;
    }
  }
  return found;
}

// Returns the first gate in list order within reach, not the nearest, or -1. A gate with no
// destination is skipped, so the caller's jump has a system to name.
int64_t gate_in_reach(const System_Scene& scene, Vec3i ship) {
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    const Scene_Body& b = scene.bodies[i];
    if (b.kind != Body_Kind::Gate || b.to_system.empty()) continue;
    if (float(length(m_between(ship, b.position))) <= float(kGateReachM)) return int64_t(i);
  }
  return -1;
}

void dock_body_choose(Session_System& system, const Session_Connection& connection, const System_Scene* scene,
                      const Ship_State& ship) {
  const Link& link = connection.link;
  if (!scene || !session_link_up(connection) || !connection.step.link_ok) return;
  // A body already chosen is kept, so the index and offset stay fixed until dock_body is negative
  // again.
  if (!link.system.docked || link.system.dock_kind == "pad" || system.dock_body >= 0) return;
  const int64_t station = dock_nearest_station(*scene, ship.position);
  if (station < 0) return;
  system.dock_body = station;
  system.dock_offset = to_f32(m_between(scene->bodies[size_t(station)].position, ship.position));
}

void dock_link_step(Session_Connection& connection, const Session_Activity& activity, System_Scene* scene,
                    const Ship_State& ship, Cruise_Phase cruise, double now) {
  Link& link = connection.link;
  const bool ok = session_link_up(connection) && connection.step.link_ok;
  if (scene && ok) gate_step(connection, activity, *scene, ship, cruise, now);
  // Every docking asks for its views afresh.
  if (!link.system.docked) connection.views_asked = Dock_Views{};
  if (ok && link.system.docked && !connection.docked_last_frame) {
    dock_views_ask(connection, dock_edge_views(link.system.dock_kind));
    // Cells leave the unfiled lists only once their chunk went out.
    if (scene) link_coverage_message(*scene, link);
  }
  // Must stay last: the test above needs the previous call's value to see the docking begin.
  connection.docked_last_frame = link.system.docked;
}

// An open bay wins over the tab, and a pad ignores the tab: tab 2 on a pad with the bay closed
// gives market and contracts.
Dock_Views dock_window_views(int64_t tab, bool bay_open, bool pad) {
  Dock_Views v;
  if (bay_open || (!pad && tab == 2)) {
    v.fitting = true;
  } else if (!pad && tab == 1) {
    v.shipyard = true;
  } else {
    v.market = v.contracts = true;
  }
  return v;
}

namespace {

// The link can bring the station's views of this docking.
bool views_come(const Session_Connection& connection) {
  const Link& link = connection.link;
  return session_link_up(connection) && connection.step.link_ok && link.system.docked && !link.conn.lost_reported;
}

}  // namespace

// Sends requests just for views not yet asked in this docking: with market already asked, a call
// for market and contracts sends contracts alone. When the link cannot bring views nothing is
// recorded, so a later call can still ask.
void dock_views_ask(Session_Connection& connection, const Dock_Views& views) {
  if (!views_come(connection)) return;
  Dock_Views& asked = connection.views_asked;
  Dock_Views ask;
  ask.market = views.market && !asked.market;
  ask.contracts = views.contracts && !asked.contracts;
  ask.shipyard = views.shipyard && !asked.shipyard;
  ask.fitting = views.fitting && !asked.fitting;
  dock_send_all(connection.link, dock_view_texts(ask));
  asked.market |= ask.market;
  asked.contracts |= ask.contracts;
  asked.shipyard |= ask.shipyard;
  asked.fitting |= ask.fitting;
}

// A view is waiting while it has been asked for and its text is still empty.
Dock_Views dock_views_waiting(const Session_Connection& connection) {
  Dock_Views v;
  if (!views_come(connection)) return v;
  const Dock_Views& asked = connection.views_asked;
  const Link_Told& told = connection.link.told;
  v.market = asked.market && told.market_view.empty();
  v.contracts = asked.contracts && told.contracts_view.empty();
  v.shipyard = asked.shipyard && told.shipyard_view.empty();
  v.fitting = asked.fitting && told.fitting_view.empty();
  return v;
}
