// The cockpit console: where radar marks land on the globe, and the panel
// texts, colours and bars as they reach the world-text items and draw list.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/core_assets.h"
#include "flight/flight_ship.h"
#include "cockpit_reader.h"
#include "font_fixture.h"
#include "net/net_link.h"
#include "render/model.h"
#include "view/cockpit.h"
#include "world/remote_poses.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace cockpit_test {

namespace {

using cockpit_reader::find_text;
using cockpit_reader::read_items;
using cockpit_reader::Read_Text;

constexpr double kAu = 1.495978707e11;

}  // namespace

// The fixture has a namespace of its own: the game's frame record has its
// name.
namespace cockpit_test {

// A frame drawn without a device: lists only, console models absent.
class Cockpit_Frame : public Baked_Font {
 protected:
  void SetUp() override {
    Baked_Font::SetUp();
    saved_root_ = assets_root;
    assets_root = "/nonexistent-asset-root/";
    model_cache_destroy(nullptr);
    ship_.position = {0, 0, 0};
    view_.ship = &ship_;
    view_.hull = view_.hull_max = 100;
    view_.shield = view_.shield_max = 50;
  }
  void TearDown() override {
    model_cache_destroy(nullptr);
    assets_root = saved_root_;
    Baked_Font::TearDown();
  }
  std::vector<std::vector<Read_Text>> draw() {
    renderer_ = Renderer{};
    frame_ = Render_Frame{};
    frame_.view_proj = mat4_identity();
    batch_ = Overlay_Batch{};
    cockpit_draw(renderer_, frame_, batch_, cube_, view_);
    return read_items(batch_);
  }
  int count_bars(const Vec4& colour) const {
    int n = 0;
    for (const Mesh_Draw& d : renderer_.draws)
      n += d.emissive_strength == 1.6f && d.tint.x == colour.x && d.tint.y == colour.y && d.tint.z == colour.z;
    return n;
  }
  std::string saved_root_;
  Ship_State ship_;
  Cockpit_View view_;
  Renderer renderer_;
  Render_Frame frame_;
  Overlay_Batch batch_;
  Mesh cube_{};
};

}  // namespace cockpit_test

using cockpit_test::Cockpit_Frame;

TEST(CockpitRadar, MarkPlacement) {
  const Vec3 g = kRadarCentre;
  struct Case {
    Vec3d rel;
    double from_centre;
  } cases[] = {
      {{kAu, 0, 0}, 0.06},          {{0, -kAu, 0}, 0.06},   {{0.6 * kAu, 0, 0.8 * kAu}, 0.06},
      {{0, 0, 3 * kAu}, 0.06},      {{1, 0, 0}, 0.0},       {{0, 0.5, 0.5}, 0.0},
      {{0, 0, 0}, 0.0},             {{0, 0, -1e6}, 0.06 * std::log10(1e6 + 1) / std::log10(kAu)},
  };
  for (const Case& c : cases) {
    const Vec3 p = radar_mark_position(g, c.rel);
    const Vec3d d{double(p.x) - g.x, double(p.y) - g.y, double(p.z) - g.z};
    EXPECT_NEAR(length(d), c.from_centre, 1e-6) << c.rel.x << " " << c.rel.y << " " << c.rel.z;
    if (c.from_centre > 0) {
      EXPECT_GT(dot(d, c.rel), 0);  // toward the body
    }
  }
}

TEST(CockpitRadar, TetherOnlyOffTheEquatorPlane) {
  Ship_State ship;
  // Heights of the mark above the equator plane (metres on the globe).
  struct Case {
    double height;
    bool tether;
  } cases[] = {{0.0, false}, {0.0039, false}, {-0.0039, false}, {0.0041, true}, {-0.0045, true}, {0.05, true}};
  for (const Case& c : cases) {
    // A body at 1 AU or more sits on the surface, so its height there is the
    // y share of the radius.
    const double y = c.height / 0.06;
    const Vec3d rel = Vec3d{std::sqrt(1 - y * y), y, 0} * (2 * kAu);
    Renderer r;
    const Vec3 p = cockpit_radar_mark(r, ship, kRadarCentre, rel, 0.005f, Vec4{1, 1, 1, 1}, true);
    EXPECT_NEAR(p.y - kRadarCentre.y, c.height, 1e-6);
    EXPECT_EQ(r.lines.size(), c.tether ? 8u : 6u) << c.height;
    Renderer off;
    cockpit_radar_mark(off, ship, kRadarCentre, rel, 0.005f, Vec4{1, 1, 1, 1}, false);
    EXPECT_EQ(off.lines.size(), 6u);
  }
}

