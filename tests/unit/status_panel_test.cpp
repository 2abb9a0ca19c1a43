// The in-flight status panel and the in-game layout step, read from the
// layout's text commands (text, colour, size): the rows' values and colours
// at their edges, the link block, the facility hint's reach and tie, the
// terrain level text from a patch map, and the frame's station actions.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/text_format.h"
#include "flight/flight_cruise.h"
#include "flight/flight_ship.h"
#include "net/net_link.h"
#include "render/overlay_text.h"
#include "scene_fixture.h"
#include "terrain/terrain_stream.h"
#include "ui/station_window.h"
#include "session/session_dive.h"
#include "session/session_ghost.h"
#include "net/net_race.h"
#include "ui/status_panel.h"
#include "ui/ui_clay.h"
#include "world/scene_surface.h"
#include "world/scene_terrain.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace status_panel_test {

namespace {

// One text command copied out of a frame. The string is owned here, so a test can keep a value it
// looked up while a later frame is laid out.
struct Text_Cmd {
  std::string text;
  Ui_Colour colour;
  uint16_t size = 0;
};

// All four channels must match exactly, alpha included, so a colour with the right tint but
// another opacity counts as different.
bool same_colour(Ui_Colour a, Ui_Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Index of the first body with this name. The name has to exist in the fixture: a miss records a
// failure but does not stop the test, and callers turn the result into an unsigned index, for
// which -1 is no valid value.
int64_t body_named(const System_Scene& s, std::string_view name) {
  for (size_t i = 0; i < s.bodies.size(); ++i) {
    if (s.bodies[i].name == name) return int64_t(i);
  }
  ADD_FAILURE() << "no body " << name;
  return -1;
}

// Everything the layout reads, wired together. A test changes the fields, calls frame(), then asks
// value(), text() or commands what was drawn. The frame input holds pointers into this same
// object, so a harness must stay where it was built and not be copied or moved.
struct Panel_Harness {
  Built_Scene built{scene_fixture_text()};
  Link link;
  Cruise_State cruise;
  Ship_State ship;
  Ui_Frame_Input in;
  // The activities the game would show; the panel reads their rows each frame.
  const Dive* dive = nullptr;
  const Ghost_Run* ghost = nullptr;
  // Passed to the layout each frame, which writes the frame's button requests into it.
  Ui_Actions act;
  Overlay_Batch overlay;
  // The harness's own copy of the last frame's commands, kept for tests that look at boxes and ids
  // and not just at text.
  std::vector<Ui_Render_Command> commands;
  // The text commands of the last frame in layout order. value() depends on that order, since it
  // pairs a label with its neighbour.
  std::vector<Text_Cmd> texts;

  Panel_Harness() {
    // Paired with clay_ui_destroy() in the destructor, so a loop that builds a harness per case
    // starts each case from a newly set up UI.
    clay_ui_init();
    in.link = &link;
    in.cruise = &cruise;
    in.ship = &ship;
    in.scene = &built.scene;
    in.scene_loaded = built.ok;
    in.fps = 60;
    in.assist = true;
    // Far from every body unless a test places it.
    ship.position = built.scene.origin + Vec3i{0, 4'000'000'000'000'000, 0};
  }
  ~Panel_Harness() {
    built.scene.terrain.clear();
    clay_ui_destroy();
  }

  System_Scene& scene() { return built.scene; }
  // Both parts are needed to count as being in a system: with the link up but no system id the
  // panel shows only that it is connecting.
  void online() {
    in.link_up = true;
    link.system.system_id = "sys-1";
  }

  // Lays out one frame and caches its commands and texts. Changed state becomes visible only after
  // the next call, and each call replaces what the lookups below see.
  void frame() {
    // The activity pointers are copied in on each call, so a test sets the harness's own dive and
    // ghost; a value written straight into the input would be overwritten here.
    in.dive = dive;
    in.ghost = ghost;
    const std::span<const Ui_Render_Command> list = ui_ingame_layout(in, act, overlay);
    commands.assign(list.begin(), list.end());
    texts.clear();
    for (const Ui_Render_Command& c : list) {
      if (c.type == Ui_Command_Type::Text) texts.push_back({std::string(c.text), c.colour, c.font_size});
    }
  }
  // A row's value: the text that follows its label.
  std::optional<Text_Cmd> value(std::string_view label) const {
    // Comparing i + 1 with the size keeps the read of the following text in bounds and also works
    // for an empty list, where size() - 1 would wrap round. A label that is the very last text
    // therefore has no value. The first match wins.
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
      if (texts[i].text == label) return texts[i + 1];
    }
    return std::nullopt;
  }
  // Matches the whole text, not a part of it, so banners and titles must be given exactly as
  // drawn, with their padding spaces.
  std::optional<Text_Cmd> text(std::string_view t) const {
    for (const Text_Cmd& c : texts) {
      if (c.text == t) return c;
    }
    return std::nullopt;
  }
  // Meant for checking that something is absent: a prefix catches the line whatever name or number
  // follows it, where an exact lookup could miss it because of a changed digit.
  bool any_text_starting(std::string_view prefix) const {
    for (const Text_Cmd& c : texts) {
      if (c.text.starts_with(prefix)) return true;
    }
    return false;
  }
};

// One row checked in one frame: set runs on a fresh harness, then the text after the label is
// compared. When value is null the colour is not looked at, which is why those cases pass an empty
// one.
struct Row_Case {
  const char* name;
  std::function<void(Panel_Harness&)> set;
  const char* label;
  const char* value;  // null: the row is not shown
  Ui_Colour colour;
};

// Linked into a system, with a law state.
Ws_Law_State& law(Panel_Harness& h) {
  h.online();
  // The flag is what makes the law rows appear; being online without it shows no STANDING row.
  // Calling this twice on one harness is harmless, and the returned reference points into the
  // harness, so later writes reach the next frame.
  h.link.told.has_law = true;
  return h.link.told.law;
}

// The ship `metres` above the sphere of a body without terrain, on its +x side.
void above_sphere(Panel_Harness& h, const char* body, double metres) {
  const int64_t i = body_named(h.scene(), body);
  const Scene_Body& b = h.scene().bodies[size_t(i)];
  // Positions are in millimetres and the radius in metres, so the sum is converted once, after
  // adding. The offset is from the centre, which puts the ship exactly `metres` from the surface.
  h.ship.position = b.position + Vec3i{mm_from_m(double(b.radius) + metres), 0, 0};
  // Making the body the cruise target lets the NAV row name it: 5000 m above Zephyr reads "Zephyr
  // 5000 m", the height over the sphere and not the distance to the centre.
  h.cruise.target = i;
}

TEST(StatusPanel, RowsAtTheirEdges) {
  const std::vector<Row_Case> cases = {
      {"throttle zero", [](Panel_Harness& h) { h.in.throttle = 0; }, "THROTTLE", "  0%", kPanelMuted},
      {"throttle forward", [](Panel_Harness& h) { h.in.throttle = 0.5f; }, "THROTTLE", " 50%", kPanelWhite},
      {"throttle reverse", [](Panel_Harness& h) { h.in.throttle = -0.25f; }, "THROTTLE", "REV  25%", kPanelAmber},
      {"assist on", [](Panel_Harness& h) { h.in.assist = true; }, "FLIGHT ASSIST", "ON", kPanelGreen},
      {"assist off", [](Panel_Harness& h) { h.in.assist = false; }, "FLIGHT ASSIST", "OFF", kPanelAmber},
      {"cruise at a tenth of c reads km/s",
       [](Panel_Harness& h) {
         h.cruise.phase = Cruise_Phase::Cruising;
         // Exactly a tenth of 299792458 m/s. The limit itself still belongs to the km/s side:
         // 29979.2458 km/s is shown as 29979.
         h.cruise.speed = 29979245.8;
       },
       "VELOCITY", "29979 km/s", kPanelGreen},
      {"cruise just above reads c",
       [](Panel_Harness& h) {
         h.cruise.phase = Cruise_Phase::Cruising;
         // Only 0.2 m/s above the limit, which is enough to switch the unit.
         h.cruise.speed = 29979246.0;
       },
       "VELOCITY", "0.1 c", kPanelGreen},
      {"speed outside cruise", [](Panel_Harness& h) { h.in.speed = 12.34f; }, "VELOCITY", "  12.3 m/s", kPanelWhite},
      {"cruise engaged", [](Panel_Harness& h) { h.cruise.phase = Cruise_Phase::Cruising; }, "FLIGHT",
       "CRUISE ENGAGED", kPanelGreen},
      {"charging",
       [](Panel_Harness& h) {
         h.cruise.phase = Cruise_Phase::Charging;
         // The row shows what is left and not what has passed: 1.3 s charged with 2.7 s to go
         // makes a full charge of 4.0 s.
         h.cruise.charge_timer = 1.3f;
       },
       "FLIGHT", "CRUISE CHARGING 2.7s", kPanelAmber},
      {"maneuver", [](Panel_Harness&) {}, "FLIGHT", "MANEUVER", kPanelMuted},
      {"nav at 1 m/s has no ETA",
       [](Panel_Harness& h) {
         above_sphere(h, "Zephyr", 5000);
         h.cruise.phase = Cruise_Phase::Cruising;
         // At this speed the distance would take 5000 s, yet only the distance is expected. The
         // next case, at 2 m/s, is on the other side of the limit.
         h.cruise.speed = 1.0;
       },
       "NAV", "Zephyr  5000 m", kPanelWhite},
      {"nav at 2 m/s has the ETA with the default tau",
       [](Panel_Harness& h) {
         above_sphere(h, "Zephyr", 5000);
         h.cruise.phase = Cruise_Phase::Cruising;
         // The ETA is the travel time plus tau: 5000 m / 2 m/s = 2500 s, and the 2508 s expected
         // means a default tau of 8.
         h.cruise.speed = 2.0;
       },
       "NAV", "Zephyr  5000 m  ETA 2508s", kPanelWhite},
      {"nav with the server's tau",
       [](Panel_Harness& h) {
         above_sphere(h, "Zephyr", 5000);
         h.cruise.phase = Cruise_Phase::Cruising;
         h.cruise.speed = 2.0;
         // The same 2500 s of travel plus 20 gives 2520 s, so the tau in the cruise state replaces
         // the default one.
         h.cruise.tau = 20;
       },
       "NAV", "Zephyr  5000 m  ETA 2520s", kPanelWhite},
      {"nav target out of range", [](Panel_Harness& h) { h.cruise.target = 100000; }, "NAV", nullptr, {}},
      {"nav without a scene",
       [](Panel_Harness& h) {
         above_sphere(h, "Zephyr", 5000);
         // The target index and the ship's place are still good here; the flag alone has to hide
         // the row.
         h.in.scene_loaded = false;
       },
       "NAV", nullptr, {}},
      {"agl 299999 shown", [](Panel_Harness& h) { h.in.agl = 299999; }, "AGL", "300 km", kPanelMuted},
      {"agl 300000 hidden", [](Panel_Harness& h) { h.in.agl = 300000; }, "AGL", nullptr, {}},
      {"agl 1999 amber", [](Panel_Harness& h) { h.in.agl = 1999; }, "AGL", "1999 m", kPanelAmber},
      {"agl unknown", [](Panel_Harness& h) { h.in.agl = -1; }, "AGL", nullptr, {}},
      {"standing 0 white",
       [](Panel_Harness& h) { law(h).security_status = 0; },
       "STANDING", "+0.00", kPanelWhite},
      {"standing -5 amber",
       [](Panel_Harness& h) { law(h).security_status = -5; },
       "STANDING", "-5.00", kPanelAmber},
      {"standing -5.01 red",
       [](Panel_Harness& h) { law(h).security_status = -5.01; },
       "STANDING", "-5.01", kPanelRed},
      {"no law state, no standing", [](Panel_Harness& h) { h.online(); }, "STANDING", nullptr, {}},
      {"credits",
       [](Panel_Harness& h) { law(h).credits = 1234; },
       "CREDITS", "1234 cr", kPanelWhite},
      {"bounty",
       [](Panel_Harness& h) { law(h).open_bounty = 500; },
       "BOUNTY ON YOU", "500 cr", kPanelAmber},
      {"hot transponder",
       [](Panel_Harness& h) {
         law(h).has_criminal = true;
         // The time is in Unix seconds, so the millisecond clock is divided first. The extra half
         // second absorbs the time between this line and the row's own reading of the clock: what
         // remains stays between 125 and 125.5 s, which reads 2:05.
         h.link.told.law.criminal_until = double(unix_ms_now()) / 1000.0 + 125.5;
       },
       "HOT TRANSPONDER", "2:05", kPanelRed},
      {"hot transponder far in the future saturates",
       [](Panel_Harness& h) {
         law(h).has_criminal = true;
         // Far more seconds than a 64-bit integer can hold. The expected text is the largest such
         // value split into minutes and seconds: 153722867280912930 x 60 + 7 =
         // 9223372036854775807.
         h.link.told.law.criminal_until = 1e300;
       },
       "HOT TRANSPONDER", "153722867280912930:07", kPanelRed},
      {"hot transponder NaN hidden",
       [](Panel_Harness& h) {
         law(h).has_criminal = true;
         // A NaN makes every ordered comparison false, so the row has to be hidden by a test that
         // fails for NaN, before any conversion to whole seconds.
         h.link.told.law.criminal_until = std::nan("");
       },
       "HOT TRANSPONDER", nullptr, {}},
      {"hot transponder over",
       [](Panel_Harness& h) {
         law(h).has_criminal = true;
         // A moment in 1970, long past: the criminal flag is still set, but with no time left the
         // row goes.
         h.link.told.law.criminal_until = 1000;
       },
       "HOT TRANSPONDER", nullptr, {}},
      {"police",
       [](Panel_Harness& h) {
         law(h).has_police = true;
         // Rounded to the nearest second, 41.6 to 42, not cut off.
         h.link.told.law.police_eta_s = 41.6;
       },
       "POLICE RESPONSE", "42 s", kPanelRed},
      {"core 0.995 idle hidden",
       [](Panel_Harness& h) {
         // Nearly full and with no flow there is nothing to report. The next case shows that a
         // rate other than zero brings the row back even at 100%.
         h.link.loadout.core_frac = 0.995f;
         h.link.loadout.core_rate_mwh_h = 0;
       },
       "CORE", nullptr, {}},
      {"core full in sunlight",
       [](Panel_Harness& h) {
         h.link.loadout.core_frac = 1.0f;
         h.link.loadout.core_rate_mwh_h = 0.5f;
       },
       "CORE", "100%  +0.5 MWh/h sunlight", kPanelMuted},
      {"core low in the grips",
       [](Panel_Harness& h) {
         h.link.loadout.core_frac = 0.05f;
         // The sign of the rate picks the wording: a gain is put down to sunlight, a loss to the
         // grips, and zero reads "no sunlight". The amber comes with the low charge of 5%.
         h.link.loadout.core_rate_mwh_h = -2.0f;
       },
       "CORE", "5%  -2.0 MWh/h the grips", kPanelAmber},
      {"core without sunlight",
       [](Panel_Harness& h) {
         h.link.loadout.core_frac = 0.5f;
         h.link.loadout.core_rate_mwh_h = 0;
       },
       "CORE", "50%  no sunlight", kPanelMuted},
      {"ship loadout",
       [](Panel_Harness& h) {
         h.online();
         h.link.loadout.hull_name = "Sparrow";
         h.link.loadout.module_count = 3;
         h.link.loadout.slots = 8;
       },
       "SHIP", "Sparrow  3/8 mods", kPanelWhite},
      {"loadout offline hidden",
       [](Panel_Harness& h) {
         // The loadout is filled in but the link is left down, so the row must depend on being
         // online and not just on having a hull name.
         h.link.loadout.hull_name = "Sparrow";
         h.link.loadout.slots = 8;
       },
       "SHIP", nullptr, {}},
      {"contract",
       [](Panel_Harness& h) {
         h.online();
         h.link.told.active_contract = "Ore run";
         h.link.told.contract_premium = 0.25;
       },
       "CONTRACT", "Ore run +25%", kPanelAmber},
      {"server text with a percent sign stays text",
       [](Panel_Harness& h) {
         h.online();
         // Both are conversion specifiers to a printf-style formatter. The name has to travel as
         // an argument and come out unchanged, with only the premium's "+10%" added by the row.
         h.link.told.active_contract = "%s%n";
         h.link.told.contract_premium = 0.1;
       },
       "CONTRACT", "%s%n +10%", kPanelAmber},
  };
  for (const Row_Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness per case, so nothing one case sets can show up in the next.
    Panel_Harness h;
    c.set(h);
    h.frame();
    const std::optional<Text_Cmd> v = h.value(c.label);
    if (!c.value) {
      // The streamed message is evaluated only when the check fails, which is exactly when there
      // is a value to print, so the empty optional is not dereferenced.
      EXPECT_FALSE(v.has_value()) << "shown: " << v->text;
      continue;
    }
    // A missing row ends the whole test here, not just this case, because the lines below
    // dereference the value.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->text, c.value);
    EXPECT_TRUE(same_colour(v->colour, c.colour)) << v->colour.r << "," << v->colour.g << "," << v->colour.b;
    EXPECT_EQ(v->size, 16);
    // Needs no check of its own: value() has just found this same label among the texts.
    const std::optional<Text_Cmd> label = h.text(c.label);
    EXPECT_TRUE(same_colour(label->colour, kPanelMuted));
  }
}

TEST(StatusPanel, NavBehindABody) {
  Panel_Harness h;
  const int64_t zephyr = body_named(h.scene(), "Zephyr");
  const Scene_Body& z = h.scene().bodies[size_t(zephyr)];
  // Target the star from beyond Zephyr, on the line through both centres.
  const Vec3d out = normalize(m_between(h.scene().bodies[0].position, z.position));
  // Three radii from Zephyr's centre, on the side away from the star, so the straight line to the
  // target runs through the middle of the sphere.
  h.ship.position = z.position + mm_from_m(out * (double(z.radius) * 3));
  h.cruise.target = 0;
  h.frame();
  const std::optional<Text_Cmd> v = h.value("NAV");
  ASSERT_TRUE(v.has_value());
  // Only the ending is compared, because the star's name and the distance in front of it come from
  // the fixture.
  EXPECT_TRUE(v->text.ends_with("  BEHIND Zephyr")) << v->text;
  EXPECT_TRUE(same_colour(v->colour, kPanelRed));
}

// Takes one harness through the link's states in turn: offline, logged in without a system, in a
// system with other ships, and then with the scene gone. Each step builds on the state the
// previous one left.
TEST(StatusPanel, LinkBlock) {
  Panel_Harness h;
  h.frame();
  ASSERT_TRUE(h.value("LINK").has_value());
  EXPECT_EQ(h.value("LINK")->text, "OFFLINE");
  EXPECT_TRUE(same_colour(h.value("LINK")->colour, kPanelMuted));
  EXPECT_FALSE(h.text("CONNECTING..."));

  h.in.link_up = true;  // logged in, no system yet
  h.frame();
  ASSERT_TRUE(h.text("CONNECTING..."));
  EXPECT_TRUE(same_colour(h.text("CONNECTING...")->colour, kPanelAmber));
  EXPECT_EQ(h.text("CONNECTING...")->size, 18);
  // While connecting, the notice takes the place of the block's rows and is not added to them.
  EXPECT_FALSE(h.value("LINK"));
  EXPECT_FALSE(h.value("SYSTEM"));

  h.link.system.system_id = "sys-1";
  Ws_Ship_Snap a, b;
  a.id = "p-a";
  b.id = "p-b";
  link_apply_snapshot(h.link, a, 1.0);
  link_apply_snapshot(h.link, b, 1.0);
  // Different ids make two separate ships. The row expects 3 because the own pilot is counted on
  // top of the ships in the list.
  ASSERT_EQ(h.link.system.ships.size(), 2u);
  h.frame();
  EXPECT_FALSE(h.text("CONNECTING..."));
  EXPECT_EQ(h.value("PILOTS HERE")->text, "3");
  // The manifest's name wins over the system id, and its charting pilot shows.
  EXPECT_EQ(h.value("SYSTEM")->text, h.scene().manifest.name);
  // Keeps the next check meaningful: it needs a fixture whose manifest does name a pilot.
  ASSERT_FALSE(h.scene().manifest.discovered_by.empty());
  EXPECT_EQ(h.value("FIRST CHARTED")->text, h.scene().manifest.discovered_by);

  // Without a loaded scene its manifest must not be used, so the system falls back to the id and
  // the charting row disappears.
  h.in.scene_loaded = false;
  h.frame();
  EXPECT_EQ(h.value("SYSTEM")->text, "sys-1");
  EXPECT_FALSE(h.value("FIRST CHARTED"));
}

// Every facility body moved far away, then the listed ones placed at their
// distances (metres) along different axes from the ship.
void place_facilities(Panel_Harness& h, const std::vector<std::pair<std::string, Vec3i>>& at) {
  for (Scene_Body& b : h.scene().bodies) {
    // The offset is 1,000,000,000 mm, or 1000 km, well outside the hint's 15 km reach, so only the
    // facilities placed below can answer.
    if (b.kind == Body_Kind::Facility) b.position = h.ship.position + Vec3i{0, 0, 1'000'000'000};
  }
  // Offsets are taken from where the ship is now. Moving the ship after this call would change
  // every distance the case set up.
  for (const auto& [name, offset] : at) {
    h.scene().bodies[size_t(body_named(h.scene(), name))].position = h.ship.position + offset;
  }
}

TEST(StatusPanel, FacilityHintReachAndTie) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Vec3i>> at;
    bool online;
    const char* hint;  // null: none
  };
  // Offsets are in millimetres. The reach excludes its limit: 14,999 m gives a hint, which rounds
  // to 15 km, and 15,000 m gives none. At equal distances Pad Works is kept; 1 m less is enough
  // for Anchor Works to take over, although both read 12 km. The wording changes with the
  // facility, DIVE for the one and GHOST for the sealed one.
  const std::vector<Case> cases = {
      {"just inside", {{"Pad Works", {14'999'000, 0, 0}}}, true, "[ENTER] DIVE: Pad Works (15 km)"},
      {"at 15000 m none", {{"Pad Works", {15'000'000, 0, 0}}}, true, nullptr},
      {"offline none", {{"Pad Works", {1'000'000, 0, 0}}}, false, nullptr},
      {"tie: the first wins",
       {{"Pad Works", {12'000'000, 0, 0}}, {"Anchor Works", {0, -12'000'000, 0}}},
       true,
       "[ENTER] DIVE: Pad Works (12 km)"},
      {"a later one strictly closer, sealed",
       {{"Pad Works", {12'000'000, 0, 0}}, {"Anchor Works", {0, -11'999'000, 0}}},
       true,
       "[ENTER] GHOST: Anchor Works (12 km)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel_Harness h;
    if (c.online) h.online();
    place_facilities(h, c.at);
    h.frame();
    if (!c.hint) {
      // The prefix covers both wordings, so a hint for any facility at all fails the case.
      EXPECT_FALSE(h.any_text_starting("[ENTER]"));
      continue;
    }
    const std::optional<Text_Cmd> t = h.text(c.hint);
    ASSERT_TRUE(t.has_value());
    EXPECT_TRUE(same_colour(t->colour, kPanelAmber));
    EXPECT_EQ(t->size, 16);
  }
}

TEST(StatusPanel, TerrainLevelFromThePatchMap) {
  Panel_Harness h;
  const int64_t ferro = body_named(h.scene(), "Ferro");
  const Scene_Body& b = h.scene().bodies[size_t(ferro)];
  // A condition on the fixture: without terrain on this body the rows below would be missing for a
  // reason the test is not about.
  ASSERT_TRUE(terrain_params_for(h.scene(), b).has_terrain);
  const Vec3d dir = normalize(Vec3d{0.3, 0.8, -0.5});
  h.ship.position = b.position + mm_from_m(dir * (double(b.radius) + 900.0));
  h.in.agl = 900;
  h.in.ground_body = ferro;
  // Patch keys are made from a direction in the body's own frame, so the offset from its centre to
  // the ship is rotated before it goes to tile_key().
  const Vec3d v = body_frame_rotate(b, m_between(b.position, h.ship.position), true);

  // No entry for the body: no row.
  h.frame();
  EXPECT_FALSE(h.value("TERRAIN"));

  // Indexing creates the entry, and that alone makes the row appear, even though no patch has
  // arrived yet.
  Terrain_Body& tb = h.scene().terrain[scene_body_key(b)];
  tb.pending = 2;
  h.frame();
  ASSERT_TRUE(h.value("TERRAIN"));
  EXPECT_EQ(h.value("TERRAIN")->text, "no ground yet  0 res  2 pending");
  EXPECT_TRUE(same_colour(h.value("TERRAIN")->colour, kPanelAmber));

  // A patch elsewhere on the body does not count; the one under the ship does.
  tb.patches[tile_key(-v, 3)];
  // Indexing inserts an empty patch, whose presence under its key is all the row needs. Both
  // patches count as resident, giving "2 res", but only this one lies under the ship.
  tb.patches[tile_key(v, 3)];
  tb.pending = 0;
  h.frame();
  // Each level halves the tile's side. A quarter of the circumference is radius x pi/2; level 3
  // divides it by 2^3 = 8, and 32 vertices a side give the spacing.
  EXPECT_EQ(h.value("TERRAIN")->text, "L3 " + distance_text(double(b.radius) * (kPi / 2) / 8 / 32) + "/vtx  2 res  0 pending");
  EXPECT_TRUE(same_colour(h.value("TERRAIN")->colour, kPanelMuted));
  // The same spacing as a fixed text, so the check does not rest only on repeating the formula.
  // The first twelve characters end right after "/vtx".
  EXPECT_EQ(h.value("TERRAIN")->text.substr(0, 12), "L3 39 km/vtx");

  // The deepest level present wins.
  tb.patches[tile_key(v, 12)];
  h.frame();
  // Nine levels deeper means nine more halvings: 39 km / 512 is about 76 m. The earlier patches
  // stay resident, hence 3.
  EXPECT_EQ(h.value("TERRAIN")->text, "L12 76 m/vtx  3 res  0 pending");

  // Unknown clearance or an invalid ground body drop the row.
  h.in.agl = -1;
  h.frame();
  EXPECT_FALSE(h.value("TERRAIN"));
  h.in.agl = 900;
  // One past the last body, the smallest index that is too large.
  h.in.ground_body = int64_t(h.scene().bodies.size());
  h.frame();
  EXPECT_FALSE(h.value("TERRAIN"));
}

TEST(StatusPanel, TerrainLevelSearchStopsAtTheDeepestUsefulLevel) {
  Panel_Harness h;
  const int64_t small = body_named(h.scene(), "Ferro II");  // 11 km
  const Scene_Body& b = h.scene().bodies[size_t(small)];
  h.ship.position = b.position + Vec3i{mm_from_m(double(b.radius) + 50.0), 0, 0};
  const Vec3d v = body_frame_rotate(b, m_between(b.position, h.ship.position), true);
  // pi x 11000 halved n times until arc / 32 <= 2: n = 9. A level-10 patch is
  // never looked for; level 9 is.
  h.scene().terrain[scene_body_key(b)].patches[tile_key(v, 10)];
  // The only patch present is deeper than the search goes, so the result is the same as with no
  // patch at all.
  EXPECT_EQ(terrain_level_text(h.scene(), small, h.ship, false), "no ground yet");
  h.scene().terrain[scene_body_key(b)].patches[tile_key(v, 9)];
  // Level 9 divides by 2^9 = 512: a quarter arc of about 17,279 m gives tiles of about 33.7 m, and
  // 32 vertices a side make roughly 1.05 m between them.
  EXPECT_EQ(terrain_level_text(h.scene(), small, h.ship, false), "L9 " + distance_text(11000 * (kPi / 2) / 512 / 32) + "/vtx");
  // The software profile's 16 vertices a side reach the same level (16 x 4 m
  // = 32 x 2 m), each vertex twice as far apart.
  EXPECT_EQ(terrain_level_text(h.scene(), small, h.ship, true), "L9 " + distance_text(11000 * (kPi / 2) / 512 / 16) + "/vtx");
  // Guards against rounding in distance_text(): if both spacings came out as the same words, the
  // two checks above could not tell the profiles apart.
  EXPECT_NE(terrain_level_text(h.scene(), small, h.ship, true), terrain_level_text(h.scene(), small, h.ship, false));
  // Within 1 m of the centre: no text.
  h.ship.position = b.position;
  // At the centre there is no direction from which to choose a tile.
  EXPECT_EQ(terrain_level_text(h.scene(), small, h.ship, false), "");
}

// Before the frame rate was first counted the title row shows no number.
TEST(StatusPanel, FpsShowsDashesUntilMeasured) {
  Panel_Harness h;
  h.in.fps = 60;
  // The number stays at 60, so the dashes have to come from this flag and not from a frame rate of
  // zero.
  h.in.fps_measured = false;
  h.frame();
  EXPECT_FALSE(h.any_text_starting("FPS  6"));
  ASSERT_TRUE(h.text("FPS  --"));
  EXPECT_TRUE(same_colour(h.text("FPS  --")->colour, kPanelMuted));
  h.in.fps_measured = true;
  h.frame();
  EXPECT_TRUE(h.text("FPS  60"));
}

TEST(StatusPanel, LayoutPlacesThePanelAndClearsTheActions) {
  Panel_Harness h;
  // Requests left over from an earlier frame. The layout has to reset them before it reports its
  // own, to empty, -1 and false, or an old click would read as a new one.
  h.act.buy = "ore";
  h.act.tab = 2;
  h.act.undock = true;
  h.frame();
  EXPECT_TRUE(h.act.buy.empty());
  EXPECT_EQ(h.act.tab, -1);
  EXPECT_FALSE(h.act.undock);

  // Points into the harness's command list, which the next frame() refills, so everything read
  // through it comes before the architect frame.
  const Ui_Render_Command* panel = nullptr;
  for (const Ui_Render_Command& c : h.commands) {
    // The type is checked along with the id, because only the rectangle carries the panel's
    // background colour.
    if (c.id == ui_id("Status") && c.type == Ui_Command_Type::Rectangle) panel = &c;
  }
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->box.x, 10);
  EXPECT_EQ(panel->box.y, 10);
  EXPECT_EQ(panel->box.width, 430);
  EXPECT_TRUE(same_colour(panel->colour, Ui_Colour{16, 22, 34, 215}));
  ASSERT_TRUE(h.text("QIV TALVOR"));
  EXPECT_EQ(h.text("QIV TALVOR")->size, 20);
  ASSERT_TRUE(h.text("FPS  60"));
  EXPECT_TRUE(same_colour(h.text("FPS  60")->colour, kPanelMuted));
  EXPECT_FALSE(h.overlay.ui.empty());

  // Architect mode lays out no panel.
  h.in.architect = true;
  h.frame();
  EXPECT_FALSE(h.text("QIV TALVOR"));
  for (const Ui_Render_Command& c : h.commands) EXPECT_FALSE(c.id == ui_id("Status"));
}

}  // namespace

