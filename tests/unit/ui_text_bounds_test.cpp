// Every screen of the game laid out with the longest texts its inputs allow
// (names and addresses at their byte bounds, the longest status and toast
// texts, the largest numbers, lists at their bounds): each text of the
// interface stays inside every box it is laid out in (its field, button,
// row, panel or window) and runs over no other box; the HUD's and the maps'
// texts keep off the interface's boxes; no two texts share pixels; every
// text stays on the canvas; no line the frame draws (a ring, a leader, an
// orbit's dash) crosses a text that does not stand on a backing, nor does a
// quad of the HUD; and the fitting bay's panel leaves the hull's sockets in
// view.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/core_assets.h"
#include "core/core_colour.h"
#include "core/settings.h"
#include "flight/flight_ship.h"
#include "game/game.h"
#include "game/game_bay.h"
#include "game/game_draw.h"
#include "game/game_hud.h"
#include "game/game_map.h"
#include "game/game_map_pass.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "net/net_link.h"
#include "overlay_layout.h"
#include "render/anim_model.h"
#include "render/renderer.h"
#include "render/text_font.h"
#include "session/session_ghost.h"
#include "test_support.h"
#include "ui/bay.h"
#include "ui/hud_markers.h"
#include "ui/map3d.h"
#include "ui/map_chart.h"
#include "ui/shell.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "view/cockpit.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace ui_text_bounds_test {

using testing_support::Canvas_Box;
using testing_support::Drawn_Text;
using testing_support::boxes_overlap;

