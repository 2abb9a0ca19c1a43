#include "ui/status_panel.h"

#include <algorithm>
#include <cmath>

#include "core/app_globals.h"
#include "core/core_math.h"
#include "core/text_format.h"
#include "flight/flight_collide.h"
#include "flight/flight_cruise.h"
#include "flight/flight_landing.h"
#include "flight/flight_ship.h"
#include "net/net_link.h"
#include "net/net_race.h"
#include "render/renderer.h"
#include "session/session_dive.h"
#include "session/session_ghost.h"
#include "terrain/terrain_patch.h"
#include "terrain/terrain_stream.h"
#include "ui/station_window.h"
#include "ui/ui_clay.h"
#include "ui/ui_widgets.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

constexpr double kLightSpeed = 299792458.0;  // m/s
constexpr double kShowInC = 29979245.8;      // m/s, above it the cruise speed reads in c
constexpr double kAglShownBelow = 300000.0;  // m

void text(std::string_view t, Ui_Colour c, uint16_t size) { ui_text(t, {c, size}); }

void title_row(const Ui_Frame_Input& in) {
  ui_open_element(ui_id("StatusTitle"));
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  ui_configure_element(d);
  text("QIV TALVOR", kPanelWhite, 20);
  ui_spacer();
  text(in.fps_measured ? strprintf("FPS %3.0f", double(in.fps)) : std::string("FPS  --"), kPanelMuted, 16);
  ui_close_element();
}

void throttle_row(float throttle) {
  if (throttle >= 0) {
    ui_kv_row("THROTTLE", strprintf("%3.0f%%", double(throttle) * 100.0), throttle > 0 ? kPanelWhite : kPanelMuted);
  } else {
    ui_kv_row("THROTTLE", strprintf("REV %3.0f%%", -double(throttle) * 100.0), kPanelAmber);
  }
}

void loadout_rows(const Link& link) {
  if (!link.loadout.hull_name.empty()) {
    ui_kv_row("SHIP",
              strprintf("%s  %lld/%lld mods", link.loadout.hull_name.c_str(),
                        static_cast<long long>(link.loadout.module_count), static_cast<long long>(link.loadout.slots)),
              kPanelWhite);
  }
  if (!link.told.active_contract.empty()) {
    ui_kv_row("CONTRACT",
              strprintf("%s +%.0f%%", link.told.active_contract.c_str(), link.told.contract_premium * 100.0),
              kPanelAmber);
  }
}

void motion_rows(const Ui_Frame_Input& in) {
  const Cruise_Phase phase = in.cruise ? in.cruise->phase : Cruise_Phase::Off;
  if (phase == Cruise_Phase::Cruising) {
    const double v = in.cruise->speed;
    ui_kv_row("VELOCITY", v > kShowInC ? strprintf("%.1f c", v / kLightSpeed) : strprintf("%.0f km/s", v / 1000.0),
              kPanelGreen);
    ui_kv_row("FLIGHT", "CRUISE ENGAGED", kPanelGreen);
  } else {
    ui_kv_row("VELOCITY", strprintf("%6.1f m/s", double(in.speed)), kPanelWhite);
    if (phase == Cruise_Phase::Charging) {
      ui_kv_row("FLIGHT", strprintf("CRUISE CHARGING %.1fs", double(kCruiseChargeSeconds - in.cruise->charge_timer)),
                kPanelAmber);
    } else {
      ui_kv_row("FLIGHT", "MANEUVER", kPanelMuted);
    }
  }
}

void nav_row(const Ui_Frame_Input& in) {
  if (!in.scene_loaded || !in.scene || !in.cruise || !in.ship) return;
  const System_Scene& scene = *in.scene;
  const int64_t target = in.cruise->target;
  if (!scene_body_valid(scene, target)) return;
  const Scene_Body& body = scene.bodies[size_t(target)];
  const double d = body_altitude(scene, target, in.ship->position);
  std::string eta;
  if (in.cruise->phase == Cruise_Phase::Cruising && in.cruise->speed > 1.0) {
    const double tau = in.cruise->tau > 0 ? in.cruise->tau : 8.0;
    eta = strprintf("  ETA %.0fs", tau + d / in.cruise->speed);
  }
  const std::string dist = distance_text(d);
  const int64_t b = path_blocker(scene, in.ship->position, body.position, target);
  if (b < 0 || !scene_body_valid(scene, b)) {
    ui_kv_row("NAV", strprintf("%s  %s%s", body.name.c_str(), dist.c_str(), eta.c_str()), kPanelWhite);
  } else {
    ui_kv_row("NAV",
              strprintf("%s  %s%s  BEHIND %s", body.name.c_str(), dist.c_str(), eta.c_str(),
                        scene.bodies[size_t(b)].name.c_str()),
              kPanelRed);
  }
}

