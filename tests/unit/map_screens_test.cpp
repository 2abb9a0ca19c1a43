// The map's screen texts: the captions of the four views, the mass-drive
// transit screen, and the map's frame end (double-click peek, preview dropped
// in chart mode, click cleared).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_colour.h"
#include "link_test_support.h"
#include "net/net_link.h"
#include "scene_fixture.h"
#include "ui/map3d.h"
#include "ui/map_screens.h"
#include "session/session_scenes.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map_screens_test {

namespace {

// NaN compares false with everything, so it slips past plain range checks. The tables below feed
// it in as a drive range, a fuel rate and a progress, and expect "no drive", 0 fuel and an empty
// bar.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Captions::joined picks rows by colour, so a line can be put back together from its wrapped rows
// only while its colour differs from that of its neighbours.
constexpr uint32_t kAmber = rgba_pack(255, 200, 90, 255);
constexpr uint32_t kInfo = rgba_pack(170, 185, 210, 235);
constexpr uint32_t kHelp = rgba_pack(140, 152, 172, 200);

// The raw text stops before the document's closing brace, so the uncharted flag can still be
// appended as a last member. The figures matter to the tests: the chart captions are worked out
// from the galactic position, and Zephyr's radius places the ship in CurrentSystemCaptions.
std::string manifest_text(bool uncharted) {
  std::string doc = R"({
  "schema": 1, "system_id": "sys-tarn", "name": "Tarn", "galactic": [26100, 30, -40],
  "star": {"class": "G2", "radius_m": 6.957e8, "color": [1, 1, 1], "temp_k": 5772},
  "planets": [
    {"name": "Ferro", "type": "rock", "orbit_m": 1.495978707e11, "radius_m": 6371000, "atmo_density": 0.3,
     "terrain_seed": 5,
     "moons": [{"name": "Ferro I", "orbit_m": 3.84e8, "radius_m": 1737000, "terrain_seed": 99}]},
    {"name": "Zephyr", "type": "gas", "orbit_m": 7.8e11, "radius_m": 69911000, "atmo_density": 2.5}
  ],
  "stations": [{"id": "st-1", "name": "Anchor Hub", "pos_m": [1e9, 0, 0]}])";
  if (uncharted) doc += R"(, "uncharted": true)";
  return doc + "}";
}

int64_t body_named(const System_Scene& scene, const std::string& name) {
  for (size_t i = 0; i < scene.bodies.size(); ++i)
    if (scene.bodies[i].name == name) return int64_t(i);
  ADD_FAILURE() << "no body " << name;
  return -1;
}

// The texts drawn at the caption pen (x 12), by line.
struct Captions {
  // In the order they were drawn, which the tests use to show that the card comes before the
  // caption lines. The pointers given out by at() and rows() point into this vector, so they last
  // only as long as it stays alive and unchanged.
  std::vector<Hud_Text> all;
  // Comparing floats for equality works here because the rows sit at whole-number heights, which a
  // float holds exactly.
  const Hud_Text* at(float y) const {
    for (const Hud_Text& t : all)
      if (t.x == 12 && t.y == y) return &t;
    return nullptr;
  }
  std::string text(float y) const {
    const Hud_Text* t = at(y);
    return t ? t->text : "<none>";
  }
  // Whatever does not start at the caption pen counts as the card's; the card's first text is
  // expected at x 880.
  size_t card_texts() const {
    size_t n = 0;
    for (const Hud_Text& t : all) n += t.x != 12;
    return n;
  }
  // The caption rows (pen x 12) from the top down.
  std::vector<const Hud_Text*> rows() const {
    std::vector<const Hud_Text*> out;
    for (const Hud_Text& t : all)
      if (t.x == 12) out.push_back(&t);
    // The sort makes the result independent of the order in which lines were drawn. It is stable,
    // so two rows wrongly sharing a height keep their drawing order; expect_on_canvas is the check
    // that reports them.
    std::stable_sort(out.begin(), out.end(), [](const Hud_Text* a, const Hud_Text* b) { return a->y < b->y; });
    return out;
  }
  // The rows of one colour joined, as a line wrapped over them reads.
  std::string joined(uint32_t colour) const {
    // A single blank goes between rows, whatever blanks the wrap swallowed at the break, so
    // compare the result through squeezed(). Two captions of one colour run together: in the
    // system view the amber map line is followed by the amber surface-map line.
    std::string out;
    for (const Hud_Text* t : rows())
      if (t->colour == colour) out += (out.empty() ? "" : " ") + t->text;
    return out;
  }
};