namespace {

// ---- what a screen shows, and what is wrong with it

// A box the interface draws (a panel, window, field, button or row), with
// the range of the layout's commands laid out inside it.
struct Named_Box {
  std::string name;
  Canvas_Box box;
  size_t first = 0, last = 0;  // commands strictly between them are inside
  float padding = 0;           // known for the named panels
};

// A panel of the interface by its element's id, and its padding.
struct Panel_Name {
  std::string id;
  float padding = 0;
};

// A text of the screen: its rectangle, and for a text of the interface the
// index of its command.
struct Screen_Text {
  std::string text;
  Canvas_Box box;
  std::optional<size_t> command;
  uint64_t parent = 0;  // the id of the element that holds an interface text
  std::vector<Canvas_Box> glyphs;  // a drawn text's inked glyphs: its pixels
};

// A mark of the world pass that is not text (a ring's or a leader's
// segment, an orbit's dash) on the canvas: a segment and the width it is
// drawn with. The overlay is drawn after it: a quad of the overlay hides it.
struct Screen_Line {
  std::string name;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width = 1;
};

struct Screen {
  std::vector<Screen_Text> texts;
  std::vector<Named_Box> boxes;
  std::vector<Named_Box> keep_clear;  // what nothing may cover
  std::vector<Screen_Line> lines;     // the world pass's marks
  std::vector<Named_Box> quads;       // the overlay's quads besides the interface's (HUD bars, backings)
  // What stands before the world's lines and hides them (the cockpit's
  // screens, drawn after the world with depth): a text on one is not crossed.
  std::vector<Named_Box> hiding;
};

Canvas_Box canvas_box(const Ui_Box& b) { return {b.x, b.y, b.x + b.width, b.y + b.height}; }

bool contains(const Canvas_Box& outer, const Canvas_Box& inner) {
  constexpr float e = 0.01f;
  return inner.x0 >= outer.x0 - e && inner.y0 >= outer.y0 - e && inner.x1 <= outer.x1 + e && inner.y1 <= outer.y1 + e;
}

// Boxes that share more than what float sums lose (lines laid one under
// the other touch).
bool overlaps(const Canvas_Box& a, const Canvas_Box& b) {
  constexpr float e = 0.01f;
  return boxes_overlap({a.x0 + e, a.y0 + e, a.x1 - e, a.y1 - e}, b);
}

// Whether a text shares pixels with a box: its glyphs' when drawn, else its line's.
bool overlaps(const Screen_Text& t, const Canvas_Box& b) {
  if (t.glyphs.empty()) return overlaps(t.box, b);
  for (const Canvas_Box& g : t.glyphs)
    if (overlaps(g, b)) return true;
  return false;
}

bool overlaps(const Screen_Text& t, const Screen_Text& u) {
  if (t.glyphs.empty()) return overlaps(u, t.box);
  for (const Canvas_Box& g : t.glyphs)
    if (overlaps(u, g)) return true;
  return false;
}

// Whether a segment as wide as `width` shares pixels with a box: the box
// grown by half the width, less what float sums lose, meets the segment.
bool crosses(const Screen_Line& l, const Canvas_Box& b) {
  const float grow = l.width / 2 - 0.01f;
  const float bx0 = b.x0 - grow, by0 = b.y0 - grow, bx1 = b.x1 + grow, by1 = b.y1 + grow;
  if (!(bx1 > bx0 && by1 > by0)) return false;
  // The segment clipped to the box (Liang-Barsky): something is left.
  float t0 = 0, t1 = 1;
  const float dx = l.x1 - l.x0, dy = l.y1 - l.y0;
  const float p[4] = {-dx, dx, -dy, dy}, q[4] = {l.x0 - bx0, bx1 - l.x0, l.y0 - by0, by1 - l.y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const float r = q[i] / p[i];
    if (p[i] < 0) t0 = std::max(t0, r);
    else t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  return true;
}

// Whether a line crosses a text: the box its glyphs ink (a line between two
// letters of a word still strikes it through), or its line's when not drawn.
bool crosses(const Screen_Line& l, const Screen_Text& t) { return crosses(l, t.box); }

std::string at(const Canvas_Box& b) {
  const auto n = [](float v) { return std::to_string(int(std::lround(v))); };
  return "(" + n(b.x0) + ", " + n(b.y0) + ")-(" + n(b.x1) + ", " + n(b.y1) + ")";
}

std::string quoted(const Screen_Text& t) { return "\"" + t.text + "\" at " + at(t.box); }

// The interface's boxes and texts from a layout's commands. A box is named
// by its element's id when `names` knows it, else by the first text laid
// out in it.
void add_interface(Screen& s, std::span<const Ui_Render_Command> cmds, const std::vector<Panel_Name>& names) {
  std::map<uint64_t, Panel_Name> by_id;
  for (const Panel_Name& n : names) by_id[ui_id(n.id).hash] = n;
  std::vector<size_t> open;  // boxes whose border has not come yet
  for (size_t i = 0; i < cmds.size(); ++i) {
    const Ui_Render_Command& c = cmds[i];
    if (c.type == Ui_Command_Type::Text) {
      s.texts.push_back({std::string(c.text), canvas_box(c.box), i, c.id.hash, {}});
      continue;
    }
    const Canvas_Box b = canvas_box(c.box);
    if (c.type == Ui_Command_Type::Border) {
      // An element's border closes what its background opened.
      bool closed = false;
      for (size_t k = open.size(); k-- > 0 && !closed;) {
        Named_Box& o = s.boxes[open[k]];
        if (cmds[o.first].id == c.id && std::memcmp(&o.box, &b, sizeof b) == 0) {
          o.last = i;
          open.erase(open.begin() + std::ptrdiff_t(k));
          closed = true;
        }
      }
      if (closed) continue;
    }
    const auto named = by_id.find(c.id.hash);
    if (named != by_id.end())
      s.boxes.push_back({named->second.id, b, i, i, named->second.padding});
    else
      s.boxes.push_back({std::string(), b, i, i});
    if (c.type == Ui_Command_Type::Rectangle) open.push_back(s.boxes.size() - 1);
  }
  for (Named_Box& b : s.boxes) {
    if (!b.name.empty()) continue;
    for (size_t k = b.first + 1; k < b.last && b.name.empty(); ++k)
      if (cmds[k].type == Ui_Command_Type::Text) b.name = "the box of \"" + std::string(cmds[k].text) + "\"";
    if (b.name.empty()) b.name = "a box";
  }
}

// Texts drawn besides the interface (the HUD's, the maps'), by their ink.
void add_drawn(Screen& s, const std::vector<Drawn_Text>& texts) {
  for (const Drawn_Text& t : texts) s.texts.push_back({t.text, t.ink, std::nullopt, 0, t.glyphs});
}

// The world pass's lines through the frame's camera onto the canvas; what
// lies behind the camera is cut off.
void add_lines(Screen& s, std::span<const Line_Vertex> lines, const Mat4& view_proj) {
  constexpr float kNear = 1e-3f;  // clip w the part in front starts at
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    const float* p = lines[i].pos;
    const float* q = lines[i + 1].pos;
    Vec4 a = view_proj * Vec4{p[0], p[1], p[2], 1}, b = view_proj * Vec4{q[0], q[1], q[2], 1};
    if (!(a.w >= kNear) && !(b.w >= kNear)) continue;
    const auto toward = [](Vec4& from, const Vec4& to) {
      const float k = (kNear - from.w) / (to.w - from.w);
      from = {from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k, from.z + (to.z - from.z) * k, kNear};
    };
    if (!(a.w >= kNear)) toward(a, b);
    if (!(b.w >= kNear)) toward(b, a);
    const auto x = [](const Vec4& c) { return (c.x / c.w + 1) * kCanvasW / 2; };
    const auto y = [](const Vec4& c) { return (1 - c.y / c.w) * kCanvasH / 2; };
    const float* c = lines[i].colour;
    char name[96];
    std::snprintf(name, sizeof name, "a line in (%.2f, %.2f, %.2f, %.2f)", double(c[0]), double(c[1]), double(c[2]),
                  double(c[3]));
    s.lines.push_back({name, x(a), y(a), x(b), y(b), 1});
  }
}

// The overlay's quads (six vertices each) as boxes, but those of `less` (the
// interface's, laid out on their own) and those that show nothing.
void add_quads(Screen& s, const Overlay_Batch& frame, const Overlay_Batch& less) {
  struct Quad {
    Canvas_Box box;
    uint32_t colour = 0;
  };
  const auto quads = [](const std::vector<Ui_Vertex>& v) {
    std::vector<Quad> out;
    for (size_t q = 0; q + 6 <= v.size(); q += 6) {
      Canvas_Box b{v[q].pos[0], v[q].pos[1], v[q].pos[0], v[q].pos[1]};
      for (size_t k = q + 1; k < q + 6; ++k) {
        b = {std::min(b.x0, v[k].pos[0]), std::min(b.y0, v[k].pos[1]), std::max(b.x1, v[k].pos[0]),
             std::max(b.y1, v[k].pos[1])};
      }
      const uint8_t* c = v[q].colour;
      out.push_back({b, rgba_pack(c[0], c[1], c[2], c[3])});
    }
    return out;
  };
  std::vector<Quad> interface = quads(less.ui);
  for (const Quad& q : quads(frame.ui)) {
    const auto same = std::find_if(interface.begin(), interface.end(), [&](const Quad& o) {
      return o.colour == q.colour && std::memcmp(&o.box, &q.box, sizeof q.box) == 0;
    });
    if (same != interface.end()) {
      interface.erase(same);
      continue;
    }
    if ((q.colour >> 24) == 0) continue;
    char name[64];
    std::snprintf(name, sizeof name, "a quad in 0x%08x", q.colour);
    s.quads.push_back({name, q.box});
  }
}

// The innermost box an interface text is laid out in, or none.
const Named_Box* own_box(const Screen& s, const Screen_Text& t) {
  const Named_Box* best = nullptr;
  for (const Named_Box& b : s.boxes) {
    if (!t.command || !(b.first < *t.command && *t.command < b.last)) continue;
    const auto area = [](const Canvas_Box& c) { return (c.x1 - c.x0) * (c.y1 - c.y0); };
    if (!best || area(b.box) < area(best->box)) best = &b;
  }
  return best;
}

std::vector<std::string> faults_of(const Screen& s) {
  std::vector<std::string> out;
  const Canvas_Box canvas{0, 0, kCanvasW, kCanvasH};
  for (size_t i = 0; i < s.texts.size(); ++i) {
    const Screen_Text& t = s.texts[i];
    if (!overlaps(t.box, canvas)) continue;  // wholly off the canvas: not seen (a console screen behind the view)
    if (!contains(canvas, t.box)) out.push_back(quoted(t) + " leaves the canvas");
    for (const Named_Box& b : s.boxes) {
      const bool inside = t.command && b.first < *t.command && *t.command < b.last;
      if (inside && !contains(b.box, t.box))
        out.push_back(quoted(t) + " leaves its box, " + b.name + " at " + at(b.box));
      if (!inside && overlaps(t, b.box)) out.push_back(quoted(t) + " runs over " + b.name + " at " + at(b.box));
    }
    for (size_t j = i + 1; j < s.texts.size(); ++j) {
      const Screen_Text& u = s.texts[j];
      if (!overlaps(u.box, canvas)) continue;
      if (overlaps(t, u)) {
        out.push_back(quoted(t) + " overlaps " + quoted(u));
        continue;
      }
      // Side by side on one line in one box, texts of different rows (a
      // column's) stand the box's padding clear of each side of the gap
      // between them, or they read as one line.
      const Named_Box* box = own_box(s, t);
      const bool one_line = t.box.y0 < u.box.y1 && u.box.y0 < t.box.y1;
      if (!box || box != own_box(s, u) || t.parent == u.parent || !one_line) continue;
      const float gap = std::max(t.box.x0, u.box.x0) - std::min(t.box.x1, u.box.x1);
      if (gap < 2.0f * box->padding - 0.01f)
        out.push_back(quoted(t) + " and " + quoted(u) + " read as one line in " + box->name + ": " +
                      std::to_string(int(std::lround(gap))) + " apart, less than its padding on each side");
    }
    for (const Named_Box& c : s.keep_clear)
      if (overlaps(t, c.box)) out.push_back(quoted(t) + " covers " + c.name);
    // What is drawn besides texts: a quad of the overlay holds a text whole
    // (its backing) or keeps off its glyphs; a line of the world keeps off
    // the text unless it stands on a backing, which hides the line there.
    bool backed = false;
    for (const Named_Box& q : s.quads) {
      if (contains(q.box, t.box)) backed = true;
      else if (overlaps(t, q.box)) out.push_back(quoted(t) + " runs over " + q.name + " at " + at(q.box));
    }
    for (const Named_Box& b : s.boxes) backed = backed || contains(b.box, t.box);
    for (const Named_Box& h : s.hiding) backed = backed || contains(h.box, t.box);
    if (backed) continue;
    for (const Screen_Line& l : s.lines)
      if (crosses(l, t))
        out.push_back(quoted(t) + " is crossed by " + l.name + " from " + at({l.x0, l.y0, l.x1, l.y1}));
  }
  for (const Named_Box& c : s.keep_clear)
    for (const Named_Box& b : s.boxes)
      if (overlaps(b.box, c.box)) out.push_back(b.name + " at " + at(b.box) + " covers " + c.name);
  return out;
}

// ---- the longest inputs

// A text of `bytes` bytes without a blank (the hardest to break), from `stem`.
std::string longest(std::string_view stem, size_t bytes) {
  std::string s(stem);
  while (s.size() < bytes) s += "-Wv" + std::to_string(s.size() % 10);
  return s.substr(0, bytes);
}

constexpr size_t kNameBytes = 63;  // a pilot's or a server's name, an address

std::string long_name(std::string_view stem) { return longest(stem, kNameBytes); }

// The scancode whose name is the longest.
SDL_Scancode longest_key() {
  SDL_Scancode best = SDL_SCANCODE_A;
  size_t best_len = 0;
  for (int c = 0; c < SDL_NUM_SCANCODES; ++c) {
    const size_t n = std::strlen(SDL_GetScancodeName(SDL_Scancode(c)));
    if (n > best_len) {
      best_len = n;
      best = SDL_Scancode(c);
    }
  }
  return best;
}

// ---- the menu's pages, laid out alone

struct Shell_Input {
  int64_t page = kShellLogin;
  int64_t focus = 0;
  bool status = true;
  bool caps = true;
  bool software = false;
  bool capturing = false;
};

Screen shell_screen(const Shell_Input& in) {
  clay_ui_init();
  Shell_State sh;
  sh.open = true;
  sh.page = in.page;
  sh.focus = in.focus;
  Settings s = settings_defaults();
  const std::string pilot = long_name("Ann-of-the-Outer-Relay"), server = long_name("relay.far-outpost.example.net");
  std::memcpy(s.player, pilot.data(), pilot.size());
  s.player_len = int64_t(pilot.size());
  std::memcpy(s.server, server.data(), server.size());
  s.server_len = int64_t(server.size());
  std::memset(sh.password, 'p', kShellFieldMax);
  sh.password_len = kShellFieldMax;
  if (in.status)
    shell_set_status(sh, "CANNOT REACH " + server + ":45999 - CANNOT RESOLVE HOST AT THIS TIME, TRY AGAIN LATER");
  const SDL_Scancode key = longest_key();
  for (int a = 0; a < kActionCount; ++a) {
    s.keys[a] = uint32_t(key);
    s.jbind[a] = 63;
  }
  s.auto_gear = false;
  sh.capturing = in.capturing;
  sh.capture_action = Action::Fire;
  const Shell_Env env{in.caps, in.software, "v0.183.4"};
  ui_begin_layout();
  (void)shell_layout(sh, s, env);
  Screen out;
  add_interface(out, ui_end_layout(),
                {{"SplashPanel", 24}, {"SettingsPanel", 12}, {"PausePanel", 20}, {"FieldPilotBox", 8},
                 {"FieldPasswordBox", 8}, {"FieldServerBox", 8}});
  return out;
}

// ---- in the game: the frame loop's own frames

// A rock planet with a moon, and a station.
constexpr const char* kManifest = R"({"schema": 1, "system_id": "sys-far", "name": "Far Relay Reach",
  "star": {"class": "G", "radius_m": 696000000, "color": [1.0, 0.95, 0.9]},
  "planets": [{"name": "Knuckle", "type": "rock", "orbit_m": 1.5e11, "phase_rad": 0, "period_s": 0,
    "rot_hours": 0, "radius_m": 600000, "color": [0.62, 0.55, 0.48], "terrain_seed": 4242,
    "moons": [{"name": "Pebble", "orbit_m": 3.0e7, "phase_rad": 0, "period_s": 0, "radius_m": 300000,
      "color": [0.5, 0.5, 0.5]}]}]})";