void terrain_row(const Ui_Frame_Input& in) {
  if (!in.scene_loaded || !in.scene || !in.ship || !(in.agl >= 0)) return;
  const System_Scene& scene = *in.scene;
  if (!scene_body_valid(scene, in.ground_body)) return;
  const Scene_Body& body = scene.bodies[size_t(in.ground_body)];
  if (!terrain_params_for(scene, body).has_terrain) return;
  const auto it = scene.terrain.find(scene_body_key(body));
  if (it == scene.terrain.end()) return;
  const std::string level = terrain_level_text(scene, in.ground_body, *in.ship, software_profile);
  if (level.empty()) return;
  const Terrain_Body& tb = it->second;
  ui_kv_row("TERRAIN",
            strprintf("%s  %lld res  %lld pending", level.c_str(), static_cast<long long>(tb.patches.size()),
                      static_cast<long long>(tb.pending)),
            tb.pending > 0 ? kPanelAmber : kPanelMuted);
}

void core_row(const Link& link) {
  const double frac = link.loadout.core_frac, rate = link.loadout.core_rate_mwh_h;
  if (!(frac > 0) || !(frac < 0.995 || rate > 0)) return;
  std::string suffix;
  if (rate > 0) suffix = strprintf("  +%.1f MWh/h sunlight", rate);
  else if (rate < 0) suffix = strprintf("  %.1f MWh/h the grips", rate);
  else suffix = "  no sunlight";
  ui_kv_row("CORE", strprintf("%.0f%%%s", frac * 100.0, suffix.c_str()), frac < 0.1 ? kPanelAmber : kPanelMuted);
}

