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
constexpr const char* kPdLiveBanner = "POINT-DEFENSE LIVE - GET TO 600 m AND PLANT";

// The panel's box: its padding, the gap between its rows, and the width of
// its rows (of a column of them, docked).
constexpr uint16_t kPanelPadding = 12;
constexpr uint16_t kPanelRowGap = 4;
constexpr float kPanelWidth = 430;
// Docked: up to three columns of rows side by side across the top of the
// canvas, kPanelColumnGap apart: each column keeps the panel's padding on
// its side of the gap, so a value at one column's right edge and the label
// at the next one's left never read as one line. The panel's row holds the
// panel and a spacer a gap apart within the root's padding.
constexpr size_t kPanelColumnsDocked = 3;
constexpr uint16_t kPanelColumnGap = 2 * kPanelPadding;
constexpr float kPanelColumnWidth = (kCanvasW - 3 * kIngameRootPadding - 2 * kPanelPadding -
                                     (kPanelColumnsDocked - 1) * kPanelColumnGap) /
                                    kPanelColumnsDocked;

void text(std::string_view t, Ui_Colour c, uint16_t size) { ui_text(t, {c, size}); }

// One row of the panel, gathered before any is laid out, so that docked the
// rows can be flowed into the room above the station window.
struct Panel_Row {
  enum class Kind : uint8_t { Title, Pair, Line };
  Kind kind = Kind::Line;
  std::string label;  // a pair's label; the title's name
  std::string value;  // a pair's value; a line's text; the title's frame rate
  Ui_Colour colour;
  uint16_t size = 16;
};
using Panel_Rows = std::vector<Panel_Row>;

void pair(Panel_Rows& rows, std::string_view label, std::string_view value, Ui_Colour colour) {
  rows.push_back({Panel_Row::Kind::Pair, std::string(label), std::string(value), colour, 16});
}
void line(Panel_Rows& rows, std::string_view t, Ui_Colour colour, uint16_t size) {
  rows.push_back({Panel_Row::Kind::Line, {}, std::string(t), colour, size});
}

void title_row(Panel_Rows& rows, const Ui_Frame_Input& in) {
  rows.push_back({Panel_Row::Kind::Title, "QIV TALVOR",
                  in.fps_measured ? strprintf("FPS %3.0f", double(in.fps)) : std::string("FPS  --"), kPanelMuted, 16});
}

void throttle_row(Panel_Rows& rows, float throttle) {
  if (throttle >= 0) {
    pair(rows, "THROTTLE", strprintf("%3.0f%%", double(throttle) * 100.0), throttle > 0 ? kPanelWhite : kPanelMuted);
  } else {
    pair(rows, "THROTTLE", strprintf("REV %3.0f%%", -double(throttle) * 100.0), kPanelAmber);
  }
}

void loadout_rows(Panel_Rows& rows, const Link& link) {
  if (!link.loadout.hull_name.empty()) {
    pair(rows, "SHIP",
              strprintf("%s  %lld/%lld mods", link.loadout.hull_name.c_str(),
                        static_cast<long long>(link.loadout.module_count), static_cast<long long>(link.loadout.slots)),
              kPanelWhite);
  }
  if (!link.told.active_contract.empty()) {
    pair(rows, "CONTRACT",
              strprintf("%s +%.0f%%", link.told.active_contract.c_str(), link.told.contract_premium * 100.0),
              kPanelAmber);
  }
}

void motion_rows(Panel_Rows& rows, const Ui_Frame_Input& in) {
  const Cruise_Phase phase = in.cruise ? in.cruise->phase : Cruise_Phase::Off;
  if (phase == Cruise_Phase::Cruising) {
    const double v = in.cruise->speed;
    pair(rows, "VELOCITY", v > kShowInC ? strprintf("%.1f c", v / kLightSpeed) : strprintf("%.0f km/s", v / 1000.0),
              kPanelGreen);
    pair(rows, "FLIGHT", "CRUISE ENGAGED", kPanelGreen);
  } else {
    pair(rows, "VELOCITY", strprintf("%6.1f m/s", double(in.speed)), kPanelWhite);
    if (phase == Cruise_Phase::Charging) {
      pair(rows, "FLIGHT", strprintf("CRUISE CHARGING %.1fs", double(kCruiseChargeSeconds - in.cruise->charge_timer)),
                kPanelAmber);
    } else {
      pair(rows, "FLIGHT", "MANEUVER", kPanelMuted);
    }
  }
}