// The same system with a facility of the longest name, for the activities.
const std::string& activity_manifest() {
  static const std::string m = [] {
    nlohmann::json j = nlohmann::json::parse(kManifest);
    j["facilities"] = {{{"id", "fac-1"}, {"name", long_name("Deep-Vault")}, {"kind", "pit"}, {"pos_m", {1.2e11, 0, 0}}}};
    return j.dump();
  }();
  return m;
}

// The same system with its star's temperature: a planet's card has every row.
const std::string& warm_manifest() {
  static const std::string m = [] {
    nlohmann::json j = nlohmann::json::parse(kManifest);
    j["star"]["temp_k"] = 5800;
    return j.dump();
  }();
  return m;
}

nlohmann::json view_message(const char* t, const nlohmann::json& data) {
  return {{"t", t}, {"data_json", data.dump()}};
}

// Station lists at their bounds, every name at the byte bound of a name.
nlohmann::json market_at_bound() {
  nlohmann::json m = {{"cargo_used", 999999999}, {"cargo_cap", 999999999}, {"lots", nlohmann::json::array()}};
  for (size_t i = 0; i < kStationListMax; ++i)
    m["lots"].push_back({{"commodity", long_name("refined_ore_" + std::to_string(i))}, {"buy", 999999999},
                         {"sell", 999999999}, {"stock", 999999999}, {"held", 999999999}});
  return m;
}

