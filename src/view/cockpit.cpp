// The cockpit console: beams, panels, console models and the radar globe.
#include "view/cockpit.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <string_view>

#include "core/text_format.h"
#include "flight/flight_ship.h"
#include "net/net_link.h"
#include "render/model.h"
#include "world/remote_poses.h"
#include "world/scene_system.h"

namespace {

constexpr Vec3 kCockpitOffset{0, -0.9f, 2.2f};
constexpr float kTextScale = 0.00112f;
// log10 of one astronomical unit in metres: 1 AU lands exactly on the surface.
const double kLog10Au = std::log10(1.495978707e11);
constexpr double kMmPerAu = 1.495978707e14;
// The left margin of each panel's texts, kept on the right too.
constexpr float kPanelMargin[kCockpitPanels] = {8, 8, 8, 6, 6};

Mat4 columns(Vec3 c0, Vec3 c1, Vec3 c2, Vec3 t) {
  Mat4 m;
  const Vec3 cs[4] = {c0, c1, c2, t};
  for (int c = 0; c < 4; ++c) {
    m.m[c * 4 + 0] = cs[c].x;
    m.m[c * 4 + 1] = cs[c].y;
    m.m[c * 4 + 2] = cs[c].z;
    m.m[c * 4 + 3] = c == 3 ? 1.0f : 0.0f;
  }
  return m;
}

// A unit-cube draw with its axes and centre given in cockpit coordinates.
void lit_box(Renderer& renderer, Render_Frame& frame, const Mesh& cube, const Ship_State& ship, Vec3 c0, Vec3 c1,
             Vec3 c2, Vec3 centre, const Vec4& tint, float metallic, float roughness, float emissive) {
  const Mat4 model = columns(cockpit_axis(ship, c0), cockpit_axis(ship, c1), cockpit_axis(ship, c2),
                             cockpit_point(ship, centre));
  draw_mesh_lit(renderer, frame, cube, model, tint, metallic, roughness, emissive, nullptr, Vec3{0, 0, 0}, false, 0,
                Vec4{0, 0, 0, 0}, 0);
}

void ring(Renderer& renderer, const Ship_State& ship, Vec3 c, Vec3 s, Vec3 t, float radius, int segments,
          const Vec4& colour) {
  const float step = 6.28318530718f / float(segments);
  Vec3 prev = c + s * radius;
  for (int i = 1; i <= segments; ++i) {
    const float a = step * float(i);
    const Vec3 next = c + s * (radius * std::cos(a)) + t * (radius * std::sin(a));
    cockpit_line3d(renderer, ship, prev, next, colour);
    prev = next;
  }
}

// The flight's cruise drive; a view without one reads a drive that is off
// with no target.
const Cruise_State& cruise_of(const Cockpit_View& v) {
  static const Cruise_State kNone{};
  return v.cruise ? *v.cruise : kNone;
}

Vec3d au_of(Vec3i position_mm) {
  return {double(position_mm.x) / kMmPerAu, double(position_mm.y) / kMmPerAu, double(position_mm.z) / kMmPerAu};
}

// Text units a byte advances at size 1, and the room kept between two texts
// of a row.
constexpr float kGlyphAdvance = 6;
constexpr float kTextGap = 6;
// Panel B's speed gauge: its ticks and bar stand from this x to the panel's
// right edge, from the top tick down to the bottom one; no text of the panel
// reaches into that column.
constexpr float kGaugeLeft = 272;
constexpr float kNavRight = kGaugeLeft - 4;

// `text` cut with "..." to at most `bytes` bytes, its last `keep` bytes (a
// unit, a state word) kept whole after the cut when there is room for them.
std::string_view fitted(std::string_view text, size_t bytes, size_t keep, std::string& out) {
  if (text.size() <= bytes) return text;
  if (bytes < 4) return text_head(text, bytes);
  keep = std::min(keep, text.size());
  if (bytes < keep + 4) keep = 0;
  out.assign(text_head(text.substr(0, text.size() - keep), bytes - 3 - keep));
  out += "...";
  out += text.substr(text.size() - keep);
  return out;
}

// The world-text item of one panel and its helpers for texts and bars.
struct Panel {
  Renderer& renderer;
  Render_Frame& frame;
  Overlay_Batch& batch;
  const Mesh& cube;
  const Ship_State& ship;
  const Panel_Frame& pf;
  float right;            // where the panel's texts end: its width less the left margin
  std::string line, cut;  // storage the texts reuse