// The ghost run's rows by phase: the launch prompt inside 600 m, the
// point-defense banner inside 2500 m, the planted text, and the ride's rows
// with their colours at the edges.
TEST(StatusPanel, GhostRowsByPhase) {
  struct Case {
    const char* name;
    Ghost_Phase phase;
    double metres;  // ship from the target
    const char* shown;
    const char* absent;
  };
  // The 599 m and 601 m cases lie on either side of the launch limit, where prompt and banner
  // change places and never show together. Exactly 2500 m is already outside the point-defense
  // range, so there is no banner and the ENVELOPE row is white.
  const std::vector<Case> cases = {
      {"599 m", Ghost_Phase::Approach, 599, "[ENTER] LAUNCH TRANSCEIVER", "POINT-DEFENSE LIVE - GET TO 600 m AND PLANT"},
      {"601 m", Ghost_Phase::Approach, 601, "POINT-DEFENSE LIVE - GET TO 600 m AND PLANT", "[ENTER] LAUNCH TRANSCEIVER"},
      {"2500 m", Ghost_Phase::Approach, 2500, "GHOST: Vault", "POINT-DEFENSE LIVE - GET TO 600 m AND PLANT"},
      {"planted", Ghost_Phase::Planted, 100, "TRANSCEIVER PLANTED - CLEAR THE ENVELOPE", "[ENTER] LAUNCH TRANSCEIVER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel_Harness h;
    h.online();
    // The harness keeps only a pointer to the run, so the run has to stay alive for every frame
    // laid out with it.
    Ghost_Run run;
    run.phase = c.phase;
    run.name = "Vault";
    run.ship_integrity = 39.0f;
    run.target = h.ship.position + Vec3i{mm_from_m(c.metres), 0, 0};
    h.ghost = &run;
    h.frame();
    EXPECT_TRUE(h.text(c.shown).has_value());
    EXPECT_FALSE(h.text(c.absent).has_value());
    const std::optional<Text_Cmd> integrity = h.value("SHIP INTEGRITY");
    ASSERT_TRUE(integrity.has_value());
    EXPECT_EQ(integrity->text, "39 / 100");
    EXPECT_TRUE(same_colour(integrity->colour, kPanelRed));
    if (c.phase == Ghost_Phase::Approach) {
      EXPECT_TRUE(same_colour(h.value("ENVELOPE")->colour, c.metres < 2500 ? kPanelRed : kPanelWhite));
    }
  }

  Panel_Harness h;
  h.online();
  Ghost_Run run;
  run.phase = Ghost_Phase::Riding;
  run.name = "Vault";
  run.host_level = 3;
  // Shown rounded as 30% and still red, while the body at 25.0 is white: the two rows turn red at
  // different limits.
  run.grip = 29.6f;
  run.body = 25.0f;
  run.hops = 2;
  run.core_hits = 11;
  run.has_panel = true;
  h.ghost = &run;
  h.frame();
  EXPECT_TRUE(h.text("GHOSTING: Vault").has_value());
  EXPECT_EQ(h.value("HOST")->text, "SURVEY UNIT");
  EXPECT_EQ(h.value("GRIP")->text, "30%");
  EXPECT_TRUE(same_colour(h.value("GRIP")->colour, kPanelRed));
  EXPECT_TRUE(same_colour(h.value("BODY")->colour, kPanelWhite));
  EXPECT_EQ(h.value("HOPS")->text, "2");
  EXPECT_EQ(h.value("CORE")->text, "11 / 12");
  EXPECT_TRUE(same_colour(h.value("CORE")->colour, kPanelGreen));
  EXPECT_EQ(h.value("BAY DOOR")->text, "SEC CLEARANCE 4+");
  EXPECT_TRUE(h.text("UNARMED HOST - [ENTER] NEAR A MACHINE TO DUEL").has_value());
  EXPECT_FALSE(h.any_text_starting("[ENTER] GHOST"));
  // The run is changed in place and seen through the same pointer. One level up meets the bay
  // door's clearance of 4, so the prompt replaces the requirement, and the unarmed line goes.
  run.host_level = 4;
  h.frame();
  EXPECT_EQ(h.value("BAY DOOR")->text, "[ENTER] AT PANEL");
  EXPECT_FALSE(h.text("UNARMED HOST - [ENTER] NEAR A MACHINE TO DUEL").has_value());
}

// A running dive's rows: the name, the hull (red below 40) and the machines
// purged (green once the dive is purged), then the way back.
TEST(StatusPanel, DiveRows) {
  Panel_Harness h;
  h.online();
  Dive dive;
  dive.active = true;
  dive.name = "Deep Pit";
  // One below the limit and so red; further down, exactly 40 is white. The limit is a fixed hull
  // value: 40 of 140 is well under a third.
  dive.hull = 39.0f;
  dive.hull_max = 140.0f;
  dive.kills = 1;
  dive.machine_count = 3;
  h.dive = &dive;
  h.frame();
  ASSERT_TRUE(h.text("DIVE: Deep Pit").has_value());
  EXPECT_TRUE(same_colour(h.text("DIVE: Deep Pit")->colour, kPanelAmber));
  EXPECT_EQ(h.text("DIVE: Deep Pit")->size, 18);
  EXPECT_EQ(h.value("HULL")->text, "39 / 140");
  EXPECT_TRUE(same_colour(h.value("HULL")->colour, kPanelRed));
  EXPECT_EQ(h.value("MACHINES")->text, "1 / 3 purged");
  EXPECT_TRUE(same_colour(h.value("MACHINES")->colour, kPanelWhite));
  EXPECT_FALSE(h.text("RETURN TO THE ENTRY BEACON").has_value());

  dive.hull = 40.0f;
  dive.kills = 3;
  dive.purged = true;
  h.frame();
  EXPECT_TRUE(same_colour(h.value("HULL")->colour, kPanelWhite));
  EXPECT_EQ(h.value("MACHINES")->text, "3 / 3 purged");
  EXPECT_TRUE(same_colour(h.value("MACHINES")->colour, kPanelGreen));
  ASSERT_TRUE(h.text("RETURN TO THE ENTRY BEACON").has_value());
  EXPECT_TRUE(same_colour(h.text("RETURN TO THE ENTRY BEACON")->colour, kPanelGreen));
  EXPECT_EQ(h.text("RETURN TO THE ENTRY BEACON")->size, 16);

  // The pointer stays set, so it is the active flag that takes the rows away.
  dive.active = false;
  h.frame();
  EXPECT_FALSE(h.any_text_starting("DIVE:"));
  EXPECT_FALSE(h.value("HULL").has_value());
}

TEST(StatusPanel, RaceBlock) {
  Panel_Harness h;
  h.online();
  // The race is attached but not active, which must look the same as having no race.
  Race race;
  h.in.race = &race;
  h.frame();
  EXPECT_FALSE(h.any_text_starting("RACE:"));  // no race running

  race.active = true;
  race.phase = Race_Phase::Countdown;
  race.countdown = 3;
  // The own ship is recognised by this id, the one given to `own` below. While it is missing from
  // the list, the panel assumes the first ring.
  race.racer_id = 2;
  race.rings.resize(4);
  Race_Ship other, own;
  other.racer_id = 7;
  other.rings_passed = 1;
  own.racer_id = 2;
  own.rings_passed = 3;
  race.ships = {other};
  race.roster[7] = "Ana";
  h.frame();
  ASSERT_TRUE(h.text("RACE: COUNTDOWN     3.0s"));
  EXPECT_TRUE(same_colour(h.text("RACE: COUNTDOWN     3.0s")->colour, kPanelAmber));
  EXPECT_EQ(h.text("RACE: COUNTDOWN     3.0s")->size, 18);
  EXPECT_EQ(h.value("RING")->text, "1 / 4");  // the own racer not listed yet
  // The ring shown is the one being flown to, rings passed plus one: 1 passed reads "ring 2".
  EXPECT_EQ(h.value("Ana")->text, "ring 2");

  // Racing: the own ring capped at the ring count, a finished racer, an
  // unnamed one, a phase beyond the names.
  race.phase = Race_Phase::Running;
  // Both clock fields hold 125, so this text is the same whichever of them the row reads. The
  // frame-by-frame clock test is the one that tells them apart.
  race.countdown = 125;
  race.running_time = 125;
  other.flag = true;
  // The list holds copies, so the finished flag has to be set on `other` before this line.
  race.ships = {other, own};
  h.frame();
  ASSERT_TRUE(h.text("RACE: RACING   125.0s"));
  EXPECT_TRUE(same_colour(h.text("RACE: RACING   125.0s")->colour, kPanelGreen));
  EXPECT_EQ(h.value("RING")->text, "4 / 4");
  EXPECT_EQ(h.value("Ana")->text, "FINISHED");
  EXPECT_TRUE(same_colour(h.value("Ana")->colour, kPanelGreen));
  // The roster has a name for racer 7 only, so racer 2 is shown by its id.
  EXPECT_EQ(h.value("P2")->text, "ring 4");
  race.phase = Race_Phase{9};
  h.frame();
  EXPECT_TRUE(h.text("RACE: ?   125.0s"));
}

// The race clock followed frame by frame on a fake frame clock, with the
// server's datagrams queued as the channel's reader would: the countdown
// before the start, then the time since the start while racing (the server's
// countdown field reads 0 all race long).
TEST(StatusPanel, RaceClockCountsDownThenRunsAcrossFrames) {
  Panel_Harness h;
  h.online();
  Race race;
  race.active = true;  // no socket: the own states go nowhere
  race.rings.resize(3);
  h.in.race = &race;
  const Ship_State ship;
  // Raised before use, so the first datagram carries 1 and each later one a higher number, as a
  // state that is newer than the last.
  uint32_t seq = 0;
  // One frame at `now`, after the server's state (phase, countdown) arrived
  // when `phase` is not 0.
  auto frame = [&](double now, uint8_t phase, uint32_t countdown) {
    if (phase != 0) {
      // The header as the test fills it: kind in byte 0, sequence number from byte 1, phase in
      // byte 5, countdown from byte 6. Bytes not written stay zero.
      std::vector<uint8_t> d(kRaceServerHeaderSize, 0);
      d[0] = kRaceServerKind;
      race_put_u32(d, 1, ++seq);
      d[5] = phase;
      race_put_u32(d, 6, countdown);
      // Held only to the end of this block. The mutex must be free again before race_tick() runs
      // on the same thread, since a std::mutex cannot be locked twice by one owner.
      std::lock_guard<std::mutex> lock(race.udp.lock);
      race.udp.queue.push_back(std::move(d));
    }
    // The tick comes before the layout, so a state that arrived this frame is already in the text
    // this frame returns.
    race_tick(race, ship, now);
    h.frame();
    for (const Text_Cmd& t : h.texts)
      if (t.text.starts_with("RACE: ")) return t.text;
    // A text no step expects, so a missing clock fails the comparison with a readable message.
    return std::string("(no race clock)");
  };
  // The phases as the datagrams carry them.
  constexpr uint8_t kCountdown = uint8_t(Race_Phase::Countdown), kRunning = uint8_t(Race_Phase::Running);
  // The race starts with the running state at 13.25, and each later clock is the time since then:
  // 15.75 gives 2.5 and 200.25 gives 187.0. Further running states do not restart it. Before the
  // start, a frame without a datagram (10.5) keeps the last countdown and does not count it down
  // locally.
  struct Step {
    double now;
    uint8_t phase;  // 0: no datagram this frame
    uint32_t countdown;
    const char* clock;
  } steps[] = {
      {10.0, kCountdown, 3, "RACE: COUNTDOWN     3.0s"},
      {10.5, 0, 0, "RACE: COUNTDOWN     3.0s"},
      {11.0, kCountdown, 2, "RACE: COUNTDOWN     2.0s"},
      {12.0, kCountdown, 1, "RACE: COUNTDOWN     1.0s"},
      {13.25, kRunning, 0, "RACE: RACING     0.0s"},
      {13.75, 0, 0, "RACE: RACING     0.5s"},
      {15.75, kRunning, 0, "RACE: RACING     2.5s"},
      {21.25, 0, 0, "RACE: RACING     8.0s"},
      {96.25, kRunning, 0, "RACE: RACING    83.0s"},
      {200.25, 0, 0, "RACE: RACING   187.0s"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.now);
    EXPECT_EQ(frame(st.now, st.phase, st.countdown), st.clock);
  }
  // A new countdown (the next race on the same record) starts the clock over.
  EXPECT_EQ(frame(201.0, kCountdown, 3), "RACE: COUNTDOWN     3.0s");
  // The zero point moves to 204.0, so 205.5 reads 1.5 s and not the time since the first race's
  // start.
  EXPECT_EQ(frame(204.0, kRunning, 0), "RACE: RACING     0.0s");
  EXPECT_EQ(frame(205.5, 0, 0), "RACE: RACING     1.5s");
  race.active = false;
}

// Docked: every button of the station window stays where it is, frame after
// frame, while the status panel above gains rows, so a click aimed at one
// lands on it. The window lies inside the canvas, centred across it, and
// below the panel whatever rows the panel gains.
TEST(StatusPanel, StationWindowStaysPutWhenThePanelGainsRows) {
  Panel_Harness h;
  h.online();
  h.link.system.docked = true;
  // Lots as the server would send them, in one JSON text joined from adjacent literals. The button
  // ids looked up below are built from the commodity names, so the two must stay in step.
  h.link.told.market_view =
      R"({"station":"Kell","credits":900,"cargo_used":3,"cargo_cap":20,"lots":[)"
      R"({"commodity":"refined_ore","buy":10,"sell":8,"stock":5,"held":2},)"
      R"({"commodity":"water","buy":3,"sell":1,"stock":9,"held":0},)"
      R"({"commodity":"ice","buy":4,"sell":2,"stock":1,"held":0}]})";
  h.link.told.contracts_view =
      R"({"contracts":[{"facility":"f1","name":"Deep Vent","system":"Ash","kind":"ghost","premium":0.35,"active":false}]})";
  // Sell_ice is in the list although none is held: the button must be laid out all the same, at a
  // fixed place.
  const std::vector<std::string> buttons = {"TabMarket", "TabShipyard", "TabFitting", "Buy_refined_ore", "Sell_refined_ore",
                                            "Buy_water",  "Sell_ice",    "Accept_f1",  "BtnRepair",
                                            "BtnRefuel",  "BtnUndock"};
  auto box_of = [&](std::string_view id) -> std::optional<Ui_Box> {
    for (const Ui_Render_Command& c : h.commands)
      if (c.id == ui_id(id) && c.type == Ui_Command_Type::Rectangle) return c.box;
    return std::nullopt;
  };
  h.frame();
  const std::optional<Ui_Box> window = box_of("DockModal");
  const std::optional<Ui_Box> first_panel = ui_status_panel_box(h.commands);
  ASSERT_TRUE(window && first_panel);
  EXPECT_GE(window->x, 0);
  EXPECT_LE(window->x + window->width, 1280);
  // Half of the 1280 canvas width.
  EXPECT_FLOAT_EQ(window->x + window->width / 2, 640);
  EXPECT_GE(window->y, first_panel->y + first_panel->height);
  EXPECT_LE(window->y + window->height, 720);
  // The boxes from the first frame, in the same order as the button names, so later frames are
  // compared by index.
  std::vector<Ui_Box> at_first;
  for (const std::string& id : buttons) {
    const std::optional<Ui_Box> b = box_of(id);
    ASSERT_TRUE(b.has_value()) << id;
    at_first.push_back(*b);
  }

  // Unlike the single-row cases, these add up on one harness, so the panel grows with each step.
  // The order matters: CREDITS goes through law(), which sets the flag that the bounty and police
  // entries rely on when they write to the law state directly.
  const std::vector<std::pair<const char*, std::function<void(Panel_Harness&)>>> rows = {
      {"SHIP", [](Panel_Harness& p) { p.link.loadout.hull_name = "Mule"; }},
      {"CREDITS", [](Panel_Harness& p) { law(p).credits = 900; }},
      {"CONTRACT",
       [](Panel_Harness& p) { p.link.told.active_contract = "Deep Vent", p.link.told.contract_premium = 0.35; }},
      {"NAV", [](Panel_Harness& p) { above_sphere(p, "Zephyr", 5000); }},
      {"CORE", [](Panel_Harness& p) { p.link.loadout.core_frac = 0.5f; }},
      {"BOUNTY ON YOU", [](Panel_Harness& p) { p.link.told.law.open_bounty = 500; }},
      {"POLICE RESPONSE",
       [](Panel_Harness& p) { p.link.told.law.has_police = true, p.link.told.law.police_eta_s = 40; }},
  };
  for (const auto& [label, add] : rows) {
    SCOPED_TRACE(label);
    add(h);
    h.frame();
    // Without this, a row that did not appear would leave the panel unchanged and the position
    // checks would prove nothing.
    ASSERT_TRUE(h.value(label).has_value());
    const std::optional<Ui_Box> panel = ui_status_panel_box(h.commands);
    ASSERT_TRUE(panel.has_value());
    // The panel did gain the row, and keeps above the window.
    std::optional<Ui_Box> row;
    for (const Ui_Render_Command& c : h.commands)
      if (c.type == Ui_Command_Type::Text && c.text == label) row = c.box;
    ASSERT_TRUE(row.has_value());
    // The label has to lie within the panel's box on all four sides, which shows that the panel
    // grew to hold the row and did not let it spill over.
    EXPECT_GE(row->x, panel->x);
    EXPECT_GE(row->y, panel->y);
    EXPECT_LE(row->x + row->width, panel->x + panel->width);
    EXPECT_LE(row->y + row->height, panel->y + panel->height);
    // Compared with the window's top from the first frame, so the room left above it must be
    // enough for every row added here.
    EXPECT_LE(panel->y + panel->height, window->y);
    for (size_t i = 0; i < buttons.size(); ++i) {
      const std::optional<Ui_Box> b = box_of(buttons[i]);
      ASSERT_TRUE(b.has_value()) << buttons[i];
      // Compared exactly: a shift by even a fraction of a pixel counts as the button having moved.
      EXPECT_EQ(b->x, at_first[i].x) << buttons[i];
      EXPECT_EQ(b->y, at_first[i].y) << buttons[i];
      EXPECT_EQ(b->width, at_first[i].width) << buttons[i];
      EXPECT_EQ(b->height, at_first[i].height) << buttons[i];
    }
  }
}

}  // namespace status_panel_test
}  // namespace