nlohmann::json contracts_at_bound() {
  nlohmann::json c = {{"contracts", nlohmann::json::array()}};
  for (size_t i = 0; i < kStationListMax; ++i)
    c["contracts"].push_back({{"facility", "fac-" + std::to_string(i)},
                              {"name", long_name("Deep-Vault-" + std::to_string(i))},
                              {"system", long_name("sys-far-")},
                              {"kind", i % 2 ? "ghost" : "dive"},
                              {"premium", 99.99},
                              {"active", i == 0}});
  return c;
}

nlohmann::json shipyard_at_bound() {
  nlohmann::json s = {{"hulls", nlohmann::json::array()},
                      {"modules", nlohmann::json::array()},
                      {"current",
                       {{"hull", "hull_0"}, {"hull_name", long_name("Mule")}, {"modules", {"mod_1", "mod_1"}},
                        {"cargo_cap", 999999999}, {"max_speed", 99999}, {"dive_hull", 99999}, {"slots", 999}}}};
  for (size_t i = 0; i < kStationListMax; ++i) {
    const std::string k = std::to_string(i);
    s["hulls"].push_back({{"id", "hull_" + k}, {"name", long_name("Hull-" + k)}, {"price", 999999999},
                          {"cargo_cap", 999999999}, {"max_speed", 99999}, {"dive_hull", 99999}, {"slots", 999}});
    s["modules"].push_back({{"id", "mod_" + k}, {"name", long_name("Cargo-Pod-" + k)}, {"price", 999999999},
                            {"cargo_bonus", 999999999}});
  }
  return s;
}

// Slots at their bound, the selected one with every option it may have.
nlohmann::json fitting_at_bound(const char* model) {
  nlohmann::json f = {
      {"hull_name", long_name("Mule")},
      {"model", model},
      {"slots", nlohmann::json::array()},
      {"summary", {{"mass", 999999999}, {"power_out", 99999}, {"power_draw", 99999}, {"heat_out", 99999},
                   {"heat_diss", 99999}, {"cargo_cap", 999999999}, {"shield", 99999}, {"value", 999999999},
                   {"piles", 999}, {"core_mwh", 10}, {"core_burn", 2}}},
      {"alloc", {{"drive", 1}, {"shield", 1}, {"weapon", 1}}},
      {"max_speed", 99999},
      {"accel_fwd", 9999.9},
      {"accel_man", 9999.9},
      {"grav_rating_g", 99.99},
      {"credits", 999999999},
      {"recore_cost", 999999999},
      {"problems", nlohmann::json::array()}};
  const char* mounts[] = {"mount_nose", "mount_cargo_l", "mount_cargo_r", "mount_top", "mount_engine"};
  for (size_t i = 0; i < kStationListMax; ++i) {
    const std::string k = std::to_string(i);
    nlohmann::json options = nlohmann::json::array();
    for (size_t j = 0; j < (i == 0 ? kSlotOptionsMax : 1); ++j)
      options.push_back({{"id", "opt_" + std::to_string(j)}, {"name", long_name("Pulse-Lance-" + std::to_string(j))},
                         {"size", 999}, {"mass", 99999}, {"power", -999}, {"heat", 999}, {"price", 999999999}});
    f["slots"].push_back({{"id", "slot_" + k}, {"type", long_name(i % 2 ? "weapon" : "utility")}, {"size", 999},
                          {"mount", i < std::size(mounts) ? mounts[i] : ""}, {"part_id", i == 0 ? "opt_1" : ""},
                          {"part_name", i % 3 == 0 ? long_name("Pulse-Lance-1") : ""}, {"condition", 0.35},
                          {"options", options}});
    f["problems"].push_back(long_name("power draw over the output of bus " + k));
  }
  return f;
}

nlohmann::json law_snapshot() {
  const double now = double(std::time(nullptr));
  return {{"t", "snapshot"},
          {"tick", 7},
          {"law",
           {{"mode", long_name("open")},
            {"effective_sec", -99.99},
            {"credits", 999999999},
            {"security_status", -99.99},
            {"open_bounty", 999999999},
            {"criminal_until", now + 5999},
            {"police_eta_s", 99999}}}};
}

// What an in-game row sets up before its frames.
struct Game_Input {
  bool docked = false;
  bool pad = false;
  int64_t tab = 0;
  bool bay = false;
  size_t toasts = 0;  // of the longest text a toast keeps
  int map = 0;        // 0 none, 1 the system map with a body selected, 2 its star chart, 3 the galaxy chart
  bool outside = false;  // the outside view with its readout, every thruster out of order
  bool views = true;     // docked: the station's views have come (else they are asked for and awaited)
  int cockpit = 0;       // the cockpit view in a system of 63-byte names (cockpit_flight)
  size_t scrolled = 0;   // docked: every list scrolled to this row (held to its end)
  bool race = false;     // in flight: a race of eight, every pilot's name at the byte bound
  const char* manifest = kManifest;
  // Last, before the frame that is judged: an activity begun, a pose, a nav
  // target, a map's view.
  std::function<void(testing_support::Game_Session&)> before = nullptr;
};