  // printf into the line (outside text only as an argument).
  const std::string& fmt(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    vstrprintf_into(line, format, args);
    va_end(args);
    return line;
  }
  // Draws `text` from (x, y) to end by `end` (text units; below 0 the
  // panel's right): a text that would pass it starts further left, but not
  // before `from` (below 0: x, so it stays), and what still passes is cut
  // with "...", its last `keep` bytes kept. Returns where it ends.
  float text(float x, float y, float size, uint32_t colour, std::string_view text, float end = -1, float from = -1,
             size_t keep = 0) {
    if (end < 0) end = right;
    const float advance = kGlyphAdvance * size;
    const float width = advance * float(text.size());
    float at = x;
    if (x + width > end) at = std::max(std::min(x, end - width), from < 0 ? x : from);
    const size_t room = end > at ? size_t(std::floor((end - at) / advance + 1e-3f)) : 0;
    const std::string_view shown = fitted(text, room, keep, cut);
    world_text_printf(batch, at, y, size, colour, "%.*s", int(shown.size()), shown.data());
    return at + advance * float(shown.size());
  }
  void bar(float x, float y, float w, float h, float fill, const Vec4& colour) {
    console_bar(renderer, frame, cube, pf, ship, x, y, w, h, fill, colour);
  }
};

void panel_ship(Panel& p, const Cockpit_View& v) {
  p.text(8, 6, 1.4f, kCockpitTitle, p.fmt("SHIP  %s", cockpit_ship_name(v).c_str()));
  p.text(8, 34, 1.2f, v.flight_assist ? kCockpitGreen : kCockpitAmber, v.flight_assist ? "FA ON" : "FA OFF",
         100 - kTextGap);
  if (v.throttle >= 0)
    p.text(100, 34, 1.2f, kCockpitTitle, p.fmt("THR %3.0f%%", v.throttle * 100.0f));
  else
    p.text(100, 34, 1.2f, kCockpitAmber, p.fmt("REV %3.0f%%", -v.throttle * 100.0f));
  p.text(8, 58, 1.2f, v.gear_down ? kCockpitGreen : kCockpitGrey, v.gear_down ? "GEAR DOWN" : "GEAR UP",
         150 - kTextGap);
  // The values end short of their bars.
  const float shield_end = v.shield_max > 0 ? 130 - kTextGap : -1, hull_end = v.hull_max > 0 ? 130 - kTextGap : -1;
  p.text(8, 88, 1.1f, kCockpitGrey, p.fmt("SHD %3.0f/%3.0f", v.shield, v.shield_max), shield_end);
  p.text(8, 118, 1.1f, kCockpitGrey, p.fmt("HULL %3.0f/%3.0f", v.hull, v.hull_max), hull_end);
  // Beside the gear, not in a last row of its own: the panel's bottom edge
  // lies at the bottom of the screen, and a row there is cut off.
  if (v.probes_inbound >= 1)
    p.fmt("PROBES %lld  +%lld inbound", (long long)v.probes_aboard, (long long)v.probes_inbound);
  else
    p.fmt("PROBES %lld", (long long)v.probes_aboard);
  p.text(150, 58, 1.1f, v.probes_aboard <= 0 ? kCockpitAmber : kCockpitGrey, p.line);
  if (v.shield_max > 0) p.bar(130, 88, 160, 12, v.shield / v.shield_max, Vec4{0.3f, 0.7f, 1.0f, 1.0f});
  if (v.hull_max > 0) p.bar(130, 118, 160, 12, v.hull / v.hull_max, hull_bar_colour(v.hull / v.hull_max));
}

void panel_tractor(Panel& p, const Cockpit_View& v) {
  const Cockpit_Architect& a = v.architect;
  p.text(8, 6, 1.4f, kCockpitTitle, "TRACTOR", 120 - kTextGap);
  if (a.holding)
    p.text(120, 6, 1.2f, kCockpitGreen, "HOLD", 226 - kTextGap);
  else if (a.placing)
    p.text(120, 6, 1.2f, kCockpitGreen, "PLACING", 226 - kTextGap);
  else if (a.has_contact)
    p.text(120, 6, 1.2f, kCockpitAmber, "CONTACT", 226 - kTextGap);
  else
    p.text(120, 6, 1.2f, kCockpitGrey, "CLEAR", 226 - kTextGap);
  p.text(226, 6, 0.95f, kCockpitGrey, p.fmt("%lld HERE", (long long)a.props_here));
  if (a.placing) {
    p.text(8, 30, 1.2f, kCockpitTitle, a.armed_model);
    p.text(8, 54, 1, kCockpitGrey, p.fmt("SCALE %.2f   YAW %+.1f PITCH %+.1f", a.scale, a.yaw, a.pitch));
    p.text(8, 76, 1, kCockpitGrey,
           p.fmt("DROP %s out", distance_text(a.has_contact ? a.contact_distance : a.reach).c_str()));
    p.text(8, 130, 1, kCockpitGrey, "LMB places  ESC cancels");
  } else if (a.has_contact) {
    const Vec3d au = au_of(a.contact_position);
    p.text(8, 30, 1.2f, kCockpitAmber, a.contact_model);
    p.text(8, 54, 0.9f, kCockpitGrey, p.fmt("ID %s", a.contact_id.c_str()));
    p.text(8, 74, 1, kCockpitGrey, p.fmt("POS %+.4f %+.4f %+.4f AU", au.x, au.y, au.z));
    p.text(8, 96, 1, kCockpitGrey,
           p.fmt("SCALE %.2f   RANGE %s", a.contact_scale, distance_text(a.contact_distance).c_str()));
    if (a.holding)
      p.text(8, 130, 1, kCockpitGreen, "release MMB to drop");
    else
      p.text(8, 130, 1, kCockpitGrey, "MMB moves  wheel scales  DEL deletes");
  } else {
    p.text(8, 30, 1.1f, kCockpitGrey, p.fmt("REACH %s", distance_text(a.reach).c_str()));
    p.text(8, 130, 1, kCockpitGrey, "wheel reach  [ ] arm a model");
  }
}

// Panel B's texts end short of the gauge column. A text of its right column
// that would reach the gauge moves left to end before it, as far as the
// text on its left allows, and is cut there.
void panel_nav(Panel& p, const Cockpit_View& v) {
  const Ship_State& ship = *v.ship;
  p.text(8, 6, 1.4f, kCockpitTitle, p.fmt("NAV  %s", cockpit_nav_title(v).c_str()), 196 - kTextGap);
  const float vel_end = p.text(8, 34, 1.2f, kCockpitGreen, p.fmt("VEL %7.1f m/s", length(ship.velocity)), 196 - kTextGap);
  const Cruise_State& cruise = cruise_of(v);
  switch (cruise.phase) {
    case Cruise_Phase::Cruising:
      p.text(196, 34, 1, kCockpitGreen, cruise.descent ? "CRUISE DESCENT" : "CRUISE", kNavRight, vel_end + kTextGap);
      break;
    case Cruise_Phase::Charging:
      p.text(196, 34, 1, kCockpitAmber, p.fmt("CRUISE %.0f", 4.0f - cruise.charge_timer), kNavRight,
             vel_end + kTextGap);
      break;
    default:
      p.text(196, 34, 1, kCockpitGrey, "MANEUVER", kNavRight, vel_end + kTextGap);
      break;
  }
  const float acc_end = p.text(8, 58, 1.2f, kCockpitGrey, p.fmt("ACC %+6.1f m/s2", v.acceleration), 196 - kTextGap);
  if (!v.mass_lock.empty())
    p.text(196, 58, 1, kCockpitTitle, p.fmt("LOCK %s", v.mass_lock.c_str()), kNavRight, acc_end + kTextGap);
  const bool agl = !v.landed && v.agl >= 0 && v.agl < 300000.0;
  const Vec3d au = au_of(ship.position);
  const float pos_end = p.text(8, 82, 1, kCockpitGrey, p.fmt("POS %+.3f %+.3f %+.3f AU", au.x, au.y, au.z),
                               v.landed || agl ? 232 - kTextGap : kNavRight);
  if (v.landed)
    p.text(232, 82, 1, kCockpitGreen, "LANDED", kNavRight, pos_end + kTextGap);
  else if (agl)
    p.text(232, 82, 1, v.agl < 2000.0 ? kCockpitAmber : kCockpitGrey, p.fmt("AGL %s", distance_text(v.agl).c_str()),
           kNavRight, pos_end + kTextGap);
  const bool scene = v.scene_loaded && v.scene;
  const int64_t t = cruise.target;
  if (scene && t >= 0 && t < int64_t(v.scene->bodies.size())) {
    const Scene_Body& body = v.scene->bodies[size_t(t)];
    p.text(8, 108, 1.2f, kCockpitAmber, p.fmt("TGT %s", body.name.c_str()), kNavRight);
    p.text(8, 130, 1.1f, kCockpitAmber,
           p.fmt("    %s", distance_text(length(m_between(ship.position, body.position))).c_str()), kNavRight);
  } else {
    p.text(8, 108, 1.1f, kCockpitGrey, p.fmt("TGT none - %s cycles", v.nav_key.c_str()), kNavRight);
  }
  p.text(196, 6, 0.95f, kCockpitGrey, "HOLO 1 AU", kNavRight);
  p.bar(272, 20, 22, 2, 1, Vec4{0.5f, 0.8f, 0.6f, 1});
  p.bar(272, 75, 22, 2, 1, Vec4{0.6f, 0.65f, 0.75f, 1});
  p.bar(272, 130, 22, 2, 1, Vec4{0.8f, 0.6f, 0.4f, 1});
  const float s = std::clamp(v.speed_fraction, -1.0f, 1.0f);
  if (s > 0.005f) p.bar(276, 75 - 53 * s, 14, 53 * s, 1, Vec4{0.35f, 0.95f, 0.55f, 1});
  if (s < -0.005f) p.bar(276, 77, 14, 53 * -s, 1, Vec4{1.0f, 0.65f, 0.3f, 1});
}

void panel_target(Panel& p, const Cockpit_View& v) {
  p.text(8, 6, 1.4f, kCockpitTitle, "TARGET");
  const Ship_State& ship = *v.ship;
  if (v.has_site) {
    const Cockpit_Site& s = v.site;
    const double d = length(m_between(ship.position, s.position));
    p.text(8, 34, 1.3f, rgba_pack(200, 150, 255, 255), s.name);
    p.text(8, 60, 1.2f, kCockpitAmber, p.fmt("%s  %s", distance_text(d).c_str(), s.state.c_str()));
    if (s.rebuilt >= 1) p.text(8, 84, 1, kCockpitGrey, p.fmt("rebuilt x%lld", (long long)s.rebuilt));
    const char* hint = nullptr;
    if (s.state == "standing")
      hint = d <= 20000.0 ? "IN RANGE - attack to fire" : "closer: 20 km to engage";
    else if (s.state == "rebuilding")
      hint = "the swarm is working - hit THEM";
    else if (s.state == "destroyed")
      hint = "rubble - nothing left to hit";
    if (hint) p.text(8, 118, 1, kCockpitGrey, hint);
  } else if (!v.target_pilot.empty() && v.connected && v.link) {
    const Remote_Pose* found = nullptr;
    for (const Remote_Pose& r : v.ships) {
      if (r.name == v.target_pilot) {
        found = &r;
        break;
      }
    }
    if (found) {
      const double d = length(m_between(ship.position, found->position));
      p.text(8, 34, 1.3f, rgba_pack(255, 90, 70, 255), found->name);
      p.text(8, 60, 1.2f, kCockpitAmber, p.fmt("%s%s", distance_text(d).c_str(), found->docked ? "  DOCKED" : ""));
    } else {
      constexpr std::string_view kLost = "  (lost)";
      p.text(8, 34, 1.2f, kCockpitGrey, p.fmt("%s%s", v.target_pilot.c_str(), kLost.data()), -1, -1, kLost.size());
    }
  } else {
    p.text(8, 34, 1.1f, kCockpitGrey, p.fmt("none - %s cycles", v.target_key.c_str()));
  }
  if (v.connected && v.link && !v.link->told.active_contract.empty()) {
    p.text(8, 96, 1.1f, kCockpitAmber, "CONTRACT");
    // The premium stays whole when the name is cut.
    const size_t name = v.link->told.active_contract.size();
    p.fmt("%s +%.0f%%", v.link->told.active_contract.c_str(), v.link->told.contract_premium * 100.0);
    p.text(8, 118, 1.1f, kCockpitAmber, p.line, -1, -1, p.line.size() - std::min(name, p.line.size()));
  }
}

void panel_console(Panel& p, const Cockpit_View& v) {
  p.text(8, 6, 1.4f, kCockpitTitle, "CONSOLE");
  if (v.console.empty()) {
    p.text(8, 30, 1, kCockpitGrey, "no traffic");
    return;
  }
  const size_t first = v.console.size() > 5 ? v.console.size() - 5 : 0;
  float y = 30;
  for (size_t i = first; i < v.console.size(); ++i, y += 22) {
    const std::string& t = v.console[i].text;
    p.text(8, y, 0.9f, v.console[i].colour, std::string_view(t).substr(0, 38));
  }
}

void panel_comms(Panel& p, const Cockpit_View& v) {
  p.text(6, 4, 1.2f, kCockpitTitle, "COMMS");
  if (!v.link) return;
  float y = 28;
  for (int64_t k = 1; k <= int64_t(kToastLogEntries); ++k) {
    const int64_t at = (k + v.link->raised.toast_log_index) % int64_t(kToastLogEntries);
    const Toast_Log_Entry& e = v.link->raised.toast_log[size_t(at < 0 ? at + int64_t(kToastLogEntries) : at)];
    const size_t length = size_t(std::clamp<int64_t>(e.length, 0, int64_t(kToastLogBytes)));
    if (length == 0) continue;
    p.text(6, y, 0.95f, e.colour, std::string_view(e.text, length));
    y += 20;
  }
}

void panel_status(Panel& p, const Cockpit_View& v) {
  p.text(6, 4, 1.2f, kCockpitTitle, "SHIP STATUS");
  if (!(v.connected && v.link)) {
    p.text(6, 30, 1.1f, kCockpitGrey, "LINK OFFLINE");
    return;
  }
  const Link& l = *v.link;
  p.text(6, 30, 1.1f, kCockpitGreen, p.fmt("CREDITS %lld", (long long)l.told.law.credits));
  p.text(6, 54, 1.1f, kCockpitGrey, p.fmt("STANDING %+.2f", l.told.law.security_status));
  p.text(6, 78, 1.1f, kCockpitGrey, p.fmt("HOLD %lld units", (long long)v.hold_units));
  p.text(6, 102, 1.1f, kCockpitGrey,
         p.fmt("MODS %lld/%lld", (long long)l.loadout.module_count, (long long)l.loadout.slots));
}

Vec4 body_mark(const Scene_Body& b, float& half) {
  switch (b.kind) {
    case Body_Kind::Star: half = 0.0075f; return {1.0f, 0.85f, 0.5f, 1.0f};
    case Body_Kind::Planet: half = 0.0058f; return {0.5f, 0.65f, 0.8f, 1.0f};
    case Body_Kind::Station: half = 0.006f; return {0.4f, 0.8f, 1.0f, 1.0f};
    case Body_Kind::Gate: half = 0.0042f; return {0.7f, 0.6f, 1.0f, 1.0f};
    case Body_Kind::Facility:
      half = 0.007f;
      return b.sealed ? Vec4{0.5f, 0.75f, 1.0f, 1.0f} : Vec4{1.0f, 0.3f, 0.2f, 1.0f};
    default: half = 0.0042f; return {0.35f, 0.5f, 0.65f, 1.0f};
  }
}

// The beams of the console frame: ends and thickness.
struct Beam {
  Vec3 a, b;
  float thickness;
};
constexpr Beam kBeams[] = {
    {{-0.72f, 0.45f, -2.6f}, {-0.3f, 1.45f, -3.15f}, 0.05f}, {{0.72f, 0.45f, -2.6f}, {0.3f, 1.45f, -3.15f}, 0.05f},
    {{-0.3f, 1.45f, -3.15f}, {0.3f, 1.45f, -3.15f}, 0.05f},  {{-0.85f, 0.3f, -2.85f}, {0.85f, 0.3f, -2.85f}, 0.16f},
    {{-0.8f, 0.42f, -1.9f}, {-0.8f, 0.42f, -2.9f}, 0.1f},    {{0.8f, 0.42f, -1.9f}, {0.8f, 0.42f, -2.9f}, 0.1f},
};

}  // namespace