void nav_row(Panel_Rows& rows, const Ui_Frame_Input& in) {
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
    pair(rows, "NAV", strprintf("%s  %s%s", body.name.c_str(), dist.c_str(), eta.c_str()), kPanelWhite);
  } else {
    pair(rows, "NAV",
              strprintf("%s  %s%s  BEHIND %s", body.name.c_str(), dist.c_str(), eta.c_str(),
                        scene.bodies[size_t(b)].name.c_str()),
              kPanelRed);
  }
}

void terrain_row(Panel_Rows& rows, const Ui_Frame_Input& in) {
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
  pair(rows, "TERRAIN",
            strprintf("%s  %lld res  %lld pending", level.c_str(), static_cast<long long>(tb.patches.size()),
                      static_cast<long long>(tb.pending)),
            tb.pending > 0 ? kPanelAmber : kPanelMuted);
}

void core_row(Panel_Rows& rows, const Link& link) {
  const double frac = link.loadout.core_frac, rate = link.loadout.core_rate_mwh_h;
  if (!(frac > 0) || !(frac < 0.995 || rate > 0)) return;
  std::string suffix;
  if (rate > 0) suffix = strprintf("  +%.1f MWh/h sunlight", rate);
  else if (rate < 0) suffix = strprintf("  %.1f MWh/h the grips", rate);
  else suffix = "  no sunlight";
  pair(rows, "CORE", strprintf("%.0f%%%s", frac * 100.0, suffix.c_str()), frac < 0.1 ? kPanelAmber : kPanelMuted);
}