// Runs of blanks as one: a line shortened or wrapped to fit keeps its words.
std::string squeezed(std::string_view text) {
  // A blank is dropped only when the output already ends in one: "MAP  Ferro" becomes "MAP Ferro".
  // A single leading blank survives.
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// Every text on the canvas: its right edge (12 px a byte at scale 2) at most
// 1280, its rows inside 720, and no two caption rows on one line.
void expect_on_canvas(const std::vector<Hud_Text>& texts) {
  std::vector<float> caption_ys;
  for (const Hud_Text& t : texts) {
    // A byte is 6 units wide times the scale. A caption row at x 12 and scale 2 thus holds at most
    // 105 bytes: 12 + 105 * 12 = 1272, while 106 bytes would reach 1284.
    EXPECT_LE(t.x + 6 * t.scale * float(t.text.size()), 1280.0f) << t.text;
    EXPECT_GE(t.x, 0.0f) << t.text;
    EXPECT_GE(t.y, 0.0f) << t.text;
    EXPECT_LE(t.y + 11 * t.scale, 720.0f) << t.text;
    if (t.x == 12) caption_ys.push_back(t.y);
  }
  // Sorting brings equal heights next to each other, so one pass over neighbours finds a shared
  // line. Only rows at the caption pen are compared; the card's texts may sit level with them.
  std::sort(caption_ys.begin(), caption_ys.end());
  EXPECT_EQ(std::adjacent_find(caption_ys.begin(), caption_ys.end()), caption_ys.end()) << "two rows on one line";
}

// The two scenes are built once and shared by the suite's tests, so a test must not change them;
// EveryCaptionFitsTheCanvas builds its own scene because it renames things. The view and ship
// position are fresh for each test.
class Map_Screens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    charted_ = new Built_Scene(manifest_text(false));
    uncharted_ = new Built_Scene(manifest_text(true));
  }
  static void TearDownTestSuite() {
    delete charted_;
    delete uncharted_;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to index the
    // bodies of a scene that failed to build.
    ASSERT_TRUE(charted_->ok);
    ASSERT_TRUE(uncharted_->ok);
  }

  // Draws one set of captions from the fixture's view and ship. A null preview means the current
  // system is shown, and a null link means no drive figures. The charted scene stays the current
  // one even when the uncharted scene is previewed.
  Captions draw(const System_Scene* preview = nullptr, const Link* link = nullptr) {
    Captions c;
    Hud_Canvas canvas{nullptr, nullptr, &c.all};
    Map_Captions_Input in;
    in.view = &view;
    in.current = &charted_->scene;
    in.preview = preview;
    in.link = link;
    in.ship_position = ship;
    map_captions_draw(canvas, in);
    // The expected row heights and the 12 px a byte rest on scale 2, so each draw checks it.
    for (const Hud_Text& t : c.all) EXPECT_FLOAT_EQ(t.scale, 2) << t.text;
    return c;
  }

  // Fills in the selection directly, with no star field built or clicked. The label and distance
  // are what the caption shows.
  void select_star(const std::string& label, double distance) {
    view.chart.selected.valid = true;
    view.chart.selected.label = label;
    view.chart.selected.distance = distance;
    view.chart.selected.star.cell_x = 3;
    view.chart.selected.star.cell_y = -1;
    view.chart.selected.star.cell_z = 7;
    view.chart.selected.star.index = 12;
  }

  static Built_Scene* charted_;
  static Built_Scene* uncharted_;
  Map3d_View view;
  Vec3i ship;
};
Built_Scene* Map_Screens::charted_ = nullptr;
Built_Scene* Map_Screens::uncharted_ = nullptr;

// One row of the selection table: the link's drive figures, the star picked (a null label picks
// none) and the caption expected from them.
struct Selection_Case {
  const char* name;
  bool linked;
  bool has_law;
  double drive_ly, fuel_per_ly, drive_speed;
  int64_t fuel;
  const char* label;
  double distance;
  const char* line;  // after "STAR CHART  "
  uint32_t colour;
  const char* drive;  // the help line's tail
};