// ---- the cockpit view

// A system whose bodies' names are at the byte bound: a rock planet with a
// moon, and a station far from it. The station, the nav target, has a name
// longer than panel B's TGT row holds but one the status panel's NAV row
// holds beside its distance in flight.
constexpr size_t kTargetBytes = 36;
std::string cockpit_manifest() {
  return nlohmann::json{
      {"schema", 1},
      {"system_id", "sys-far"},
      {"name", "Far Relay Reach"},
      {"star", {{"class", "G"}, {"radius_m", 696000000}, {"color", {1.0, 0.95, 0.9}}}},
      {"planets",
       {{{"name", long_name("Knuckle-of-the-Outer-Relay")}, {"type", "rock"}, {"orbit_m", 1.5e11}, {"phase_rad", 0},
         {"period_s", 0}, {"rot_hours", 0}, {"radius_m", 600000}, {"color", {0.62, 0.55, 0.48}},
         {"terrain_seed", 4242},
         {"moons",
          {{{"name", long_name("Pebble")}, {"orbit_m", 3.0e7}, {"phase_rad", 0}, {"period_s", 0},
            {"radius_m", 300000}, {"color", {0.5, 0.5, 0.5}}}}}}}},
      {"stations",
       {{{"id", "st-far"}, {"name", longest("Tellis-Highport-Orbital-Transfer-Exchange", kTargetBytes)},
         {"pos_m", {3e11, 0, 0}}}}}}
      .dump();
}

// The cockpit rows' flight, the station the nav target: 1, at full speed
// 20 000 km from the planet (locked to it, no ground below); 2, 5 km off the
// station with the gear up and the automatic gear off, so the gear hint shows
// on the row the key help climbs to over the console.
void cockpit_flight(testing_support::Game_Session& s, int row) {
  Flight_Frame& f = s.g.session.run.flight;
  const int64_t station = s.body_of(Body_Kind::Station);
  f.cruise.target = station;
  const Scene_Body& near = s.scene().bodies[size_t(row == 1 ? s.body_of(Body_Kind::Planet) : station)];
  f.ship.position = near.position + Vec3i{0, 0, mm_from_m(row == 1 ? 2e7 : 5000)};
  f.ship.orientation = Quat{};  // nose along -z, at the body
  if (row == 1) {
    f.throttle = 1;
    f.ship.velocity = Vec3{0, 0, -f.tuning.max_speed};
  } else {
    s.g.settings.auto_gear = false;
    f.land.gear_down = false;
  }
}

// What nothing may cover in the cockpit view, as the frame projects it: the
// speed gauge's column on panel B (its ticks and its bar's whole travel, both
// ways) and a strip along each side of every panel (what a text leaves its
// panel through); both in slices that follow the panels' slant.
std::vector<Named_Box> cockpit_keep_clear(const Render_Frame& rf, const Ship_State& ship) {
  std::vector<Named_Box> out;
  const auto canvas = [&](const Panel_Frame& pf, float u, float v) {
    const Vec3 p = cockpit_point(ship, pf.origin + pf.u * (u * pf.scale) + pf.v * (v * pf.scale));
    const Vec4 c = rf.view_proj * Vec4{p.x, p.y, p.z, 1};
    return std::array<float, 2>{(c.x / c.w * 0.5f + 0.5f) * kCanvasW, (0.5f - c.y / c.w * 0.5f) * kCanvasH};
  };
  // The box of the panel area u0..u1 by v0..v1 on the canvas, widened by `out_x` px.
  const auto slice = [&](const Panel_Frame& pf, float u0, float u1, float v0, float v1, float left_px,
                         float right_px) {
    Canvas_Box b{1e9f, 1e9f, -1e9f, -1e9f};
    for (float u : {u0, u1})
      for (float v : {v0, v1}) {
        const auto [x, y] = canvas(pf, u, v);
        b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
      }
    return Canvas_Box{b.x0 - left_px, b.y0, b.x1 + right_px, b.y1};
  };
  const char* names[kCockpitPanels] = {"panel A", "panel B", "panel C", "panel D", "panel E"};
  for (int i = 0; i < kCockpitPanels; ++i) {
    const Panel_Frame& pf = kCockpitPanelFrames[i];
    const float w = kCockpitPanelSize[i][0], h = kCockpitPanelSize[i][1];
    for (float v = 0; v < h; v += 4) {
      out.push_back({std::string(names[i]) + "'s left side", slice(pf, 0, 0, v, v + 4, 8, 0)});
      out.push_back({std::string(names[i]) + "'s right side", slice(pf, w, w, v, v + 4, 0, 8)});
    }
  }
  for (float v = 20; v < 132; v += 4)
    out.push_back({"the speed gauge", slice(kCockpitPanelFrames[1], 272, 294, v, v + 4, 0, 0)});
  return out;
}

// The activities, each begun as the server begins it, every name at the
// byte bound.
nlohmann::json activity_offer() {
  return {{"facility_id", "fac-1"}, {"name", long_name("Deep-Vault-Seven")}, {"kind", "pit"}, {"seed", 512},
          {"roster", 8}};
}

void begin_dive(testing_support::Game_Session& s) {
  s.push(view_message("dive", activity_offer()));
  s.frame();
  EXPECT_TRUE(s.g.session.activity.dive.active) << "the dive began";
}

// A ghost run in `phase`: the offer taken 2 km from the facility (inside
// the envelope), then the transceiver planted or the ride begun.
void begin_ghost(testing_support::Game_Session& s, Ghost_Phase phase) {
  Game& g = s.g;
  g.session.run.flight.ship.position = scene_place(s.body(Body_Kind::Facility).position, Vec3d{0, 0, 2000});
  g.session.run.flight.ship.velocity = Vec3{};
  s.push(view_message("ghost", activity_offer()));
  s.frame();
  Ghost_Run& run = g.session.activity.ghost;
  EXPECT_EQ(run.phase, Ghost_Phase::Approach) << "the ghost run began";
  if (phase == Ghost_Phase::Planted) run.phase = Ghost_Phase::Planted;
  if (phase == Ghost_Phase::Riding) ghost_link(run, g.session.run.flight.ship, g.session.run.events);
}