const Panel_Frame kCockpitPanelFrames[kCockpitPanels] = {
    {{-0.54f, 0.73416f, -2.78f}, {1, 0, 0}, {0, -0.9079594f, 0.41905817f}, kTextScale},
    {{-0.17f, 0.73416f, -2.82f}, {1, 0, 0}, {0, -0.9079594f, 0.41905817f}, kTextScale},
    {{0.22f, 0.73416f, -2.78f}, {1, 0, 0}, {0, -0.9079594f, 0.41905817f}, kTextScale},
    // COMMS and SHIP STATUS hang side by side at the top right of the view,
    // upright and square to it (the view has no free look, and beside the
    // pilot they would lie outside it); right of the heading tape and of the
    // sky between the struts, above the instrument readouts, clear of the
    // status panel at the top left.
    {{0.2802f, 1.3748f, -2.98f}, {1, 0, 0}, {0, -1, 0}, kTextScale},
    {{0.5825f, 1.3748f, -2.98f}, {1, 0, 0}, {0, -1, 0}, kTextScale},
};
const float kCockpitPanelSize[kCockpitPanels][2] = {{300, 150}, {300, 150}, {300, 150}, {260, 170}, {260, 170}};

Vec3 cockpit_point(const Ship_State& ship, Vec3 p) { return rotate(ship.orientation, p + kCockpitOffset); }
Vec3 cockpit_axis(const Ship_State& ship, Vec3 d) { return rotate(ship.orientation, d); }