TEST_F(Map_Screens, StarChartSelectionAndDriveLines) {
  // Fuel is rounded up: 3.2 ly at 2 a light year is 6.4, so 7 are needed, and a hold of exactly 7
  // will do where 6 will not. The time is distance over speed, 3.2 / 0.5 = 6.4, shown as 6s. A
  // speed of 0 gives 3200s, as 0.001 ly a second would. A NaN rate costs 0, and a huge one stops
  // at the largest 64-bit integer. The label holding "%n%s" must come out unchanged, so it may
  // never serve as a format string.
  const Selection_Case cases[] = {
      {"jump", true, true, 10, 2, 0.5, 7, "Vega", 3.2, "Vega - 3.2 ly - 7 fuel, 6s  [J to jump]",
       rgba_pack(150, 230, 150, 255), "drive 10 ly  fuel 7"},
      {"short of fuel", true, true, 10, 2, 0.5, 6, "Vega", 3.2, "Vega - 3.2 ly - NEEDS 7 FUEL (hold has 6)",
       rgba_pack(235, 160, 80, 255), "drive 10 ly  fuel 6"},
      {"out of range", true, true, 3.0, 1, 1, 1000, "Vega", 3.1, "Vega - 3.1 ly - OUT OF RANGE (drive reaches 3)",
       rgba_pack(235, 120, 90, 255), "drive 3 ly  fuel 1000"},
      {"unlinked", false, true, 10, 2, 1, 7, "Vega", 3.2, "Vega - 3.2 ly away", kAmber, "no drive"},
      {"no law state", true, false, 10, 2, 1, 7, "Vega", 3.2, "Vega - 3.2 ly away", kAmber, "no drive"},
      {"no drive", true, true, 0, 2, 1, 7, "Vega", 3.2, "Vega - 3.2 ly away", kAmber, "no drive"},
      {"drive range NaN", true, true, kNaN, 2, 1, 7, "Vega", 3.2, "Vega - 3.2 ly away", kAmber, "no drive"},
      {"fuel rate NaN", true, true, 10, kNaN, 1, 0, "Vega", 3.2, "Vega - 3.2 ly - 0 fuel, 3s  [J to jump]",
       rgba_pack(150, 230, 150, 255), "drive 10 ly  fuel 0"},
      {"fuel rate huge", true, true, 10, 1e300, 1, 5, "Vega", 3.2,
       "Vega - 3.2 ly - NEEDS 9223372036854775807 FUEL (hold has 5)", rgba_pack(235, 160, 80, 255),
       "drive 10 ly  fuel 5"},
      {"standing drive", true, true, 10, 1, 0, 9, "Vega", 3.2, "Vega - 3.2 ly - 4 fuel, 3200s  [J to jump]",
       rgba_pack(150, 230, 150, 255), "drive 10 ly  fuel 9"},
      {"label is text", false, false, 0, 0, 0, 0, "%n%s", 1.25, "%n%s - 1.2 ly away", kAmber, "no drive"},
      {"nothing selected", true, true, 10, 2, 1, 7, nullptr, 0, "nothing selected - click a star", kAmber,
       "drive 10 ly  fuel 7"},
  };
  for (const Selection_Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh view drops the star picked by the case before. The last case relies on this, as its
    // null label skips select_star.
    view = Map3d_View{};
    view.galaxy_mode = true;
    view.distance = 100;
    if (k.label) select_star(k.label, k.distance);
    // The drive figures are filled in even for the unlinked cases, which pass a null link instead.
    // Those lines must therefore read "no drive" because of the missing link, not because of empty
    // figures.
    Link link;
    link.told.has_law = k.has_law;
    link.told.law.drive_ly = k.drive_ly;
    link.told.law.fuel_per_ly = k.fuel_per_ly;
    link.told.law.drive_speed = k.drive_speed;
    link.told.law.fuel = k.fuel;
    const Captions c = draw(nullptr, k.linked ? &link : nullptr);
    expect_on_canvas(c.all);
    // Bottom up from 664: the help line, which with a drive figure takes two
    // rows, then the centre line and the selection line above it.
    const std::vector<const Hud_Text*> rows = c.rows();
    // With "no drive" the help line is 112 bytes, and 103 once its double blanks are single, which
    // fits the 105 of a row. With "drive 10 ly  fuel 7" it still has 113 after that, so it wraps.
    const size_t help_rows = std::string(k.drive) == "no drive" ? 1 : 2;
    ASSERT_EQ(rows.size(), 2 + help_rows);
    // The last row is fixed at 664 and the others rise from it in steps of 24: four rows stand at
    // 592, 616, 640 and 664, three at 616, 640 and 664.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->y, 664 - 24.0f * float(rows.size() - 1 - i));
    EXPECT_EQ(rows[0]->text, std::string("STAR CHART  ") + k.line);
    EXPECT_EQ(rows[0]->colour, k.colour);
    EXPECT_EQ(rows[1]->colour, kInfo);
    EXPECT_EQ(squeezed(c.joined(kHelp)),
              squeezed(std::string("drag rotate  MMB slide  LMB+RMB raise  wheel zoom  click a star  J jump  ENTER system "
                                   "view  M close  -  ") +
                       k.drive));
  }
}