void law_rows(Panel_Rows& rows, const Ws_Law_State& law) {
  pair(rows, "MODE", law.mode, kPanelWhite);
  pair(rows, "EFFECTIVE SEC", strprintf("%.2f", law.effective_sec), kPanelWhite);
  pair(rows, "CREDITS", strprintf("%lld cr", static_cast<long long>(law.credits)), kPanelWhite);
  const double s = law.security_status;
  pair(rows, "STANDING", strprintf("%+.2f", s), s >= 0 ? kPanelWhite : (s >= -5 ? kPanelAmber : kPanelRed));
  if (law.open_bounty > 0) {
    pair(rows, "BOUNTY ON YOU", strprintf("%lld cr", static_cast<long long>(law.open_bounty)), kPanelAmber);
  }
  if (law.has_criminal) {
    const double left = law.criminal_until - double(unix_ms_now()) / 1000.0;
    if (left > 0) {
      // The server's time may be anything: the whole seconds saturate.
      const int64_t whole = i64_trunc_sat(left);
      pair(rows, "HOT TRANSPONDER",
                strprintf("%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60)),
                kPanelRed);
    }
  }
  if (law.has_police) pair(rows, "POLICE RESPONSE", strprintf("%.0f s", law.police_eta_s), kPanelRed);
}

void link_block(Panel_Rows& rows, const Ui_Frame_Input& in) {
  if (!in.link_up) {
    pair(rows, "LINK", "OFFLINE", kPanelMuted);
    return;
  }
  if (!in.link || in.link->system.system_id.empty()) {
    line(rows, "CONNECTING...", kPanelAmber, 18);
    return;
  }
  const Link& link = *in.link;
  const Manifest* man = in.scene_loaded && in.scene ? &in.scene->manifest : nullptr;
  pair(rows, "SYSTEM", man && !man->name.empty() ? std::string_view(man->name) : std::string_view(link.system.system_id),
            kPanelWhite);
  if (man && !man->discovered_by.empty()) pair(rows, "FIRST CHARTED", man->discovered_by, kPanelWhite);
  pair(rows, "PILOTS HERE", strprintf("%zu", link.system.ships.size() + 1), kPanelWhite);
  if (link.told.has_law) law_rows(rows, link.told.law);
}

// A running dive's rows: its name, the hull and the machines purged.
void dive_rows(Panel_Rows& rows, const Dive& dive) {
  line(rows, strprintf("DIVE: %s", dive.name.c_str()), kPanelAmber, 18);
  pair(rows, "HULL", strprintf("%.0f / %.0f", double(dive.hull), double(dive.hull_max)),
            dive.hull < 40 ? kPanelRed : kPanelWhite);
  pair(rows, "MACHINES", strprintf("%lld / %lld purged", static_cast<long long>(dive.kills),
                                  static_cast<long long>(dive.machine_count)),
            dive.purged ? kPanelGreen : kPanelWhite);
  if (dive.purged) line(rows, "RETURN TO THE ENTRY BEACON", kPanelGreen, 16);
}

// A ghost run's rows by its phase (the approach, the transceiver away, inside);
// the facility's distance is measured from `ship`, no envelope rows without one.
void ghost_rows(Panel_Rows& rows, const Ghost_Run& run, const Ship_State* ship, const std::string& key) {
  if (run.phase == Ghost_Phase::Approach || run.phase == Ghost_Phase::Planted) {
    line(rows, strprintf("GHOST: %s", run.name.c_str()), kPanelAmber, 18);
    pair(rows, "SHIP INTEGRITY", strprintf("%.0f / %.0f", double(run.ship_integrity), 100.0),
              run.ship_integrity < 40 ? kPanelRed : kPanelWhite);
    if (run.phase == Ghost_Phase::Planted) {
      line(rows, "TRANSCEIVER PLANTED - CLEAR THE ENVELOPE", kPanelGreen, 16);
      return;
    }
    if (!ship) return;
    const double d = length(m_between(ship->position, run.target));
    pair(rows, "ENVELOPE", distance_text(d), d < kGhostEnvelope ? kPanelRed : kPanelWhite);
    if (d < kGhostPlantRange)
      line(rows, strprintf("[%s] LAUNCH TRANSCEIVER", key.c_str()), kPanelGreen, 16);
    else if (d < kGhostEnvelope)
      line(rows, kPdLiveBanner, kPanelRed, 16);
    return;
  }
  line(rows, strprintf("GHOSTING: %s", run.name.c_str()), kPanelAmber, 18);
  pair(rows, "HOST", ghost_host_name(run.host_level), kPanelWhite);
  pair(rows, "GRIP", strprintf("%.0f%%", double(run.grip)), run.grip < 30 ? kPanelRed : kPanelWhite);
  pair(rows, "BODY", strprintf("%.0f", double(run.body)), run.body < 25 ? kPanelRed : kPanelWhite);
  pair(rows, "HOPS", strprintf("%lld", static_cast<long long>(run.hops)), kPanelWhite);
  pair(rows, "CORE", strprintf("%lld / %d", static_cast<long long>(run.core_hits), 12),
            run.core_hits < 12 ? kPanelGreen : kPanelWhite);
  if (run.has_panel) {
    if (run.host_level >= 4)
      pair(rows, "BAY DOOR", strprintf("[%s] AT PANEL", key.c_str()), kPanelGreen);
    else
      pair(rows, "BAY DOOR", "SEC CLEARANCE 4+", kPanelMuted);
  }
  if (run.host_level <= 3) line(rows, strprintf("UNARMED HOST - [%s] NEAR A MACHINE TO DUEL", key.c_str()), kPanelMuted, 14);
}

// A running race: its phase and clock, the own ring, and a row per racer.
void race_rows(Panel_Rows& rows, const Race& race) {
  static constexpr const char* kPhaseNames[] = {"WAITING", "COUNTDOWN", "RACING", "FINISHED"};
  const auto number = static_cast<uint8_t>(race.phase);
  const char* phase = number < 4 ? kPhaseNames[number] : "?";
  // The clock: the countdown before the start, the running time while racing.
  const double clock = race.phase == Race_Phase::Running ? double(race.running_time) : double(race.countdown);
  line(rows, strprintf("RACE: %s  %6.1fs", phase, clock), race.phase == Race_Phase::Running ? kPanelGreen : kPanelAmber, 18);
  const int64_t rings = int64_t(race.rings.size());
  const Race_Ship* own = race_ship(race, race.racer_id);
  const int64_t ring = own ? std::min(own->rings_passed + 1, rings) : 1;
  pair(rows, "RING", strprintf("%lld / %lld", static_cast<long long>(ring), static_cast<long long>(rings)), kPanelWhite);
  for (const Race_Ship& s : race.ships) {
    const auto named = race.roster.find(s.racer_id);
    const std::string label = named != race.roster.end() ? named->second : strprintf("P%d", int(s.racer_id));
    if (s.flag) pair(rows, label, "FINISHED", kPanelGreen);
    else pair(rows, label, strprintf("ring %lld", static_cast<long long>(s.rings_passed + 1)), kPanelWhite);
  }
}

// Phase 0 of the activity block: the nearest facility in reach, the first on
// a tie.
void facility_hint(Panel_Rows& rows, const Ui_Frame_Input& in) {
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
  line(rows, strprintf("[%s] %s: %s (%s)", in.interact_key.c_str(), best->sealed ? "GHOST" : "DIVE", best->name.c_str(),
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
  // Named after its label, so a layout's texts tell which row holds them.
  ui_open_element(ui_id(strprintf("Row:%.*s", int(label.size()), label.data())));
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  d.layout.child_gap = 8;
  ui_configure_element(d);
  text(label, kPanelMuted, 16);
  ui_spacer();
  text(value, colour, 16);
  ui_close_element();
}

void pd_live_banner() { text(kPdLiveBanner, kPanelRed, 16); }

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

namespace {

// Every row the panel shows this frame, in order.
Panel_Rows panel_rows(const Ui_Frame_Input& in) {
  Panel_Rows rows;
  title_row(rows, in);
  pair(rows, "FLIGHT ASSIST", in.assist ? "ON" : "OFF", in.assist ? kPanelGreen : kPanelAmber);
  if (sensor_view != kSensorViewLit) {
    pair(rows, "VIEW", sensor_view == kSensorViewWire ? "SENSOR WIRE" : "SENSOR SCAN", kPanelGreen);
  }
  throttle_row(rows, in.throttle);
  if (in.link_up && in.link) loadout_rows(rows, *in.link);
  motion_rows(rows, in);
  nav_row(rows, in);
  if (in.agl >= 0 && in.agl < kAglShownBelow) {
    pair(rows, "AGL", distance_text(in.agl), in.agl < 2000 ? kPanelAmber : kPanelMuted);
  }
  terrain_row(rows, in);
  if (in.link) core_row(rows, *in.link);
  link_block(rows, in);
  // The activity block: a running dive's rows, else the reading of the
  // level a dive waits for, else a ghost run's by its phase; without any,
  // the facility hint.
  if (in.dive && in.dive->active)
    dive_rows(rows, *in.dive);
  else if (in.level_read_percent >= 0)
    line(rows, strprintf("READING LEVEL %d%%", in.level_read_percent), kPanelAmber, 16);
  else if (in.ghost && in.ghost->phase != Ghost_Phase::None)
    ghost_rows(rows, *in.ghost, in.ship, in.interact_key);
  else
    facility_hint(rows, in);

  if (in.race && in.race->active) race_rows(rows, *in.race);
  return rows;
}

void emit_row(const Panel_Row& r) {
  switch (r.kind) {
    case Panel_Row::Kind::Title:
      ui_open_element(ui_id("StatusTitle"));
      {
        Ui_Element_Decl d;
        d.layout.sizing = {ui_grow(), ui_fit()};
        ui_configure_element(d);
      }
      text(r.label, kPanelWhite, 20);
      ui_spacer();
      text(r.value, r.colour, r.size);
      ui_close_element();
      break;
    case Panel_Row::Kind::Pair:
      ui_kv_row(r.label, r.value, r.colour);
      break;
    case Panel_Row::Kind::Line:
      text(r.value, r.colour, r.size);
      break;
  }
}

void open_panel(Ui_Sizing_Axis width, Ui_Direction direction, uint16_t gap) {
  ui_open_element(ui_id("Status"));
  Ui_Element_Decl d;
  d.layout.sizing = {width, ui_fit()};
  d.layout.padding = {kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding};
  d.layout.child_gap = gap;
  d.layout.direction = direction;
  d.background = {16, 22, 34, 215};
  d.border = {{70, 88, 118, 255}, {1, 1, 1, 1}};
  ui_configure_element(d);
}

// A row broken to a width (a docked column's, the panel's in flight), so
// its height is known before the layout and nothing in it runs past the
// panel: a pair's label keeps at most half the width, broken onto lines
// (docked) or cut with "..." (in flight, where the panel has no columns to
// spare and a racer's name would take three lines); its value the rest.
struct Placed_Row {
  Panel_Row row;
  float height = 0;
};

enum class Long_Label : uint8_t { Broken, Cut };

Placed_Row placed(const Panel_Row& r, float width, Long_Label long_label) {
  Placed_Row p{r, 0};
  size_t lines = 1;
  const float line_h = ui_measure_text("0", {{}, r.size}).height;
  switch (r.kind) {
    case Panel_Row::Kind::Title:
      p.height = std::max(ui_measure_text("0", {{}, 20}).height, line_h);
      break;
    case Panel_Row::Kind::Pair: {
      size_t label_lines = 1;
      if (long_label == Long_Label::Cut)
        p.row.label = ui_cut_text(r.label, r.size, width / 2);
      else
        p.row.label = ui_break_text(r.label, r.size, width / 2, label_lines);
      float label_w = 0;
      for (size_t at = 0; at <= p.row.label.size();) {
        const size_t end = std::min(p.row.label.find('\n', at), p.row.label.size());
        label_w = std::max(label_w, ui_measure_text(std::string_view(p.row.label).substr(at, end - at), {{}, r.size}).width);
        at = end + 1;
      }
      // The row's gaps: label, spacer, value.
      p.row.value = ui_break_text(r.value, r.size, width - label_w - 16, lines);
      p.height = float(std::max(lines, label_lines)) * line_h;
      break;
    }
    case Panel_Row::Kind::Line:
      p.row.value = ui_break_text(r.value, r.size, width, lines);
      p.height = float(lines) * line_h;
      break;
  }
  return p;
}

// Docked: the rows flow in order down up to three columns, each no taller
// than the room above the station window; rows that find no room are
// counted on a last "+N more" line.
void docked_panel(const Panel_Rows& rows) {
  constexpr float room = kStatusPanelDockedHeight - 2 * kPanelPadding;
  constexpr uint16_t more_size = 14;
  const float more_h = ui_measure_text("0", {{}, more_size}).height;
  std::vector<std::vector<Placed_Row>> columns(1);
  std::vector<float> used(1, 0.0f);
  size_t shown = 0;
  for (const Panel_Row& r : rows) {
    Placed_Row p = placed(r, kPanelColumnWidth, Long_Label::Broken);
    const auto fits = [&](size_t c) {
      return (columns[c].empty() ? 0.0f : used[c] + kPanelRowGap) + p.height <= room;
    };
    if (!fits(columns.size() - 1)) {
      if (columns.size() == kPanelColumnsDocked) break;
      columns.emplace_back();
      used.push_back(0.0f);
      if (!fits(columns.size() - 1)) break;
    }
    used.back() += (columns.back().empty() ? 0.0f : float(kPanelRowGap)) + p.height;
    columns.back().push_back(std::move(p));
    ++shown;
  }
  std::vector<Placed_Row>& last = columns.back();
  if (shown < rows.size()) {
    // Room for the count in the last column, taken from its last rows.
    while (!last.empty() && used.back() + (last.empty() ? 0.0f : float(kPanelRowGap)) + more_h > room) {
      used.back() -= last.back().height + (last.size() > 1 ? float(kPanelRowGap) : 0.0f);
      last.pop_back();
      --shown;
    }
  }
  open_panel(ui_fit(), Ui_Direction::Left_To_Right, kPanelColumnGap);
  for (size_t c = 0; c < columns.size(); ++c) {
    ui_open_element(ui_id(strprintf("StatusColumn%zu", c)));
    Ui_Element_Decl d;
    d.layout.sizing = {ui_fixed(kPanelColumnWidth), ui_fit()};
    d.layout.child_gap = kPanelRowGap;
    d.layout.direction = Ui_Direction::Top_To_Bottom;
    ui_configure_element(d);
    for (const Placed_Row& p : columns[c]) emit_row(p.row);
    if (c + 1 == columns.size() && shown < rows.size()) {
      text(strprintf("+%zu more", rows.size() - shown), kPanelMuted, more_size);
    }
    ui_close_element();
  }
  ui_close_element();
}

}  // namespace

void ui_status_panel(const Ui_Frame_Input& in) {
  const Panel_Rows rows = panel_rows(in);
  if (in.link_up && in.link && in.link->system.docked) {
    docked_panel(rows);
    return;
  }
  open_panel(ui_fixed(kPanelWidth), Ui_Direction::Top_To_Bottom, kPanelRowGap);
  for (const Panel_Row& r : rows) emit_row(placed(r, kPanelWidth - 2 * kPanelPadding, Long_Label::Cut).row);
  ui_close_element();
}

std::span<const Ui_Render_Command> ui_ingame_layout(const Ui_Frame_Input& in, Ui_Actions& act, Overlay_Batch& overlay) {
  ui_actions_clear(act);
  ui_begin_layout();
  ui_open_element(ui_id("Root"));
  Ui_Element_Decl root;
  root.layout.sizing = {ui_grow(), ui_grow()};
  root.layout.padding = {kIngameRootPadding, kIngameRootPadding, kIngameRootPadding, kIngameRootPadding};
  root.layout.child_gap = kIngameRootPadding;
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
    row.layout.child_gap = kIngameRootPadding;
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
