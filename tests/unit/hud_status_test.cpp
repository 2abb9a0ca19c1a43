// The HUD's status texts as recorded: which lines appear for which state,
// their pens, colours and scales, and hostile texts drawn as they came.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "flight/flight_ship.h"
#include "game/game_keys.h"
#include "net/net_link.h"
#include "font_fixture.h"
#include "render/overlay_text.h"
#include "render/renderer.h"
#include "ui/hud_layout.h"
#include "ui/hud_status.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace hud_status_test {

namespace {

// Fills in a Hud_Status, passes it to one status function or to hud_status_draw, and compares the
// recorded texts with exact strings, pens, scales and colours. The single-part tests come first,
// each usually a table of states with null for a row that must draw nothing. The later tests run
// the whole pass, where parts share the 1280 by 720 canvas and toasts have to find room beside
// boxes already taken. Several status members are views, so the strings and lists behind them must
// outlive the draw call.
constexpr uint32_t kDim = 0xc8aa968c;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only the text list is connected, so these tests need neither a renderer nor a baked font. As the
// canvas points at its sibling member, a Recorded must not be copied and then used.
struct Recorded {
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{nullptr, nullptr, &texts};
};

// Exact comparison of floats works here because the rows looked up are at whole-number heights,
// which a float holds exactly. The result holds copies in drawing order.
std::vector<Hud_Text> at_y(const std::vector<Hud_Text>& texts, float y) {
  std::vector<Hud_Text> out;
  for (const Hud_Text& t : texts)
    if (t.y == y) out.push_back(t);
  return out;
}

// The checks are non-fatal, so one failing text reports all of its differences at once. Callers
// assert the number of texts first, because they index the list. A wrong colour is printed in
// hexadecimal to match the constants.
void expect_text(const Hud_Text& t, std::string_view text, float x, float y, float scale, uint32_t colour) {
  EXPECT_EQ(t.text, text);
  EXPECT_FLOAT_EQ(t.x, x);
  EXPECT_FLOAT_EQ(t.y, y);
  EXPECT_FLOAT_EQ(t.scale, scale);
  EXPECT_EQ(t.colour, colour) << std::hex << t.colour;
}

// Toggling a working thruster takes it out, and the line lists names in the order of
// def.thrusters, not of the toggles. Zero or less and NaN count as out, while 0.25 still works and
// isn't listed. An unknown name changes nothing.
TEST(HudStatus, DamageListsThrustersOutOfOrderInHullOrder) {
  struct Row {
    std::vector<std::string_view> toggled;
    float condition;  // written to the first toggled thruster afterwards, unless 1
    const char* expected;  // null: no line
  } rows[] = {
      {{}, 1, nullptr},
      {{"main_l"}, 1, "DAMAGE: main_l"},
      {{"lf_a", "main_l", "up_fl"}, 1, "DAMAGE: main_l up_fl lf_a"},
      {{"rt_f"}, -0.5f, "DAMAGE: rt_f"},
      {{"rt_f"}, std::numeric_limits<float>::quiet_NaN(), "DAMAGE: rt_f"},
      {{"rt_f"}, 0.25f, nullptr},  // weakened but working
      {{"no_such"}, 1, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected ? r.expected : "none");
    Ship_Def def = ship_def_default();
    thrusters_toggle(def, r.toggled);
    // A condition of 1 means that the toggle's result stays as it is. NaN differs from 1, so that
    // row does reach the loop and gets its value written.
    if (r.condition != 1)
      for (Thruster& t : def.thrusters)
        if (t.name == r.toggled[0]) t.condition = r.condition;
    Recorded rec;
    hud_damage_line(rec.canvas, def.thrusters);
    if (!r.expected) {
      EXPECT_TRUE(rec.texts.empty());
      continue;
    }
    ASSERT_EQ(rec.texts.size(), 1u);
    expect_text(rec.texts[0], r.expected, 12, 508, 2, 0xff5078ff);
  }
}

// Either the outside view or riding is enough for the readout, and holding boost or brake alone
// isn't. When both are held, BOOST comes before BRAKE.
TEST(HudStatus, ReadoutOnlyInOutsideViewOrRidingPhase) {
  struct Row {
    bool outside, riding, boost, brake;
    const char* thr;  // null: no readout
  } rows[] = {
      {false, false, true, true, nullptr},
      {true, false, false, false, "THR  75%  RATES p+0.10 y-1.23 r+2.50 rad/s"},
      {false, true, true, false, "THR  75%  RATES p+0.10 y-1.23 r+2.50 rad/s  BOOST"},
      {true, true, false, true, "THR  75%  RATES p+0.10 y-1.23 r+2.50 rad/s  BRAKE"},
      {true, false, true, true, "THR  75%  RATES p+0.10 y-1.23 r+2.50 rad/s  BOOST  BRAKE"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.thr ? r.thr : "none");
    Hud_Status in;
    in.outside_view = r.outside;
    in.ghost_riding = r.riding;
    in.boost_held = r.boost;
    in.brake_held = r.brake;
    in.throttle = 0.75f;
    in.angular_velocity = {0.1f, -1.234f, 2.5f};
    // Millimetres, chosen to give round results: one AU is 149597870700 m, so the three values are
    // 1, -2 and 0.0005 AU. The throttle of 0.75 prints as a percentage padded to three places, and
    // -1.234 is rounded to -1.23.
    in.ship_position = {149597870700000, -299195741400000, 74798935350};
    Recorded rec;
    hud_flight_readout(rec.canvas, in);
    if (!r.thr) {
      EXPECT_TRUE(rec.texts.empty());
      continue;
    }
    ASSERT_EQ(rec.texts.size(), 2u);
    expect_text(rec.texts[0], r.thr, 12, 530, 2, kDim);
    expect_text(rec.texts[1], "POS +1.000000000 -2.000000000 +0.000500000 AU", 12, 552, 2, kDim);
  }
}

TEST(HudStatus, ReadoutOfNonFiniteFiguresPrintsThem) {
  Hud_Status in;
  in.outside_view = true;
  in.throttle = float(kNaN);
  in.angular_velocity = {float(kNaN), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  // The extreme positions must survive the conversion to AU: 9.223e18 mm divided by 1.496e14 mm
  // gives about 61654.43. Searching backwards from position 0 tests only the start of the text,
  // which leaves the later digits and axes open.
  in.ship_position = {INT64_MAX, INT64_MIN, 0};
  Recorded rec;
  hud_flight_readout(rec.canvas, in);
  ASSERT_EQ(rec.texts.size(), 2u);
  EXPECT_EQ(rec.texts[0].text, "THR nan%  RATES p +nan y +inf r -inf rad/s");
  EXPECT_EQ(rec.texts[1].text.rfind("POS +61654.433941", 0), 0u) << rec.texts[1].text;
}

TEST(HudStatus, KeyHelpOfflineAndOnlineWithBoundKeyNames) {
  // Three settings cover the cases: plain defaults, keys with long names, and bindings that take
  // over keys with a fixed use. Null settings in a row must give the default key names.
  Settings rebound = settings_defaults();
  rebound.keys[int(Action::Cruise)] = SDL_SCANCODE_F5;
  rebound.keys[int(Action::Sensor)] = SDL_SCANCODE_KP_5;
  rebound.keys[int(Action::Brake)] = SDL_SCANCODE_LSHIFT;
  const Settings defaults = settings_defaults();
  // Offline the line names the bound keys too; T (the tour) and F1-F3 only
  // while no binding has taken them.
  Settings taken = settings_defaults();
  // Binding T removes the tour entry, and binding F1 alone removes the whole "F1-F3 damage" entry.
  // The roll pair is written "QE" for two single letters but "Q/Keypad 9" once one name is longer.
  // Without a scene the offline line also loses map and tour, whereas the online line is the same
  // with or without one.
  taken.keys[int(Action::Gear)] = SDL_SCANCODE_T;
  taken.keys[int(Action::Roll_Right)] = SDL_SCANCODE_KP_9;
  taken.keys[int(Action::Sensor)] = SDL_SCANCODE_F1;
  struct Row {
    bool link_up, scene;
    const Settings* settings;
    const char* expected;
  } rows[] = {
      {false, true, nullptr,
       "mouse steer  WSADRF  QE roll  Z assist  X brake  V view  M map  T tour  F1-F3 damage"},
      {false, false, &rebound, "mouse steer  WSADRF  QE roll  Z assist  Left Shift brake  V view  F1-F3 damage"},
      {false, true, &taken, "mouse steer  WSADRF  Q/Keypad 9 roll  Z assist  X brake  V view  M map"},
      {true, true, &defaults,
       "N nav  C cruise  J jump  G dock  K attack  M map  Z assist  X brake  V view  P sensor  ESC menu"},
      {true, false, nullptr,
       "N nav  C cruise  J jump  G dock  K attack  M map  Z assist  X brake  V view  P sensor  ESC menu"},
      {true, true, &rebound,
       "N nav  F5 cruise  J jump  G dock  K attack  M map  Z assist  Left Shift brake  V view  Keypad 5 sensor  "
       "ESC menu"},
      {true, true, &taken, "N nav  C cruise  J jump  G dock  K attack  M map  Z assist  X brake  V view  F1 sensor  "
                           "ESC menu"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    Hud_Status in;
    in.link_up = r.link_up;
    in.scene_loaded = r.scene;
    in.settings = r.settings;
    // The names reach the status separately from the settings pointer. When a row has no settings,
    // the keys keep the values a new Hud_Status starts with.
    if (r.settings) in.keys = key_hints_of(*r.settings);
    Recorded rec;
    hud_key_help(rec.canvas, in);
    ASSERT_EQ(rec.texts.size(), 1u);
    expect_text(rec.texts[0], r.expected, 12, 690, 2, kDim);
  }
}

TEST(HudStatus, ToastsStackDownwardInTheirColoursUnlessArchitect) {
  // The second text would wreck a printf-style call if it were used as the format. The third holds
  // control bytes, a UTF-8 character and a stray 0xff, with its length of 18 given explicitly. All
  // must arrive unchanged, since the recorder sees the text before any glyph is chosen.
  const std::vector<Toast> toasts = {
      {"NAV SET: Kelso", 0xfff0c896, 1},
      {"%n%s%x %08d", 0xff5078ff, 2},
      {std::string("ctl\x01\x1b[31m\x7f caf\xc3\xa9 \xff", 18), 0xff96dc96, 3},
  };
  for (bool architect : {false, true}) {
    SCOPED_TRACE(architect);
    Hud_Status in;
    in.architect = architect;
    in.toasts = toasts;
    Recorded rec;
    hud_toasts(rec.canvas, in);
    if (architect) {
      EXPECT_TRUE(rec.texts.empty());
      continue;
    }
    ASSERT_EQ(rec.texts.size(), toasts.size());
    // Rows are 22 apart going down from 600, so the three toasts land at 600, 622 and 644 in list
    // order.
    for (size_t i = 0; i < toasts.size(); ++i)
      expect_text(rec.texts[i], toasts[i].text, 12, 600 + 22 * float(i), 2, toasts[i].colour);
  }
}

TEST(HudStatus, AnnouncementScaledCentredAndExpiring) {
  const std::string long_text(100, 'W');
  // A character is 6 units wide at scale 1, and the text is scaled to fill 1240 but never above 3.
  // HELLO at scale 3 is 90 wide and starts at (1280 - 90) / 2 = 595. With 69 characters the scale
  // drops to 1240 / 414, about 2.995, and the text starts at 20. It shows only while now is less
  // than until, a comparison that is false for NaN.
  struct Row {
    std::string text;
    double now, until;
    bool shown;
    float scale, x;
  } rows[] = {
      {"HELLO", 10, 30, true, 3, 595},
      {std::string(68, 'a'), 10, 30, true, 3, 28},           // 1240 / 408 still above 3
      {std::string(69, 'a'), 10, 30, true, 1240.0f / 414, 20},
      {long_text, 0, 20, true, 1240.0f / 600, 20},
      {"%n%n%s", 0, 20, true, 3, 586},
      {"HELLO", 30, 30, false, 0, 0},                      // expired at its end
      {"HELLO", 31, 30, false, 0, 0},
      {"HELLO", kNaN, 30, false, 0, 0},
      {"", 0, 20, false, 0, 0},
      {std::string("\0hidden", 7), 0, 20, false, 0, 0},  // nothing before the NUL
      {std::string("AB\0CD", 5), 0, 20, true, 3, 622},     // drawn and measured up to the NUL
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Hud_Status in;
    in.announce_text = r.text;
    in.now = r.now;
    in.announce_until = r.until;
    Recorded rec;
    hud_announcement(rec.canvas, in);
    if (!r.shown) {
      EXPECT_TRUE(rec.texts.empty());
      continue;
    }
    ASSERT_EQ(rec.texts.size(), 3u);
    // The dark copy is drawn first and two units down and right, so the bright heading covers it
    // and leaves a shadow. Twelve characters at scale 2 are 144 wide, which puts the centred
    // heading at 568.
    expect_text(rec.texts[0], "ANNOUNCEMENT", 570, 82, 2, 0xc8000000);
    expect_text(rec.texts[1], "ANNOUNCEMENT", 568, 80, 2, 0xff5ac8ff);
    // Without a NUL, find returns npos and substr keeps the whole text, so the same expression
    // serves every row.
    EXPECT_EQ(rec.texts[2].text, r.text.substr(0, r.text.find('\0')));
    EXPECT_FLOAT_EQ(rec.texts[2].y, 108);
    EXPECT_NEAR(rec.texts[2].scale, r.scale, 1e-5);
    EXPECT_NEAR(rec.texts[2].x, r.x, 1e-3);
    // Centred: as much canvas left of it as right of it.
    const float width = 6 * float(rec.texts[2].text.size()) * rec.texts[2].scale;
    EXPECT_NEAR(rec.texts[2].x, 1280 - (rec.texts[2].x + width), 1e-3);
  }
}

// The typed name is cut at 28 characters, the limit named in the prompt's last line, and the
// trailing underscore is added after the cut. An empty name still shows the prompt with its
// underscore. Bytes that the rules wouldn't accept are shown as typed.
TEST(HudStatus, NamingPromptThreeLinesWithTheTypedNameCapped) {
  struct Row {
    bool open;
    std::string typed;
    const char* line;
  } rows[] = {
      {false, "Kelso", nullptr},
      {true, "", "> _"},
      {true, "Kelso's Rest", "> Kelso's Rest_"},
      {true, std::string(40, 'x'), "> xxxxxxxxxxxxxxxxxxxxxxxxxxxx_"},
      {true, "%n%s\x01\xc3\xa9", "> %n%s\x01\xc3\xa9_"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    Hud_Status in;
    in.naming_open = r.open;
    in.naming_text = r.typed;
    Recorded rec;
    hud_naming_prompt(rec.canvas, in);
    if (!r.line) {
      EXPECT_TRUE(rec.texts.empty());
      continue;
    }
    ASSERT_EQ(rec.texts.size(), 3u);
    expect_text(rec.texts[0], "NAME THIS SYSTEM", 400, 300, 3, 0xffaaff78);
    expect_text(rec.texts[1], r.line, 400, 340, 2, 0xf5fff0e1);
    expect_text(rec.texts[2], "2-28 chars: letters digits space ' -   ENTER confirm  ESC cancel", 400, 368, 2,
                0xdcbea596);
  }
}

// Five toasts of a server's 20,000-byte hits, over a HUD with its help line
// and an announcement: the long ones are cut, the frame stays within what
// the renderer uploads, and every text of it is drawn.
TEST_F(Baked_Font, HudWithLongToastsDrawsEveryText) {
  const std::string hit = "HIT " + std::string(20000, 'h');
  const std::vector<Toast> toasts(5, Toast{hit, 0xff96dcdc, 9});
  Hud_Status in;
  in.link_up = true;
  in.scene_loaded = true;
  in.outside_view = true;
  in.toasts = toasts;
  // Kept in a named variable because a temporary string would be gone before hud_status_draw reads
  // the view.
  const std::string announcement(4000, 'a');  // the status holds a view of it
  in.announce_text = announcement;
  in.now = 1;
  in.announce_until = 21;
  std::vector<Hud_Text> texts;
  Overlay_Batch batch;
  Hud_Canvas canvas;
  // Both outputs are connected here: the batch receives glyph quads, for which the font is needed,
  // and the record lists the texts they came from, so the two can be compared.
  canvas.overlay = &batch;
  canvas.record = &texts;
  hud_status_draw(canvas, in);
  size_t glyphs = 0;
  // Each drawn character costs two triangles, or six vertices, and a text contributes at most 256
  // characters. Equality with the batch shows that no recorded text was dropped or cut short below
  // that limit, which the capacity check alone wouldn't reveal.
  for (const Hud_Text& t : texts) glyphs += std::min<size_t>(t.text.size(), 256);
  EXPECT_EQ(batch.text.size(), glyphs * 6);
  EXPECT_LE(batch.text.size(), size_t(kTextVertexCapacity));
  EXPECT_EQ(at_y(texts, 690).size(), 1u);  // the key help
  EXPECT_EQ(at_y(texts, 600).size(), 1u);
  // The fifth row is 600 + 4 * 22 = 688.
  EXPECT_EQ(at_y(texts, 688).size(), 1u);  // the fifth toast
}

TEST(HudStatus, WholePassDrawsEachPartOnce) {
  Ship_Def def = ship_def_default();
  const std::string_view hit[] = {"main_r"};
  thrusters_toggle(def, hit);
  const std::vector<Toast> toasts = {{"GEAR DOWN", 0xff96dc96, 5}};
  Hud_Status in;
  in.link_up = true;
  in.scene_loaded = true;
  in.outside_view = true;
  in.thrusters = def.thrusters;
  in.toasts = toasts;
  in.announce_text = "Welcome";
  in.now = 1;
  in.announce_until = 21;
  in.naming_open = true;
  in.naming_text = "Al";
  Recorded rec;
  hud_status_draw(rec.canvas, in);
  // The sum follows the parts: three announcement texts including the shadow, one damage line, two
  // readout lines, one key help, one toast and three lines of the naming prompt. A part drawn
  // twice or left out changes the total of 11.
  EXPECT_EQ(rec.texts.size(), 3u + 1 + 2 + 1 + 1 + 3);
  for (float y : {508.f, 530.f, 552.f, 690.f, 600.f, 108.f, 340.f}) EXPECT_EQ(at_y(rec.texts, y).size(), 1u) << y;
  EXPECT_EQ(at_y(rec.texts, 508)[0].text, "DAMAGE: main_r");
}

// Toasts with room for only some of them near their place: the newest
// stand whole, one a row, and the oldest are left out rather than drawn over
// what is there.
TEST(HudStatus, ToastsWithoutRoomLeaveOutTheOldest) {
  const std::vector<Toast> toasts = {{"OLDEST", 0xff96dc96, 9}, {"MIDDLE", 0xff96dc96, 9}, {"NEWEST", 0xff96dc96, 9}};
  Hud_Status in;
  // With the HUD off, the key help and readouts stay away, so the toasts are the only texts to
  // count.
  in.hud = false;
  in.toasts = toasts;
  Hud_Taken taken;
  hud_taken_add(taken, Ui_Box{0, 0, 1280, 660});  // a window down to y 660: two rows below it
  Recorded rec;
  rec.canvas.taken = &taken;
  hud_status_draw(rec.canvas, in);
  // The usual row at 600 is covered by the window. Rows at 666 and 688 fit, the second ending at
  // 710, while a third at 710 would end at 732, below the canvas edge of 720. The remaining two
  // keep their order, newest at the bottom.
  ASSERT_EQ(rec.texts.size(), 2u);
  expect_text(rec.texts[0], "MIDDLE", 12, 666, 2, 0xff96dc96);
  expect_text(rec.texts[1], "NEWEST", 12, 688, 2, 0xff96dc96);
}

// Beside an open window that leaves them no room at their place, toasts
// stand in the margin left of it, broken to its width, each whole.
TEST(HudStatus, ToastsBesideAWindowStandWholeInTheMarginLeftOfIt) {
  const std::vector<Toast> toasts = {{"DOCKED - Tellis Highport", 0xff96dc96, 9},
                                     {"SELL DENIED: not in hold", 0xff5078ff, 9}};
  Hud_Status in;
  in.hud = false;
  in.toasts = toasts;
  // The panel ends at y 235 and the window starts at x 170, which leaves a margin from x 12 to
  // 170. At 12 units per character that is room for 13, too little for either text of 24
  // characters on one line.
  const Ui_Box panel{10, 10, 1250, 225}, window{170, 245, 940, 465};
  Hud_Taken taken;
  hud_taken_add(taken, panel);
  hud_taken_add(taken, window);
  Recorded rec;
  rec.canvas.taken = &taken;
  rec.canvas.keep_out = panel;
  rec.canvas.narrow_right = window.x;
  hud_status_draw(rec.canvas, in);
  std::string shown[2];
  for (const Hud_Text& t : rec.texts) {
    EXPECT_LE(t.x + 12.0f * float(t.text.size()), window.x) << t.text;
    EXPECT_GE(t.y, panel.y + panel.height) << t.text;
    EXPECT_LE(t.y + 22, 720) << t.text;
    // Pieces are sorted by colour, as the two toasts differ in it, and joined with single spaces.
    // The result equals the original only if the breaks fall at spaces and no word is lost,
    // repeated or out of order.
    shown[t.colour == toasts[1].colour] += (shown[t.colour == toasts[1].colour].empty() ? "" : " ") + t.text;
  }
  EXPECT_EQ(shown[0], toasts[0].text);
  EXPECT_EQ(shown[1], toasts[1].text);
  // With room at their place (no window), they stand there as they are.
  Hud_Taken open;
  hud_taken_add(open, panel);
  Recorded plain;
  plain.canvas.taken = &open;
  // The narrow limit stays set although the window is gone, which shows that it alone doesn't
  // break the texts: the usual place is tried first.
  plain.canvas.narrow_right = window.x;
  hud_status_draw(plain.canvas, in);
  ASSERT_EQ(plain.texts.size(), 2u);
  expect_text(plain.texts[0], toasts[0].text, 12, 600, 2, toasts[0].colour);
  expect_text(plain.texts[1], toasts[1].text, 12, 622, 2, toasts[1].colour);
}

}  // namespace

}  // namespace hud_status_test
}  // namespace