void law_rows(const Ws_Law_State& law) {
  ui_kv_row("MODE", law.mode, kPanelWhite);
  ui_kv_row("EFFECTIVE SEC", strprintf("%.2f", law.effective_sec), kPanelWhite);
  ui_kv_row("CREDITS", strprintf("%lld cr", static_cast<long long>(law.credits)), kPanelWhite);
  const double s = law.security_status;
  ui_kv_row("STANDING", strprintf("%+.2f", s), s >= 0 ? kPanelWhite : (s >= -5 ? kPanelAmber : kPanelRed));
  if (law.open_bounty > 0) {
    ui_kv_row("BOUNTY ON YOU", strprintf("%lld cr", static_cast<long long>(law.open_bounty)), kPanelAmber);
  }
  if (law.has_criminal) {
    const double left = law.criminal_until - double(unix_ms_now()) / 1000.0;
    if (left > 0) {
      // The server's time may be anything: the whole seconds saturate.
      const int64_t whole = i64_trunc_sat(left);
      ui_kv_row("HOT TRANSPONDER",
                strprintf("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60)),
                kPanelRed);
    }
  }
  if (law.has_police) ui_kv_row("POLICE RESPONSE", strprintf("%.0f s", law.police_eta_s), kPanelRed);
}

void link_block(const Ui_Frame_Input& in) {
  if (!in.link_up) {
    ui_kv_row("LINK", "OFFLINE", kPanelMuted);
    return;
  }
  if (!in.link || in.link->system.system_id.empty()) {
    text("CONNECTING...", kPanelAmber, 18);
    return;
  }
  const Link& link = *in.link;
  const Manifest* man = in.scene_loaded && in.scene ? &in.scene->manifest : nullptr;
  ui_kv_row("SYSTEM", man && !man->name.empty() ? std::string_view(man->name) : std::string_view(link.system.system_id),
            kPanelWhite);
  if (man && !man->discovered_by.empty()) ui_kv_row("FIRST CHARTED", man->discovered_by, kPanelWhite);
  ui_kv_row("PILOTS HERE", strprintf("%zu", link.system.ships.size() + 1), kPanelWhite);
  if (link.told.has_law) law_rows(link.told.law);
}

// A running dive's rows: its name, the hull and the machines purged.
void dive_rows(const Dive& dive) {
  text(strprintf("DIVE: %s", dive.name.c_str()), kPanelAmber, 18);
  ui_kv_row("HULL", strprintf("%.0f / %.0f", double(dive.hull), double(dive.hull_max)),
            dive.hull < 40 ? kPanelRed : kPanelWhite);
  ui_kv_row("MACHINES", strprintf("%lld / %lld purged", static_cast<long long>(dive.kills),
                                  static_cast<long long>(dive.machine_count)),
            dive.purged ? kPanelGreen : kPanelWhite);
  if (dive.purged) text("RETURN TO THE ENTRY BEACON", kPanelGreen, 16);
}

// A ghost run's rows by its phase (the approach, the transceiver away, inside);
// the facility's distance is measured from `ship`, no envelope rows without one.
void ghost_rows(const Ghost_Run& run, const Ship_State* ship, const std::string& key) {
  if (run.phase == Ghost_Phase::Approach || run.phase == Ghost_Phase::Planted) {
    text(strprintf("GHOST: %s", run.name.c_str()), kPanelAmber, 18);
    ui_kv_row("SHIP INTEGRITY", strprintf("%.0f / %.0f", double(run.ship_integrity), 100.0),
              run.ship_integrity < 40 ? kPanelRed : kPanelWhite);
    if (run.phase == Ghost_Phase::Planted) {
      text("TRANSCEIVER PLANTED - CLEAR THE ENVELOPE", kPanelGreen, 16);
      return;
    }
    if (!ship) return;
    const double d = length(m_between(ship->position, run.target));
    ui_kv_row("ENVELOPE", distance_text(d), d < kGhostEnvelope ? kPanelRed : kPanelWhite);
    if (d < kGhostPlantRange)
      text(strprintf("[%s] LAUNCH TRANSCEIVER", key.c_str()), kPanelGreen, 16);
    else if (d < kGhostEnvelope)
      pd_live_banner();
    return;
  }
  text(strprintf("GHOSTING: %s", run.name.c_str()), kPanelAmber, 18);
  ui_kv_row("HOST", ghost_host_name(run.host_level), kPanelWhite);
  ui_kv_row("GRIP", strprintf("%.0f%%", double(run.grip)), run.grip < 30 ? kPanelRed : kPanelWhite);
  ui_kv_row("BODY", strprintf("%.0f", double(run.body)), run.body < 25 ? kPanelRed : kPanelWhite);
  ui_kv_row("HOPS", strprintf("%lld", static_cast<long long>(run.hops)), kPanelWhite);
  ui_kv_row("CORE", strprintf("%lld / %d", static_cast<long long>(run.core_hits), 12),
            run.core_hits < 12 ? kPanelGreen : kPanelWhite);
  if (run.has_panel) {
    if (run.host_level >= 4)
      ui_kv_row("BAY DOOR", strprintf("[%s] AT PANEL", key.c_str()), kPanelGreen);
    else
      ui_kv_row("BAY DOOR", "SEC CLEARANCE 4+", kPanelMuted);
  }
  if (run.host_level <= 3) text(strprintf("UNARMED HOST - [%s] NEAR A MACHINE TO DUEL", key.c_str()), kPanelMuted, 14);
}

// A running race: its phase and clock, the own ring, and a row per racer.
void race_rows(const Race& race) {
  static constexpr const char* kPhaseNames[] = {"WAITING", "COUNTDOWN", "RACING", "FINISHED"};
  const auto number = static_cast<uint8_t>(race.phase);
  const char* phase = number < 4 ? kPhaseNames[number] : "?";
  // The clock: the countdown before the start, the running time while racing.
  const double clock = race.phase == Race_Phase::Running ? double(race.running_time) : double(race.countdown);
  text(strprintf("RACE: %s  %6.1fs", phase, clock), race.phase == Race_Phase::Running ? kPanelGreen : kPanelAmber, 18);
  const int64_t rings = int64_t(race.rings.size());
  const Race_Ship* own = race_ship(race, race.racer_id);
  const int64_t ring = own ? std::min(own->rings_passed + 1, rings) : 1;
  ui_kv_row("RING", strprintf("%lld / %lld", static_cast<long long>(ring), static_cast<long long>(rings)), kPanelWhite);
  for (const Race_Ship& s : race.ships) {
    const auto named = race.roster.find(s.racer_id);
    const std::string label = named != race.roster.end() ? named->second : strprintf("P%d", int(s.racer_id));
    if (s.flag) ui_kv_row(label, "FINISHED", kPanelGreen);
    else ui_kv_row(label, strprintf("ring %lld", static_cast<long long>(s.rings_passed + 1)), kPanelWhite);
  }
}

// Phase 0 of the activity block: the nearest facility in reach, the first on
// a tie.
void facility_hint(const Ui_Frame_Input& in) {
  if (!in.link_up || !in.scene_loaded || !in.scene || !in.ship) return;
  const Scene_Body* best = nullptr;
  double best_d = kFacilityHintRange;
  for (const Scene_Body& b : in.scene->bodies) {
    if (b.kind != Body_Kind::Facility) continue;
    const double d = length(m_between(in.ship->position, b.position));
    if (d < best_d) {
      best = &b;
      best_d = d;
    }
  }
  if (!best) return;
  text(strprintf("[%s] %s: %s (%s)", in.interact_key.c_str(), best->sealed ? "GHOST" : "DIVE", best->name.c_str(),
                 distance_text(best_d).c_str()),
       kPanelAmber, 16);
}

// The station window's (or the bay panel's) first command, its rectangle;
// the commands' count when neither was laid out.
size_t window_first_command(std::span<const Ui_Render_Command> commands) {
  const Ui_Id window = ui_id("DockModal"), bay = ui_id("BayPanel");
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].id == window || commands[i].id == bay) return i;
  }
  return commands.size();
}

}  // namespace