// The ship at rest at `at`, seen from outside with the camera turned as the
// ship: the direction `toward` on canvas point (x, y), `side` to the right
// of it.
void pose_ship(Game& g, Vec3i at, Vec3d toward, Vec3d side, float x, float y) {
  const Vec3d nose = normalize(toward);
  const Vec3d right = normalize(side - nose * dot(side, nose));
  const Quatd aim = quat_from_columns(right, cross(right, nose), -nose);
  // Turned on from there by the angle between the view axis and the
  // canvas point, so the direction lands on it.
  const Hud_View view = hud_view_of(g.camera);
  const Vec3d c = normalize(Vec3d{(x / 640 - 1) * view.tx, (1 - y / 360) * view.t, -1});
  const Vec3d axis = cross(c, Vec3d{0, 0, -1});
  const Quatd turn = length(axis) > 1e-12 ? quat_axis_angle(axis, std::acos(std::clamp(-c.z, -1.0, 1.0))) : Quatd{0, 0, 0, 1};
  const Quat q = to_f32(normalize(aim * turn));
  Ship_State& ship = g.session.run.flight.ship;
  ship.position = at;
  ship.velocity = Vec3{};
  ship.angular_velocity = Vec3{};
  ship.orientation = q;
  g.view.external = true;
  g.camera.orientation = q;
}

// The nav target Knuckle mid-canvas with its moon Pebble 5 degrees to its
// right, in near range: Pebble's marker ring stands where the target's label
// begins.
void ring_by_the_target(testing_support::Game_Session& s) {
  Game& g = s.g;
  const Vec3i planet = s.body(Body_Kind::Planet).position;
  const Vec3d d = m_between(planet, s.body(Body_Kind::Moon).position);
  const Vec3d back = normalize(cross(d, Vec3d{0, 1, 0}));
  const double far = length(d) / std::tan(5 * 3.14159265358979 / 180);
  pose_ship(g, scene_place(planet, back * far), -back, d, 560, 300);
  g.session.run.flight.cruise.target = s.body_of(Body_Kind::Planet);
}

// Knuckle and Pebble nearly in line low on the canvas (inside the look cone
// of a loadout's wide sensors), nothing targeted, two of the longest toasts:
// Pebble's label stacks below Knuckle's and then below both toasts, so a
// leader would join it to its ring across them.
void labels_over_toasts(testing_support::Game_Session& s) {
  Game& g = s.g;
  const Vec3i planet = s.body(Body_Kind::Planet).position;
  const Vec3d d = m_between(planet, s.body(Body_Kind::Moon).position);
  const Vec3d n = normalize(d), side = normalize(cross(n, Vec3d{0, 1, 0}));
  const double far = 10 * length(d);
  const Vec3d up = cross(side, n);
  // Off the line by 3.3 degrees: Pebble shows a few pixels above Knuckle.
  const Vec3i at = scene_place(planet, n * -far + up * (far * 0.058));
  pose_ship(g, at, m_between(at, planet), side, 200, 575);
  g.session.run.flight.cruise.target = -1;
  g.session.connection.link.loadout.hud_lookat_deg = 60;
  s.frame();  // (the mass lock's release, and its toast, come with the move)
  pose_ship(g, at, m_between(at, planet), side, 200, 575);
  g.session.connection.link.raised.toasts.clear();
  for (int i = 0; i < 2; ++i)
    link_toast(g.session.connection.link, g.timing.frame_time, 0xff96dc96u,
               longest("DOCKED - Tellis-Highport-" + std::to_string(i), kToastTextMax));
}

// The system map with the planet's card over the star's disc and the
// planet's orbit: the view slid so the star stands behind the card.
void card_over_the_star(testing_support::Game_Session& s) {
  Game& g = s.g;
  game_map_open(g.map_open);
  Map3d_View& v = g.maps.view;
  v.selected = s.body_of(Body_Kind::Planet);
  v.focusing = false;
  v.yaw = 0;
  v.pitch = -0.25f;
  v.distance = 34;
  // The star (the origin) at about canvas (1080, 260), behind the card's rows.
  const float t = 0.6370703f, tx = 1.1325694f;
  const float right = (1080.0f / 640 - 1) * tx * v.distance, up = (1 - 260.0f / 360) * t * v.distance;
  const Quat q = quat_from_yaw_pitch(v.yaw, v.pitch);
  v.target = rotate(q, Vec3{-right, -up, 0});
}

class Ui_Text_Bounds : public testing_support::Game_Session_Font_Test {
 protected:
  void SetUp() override {
    Game_Session_Font_Test::SetUp();
    clay_ui_init();
  }
  void TearDown() override {
    clay_ui_destroy();
    Game_Session_Font_Test::TearDown();
  }