TEST_F(Map_Screens, ChartCaptionsSwitchAtFourHundredTwenty) {
  // The pan moves the view centre far from home; "home is" must not follow it.
  view.galaxy_mode = true;
  // Added to the system's galactic position this gives the "at" figures: 26100 + 5, 30 - 2 and -40
  // + 1 read 26105,28,-39.
  view.target = {5, -2, 1};

  // Just below the switch, so this and the 420 further down pin the limit from both sides. The
  // width shown is about 2.265 times the distance, so both read 951 ly, while a distance of 100
  // reads 227.
  view.distance = 419.9f;
  Captions c = draw();
  ASSERT_EQ(c.all.size(), 3u);
  EXPECT_EQ(c.text(616), "STAR CHART  nothing selected - click a star");
  EXPECT_EQ(c.text(640), "each dot is a star system  -  951 ly across  -  at 26105,28,-39 ly  -  home Tarn");
  EXPECT_EQ(c.at(640)->colour, kInfo);

  view.distance = 100;
  EXPECT_EQ(draw().text(640), "each dot is a star system  -  227 ly across  -  at 26105,28,-39 ly  -  home Tarn");

  view.distance = 420;
  // Far enough to show in whole kly: measured from the panned centre, the distance to the core
  // would read 31 kly instead of 26.
  view.target = {5000, 0, 0};
  c = draw();
  ASSERT_EQ(c.all.size(), 3u);
  EXPECT_EQ(c.text(616), "GALAXY CHART  -  each point is a REGION where stars are thick, not a system");
  EXPECT_EQ(c.at(616)->colour, rgba_pack(190, 200, 255, 255));
  EXPECT_EQ(c.text(640), "951 ly across  -  home is 26 kly from the galactic core  -  zoom in for the star chart");
  EXPECT_EQ(c.at(640)->colour, kInfo);
  EXPECT_EQ(c.text(664), "drag rotate  MMB slide  LMB+RMB raise  wheel zoom  ENTER system view  M close");
  EXPECT_EQ(c.at(664)->colour, kHelp);

  // About 67,950 ly across, which is now written in thousands.
  view.distance = 30000;
  EXPECT_EQ(draw().text(640), "68 kly across  -  home is 26 kly from the galactic core  -  zoom in for the star chart");
}