TEST_F(Cockpit_Frame, BodiesBeyondFiftyAuGetNoMark) {
  System_Scene scene;
  Scene_Body star;
  star.kind = Body_Kind::Star;
  scene.bodies.push_back(star);
  view_.scene = &scene;
  view_.scene_loaded = false;
  draw();
  const size_t globe = renderer_.lines.size();
  view_.scene_loaded = true;
  struct Case {
    double au;
    size_t extra_lines;
  } cases[] = {{49.9, 4}, {49.99, 4}, {50.1, 0}, {200, 0}};
  for (const Case& c : cases) {
    ship_.position = {0, mm_from_m(c.au * kAu), 0};  // straight above: tether drawn
    draw();
    EXPECT_EQ(renderer_.lines.size(), globe + 2 * c.extra_lines) << c.au;
  }
}

TEST_F(Cockpit_Frame, ShipPanelThrottleAndHullBar) {
  struct Case {
    float throttle;
    const char* text;
    uint32_t colour;
  } cases[] = {{-0.5f, "REV  50%", kCockpitAmber}, {0.5f, "THR  50%", kCockpitTitle}, {0, "THR   0%", kCockpitTitle}};
  for (const Case& c : cases) {
    view_.throttle = c.throttle;
    const auto items = draw();
    ASSERT_EQ(items.size(), 5u);
    const Read_Text* t = find_text(items[0], c.text);
    ASSERT_NE(t, nullptr) << c.text;
    EXPECT_EQ(t->text, c.text);
    EXPECT_EQ(t->colour, c.colour);
    EXPECT_NEAR(t->x, 100, 0.01);
    EXPECT_NEAR(t->y, 34, 0.01);
    EXPECT_NEAR(t->size, 1.2, 1e-3);
  }
  const Vec4 red{1.0f, 0.25f, 0.15f, 1}, green{0.4f, 0.9f, 0.5f, 1};
  struct Hull {
    float hull;
    int red, green;
    const char* text;
  } hulls[] = {{100.0f / 3, 1, 0, "HULL  33/100"}, {34, 1, 0, "HULL  34/100"}, {35, 0, 1, "HULL  35/100"},
               {100, 0, 1, "HULL 100/100"}};
  for (const Hull& h : hulls) {
    view_.hull = h.hull;
    const auto items = draw();
    EXPECT_EQ(count_bars(red), h.red) << h.hull;
    EXPECT_EQ(count_bars(green), h.green) << h.hull;
    const Read_Text* t = find_text(items[0], "HULL");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, h.text);
    EXPECT_EQ(t->colour, kCockpitGrey);
  }
  view_.hull_max = 0;  // no maximum: no hull bar
  draw();
  EXPECT_EQ(count_bars(red) + count_bars(green), 0);
}

TEST_F(Cockpit_Frame, NavPanelAglLine) {
  struct Case {
    double agl;
    bool landed;
    const char* text;  // nullptr: no line
    uint32_t colour;
  } cases[] = {
      {300000, false, nullptr, 0},         {450000, false, nullptr, 0},
      {-1, false, nullptr, 0},             {299999, false, "AGL 300 km", kCockpitGrey},
      {1999, false, "AGL 1999 m", kCockpitAmber}, {2000, false, "AGL 2000 m", kCockpitGrey},
      {0, false, "AGL 0 m", kCockpitAmber}, {5, true, "LANDED", kCockpitGreen},
  };
  for (const Case& c : cases) {
    view_.agl = c.agl;
    view_.landed = c.landed;
    const auto items = draw();
    const Read_Text* t = find_text(items[1], c.landed ? "LANDED" : "AGL");
    if (!c.text) {
      EXPECT_EQ(t, nullptr) << c.agl;
      continue;
    }
    ASSERT_NE(t, nullptr) << c.agl;
    EXPECT_EQ(t->text, c.text);
    EXPECT_EQ(t->colour, c.colour) << c.agl;
    // At 232, or further left where it would reach the speed gauge (from 272).
    EXPECT_NEAR(t->x, std::min(232.0, 268.0 - 6.0 * double(t->text.size())), 0.01);
    EXPECT_NEAR(t->y, 82, 0.01);
  }
}