Vec3 radar_mark_position(Vec3 centre, Vec3d relative) {
  const double d = length(relative);
  if (!(d > 1.0)) return centre;
  const double k = std::min(std::log10(d + 1.0) / kLog10Au, 1.0) * double(kRadarRadius) / d;
  return {float(double(centre.x) + relative.x * k), float(double(centre.y) + relative.y * k),
          float(double(centre.z) + relative.z * k)};
}

Vec4 hull_bar_colour(float fraction) {
  return fraction < 0.35f ? Vec4{1.0f, 0.25f, 0.15f, 1.0f} : Vec4{0.4f, 0.9f, 0.5f, 1.0f};
}

void draw_beam_box(Renderer& renderer, Render_Frame& frame, const Mesh& cube, const Ship_State& ship, Vec3 a, Vec3 b,
                   float thickness) {
  const Vec3 d = b - a;
  const float len = length(d);
  if (!(len >= 0.0001f)) return;
  const Vec3 f = d / len;
  const Vec3 side = normalize(cross(f, std::fabs(f.y) > 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
  lit_box(renderer, frame, cube, ship, side * thickness, cross(f, side) * thickness, f * len, (a + b) * 0.5f,
          Vec4{0.10f, 0.11f, 0.13f, 1.0f}, 0.6f, 0.5f, 0.0f);
}

void draw_panel_slab(Renderer& renderer, Render_Frame& frame, const Mesh& cube, const Panel_Frame& panel,
                     const Ship_State& ship, float width, float height) {
  const Vec3 n = normalize(cross(panel.u, panel.v));
  const Vec3 centre =
      panel.origin + panel.u * (width * 0.5f * panel.scale) + panel.v * (height * 0.5f * panel.scale) - n * 0.008f;
  lit_box(renderer, frame, cube, ship, panel.u * (width * panel.scale * 1.06f),
          panel.v * (height * panel.scale * 1.12f), n * 0.012f, centre, Vec4{0.045f, 0.06f, 0.08f, 1.0f}, 0.2f, 0.6f,
          0.1f);
}

void console_bar(Renderer& renderer, Render_Frame& frame, const Mesh& cube, const Panel_Frame& panel,
                 const Ship_State& ship, float x, float y, float w, float h, float fill, const Vec4& colour) {
  Vec3 n = normalize(cross(panel.u, panel.v));
  // Toward the camera, which sits at the cockpit's -offset.
  if (dot(n, (Vec3{0, 0, 0} - kCockpitOffset) - panel.origin) < 0) n = -n;
  const float f = std::clamp(std::isnan(fill) ? 0.0f : fill, 0.0f, 1.0f) * w * panel.scale;
  const Vec3 centre =
      panel.origin + panel.u * (x * panel.scale + f * 0.5f) + panel.v * ((y + h * 0.5f) * panel.scale) + n * 0.02f;
  lit_box(renderer, frame, cube, ship, panel.u * f, panel.v * (h * panel.scale), n * 0.004f, centre, colour, 0.0f, 1.0f,
          1.6f);
}

void cockpit_line3d(Renderer& renderer, const Ship_State& ship, Vec3 a, Vec3 b, const Vec4& colour) {
  draw_line3d(renderer, cockpit_point(ship, a), cockpit_point(ship, b), colour);
}

Vec3 cockpit_radar_mark(Renderer& renderer, const Ship_State& ship, Vec3 centre, Vec3d relative, float half,
                        const Vec4& colour, bool tether) {
  const Vec3 p = radar_mark_position(centre, relative);
  cockpit_line3d(renderer, ship, p - Vec3{half, 0, 0}, p + Vec3{half, 0, 0}, colour);
  cockpit_line3d(renderer, ship, p - Vec3{0, half, 0}, p + Vec3{0, half, 0}, colour);
  cockpit_line3d(renderer, ship, p - Vec3{0, 0, half}, p + Vec3{0, 0, half}, colour);
  if (tether && std::fabs(p.y - centre.y) > 0.004f)
    cockpit_line3d(renderer, ship, p, Vec3{p.x, centre.y, p.z},
                   Vec4{colour.x * 0.5f, colour.y * 0.5f, colour.z * 0.5f, colour.w * 0.7f});
  return p;
}

std::string cockpit_ship_name(const Cockpit_View& v) {
  // The link's new-loadout flag is taken by the frame loop the frame the
  // loadout arrives; the hull name it left stays until the next one.
  const bool named = v.connected && v.link && !v.link->loadout.hull_name.empty();
  return named ? v.link->loadout.hull_name : "SPARROW";
}

std::string cockpit_nav_title(const Cockpit_View& v) {
  if (!(v.connected && v.link)) return "OFFLINE";
  // A rename reaches the scene's manifest in the link step of the frame that
  // brings it; the link's own copy is gone by the time the console draws.
  return v.scene_loaded && v.scene ? v.scene->manifest.name : std::string();
}

void cockpit_draw(Renderer& renderer, Render_Frame& frame, Overlay_Batch& batch, const Mesh& cube,
                  const Cockpit_View& view) {
  if (!view.ship) return;
  const Ship_State& ship = *view.ship;
  for (const Beam& b : kBeams) draw_beam_box(renderer, frame, cube, ship, b.a, b.b, b.thickness);

  const bool architect = view.architect.on;
  for (int i = 0; i < kCockpitPanels; ++i) {
    const Panel_Frame& pf = kCockpitPanelFrames[i];
    draw_panel_slab(renderer, frame, cube, pf, ship, kCockpitPanelSize[i][0], kCockpitPanelSize[i][1]);
    if (!view.screens_on) continue;
    world_text_begin(batch, frame.view_proj * columns(cockpit_axis(ship, pf.u * kTextScale),
                                                      cockpit_axis(ship, pf.v * kTextScale), Vec3{0, 0, 1},
                                                      cockpit_point(ship, pf.origin)));
    Panel p{renderer, frame, batch, cube, ship, pf, kCockpitPanelSize[i][0] - kPanelMargin[i], {}, {}};
    switch (i) {
      case 0: architect ? panel_tractor(p, view) : panel_ship(p, view); break;
      case 1: panel_nav(p, view); break;
      case 2: architect ? panel_console(p, view) : panel_target(p, view); break;
      case 3: panel_comms(p, view); break;
      default: panel_status(p, view); break;
    }
  }

  const Mat4 console = columns(cockpit_axis(ship, {0.055f, 0, 0}), cockpit_axis(ship, {0, 0.055f, 0}),
                               cockpit_axis(ship, {0, 0, 0.055f}), cockpit_point(ship, {0, 0.3f, -2.55f}));
  for (const char* name : {"console_body", "console_radar"}) {
    const Model& m = model_get(renderer.device, name);
    if (!m.ok) break;
    model_draw(renderer, frame, m.meshes, console, Vec4{1, 1, 1, 1});
  }

  const Vec3 g = kRadarCentre;
  const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  ring(renderer, ship, g, x, z, kRadarRadius, 40, Vec4{0.3f, 1.05f, 1.45f, 0.85f});
  const Vec4 dim{0.12f, 0.45f, 0.62f, 0.55f};
  ring(renderer, ship, g, x, y, kRadarRadius, 32, dim);
  ring(renderer, ship, g, y, z, kRadarRadius, 32, dim);
  ring(renderer, ship, g, x, z, 0.03f, 28, dim);
  cockpit_radar_mark(renderer, ship, g, Vec3d{0, 0, 0}, 0.006f, Vec4{0.5f, 1.3f, 0.75f, 1.0f}, false);

  const Quat inverse = conjugate(ship.orientation);
  auto mark = [&](Vec3i position, float half, const Vec4& colour, bool ringed) {
    const Vec3d rel = rotate(to_f64(inverse), ship_offset(ship, position) * -1.0);
    const Vec3 p = cockpit_radar_mark(renderer, ship, g, rel, half, colour, true);
    if (ringed) ring(renderer, ship, p, x, z, 0.011f, 20, colour);
  };
  if (view.scene_loaded && view.scene) {
    const std::span<const Scene_Body> bodies = view.scene->bodies;
    for (size_t i = 0; i < bodies.size(); ++i) {
      const Scene_Body& b = bodies[i];
      if (!(length(ship_offset(ship, b.position)) <= kRadarRange)) continue;
      float half = 0;
      Vec4 colour = body_mark(b, half);
      const bool target = int64_t(i) == cruise_of(view).target;
      if (target) {
        colour = {1.0f, 0.8f, 0.3f, 1.0f};
        half = 0.0075f;
      }
      mark(b.position, half, colour, target);
    }
  }
  if (view.connected && view.link) {
    for (const Remote_Pose& r : view.ships) {
      const bool targeted = !view.target_pilot.empty() && r.name == view.target_pilot;
      if (targeted)
        mark(r.position, 0.0065f, Vec4{1.0f, 0.25f, 0.2f, 1.0f}, true);
      else
        mark(r.position, 0.005f, Vec4{1.0f, 1.0f, 0.5f, 1.0f}, false);
    }
  }
}