TEST_F(Map_Screens, PreviewCaptions) {
  const System_Scene& charted = charted_->scene;
  const System_Scene& uncharted = uncharted_->scene;
  struct Case {
    const char* name;
    const System_Scene* preview;
    const char* body;  // selected, or none
    const char* map_line;
  };
  // In an uncharted system the map line stays the same whether or not a body is selected, though a
  // selected body still gets its card. [LANDABLE] is expected on the rock planet, but not on the
  // gas giant or the station.
  const Case cases[] = {
      {"uncharted, nothing selected", &uncharted, nullptr, "MAP  somebody has to go there first"},
      {"uncharted, a body selected", &uncharted, "Ferro", "MAP  somebody has to go there first"},
      {"landable planet", &charted, "Ferro", "MAP  Ferro  [LANDABLE]"},
      {"gas giant", &charted, "Zephyr", "MAP  Zephyr"},
      {"station", &charted, "Anchor Hub", "MAP  Anchor Hub"},
      {"nothing selected", &charted, nullptr, "MAP  click a body to inspect"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    view = Map3d_View{};
    // The index counts the bodies of the previewed scene, so the name is looked up there and not
    // in the current one.
    view.selected = k.body ? body_named(*k.preview, k.body) : -1;
    const Captions c = draw(k.preview);
    const bool is_uncharted = k.preview->manifest.uncharted;
    // The warning takes a row of its own above the others, so the lines below it keep their
    // heights in both kinds of preview.
    EXPECT_EQ(c.text(592), is_uncharted ? "UNCHARTED  -  no survey on file - only the star is known" : "<none>");
    if (is_uncharted) {
      EXPECT_EQ(c.at(592)->colour, rgba_pack(235, 160, 80, 255));
    }
    EXPECT_EQ(c.text(616), "PREVIEW  Tarn  -  you are not here");
    EXPECT_EQ(c.at(616)->colour, rgba_pack(170, 220, 255, 255));
    EXPECT_EQ(c.text(640), k.map_line);
    EXPECT_EQ(c.at(640)->colour, kAmber);
    EXPECT_EQ(c.text(664), "drag rotate  wheel zoom  click inspect  ENTER back to chart  M close");
    EXPECT_EQ(c.text(688), "<none>");
    // The card comes first, and never with the ship's distance.
    if (k.body) {
      ASSERT_GT(c.card_texts(), 0u);
      EXPECT_EQ(c.all[0].x, 880);
      for (const Hud_Text& t : c.all) EXPECT_NE(t.text, "DISTANCE");
    } else {
      EXPECT_EQ(c.card_texts(), 0u);
    }
  }
}

TEST_F(Map_Screens, CurrentSystemCaptions) {
  const System_Scene& scene = charted_->scene;
  // Positions are whole millimetres, hence the factor 1000 on the metres below. The ship ends up
  // 99,911 km from Zephyr's centre, and the caption must read 30000 km: the distance is counted
  // from the surface.
  const int64_t zephyr = body_named(scene, "Zephyr");
  // 30,000 km above the gas giant's cloud tops.
  ship = scene.bodies[size_t(zephyr)].position + Vec3i{int64_t((69911000.0 + 3.0e7) * 1000), 0, 0};
  struct Case {
    const char* body;  // selected, or none
    const char* map_prefix;
    bool surface;
  };
  // Only Zephyr's distance is known beforehand; for the others the text is checked up to the
  // figure and at its end. The surface map goes by a different rule than [LANDABLE]: the gas giant
  // has the first without the second, while the station and the star have neither.
  const Case cases[] = {
      {"Ferro", "MAP  Ferro  [LANDABLE] - ", true},
      {"Ferro I", "MAP  Ferro I  [LANDABLE] - ", true},
      {"Zephyr", "MAP  Zephyr - 30000 km away", true},
      {"Anchor Hub", "MAP  Anchor Hub - ", false},
      {"Tarn", "MAP  Tarn - ", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    view = Map3d_View{};
    view.selected = body_named(scene, k.body);
    const Captions c = draw();
    EXPECT_EQ(c.text(640).rfind(k.map_prefix, 0), 0u) << c.text(640);
    EXPECT_TRUE(c.text(640).ends_with(" away")) << c.text(640);
    EXPECT_EQ(c.at(640)->colour, kAmber);
    // 110 bytes as written: with single blanks it fits the canvas on its line.
    EXPECT_EQ(c.text(664),
              "drag rotate MMB slide LMB+RMB raise WSADRF pan wheel zoom click select+focus N nav J jump gate M close");
    EXPECT_EQ(c.at(664)->colour, kHelp);
    EXPECT_EQ(c.text(666), "<none>");
    // The row at 688 is kept for this line. Without it the row stays empty and the help line does
    // not move down from 664.
    EXPECT_EQ(c.text(688), k.surface ? std::string("Y  surface map of ") + k.body : std::string("<none>"));
    if (k.surface) {
      EXPECT_EQ(c.at(688)->colour, kAmber);
    }
    EXPECT_EQ(c.text(592), "<none>");
    EXPECT_EQ(c.text(616), "<none>");
    // The card, with the ship's distance (the star's card has none), is
    // drawn before the lines.
    ASSERT_GT(c.card_texts(), 0u);
    EXPECT_EQ(c.all[0].x, 880);
    bool distance_row = false;
    for (const Hud_Text& t : c.all) distance_row |= t.text == "DISTANCE";
    EXPECT_EQ(distance_row, std::string(k.body) != "Tarn");
  }

  // None selected, one past the last body, and the largest index there is: each must read as no
  // selection, with no card and no body looked up.
  for (int64_t none : {int64_t(-1), int64_t(scene.bodies.size()), INT64_MAX}) {
    view.selected = none;
    const Captions c = draw();
    EXPECT_EQ(c.text(640), "MAP  nothing selected - click a body");
    EXPECT_EQ(c.text(688), "<none>");
    EXPECT_EQ(c.card_texts(), 0u);
  }
}

// With the longest texts the help lines can take (keys bound to long key
// names, a 40-byte star label, big drive figures, long names) every caption
// line stays on the canvas, keeping its words, and the lines stack up from
// the bottom without overlapping; absurd server figures are cut at three
// rows.
TEST_F(Map_Screens, EveryCaptionFitsTheCanvas) {
  Key_Hints keys;
  keys.jump = "Keypad MemSubtract";
  keys.interact = "Keypad Enter";
  keys.map = "Right Shift";
  keys.nav = "Application";
  keys.move = "Keypad 8/Keypad 2/Keypad 4/Keypad 6/PageUp/PageDown";
  // A scene of its own, since the names are overwritten below and the fixture's scenes are shared.
  Built_Scene named(manifest_text(false));
  ASSERT_TRUE(named.ok);
  const std::string long_name = "The Very Long Name Of A Much Surveyed And Disputed Region";
  named.scene.manifest.name = long_name;
  const int64_t ferro = body_named(named.scene, "Ferro");
  named.scene.bodies[size_t(ferro)].name = long_name;
  Link link;
  link.told.has_law = true;
  link.told.law.drive_ly = 99999;
  link.told.law.fuel_per_ly = 1;
  // Slower than the caption reckons with: 99998.5 ly are expected to take 99998500s, which is the
  // time at 0.001 ly a second, the same floor the standing drive shows in the selection test.
  link.told.law.drive_speed = 1e-9;
  link.told.law.fuel = 9223372036854775807;
  struct Case {
    const char* what;
    bool chart;
    float distance;
    bool preview;
    int64_t selected;
  } cases[] = {
      {"system view", false, 34, false, ferro},
      {"preview", false, 34, true, ferro},
      {"star chart", true, 100, false, -1},
      {"galaxy chart", true, 30000, false, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    view = Map3d_View{};
    view.galaxy_mode = k.chart;
    view.distance = k.distance;
    view.selected = k.selected;
    // Large coordinates of both signs make the "at" figures of the star chart's centre line long
    // as well.
    view.target = {99999, -99999, 99999};
    if (k.chart) select_star(std::string(40, 'S'), 99998.5);
    Captions c;
    Hud_Canvas canvas{nullptr, nullptr, &c.all};
    Map_Captions_Input in;
    in.view = &view;
    in.current = &named.scene;
    in.preview = k.preview ? &named.scene : nullptr;
    in.link = &link;
    in.keys = keys;
    map_captions_draw(canvas, in);
    expect_on_canvas(c.all);
    const std::vector<const Hud_Text*> rows = c.rows();
    ASSERT_FALSE(rows.empty());
    // The lowest row keeps its place and wrapped lines push the ones above them upwards. It is at
    // 688 only in the system view, where the selected planet has a surface-map line.
    EXPECT_EQ(rows.back()->y, k.chart || k.preview ? 664.0f : 688.0f);
    // A text at scale 2 is 22 px high, so steps of exactly 24 mean the rows neither overlap nor
    // leave a gap where a line wraps.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i]->y - rows[i - 1]->y, 24.0f);
    for (const Hud_Text* r : rows) EXPECT_EQ(r->text.find("..."), std::string::npos) << r->text;
    const std::string help = squeezed(c.joined(kHelp));
    if (k.chart && k.distance < 420) {
      EXPECT_EQ(help, squeezed("drag rotate  MMB slide  LMB+RMB raise  wheel zoom  click a star  Keypad MemSubtract jump  "
                               "Keypad Enter system view  Right Shift close  -  drive 99999 ly  fuel "
                               "9223372036854775807"));
      EXPECT_EQ(squeezed(c.joined(rgba_pack(150, 230, 150, 255))),
                squeezed("STAR CHART  " + std::string(40, 'S') +
                         " - 99998.5 ly - 99999 fuel, 99998500s  [Keypad MemSubtract to jump]"));
    }
    if (!k.chart && !k.preview) {
      EXPECT_EQ(help, squeezed("drag rotate  MMB slide  LMB+RMB raise  Keypad 8/Keypad 2/Keypad 4/Keypad 6/PageUp/PageDown "
                               "pan  wheel zoom  click select+focus  Application nav  Keypad MemSubtract jump gate  "
                               "Right Shift close"));
      // Only the beginning is compared, because the surface-map line has the same colour and is
      // joined on behind.
      EXPECT_EQ(squeezed(c.joined(kAmber)).rfind("MAP " + long_name, 0), 0u) << c.joined(kAmber);
    }
  }
  // Server figures past any real one: still on the canvas, cut short.
  link.told.law.drive_ly = 1e300;
  view = Map3d_View{};
  view.galaxy_mode = true;
  view.distance = 100;
  // Nothing is selected in the new view, so the selection and centre lines take one row each. With
  // the help line cut at three, that makes the five allowed below.
  const Captions c = draw(nullptr, &link);
  expect_on_canvas(c.all);
  EXPECT_LE(c.rows().size(), 5u);
}

TEST(TransitScreen, LongNamesStayOnTheCanvas) {
  Link link;
  link.told.has_transit = true;
  // One word without blanks, longer than a row: from x 340 a row holds 78 bytes at scale 2, so the
  // name itself has to be broken.
  link.told.transit.to_name = std::string(90, 'T');
  link.told.transit.progress = 0.5;
  link.told.transit.ly = 99999;
  link.told.transit.left_s = 1e9;
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{nullptr, nullptr, &texts};
  transit_screen_draw(canvas, &link, "The Very Long Name Of A Much Surveyed And Disputed Region");
  expect_on_canvas(texts);
  // Five lines, of which at least two wrap: the destination with 105 bytes, and the closing line
  // with 117.
  ASSERT_GE(texts.size(), 7u);
  // The lines keep their order, each below the rows of the one before.
  for (size_t i = 2; i < texts.size(); ++i) EXPECT_GT(texts[i].y, texts[i - 1].y) << texts[i].text;
  EXPECT_EQ(texts[1].y, 288);
  EXPECT_EQ(texts.back().text.find("..."), std::string::npos);
}

TEST_F(Map_Screens, NothingWithoutAViewOrAScene) {
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{nullptr, nullptr, &texts};
  Map_Captions_Input in;
  // Both pointers are still null here. The second call has a view but no current scene, which must
  // draw nothing either.
  map_captions_draw(canvas, in);
  in.view = &view;
  map_captions_draw(canvas, in);
  EXPECT_TRUE(texts.empty());
}

// ---- transit screen

std::vector<Hud_Text> transit_texts(const Link* link, std::string_view home) {
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{nullptr, nullptr, &texts};
  transit_screen_draw(canvas, link, home);
  return texts;
}

TEST(TransitScreen, LinesAndBarByProgress) {
  struct Case {
    double progress;
    size_t full;
    const char* distance_line;
  };
  // The bar has 34 cells and rounds down, so 0.5 fills 17 and 0.999 (33.97) fills 33: it is full
  // only on arrival. The distance is rounded to the nearest tenth, so 0.999 of 12 ly already reads
  // 12.0. Progress outside 0 to 1 is brought back to the nearer end, and NaN counts as 0.
  const Case cases[] = {
      {0, 0, "0.0 of 12.0 ly  -  40s remaining"},   {-1, 0, "0.0 of 12.0 ly  -  40s remaining"},
      {0.5, 17, "6.0 of 12.0 ly  -  40s remaining"}, {0.999, 33, "12.0 of 12.0 ly  -  40s remaining"},
      {1, 34, "12.0 of 12.0 ly  -  40s remaining"},  {1.5, 34, "12.0 of 12.0 ly  -  40s remaining"},
      {kNaN, 0, "0.0 of 12.0 ly  -  40s remaining"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.progress);
    Link link;
    link.told.has_transit = true;
    // The percent signs in both names must reach the screen as they are, which would fail if a
    // name were used as a format string.
    link.told.transit.to_name = "Far %s Reach";
    link.told.transit.progress = k.progress;
    link.told.transit.ly = 12;
    link.told.transit.left_s = 40;
    const std::vector<Hud_Text> t = transit_texts(&link, "Home %n");
    ASSERT_EQ(t.size(), 5u);
    const std::string bar = "[" + std::string(k.full, '#') + std::string(34 - k.full, '-') + "]";
    const struct {
      float y, scale;
      std::string text;
      uint32_t colour;
    } want[] = {
        {250, 3, "MASS DRIVE", rgba_pack(120, 200, 255, 255)},
        {288, 2, "falling toward Far %s Reach", rgba_pack(225, 240, 255, 245)},
        {316, 2, bar, rgba_pack(150, 210, 255, 235)},
        {340, 2, k.distance_line, rgba_pack(170, 190, 215, 230)},
        {368, 2, "X cuts the screen - you drop back at Home %n, and the fuel is spent", rgba_pack(235, 160, 120, 220)},
    };
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_FLOAT_EQ(t[i].x, 340);
      EXPECT_FLOAT_EQ(t[i].y, want[i].y);
      EXPECT_FLOAT_EQ(t[i].scale, want[i].scale);
      EXPECT_EQ(t[i].text, want[i].text);
      EXPECT_EQ(t[i].colour, want[i].colour);
    }
  }
}

TEST(TransitScreen, OnlyWhileLinkedAndInTransit) {
  Link link;
  // Progress alone must not bring up the screen; the has_transit flag decides.
  link.told.transit.progress = 0.5;
  EXPECT_TRUE(transit_texts(&link, "Home").empty());
  link.told.has_transit = true;
  EXPECT_EQ(transit_texts(&link, "Home").size(), 5u);
  EXPECT_TRUE(transit_texts(nullptr, "Home").empty());
}

// ---- frame end

class Map_Frame_End : public ::testing::Test {
 protected:
  void SetUp() override {
    view.galaxy_mode = true;
    view.distance = 200;
    // The peer collects what the link sends. The tests count on texts() handing over only what has
    // come since the last call, as they read it again and again on one peer.
    peer.attach(link);
  }
  // Stars chosen here share a cell and differ only in their index, so telling 12 from 13 takes the
  // whole star address.
  void select(int64_t index) {
    view.chart.selected.valid = true;
    view.chart.selected.star.cell_x = 3;
    view.chart.selected.star.cell_y = -1;
    view.chart.selected.star.cell_z = 7;
    view.chart.selected.star.index = index;
  }
  // One map frame at `now`, with or without a click.
  void frame(double now, bool click = true, Link* through = nullptr) {
    // Passed by reference and cleared by the call. The check covers the frames that send nothing
    // too: a click left standing would be counted again in the next frame. A frame without a click
    // still passes a time, which must then be ignored.
    bool map_click = click;
    const double times[] = {now};
    map_preview_update(view, scenes, through, map_click, times);
    EXPECT_FALSE(map_click);
  }

  Map3d_View view;
  Scene_Set scenes;
  Link link;
  testing_support::Ws_Test_Peer peer;
};

TEST_F(Map_Frame_End, DoubleClickSendsOnePeek) {
  struct Case {
    const char* name;
    double second;    // time of the second click on star 12
    int64_t between;  // a click on this star at 10.1 first, -1 none
    bool linked;
    bool sent;
  };
  // 0.449 s still makes a pair and 0.5 s no longer does. With another star between, the two clicks
  // on star 12 are only 0.2 s apart, yet nothing is sent: a pair has to be two clicks in a row on
  // the same star.
  const Case cases[] = {
      {"0.4 s apart", 10.4, -1, true, true},
      {"0.5 s apart", 10.5, -1, true, false},
      {"just inside", 10.449, -1, true, true},
      {"another star between", 10.2, 13, true, false},
      {"unlinked", 10.2, -1, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The cases share one view and each starts again at 10.0, so a click remembered from the last
    // case would be later than this one's first.
    view.chart.last_click = Chart_Click{};
    Link* through = k.linked ? &link : nullptr;
    select(12);
    frame(10.0, true, through);
    if (k.between >= 0) {
      select(k.between);
      frame(10.1, true, through);
      select(12);
    }
    frame(k.second, true, through);
    const std::vector<std::string> sent = peer.texts();
    if (k.sent) {
      ASSERT_EQ(sent.size(), 1u);
      // The star's address is its cell, 3,-1,7, followed by its index in that cell.
      EXPECT_EQ(sent[0], R"({"t":"peek","to":"mw:3,-1,7:12"})");
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST_F(Map_Frame_End, NoPeekWithoutAClickChartStarOrOpenLink) {
  // The blocks of this test begin at least 0.8 s after the last click of the one before, so a
  // click cannot pair up across them.
  select(12);
  // Frames without a click in between keep the pair.
  frame(1.0);
  // The first click, at 1.0, was made without a link and is remembered all the same; the link is
  // needed only at the second, which sends the peek.
  frame(1.1, false, &link);
  frame(1.2, true, &link);
  EXPECT_EQ(peer.texts().size(), 1u);

  // No click: no peek however close.
  frame(2.0, true, &link);
  frame(2.1, false, &link);
  frame(2.2, false, &link);
  EXPECT_EQ(peer.texts().size(), 0u);

  // Not in chart mode.
  view.galaxy_mode = false;
  frame(3.0, true, &link);
  frame(3.1, true, &link);
  EXPECT_TRUE(peer.texts().empty());
  view.galaxy_mode = true;

  // No selected star.
  view.chart.selected.valid = false;
  frame(4.0, true, &link);
  frame(4.1, true, &link);
  EXPECT_TRUE(peer.texts().empty());
  select(12);

  // A link that is not open.
  link.conn.ws.open = false;
  // The link object is there but its socket is marked closed, a different case from the null link
  // in DoubleClickSendsOnePeek.
  frame(5.0, true, &link);
  frame(5.1, true, &link);
  link.conn.ws.open = true;
  EXPECT_TRUE(peer.texts().empty());
}

TEST_F(Map_Frame_End, ThePreviewIsDroppedInChartModeOnly) {
  view.galaxy_mode = false;
  // An empty scene is enough, as only its ownership is followed: from the preview slot to the
  // retired list, where it is kept instead of being destroyed on the spot.
  scenes.preview = std::make_unique<System_Scene>();
  frame(1.0, false, &link);
  EXPECT_TRUE(scenes.preview);
  EXPECT_TRUE(scenes.retired.empty());

  view.galaxy_mode = true;
  frame(2.0, false, &link);
  EXPECT_FALSE(scenes.preview);
  EXPECT_EQ(scenes.retired.size(), 1u);

  // With no preview left, a further chart frame must not add an empty entry to the retired list.
  frame(3.0, false, nullptr);
  EXPECT_EQ(scenes.retired.size(), 1u);
}

TEST(MapPreviewOpened, TheViewShowsThePreviewCentred) {
  Map3d_View view;
  view.galaxy_mode = true;
  // The fields are set away from the values expected afterwards, so each check shows a real reset
  // and not a default that was there already.
  view.distance = 900;
  view.target = {40, -3, 2};
  view.focus = {50, 0, 0};
  view.focusing = true;
  view.selected = 4;
  view.hovered = 9;
  view.yaw = 1.25f;
  view.chart.field_built = true;
  view.chart.cloud_built = true;
  view.chart.selected.valid = true;
  map_view_preview_opened(view);
  EXPECT_FALSE(view.galaxy_mode);
  EXPECT_FLOAT_EQ(view.distance, 34);
  EXPECT_EQ(view.target, Vec3{});
  // A focus move still running would carry the view from the centre towards the old focus point.
  EXPECT_FALSE(view.focusing);
  EXPECT_EQ(view.selected, -1);
  EXPECT_EQ(view.hovered, -1);
  EXPECT_FALSE(view.chart.field_built);
  EXPECT_FALSE(view.chart.cloud_built);
  // The camera's angles and the chart selection stay.
  EXPECT_FLOAT_EQ(view.yaw, 1.25f);
  EXPECT_TRUE(view.chart.selected.valid);
}

}  // namespace

}  // namespace map_screens_test
}  // namespace