TEST_F(Cockpit_Frame, OfflinePanels) {
  view_.probes_aboard = 0;
  view_.probes_inbound = 2;
  const auto items = draw();
  ASSERT_EQ(items.size(), 5u);
  const struct {
    int panel;
    const char* text;
    uint32_t colour;
  } expect[] = {
      {0, "SHIP  SPARROW", kCockpitTitle}, {0, "PROBES 0  +2 inbound", kCockpitAmber},
      {1, "NAV  OFFLINE", kCockpitTitle},  {1, "TGT none - N cycles", kCockpitGrey},
      {1, "HOLO 1 AU", kCockpitGrey},      {1, "MANEUVER", kCockpitGrey},
      {2, "TARGET", kCockpitTitle},        {2, "none - TAB cycles", kCockpitGrey},
      {3, "COMMS", kCockpitTitle},         {4, "SHIP STATUS", kCockpitTitle},
      {4, "LINK OFFLINE", kCockpitGrey},
  };
  for (const auto& e : expect) {
    const Read_Text* t = find_text(items[size_t(e.panel)], e.text);
    ASSERT_NE(t, nullptr) << e.text;
    EXPECT_EQ(t->text, e.text);
    EXPECT_EQ(t->colour, e.colour) << e.text;
  }
  // Six beams and five slabs are drawn with no console model to be had.
  int beams = 0, slabs = 0;
  for (const Mesh_Draw& d : renderer_.draws) {
    beams += d.tint.x == 0.10f && d.metallic == 0.6f;
    slabs += d.tint.x == 0.045f && d.emissive_strength == 0.1f;
  }
  EXPECT_EQ(beams, 6);
  EXPECT_EQ(slabs, 5);
}

// What the texts of a drawn console do wrong in their panels' own units:
// each stays inside its panel's width less its margin and inside its height,
// no two share a place, and on panel B none reaches the speed gauge's column
// (its ticks and bar, from x 272 and y 20 down to y 132).
std::vector<std::string> panel_faults(const std::vector<std::vector<Read_Text>>& items) {
  std::vector<std::string> out;
  constexpr float kMargin[kCockpitPanels] = {8, 8, 8, 6, 6};
  for (size_t i = 0; i < items.size() && i < size_t(kCockpitPanels); ++i) {
    const float right = kCockpitPanelSize[i][0] - kMargin[i], bottom = kCockpitPanelSize[i][1];
    const auto box = [](const Read_Text& t) {
      return std::array<float, 4>{t.x, t.y, t.x + 6 * t.size * float(t.text.size()), t.y + 11 * t.size};
    };
    for (size_t k = 0; k < items[i].size(); ++k) {
      const Read_Text& t = items[i][k];
      if (t.text.find_first_not_of(' ') == std::string::npos) continue;  // blanks ink nothing
      const auto b = box(t);
      const std::string at = "panel " + std::to_string(i) + ": \"" + t.text + "\" at (" + std::to_string(b[0]) +
                             ", " + std::to_string(b[1]) + ")-(" + std::to_string(b[2]) + ", " +
                             std::to_string(b[3]) + ")";
      if (b[0] < 0 || b[2] > right + 0.01f || b[3] > bottom) out.push_back(at + " leaves the panel");
      if (i == 1 && b[2] > 272 && b[1] < 132 && b[3] > 20) out.push_back(at + " reaches the speed gauge");
      for (size_t j = k + 1; j < items[i].size(); ++j) {
        if (items[i][j].text.find_first_not_of(' ') == std::string::npos) continue;
        const auto c = box(items[i][j]);
        if (b[0] < c[2] - 0.01f && c[0] < b[2] - 0.01f && b[1] < c[3] - 0.01f && c[1] < b[3] - 0.01f)
          out.push_back(at + " overlaps \"" + items[i][j].text + "\"");
      }
    }
  }
  return out;
}