 public:
  // The frame of one in-game row: its texts by their ink, the interface's
  // from its layout.
  Screen game_screen(const Game_Input& in) {
    testing_support::Game_Session s;
    s.start();
    // (The last session's end took the interface and the font down with it.)
    clay_ui_init();
    std::vector<uint8_t> pixels;
    EXPECT_GE(font_bake(font_atlas, pixels), 1);
    font_atlas.ready = true;
    s.enter({{"t", "welcome"}, {"system", "sys-far"}, {"manifest_json", in.cockpit ? cockpit_manifest() : std::string(in.manifest)}});
    Game& g = s.g;
    const std::string model = "ship_mule";
    if (in.docked) {
      const std::string house = long_name("Tellis"), place = long_name("Tellis-Highport");
      s.push({{"t", "welcome"},
              {"system", "sys-far"},
              {"manifest_json", in.manifest},
              {"docked", true},
              {"dock_place", nlohmann::json{{"place_id", "st-0"}, {"name", place}, {"kind", in.pad ? "pad" : "station"},
                                            {"house", house}}
                                 .dump()}});
      if (in.views) {
        s.push(view_message("market", market_at_bound()));
        s.push(view_message("contracts", contracts_at_bound()));
        s.push(view_message("shipyard", shipyard_at_bound()));
        s.push(view_message("fitting", fitting_at_bound(model.c_str())));
      }
      // The tallest status panel: a ship and its core, the law's every row,
      // the nav target, the sensor view, the ground below and a race of
      // eight, every value at its widest.
      s.push(view_message("loadout", {{"hull", "hull_0"}, {"hull_name", long_name("Mule")}, {"slots", 999},
                                      {"modules", {"mod_1"}}, {"core_frac", 0.05}, {"core_rate_mwh_h", -999.9}}));
      s.push(law_snapshot());
    }
    s.frames(2);
    g.session.run.flight.cruise.target = s.body_of(Body_Kind::Moon);
    if (in.cockpit) cockpit_flight(s, in.cockpit);
    if (in.docked || in.race) {
      testing_support::race_of_eight(g.session.activity.race.race,
                                     [](uint8_t id) { return long_name("Racer-" + std::to_string(id)); });
    }
    g.dock_tab = in.tab;
    g.selected_slot = "slot_0";
    station_lists_follow(g.station_lists, in.docked, g.selected_slot);
    g.station_lists.scroll.first.fill(in.scrolled);
    if (in.outside) {
      g.view.external = true;
      for (Thruster& t : g.session.run.flight.hull.thrusters) t.condition = 0;
    }
    const std::string saved_root = assets_root;
    if (in.bay) {
      assets_root = testing_support::build_dir() + "/";
      g.bay.open = true;
      g.bay_refresh = true;
    }
    for (size_t i = 0; i < in.toasts; ++i)
      link_toast(g.session.connection.link, g.timing.frame_time, 0xff96dc96u,
                 longest("DOCKED - Tellis-Highport-" + std::to_string(i), kToastTextMax));
    if (in.map > 0) {
      game_map_open(g.map_open);
      if (in.map == 1) g.maps.view.selected = s.body_of(Body_Kind::Moon);
      if (in.map >= 2) {
        g.maps.view.galaxy_mode = true;
        g.maps.view.distance = in.map == 2 ? 180 : 600;
        Chart_Selection& sel = g.maps.view.chart.selected;
        sel.valid = true;
        sel.label = longest("Far-Star", 40);
        sel.distance = 99999.9;
      }
    }
    if (in.before) in.before(s);
    const Sensor_View view_before = sensor_view;
    if (in.docked) sensor_view = kSensorViewWire;
    Screen out;
    // The hot transponder's countdown follows the wall clock: a frame and
    // the layout after it in different seconds show it differently, so
    // such a pair is taken again. Its whole seconds, counted down from a
    // whole second, turn just after each whole second of the clock (at
    // 1000 ms it still shows what it showed at 1 ms), so the clock's
    // seconds are told apart the same way: rounded up.
    const auto countdown_second = [] { return (unix_ms_now() + 999) / 1000; };
    for (int attempt = 1;; ++attempt) {
      const int64_t second = countdown_second();
      // Only this frame's lines (no frame here is drawn, which would empty the list).
      renderer_drop_frame(g.app->renderer);
      s.frame();
      // The frame as the world pass finishes it: an open map's labels, the
      // cockpit's console.
      Render_Frame rf = testing_support::map_world_pass(g);
      // (The cockpit console's own lines, its screens' frames and graphs,
      // are judged with the console's rows, by the boxes they keep clear.)
      const size_t world_lines = g.app->renderer.lines.size();
      game_cockpit_draw(g, g.app->renderer, rf);
      const std::vector<Drawn_Text> frame = testing_support::overlay_texts(g.overlay);

      // The interface laid out once more on its own.
      Ui_Actions act;
      Overlay_Batch own;
      const std::span<const Ui_Render_Command> cmds = ui_ingame_layout(game_ui_frame_input(g), act, own);
      if (countdown_second() != second && attempt < 5) continue;
      add_interface(out, cmds, {{"Status", 12}, {"DockModal", 14}, {"BayPanel", 12}});
      add_drawn(out, testing_support::texts_without(frame, testing_support::overlay_texts(own)));
      if (in.cockpit) {
        out.keep_clear = cockpit_keep_clear(rf, g.session.run.flight.ship);
        for (const Ui_Box& b : cockpit_screen_boxes(g.camera, g.session.run.flight.ship))
          out.hiding.push_back({"a cockpit screen", canvas_box(b)});
      }
      add_lines(out, std::span(g.app->renderer.lines).first(world_lines), rf.view_proj);
      add_quads(out, g.overlay, own);
      break;
    }
    // (A bay without its sheet has no sockets yet.)
    if (in.bay && in.views) out.keep_clear = sockets_in_view(g);
    sensor_view = view_before;
    assets_root = saved_root;
    anim_cache_destroy(nullptr);
    g.bay.open = false;
    return out;
  }

  // The hull's sockets as the bay's camera sees them while it turns: each
  // a marker's width about its canvas point. The camera is the one the
  // frame draws the bay with (its field of view the game's), projected as
  // the renderer projects the frame.
  static std::vector<Named_Box> sockets_in_view(const Game& g) {
    std::vector<Named_Box> out;
    EXPECT_FALSE(g.bay.sockets.empty()) << "the bay built its sockets";
    EXPECT_TRUE(game_bay_shown(g)) << "the bay is shown";
    for (float yaw : {0.0f, 0.7f, 1.6f, 2.4f, 3.2f, 4.0f, 4.8f, 5.6f}) {
      Bay_State turned = g.bay;
      turned.yaw = yaw;
      Camera cam = g.camera;
      game_bay_camera(turned, game_bay_shown(g), g.camera, cam);
      const Mat4 view_proj = camera_view_proj(cam, uint32_t(kCanvasW), uint32_t(kCanvasH));
      // Drawn camera-relative, the hull about the origin.
      const Vec3 eye = to_f32(m_from_mm(cam.position));
      for (const Bay_Socket& sk : g.bay.sockets) {
        const Vec3 p = Vec3{sk.position[0], sk.position[1], sk.position[2]} - eye;
        const Vec4 clip = view_proj * Vec4{p.x, p.y, p.z, 1.0f};
        // Clip space has y up; the canvas has it down.
        const float x = kCanvasW * 0.5f * (1.0f + clip.x / clip.w), y = kCanvasH * 0.5f * (1.0f - clip.y / clip.w);
        constexpr float r = 12;
        const std::string name = "the hull's socket " + sk.id + " (turned " + std::to_string(yaw) + ")";
        out.push_back({name, {x - r, y - r, x + r, y + r}});
      }
    }
    return out;
  }
};

}  // namespace