void ui_kv_row(std::string_view label, std::string_view value, Ui_Colour colour) {
  ui_open_element();
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  d.layout.child_gap = 8;
  ui_configure_element(d);
  text(label, kPanelMuted, 16);
  ui_spacer();
  text(value, colour, 16);
  ui_close_element();
}

void pd_live_banner() { text("POINT-DEFENSE LIVE - GET TO 600 m AND PLANT", kPanelRed, 16); }

std::string terrain_level_text(const System_Scene& scene, int64_t body_index, const Ship_State& ship, bool software) {
  const Scene_Body& body = scene.bodies[size_t(body_index)];
  const Vec3d v = body_frame_rotate(body, m_between(body.position, ship.position), true);
  if (!(length(v) >= 1.0)) return {};
  const double radius = body.radius;
  const double per_side = software ? kTerrainCellsSoftware : kTerrainCells;
  const double target = software ? kTerrainTargetCellSoftware : kTerrainTargetCell;
  double arc = kPi * radius;
  int n = -1;
  do {
    arc /= 2;
    ++n;
  } while (arc / per_side > target && n < kTileMaxLevel);
  const auto it = scene.terrain.find(scene_body_key(body));
  if (it != scene.terrain.end()) {
    for (int level = n; level >= 0; --level) {
      if (!it->second.patches.count(tile_key(v, level))) continue;
      const double per_vertex = radius * (kPi / 2) / std::ldexp(1.0, level) / per_side;
      return strprintf("L%d %s/vtx", level, distance_text(per_vertex).c_str());
    }
  }
  return "no ground yet";
}