// Every panel text with the longest inputs: names at the server's 63-byte
// bound, toasts at the log's 72, numbers at their widest, the gauge at both
// ends, in flight and in the architect mode; and the demo's mass lock read
// whole beside the gauge at full speed.
TEST_F(Cockpit_Frame, EveryTextStaysInsideItsPanel) {
  const std::string name63(63, 'W');
  const std::string orbital = "Tellis Highport Orbital Transfer Exchange";
  System_Scene scene;
  Scene_Body body;
  body.kind = Body_Kind::Station;
  body.name = name63;
  body.position = {mm_from_m(3e14), 0, 0};
  scene.bodies.push_back(body);
  scene.manifest.name = name63;
  Link link;
  link.loadout.hull_name = name63;
  link.loadout.module_count = std::numeric_limits<int64_t>::min();
  link.loadout.slots = std::numeric_limits<int64_t>::min();
  link.told.active_contract = name63;
  link.told.contract_premium = 99.99;
  link.told.law.credits = std::numeric_limits<int64_t>::min();
  link.told.law.security_status = -1e300;
  for (size_t k = 0; k < kToastLogEntries; ++k) link_toast(link, 0, 0xff96dc96u, std::string(200, 'M'));
  const std::vector<Remote_Pose> ships = {{"p-1", name63, {0, 0, mm_from_m(3e14)}, {}, true}};
  const std::vector<Cockpit_Console_Line> console(6, Cockpit_Console_Line{std::string(90, 'W'), kCockpitGrey});
  Cruise_State cruise;

  struct Case {
    const char* what;
    std::function<void(Cockpit_View&)> set;
  };
  const Case cases[] = {
      {"offline, locked to a long name at full speed, a long target",
       [&](Cockpit_View& v) {
         v.mass_lock = orbital;
         v.speed_fraction = 1;
         v.acceleration = -1e9f;
         ship_.velocity = {3e8f, 0, 0};
         cruise.target = 0;
       }},
      {"full reverse, low over ground",
       [&](Cockpit_View& v) {
         v.mass_lock = name63;
         v.speed_fraction = -1;
         v.agl = 299999;
       }},
      {"landed", [&](Cockpit_View& v) { v.landed = true, v.agl = 0, v.mass_lock = name63; }},
      {"cruising down at full speed",
       [&](Cockpit_View& v) {
         cruise.phase = Cruise_Phase::Cruising;
         cruise.descent = true;
         v.speed_fraction = 1;
         v.mass_lock = name63;
       }},
      {"online: long hull, system, contract, pilot lost, toasts, widest figures",
       [&](Cockpit_View& v) {
         v.connected = true;
         v.target_pilot = name63 + "x";
         v.probes_aboard = std::numeric_limits<int64_t>::max();
         v.probes_inbound = std::numeric_limits<int64_t>::max();
         v.shield = v.shield_max = v.hull = v.hull_max = 1e30f;
         v.hold_units = std::numeric_limits<int64_t>::min();
         v.throttle = -1;
       }},
      {"online: a pilot docked", [&](Cockpit_View& v) { v.connected = true, v.target_pilot = name63; }},
      {"a machine site",
       [&](Cockpit_View& v) {
         v.has_site = true;
         v.site = {name63, {0, 0, 0}, name63, std::numeric_limits<int64_t>::max()};
       }},
      {"architect: placing",
       [&](Cockpit_View& v) {
         v.architect.on = v.architect.placing = true;
         v.architect.armed_model = name63;
         v.architect.scale = 1e30f, v.architect.yaw = -1e30f, v.architect.pitch = -1e30f;
         v.architect.reach = 1e300;
         v.architect.props_here = std::numeric_limits<int64_t>::min();
         v.console = console;
       }},
      {"architect: holding a prop",
       [&](Cockpit_View& v) {
         v.architect.on = v.architect.has_contact = v.architect.holding = true;
         v.architect.contact_model = v.architect.contact_id = name63;
         v.architect.contact_position = {std::numeric_limits<int64_t>::min(), 0, std::numeric_limits<int64_t>::max()};
         v.architect.contact_scale = 1e30f;
         v.architect.contact_distance = 1e300;
       }},
  };
  for (const Case& c : cases) {
    const Cockpit_View base = view_;
    ship_.velocity = {0, 0, 0};
    cruise = Cruise_State{};
    view_.scene = &scene;
    view_.scene_loaded = true;
    view_.link = &link;
    view_.ships = ships;
    view_.cruise = &cruise;
    c.set(view_);
    const auto items = draw();
    EXPECT_EQ(items.size(), 5u) << c.what;
    for (const std::string& f : panel_faults(items)) ADD_FAILURE() << c.what << ": " << f;
    view_ = base;
  }

  // The demo's lock beside the gauge at full speed: whole, moved left of it.
  view_.mass_lock = "Tellis Prime";
  view_.speed_fraction = 1;
  const auto items = draw();
  const Read_Text* lock = find_text(items[1], "LOCK");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->text, "LOCK Tellis Prime");
  EXPECT_LE(lock->x + 6 * 17, 272 - 4 + 0.01);
  // A longer one is cut where the gauge begins.
  view_.mass_lock = orbital;
  const auto cut_items = draw();
  const Read_Text* cut = find_text(cut_items[1], "LOCK");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->text.substr(cut->text.size() - 3), "...") << cut->text;
  EXPECT_EQ(cut->text.rfind("LOCK Tellis Highport", 0), 0u) << cut->text;
}

}  // namespace cockpit_test
}  // namespace