// One table of screens and the inputs that make their texts longest.
TEST_F(Ui_Text_Bounds, EveryTextKeepsInsideItsBoxOnEveryScreen) {
  struct Row {
    const char* screen;
    const char* input;
    std::function<Screen(Ui_Text_Bounds&)> lay_out;
    const char* shows = nullptr;  // a text the row is there for
  };
  const auto shell = [](Shell_Input in) { return [in](Ui_Text_Bounds&) { return shell_screen(in); }; };
  const auto game = [](Game_Input in) { return [in](Ui_Text_Bounds& t) { return t.game_screen(in); }; };
  constexpr size_t kHalfway = kStationListMax / 2, kToEnd = SIZE_MAX;
  const Row rows[] = {
      {"login", "63-byte names, a long status, Caps Lock on", shell({kShellLogin, 0, true, true})},
      {"login", "editing the pilot", shell({kShellLogin, 1, true, false})},
      {"login", "editing the password", shell({kShellLogin, 2, false, true})},
      {"login", "editing the server", shell({kShellLogin, 3, true, true})},
      {"settings", "the longest key names", shell({kShellSettings, 0, false, false})},
      {"settings", "a capture, the software profile", shell({kShellSettings, 0, false, false, true, true})},
      {"pause", "as it is", shell({kShellPause})},
      {"docked MARKET", "the tallest panel, lists at their bounds", game({true, false, 0})},
      {"docked SHIPYARD", "the tallest panel, lists at their bounds", game({true, false, 1})},
      {"docked FITTING", "the tallest panel, lists at their bounds", game({true, false, 2})},
      {"docked at a pad", "the tallest panel, lists at their bounds", game({true, true, 0})},
      {"fitting bay", "a slot of every option", game({true, false, 2, true})},
      {"docked MARKET", "lists at their bounds, scrolled half way", game({.docked = true, .tab = 0, .scrolled = kHalfway}), "128 above"},
      {"docked MARKET", "lists at their bounds, scrolled to the end", game({.docked = true, .tab = 0, .scrolled = kToEnd})},
      {"docked SHIPYARD", "lists at their bounds, scrolled half way", game({.docked = true, .tab = 1, .scrolled = kHalfway}), "128 above"},
      {"docked SHIPYARD", "lists at their bounds, scrolled to the end", game({.docked = true, .tab = 1, .scrolled = kToEnd})},
      {"docked FITTING", "lists at their bounds, scrolled half way", game({.docked = true, .tab = 2, .scrolled = kHalfway}), "128 above"},
      {"docked FITTING", "lists at their bounds, scrolled to the end", game({.docked = true, .tab = 2, .scrolled = kToEnd})},
      {"docked at a pad", "lists at their bounds, scrolled to the end", game({.docked = true, .pad = true, .scrolled = kToEnd})},
      {"fitting bay", "a slot of every option, scrolled half way", game({.docked = true, .tab = 2, .bay = true, .scrolled = kHalfway}), "128 above"},
      {"fitting bay", "a slot of every option, scrolled to the end", game({.docked = true, .tab = 2, .bay = true, .scrolled = kToEnd})},
      {"docked MARKET", "the station's views not come yet", game({.docked = true, .tab = 0, .views = false}), "WAITING FOR THE STATION"},
      {"docked SHIPYARD", "the station's views not come yet", game({.docked = true, .tab = 1, .views = false}), "WAITING FOR THE STATION"},
      {"docked FITTING", "the station's views not come yet", game({.docked = true, .tab = 2, .views = false}), "WAITING FOR THE STATION"},
      {"fitting bay", "the station's views not come yet",
       game({.docked = true, .tab = 2, .bay = true, .views = false}),
       "FITTING BAY - waiting for the station"},
      {"docked toasts", "five of the longest, the tallest panel", game({true, false, 0, false, kToastsMax})},
      {"HUD", "five of the longest toasts", game({false, false, 0, false, kToastsMax})},
      {"HUD", "outside, every thruster out, five of the longest toasts",
       game({false, false, 0, false, kToastsMax, 0, true})},
      {"system map", "a body selected, five toasts", game({false, false, 0, false, kToastsMax, 1})},
      {"star chart", "a far star selected", game({false, false, 0, false, 0, 2})},
      {"galaxy chart", "as it is", game({false, false, 0, false, 0, 3})},
      {"cockpit panels", "63-byte body names at full speed", game({.cockpit = 1})},
      {"cockpit key help", "the gear hint near a station", game({.cockpit = 2}), "LOWER GEAR (L)"},
      {"HUD race", "eight pilots of the longest names", game({.race = true})},
      {"HUD dive", "the longest dive name", game({.manifest = activity_manifest().c_str(), .before = begin_dive})},
      {"HUD ghost run", "the approach, the longest name",
       game({.manifest = activity_manifest().c_str(),
             .before = [](testing_support::Game_Session& s) { begin_ghost(s, Ghost_Phase::Approach); }})},
      {"HUD ghost run", "the transceiver planted, the longest name",
       game({.manifest = activity_manifest().c_str(),
             .before = [](testing_support::Game_Session& s) { begin_ghost(s, Ghost_Phase::Planted); }})},
      {"HUD ghost run", "inside, the longest name",
       game({.manifest = activity_manifest().c_str(),
             .before = [](testing_support::Game_Session& s) { begin_ghost(s, Ghost_Phase::Riding); }})},
      {"HUD", "a marker ring where the nav target's label begins", game({.before = ring_by_the_target})},
      {"HUD", "labels stacked over two of the longest toasts", game({.before = labels_over_toasts})},
      {"system map", "a planet's card over the star and its orbit", game({.manifest = warm_manifest().c_str(),
                                                                            .before = card_over_the_star}),
       "(equilibrium)"},
  };
  for (const Row& r : rows) {
    const Screen s = r.lay_out(*this);
    EXPECT_FALSE(s.texts.empty()) << r.screen << ", " << r.input << ": nothing drawn";
    if (r.shows) {
      EXPECT_TRUE(std::any_of(s.texts.begin(), s.texts.end(), [&](const Screen_Text& t) { return t.text == r.shows; }))
          << r.screen << ", " << r.input << ": no \"" << r.shows << "\"";
    }
    for (const std::string& f : faults_of(s)) ADD_FAILURE() << r.screen << ", " << r.input << ": " << f;
  }
}

}  // namespace ui_text_bounds_test
}  // namespace