void ui_status_panel(const Ui_Frame_Input& in) {
  ui_open_element(ui_id("Status"));
  Ui_Element_Decl d;
  d.layout.sizing = {ui_fixed(430), ui_fit()};
  d.layout.padding = {12, 12, 12, 12};
  d.layout.child_gap = 4;
  d.layout.direction = Ui_Direction::Top_To_Bottom;
  d.background = {16, 22, 34, 215};
  d.border = {{70, 88, 118, 255}, {1, 1, 1, 1}};
  ui_configure_element(d);

  title_row(in);
  ui_kv_row("FLIGHT ASSIST", in.assist ? "ON" : "OFF", in.assist ? kPanelGreen : kPanelAmber);
  if (sensor_view != kSensorViewLit) {
    ui_kv_row("VIEW", sensor_view == kSensorViewWire ? "SENSOR WIRE" : "SENSOR SCAN", kPanelGreen);
  }
  throttle_row(in.throttle);
  if (in.link_up && in.link) loadout_rows(*in.link);
  motion_rows(in);
  nav_row(in);
  if (in.agl >= 0 && in.agl < kAglShownBelow) {
    ui_kv_row("AGL", distance_text(in.agl), in.agl < 2000 ? kPanelAmber : kPanelMuted);
  }
  terrain_row(in);
  if (in.link) core_row(*in.link);
  link_block(in);
  // The activity block: a running dive's rows, else the reading of the
  // level a dive waits for, else a ghost run's by its phase; without any,
  // the facility hint.
  if (in.dive && in.dive->active)
    dive_rows(*in.dive);
  else if (in.level_read_percent >= 0)
    text(strprintf("READING LEVEL %d%%", in.level_read_percent), kPanelAmber, 16);
  else if (in.ghost && in.ghost->phase != Ghost_Phase::None)
    ghost_rows(*in.ghost, in.ship, in.interact_key);
  else
    facility_hint(in);

  if (in.race && in.race->active) race_rows(*in.race);

  ui_close_element();
}

std::span<const Ui_Render_Command> ui_ingame_layout(const Ui_Frame_Input& in, Ui_Actions& act, Overlay_Batch& overlay) {
  ui_actions_clear(act);
  ui_begin_layout();
  ui_open_element(ui_id("Root"));
  Ui_Element_Decl root;
  root.layout.sizing = {ui_grow(), ui_grow()};
  root.layout.padding = {10, 10, 10, 10};
  root.layout.child_gap = 10;
  root.layout.direction = Ui_Direction::Top_To_Bottom;
  ui_configure_element(root);

  // The maps write their own texts where the panel stands. The panel's row
  // takes no height: the panel hangs over the top left, so the rows it gains
  // or loses never move what lies below it (a click aimed at the station
  // window's buttons lands where it was aimed).
  if (!in.architect && !in.map_open) {
    ui_open_element(ui_id("StatusRow"));
    Ui_Element_Decl row;
    row.layout.sizing = {ui_grow(), ui_fixed(0)};
    row.layout.child_gap = 10;
    ui_configure_element(row);
    ui_status_panel(in);
    ui_spacer();
    ui_close_element();
  }

  // The centred area: the station window (or the bay's panel) places itself
  // in it.
  ui_open_element(ui_id("Center"));
  Ui_Element_Decl centre;
  centre.layout.sizing = {ui_grow(), ui_grow()};
  centre.layout.direction = Ui_Direction::Top_To_Bottom;
  centre.layout.align_x = Ui_Align_X::Center;
  ui_configure_element(centre);
  if (in.link_up && in.link && in.link->system.docked) dock_modal(in, act);
  ui_close_element();

  ui_close_element();
  const std::span<const Ui_Render_Command> commands = ui_end_layout();
  // The window is the last element laid out: its commands run from its own
  // rectangle to the end, and are drawn over the panel's rows that reach
  // down into it and over whatever the frame draws after them.
  const size_t first = window_first_command(commands);
  clay_ui_render(commands.first(first), overlay);
  if (first < commands.size()) {
    overlay_front_begin(overlay);
    clay_ui_render(commands.subspan(first), overlay);
    overlay_front_end(overlay);
  }
  return commands;
}

std::optional<Ui_Box> ui_status_panel_box(std::span<const Ui_Render_Command> commands) {
  for (const Ui_Render_Command& c : commands)
    if (c.id == ui_id("Status") && c.type == Ui_Command_Type::Rectangle) return c.box;
  return std::nullopt;
}

std::optional<Ui_Box> ui_window_box(std::span<const Ui_Render_Command> commands) {
  const size_t first = window_first_command(commands);
  if (first < commands.size() && commands[first].type == Ui_Command_Type::Rectangle) return commands[first].box;
  return std::nullopt;
}
