// The map info card: rows and layout for every body kind, the preview form
// without the ship-relative row, hostile manifest numbers and names, and the
// formatters the maps share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_colour.h"
#include "flight/flight_landing.h"
#include "render/text_font.h"
#include "scene_fixture.h"
#include "ui/map_card.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map_card_test {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected rows below are worked from these numbers, and gaps in it are deliberate: Zephyr has
// no period, Glacia has both a tidal lock and a rotation, Still has neither orbit nor rotation,
// Ferro II has no period or terrain seed, and Odd Pad has no latitude or longitude. The number and
// order of entries matter too, since tests use body 0 as the star and find the machine site by its
// offset from the station.
const char* const kCardManifest = R"({
  "schema": 1, "system_id": "sys-card", "name": "Tarn",
  "star": {"class": "G2", "radius_m": 6.957e8, "color": [1, 1, 1], "temp_k": 5772},
  "planets": [
    {"name": "Ferro", "type": "rock", "orbit_m": 1.495978707e11, "period_s": 8640000, "rot_hours": 24,
     "radius_m": 6371000, "tilt_rad": 0.5, "atmo_density": 0.3, "terrain_seed": 5,
     "moons": [
       {"name": "Ferro I", "orbit_m": 3.84e8, "period_s": 2360000, "radius_m": 1737000, "terrain_seed": 99},
       {"name": "Ferro II", "orbit_m": 9.0e7, "radius_m": 11000}
     ]},
    {"name": "Zephyr", "type": "gas", "orbit_m": 7.8e11, "rot_hours": -10, "radius_m": 69911000,
     "atmo_density": 2.5},
    {"name": "Glacia", "type": "ice", "orbit_m": 2.2e12, "tidal_lock": true, "rot_hours": 30, "radius_m": 2400000},
    {"name": "Still", "type": "rock", "radius_m": 3000000}
  ],
  "stations": [{"id": "st-1", "name": "Anchor Hub", "pos_m": [1e9, 0, 0]}],
  "gates": [{"to_system": "sys-b", "to_name": "Beta Reach", "pos_m": [5e9, 0, 0]}],
  "machine_sites": [{"id": "ms-1", "kind": "depot", "tier": 1, "pos_m": [1e9, 1e8, 0], "state": "active"}],
  "facilities": [
    {"id": "fa-1", "name": "Pad Works", "pos_m": [7e8, 0, 0]},
    {"id": "fa-2", "name": "Vault", "sealed": true, "pos_m": [8e8, 0, 0]}
  ],
  "pads": [
    {"id": "pad-1", "name": "South Pad", "planet": 0, "lat_rad": -0.2, "lon_rad": 1.0, "radius_m": 150, "house": "accord"},
    {"id": "pad-2", "name": "West Pad", "planet": 2, "lat_rad": 0.2, "lon_rad": -1.0, "radius_m": 80, "house": "frontier"},
    {"id": "pad-3", "name": "Odd Pad", "planet": 3, "radius_m": 60, "house": "other"}
  ]
})";

// The real font baked for the span of a test (no GPU), so texts reach the
// overlay's glyph list.
struct Font_Scope {
  // Bakes into the global font_atlas and sets ready by hand, because no texture is uploaded here.
  // The pixels are dropped at the end of the constructor; the tests need the glyph table alone.
  Font_Scope() {
    std::vector<uint8_t> pixels;
    EXPECT_GE(font_bake(font_atlas, pixels), 1);
    font_atlas.ready = true;
  }
  // Puts an empty atlas back, so a later test does not draw with a font it did not ask for.
  ~Font_Scope() { font_atlas = Font_Atlas{}; }
};

using Rows = std::vector<std::pair<std::string, std::string>>;

// Runs of blanks as one: a value wrapped over rows loses the blanks where it
// parted, so values are compared in this form.
std::string squeezed(std::string_view text) {
  // A blank is dropped when the last byte kept is a blank too, so "6371 km  (1.00 x Earth)"
  // becomes "6371 km (1.00 x Earth)". Leading blanks shrink to one rather than vanish, and other
  // white space is left as it is.
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}
// Labels are copied unchanged, so a stray blank in a label still fails a comparison.
Rows squeezed(const Rows& rows) {
  Rows out;
  for (const auto& [label, value] : rows) out.emplace_back(label, squeezed(value));
  return out;
}

// The card as drawn: the heading and the rows (label, value with its rows
// joined), checked for the layout on the way.
struct Drawn_Card {
  // The raw texts in drawing order, kept for tests that need positions or must see that nothing
  // was drawn.
  std::vector<Hud_Text> texts;
  std::string heading;
  Rows rows;  // values squeezed
  bool has(const std::string& label) const {
    for (const auto& r : rows)
      if (r.first == label) return true;
    return false;
  }
  // Gives the first row with this label. The "<absent>" mark makes a missing row fail a comparison
  // with a readable message, and keeps it apart from a row whose value is empty.
  std::string value(const std::string& label) const {
    for (const auto& r : rows)
      if (r.first == label) return r.second;
    return "<absent>";
  }
};

// Draws one card into a text list, then reads the list back as a small parser: heading rows, then
// a label followed by its value rows, until the texts run out. The running y is worked out here
// independently of the card, so a wrong step anywhere shows up as a failed position. The checks
// are non-fatal, and a card is returned even when some of them fail.
Drawn_Card draw_card(const System_Scene& scene, int64_t body, Vec3i ship, bool with_ship,
                     Overlay_Batch* overlay = nullptr) {
  Drawn_Card card;
  Hud_Canvas canvas{nullptr, overlay, &card.texts};
  map_info_card(canvas, scene, body, ship, with_ship);
  // An empty list is a valid result, not a failure: bodies that get no card are tested through it.
  if (card.texts.empty()) return card;
  const uint32_t heading_colour = rgba_pack(255, 200, 90, 255);
  for (const Hud_Text& t : card.texts) {
    EXPECT_FLOAT_EQ(t.scale, 2) << t.text;
    // A byte is 12 px wide at scale 2. From x 880 that leaves room for 33 bytes (880 + 396 =
    // 1276), and from the value column at 1030 for 20 (1030 + 240 = 1270); one byte more would
    // pass 1280.
    EXPECT_LE(t.x + 12.0f * float(t.text.size()), 1280.0f) << "off the canvas: " << t.text;
  }
  // The heading, over a second row 22 px lower when it is too long.
  size_t i = 0;
  float y = 84;
  // Labels start at x 880 as well, so the colour is what ends the heading.
  while (i < card.texts.size() && card.texts[i].colour == heading_colour && card.texts[i].x == 880) {
    EXPECT_FLOAT_EQ(card.texts[i].y, y);
    // The blank where the heading was parted is not drawn, so one is put back between the rows.
    // The heading is not squeezed: the two blanks in "PAD  South Pad" have to be there.
    card.heading += (i ? " " : "") + card.texts[i].text;
    y += 22;
    ++i;
  }
  EXPECT_GE(i, 1u) << "a heading first";
  // With one heading row y is now 84 + 22 + 4 = 110, with two it is 132.
  y += 4;  // 26 px below the heading's last row
  while (i < card.texts.size()) {
    const Hud_Text& label = card.texts[i++];
    EXPECT_FLOAT_EQ(label.x, 880) << label.text;
    EXPECT_FLOAT_EQ(label.y, y) << label.text;
    EXPECT_EQ(label.colour, rgba_pack(140, 152, 172, 220));
    std::string value;
    size_t value_rows = 0;
    // A value runs on until a text stands outside the 1030 column, which is the next label.
    for (; i < card.texts.size() && card.texts[i].x == 1030; ++i, ++value_rows) {
      const Hud_Text& row = card.texts[i];
      EXPECT_FLOAT_EQ(row.y, y + 22.0f * float(value_rows)) << label.text;
      EXPECT_EQ(row.colour, rgba_pack(225, 240, 255, 245));
      value += (value_rows ? " " : "") + row.text;
    }
    EXPECT_GE(value_rows, 1u) << label.text;
    // A label without a value has already failed above; counting it as one row keeps y in step, so
    // the rows after it are not reported as well.
    y += 22.0f * float(std::max<size_t>(value_rows, 1));
    // Squeezed after joining, so a value compares the same whether or not it was parted at a
    // double blank.
    card.rows.emplace_back(label.text, squeezed(value));
  }
  return card;
}

// Compares the whole name, so "Ferro" does not find "Ferro I", and gives the first match. Tests
// that rename a body look up its index before the change.
int64_t body_named(const System_Scene& scene, const std::string& name) {
  for (size_t i = 0; i < scene.bodies.size(); ++i)
    if (scene.bodies[i].name == name) return int64_t(i);
  ADD_FAILURE() << "no body " << name;
  return -1;
}

}  // namespace

// Holds one scene built from the manifest and shared by the suite, because the tests only read it;
// a test that alters bodies or manifest values builds its own Built_Scene first. The two landing
// ratings are globals that the card prints from, so they are set to known values before a test and
// put back afterwards.
class Map_Card : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    built_ = new Built_Scene(kCardManifest);
    ASSERT_TRUE(built_->ok);
  }
  static void TearDownTestSuite() {
    delete built_;
    built_ = nullptr;
  }
  void SetUp() override {
    saved_hull_ = landing_hull_rating;
    saved_grips_ = landing_grips_rating;
    // A hull rating of 1 gives the "hull rated to 1.00" text on Ferro, and a grips rating of 0
    // keeps the "(grips rated ...)" part out of GRAVITY.
    landing_hull_rating = 1.0;
    landing_grips_rating = 0.0;
  }
  void TearDown() override {
    // Runs after a fatal assertion as well, so a test may change the ratings without restoring
    // them itself.
    landing_hull_rating = saved_hull_;
    landing_grips_rating = saved_grips_;
  }
  static const System_Scene& scene() { return built_->scene; }
  // A point `metres` straight out (+x) from the surface of body `i`'s sphere.
  static Vec3i above(int64_t i, double metres) {
    const Scene_Body& b = scene().bodies[size_t(i)];
    return b.position + mm_from_m(Vec3d{double(b.radius) + metres, 0, 0});
  }
  static Built_Scene* built_;
  double saved_hull_ = 0, saved_grips_ = 0;
};
Built_Scene* Map_Card::built_ = nullptr;

TEST(MapCardFormat, LyText) {
  // The format is chosen from the value before rounding: one decimal below 10, none from 10, kly
  // with one decimal from 1000 and without from 10000. That is why 9.99 gives "10.0 ly" but 10
  // gives "10 ly", and 999.9 gives "1000 ly" rather than "1.0 kly". -3.25 is exact in binary, so
  // it is a true tie and rounds to the even digit, -3.2.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0.0 ly"},        {9.99, "10.0 ly"},     {10, "10 ly"},         {999.9, "1000 ly"},
      {1000, "1.0 kly"},    {9999.9, "10.0 kly"},  {10000, "10 kly"},     {123456, "123 kly"},
      {-3.25, "-3.2 ly"},   {kNaN, "0.0 ly"},      {kInf, "inf kly"},
  };
  for (const auto& [ly, text] : cases) EXPECT_EQ(ly_text(ly), text) << ly;
}

TEST(MapCardFormat, AtmosphereLabel) {
  // Zero, negative and NaN densities are NONE; THIN runs up to but not including 0.6, MODERATE up
  // to but not including 1.2, and DENSE has no upper end. 0.004 is above zero, so it is THIN even
  // though it prints as 0.00.
  const std::vector<std::pair<double, std::string>> cases = {
      {-1, "NONE"},           {0, "NONE"},
      {kNaN, "NONE"},         {-kInf, "NONE"},
      {0.004, "THIN (0.00)"}, {0.3, "THIN (0.30)"},
      {0.599, "THIN (0.60)"},  // the band follows the value, not its rounded text
      {0.6, "MODERATE (0.60)"}, {1.19, "MODERATE (1.19)"},
      {1.2, "DENSE (1.20)"},  {40, "DENSE (40.00)"},
      {kInf, "DENSE (inf)"},
  };
  for (const auto& [density, text] : cases) EXPECT_EQ(atmosphere_label(density), text) << density;
}

TEST(MapCardFormat, MaterialDensity) {
  // The match is exact in case and length, and whatever does not match counts as rock. The
  // densities lead to the GRAVITY rows below: at 5500 kg per cubic metre a radius of 6371 km gives
  // about 9.8 m/s2, the 1.00 g expected for Ferro.
  const std::vector<std::pair<std::string, double>> cases = {
      {"gas", 1300}, {"ice", 2500}, {"rock", 5500}, {"", 5500}, {"GAS", 5500}, {"gas ", 5500}, {"lava", 5500},
  };
  for (const auto& [material, density] : cases) EXPECT_EQ(material_density(material), density) << material;
}

TEST_F(Map_Card, StarCardHasNoDistanceRow) {
  // The ship is passed in, 1e9 m out, so the missing DISTANCE row comes from the body being the
  // star and not from the preview form.
  const Drawn_Card card = draw_card(scene(), 0, above(0, 1e9), true);
  EXPECT_EQ(card.heading, "STAR  Tarn");
  const Rows want = {{"CLASS", "G2"}, {"TEMP", "5772 K"}, {"RADIUS", "1.00 x Sol"}, {"LANDABLE", "NO - it is a star"}};
  EXPECT_EQ(card.rows, squeezed(want));
}

TEST_F(Map_Card, RockyPlanetRows) {
  // The values follow from the manifest: 8640000 s / 86400 is 100.0 days, and 0.5 rad is 28.65
  // degrees, printed as 28.6. The temperature is about 254.6 K, and both figures are rounded from
  // that; taking Celsius from the rounded 255 would give -18 instead of -19.
  const int64_t ferro = body_named(scene(), "Ferro");
  const Drawn_Card card = draw_card(scene(), ferro, scene().origin, true);
  EXPECT_EQ(card.heading, "Ferro");
  const Rows want = {
      {"TYPE", "ROCKY"},
      {"RADIUS", "6371 km  (1.00 x Earth)"},
      {"GRAVITY", "1.00 g"},
      {"ORBIT", "1.00 AU"},
      {"YEAR", "100.0 days"},
      {"DAY", "24.0 h"},
      {"AXIAL TILT", "28.6 deg"},
      {"TEMP", "255 K / -19 C  (equilibrium)"},
      {"ATMOSPHERE", "THIN (0.30)"},
      {"TERRAIN", "relief to +/- 14.0 km"},
      {"MOONS", "2"},
      {"LANDABLE", "YES - atmosphere 0.30, hull rated to 1.00"},
      {"MINERALS", "UNSURVEYED"},
      {"BIOLOGICALS", "UNSURVEYED"},
      {"DISTANCE", "1.000 AU"},  // from the star
  };
  EXPECT_EQ(card.rows, squeezed(want));
}

TEST_F(Map_Card, GasGiantRetrogradeAndGrips) {
  // A rating above zero adds the grips text to GRAVITY; TearDown puts the old one back.
  landing_grips_rating = 3.0;
  const int64_t zephyr = body_named(scene(), "Zephyr");
  const Drawn_Card card = draw_card(scene(), zephyr, above(zephyr, 50000), true);
  EXPECT_EQ(card.heading, "Zephyr");
  // The rotation of -10 h prints as its size with "(retrograde)", and there is no YEAR row because
  // the manifest gives no period. 50000 m is shown in km, while the 2500 m used in other tests
  // stays in metres.
  const Rows want = {
      {"TYPE", "GAS GIANT"},
      {"RADIUS", "69911 km  (10.97 x Earth)"},
      {"GRAVITY", "2.59 g  (grips rated 3.00)"},
      {"ORBIT", "5.21 AU"},
      {"DAY", "10.0 h  (retrograde)"},
      {"AXIAL TILT", "0.0 deg"},
      {"TEMP", "111 K / -162 C  (equilibrium)"},
      {"ATMOSPHERE", "DENSE (2.50)"},
      {"TERRAIN", "none - no surface"},
      {"MOONS", "0"},
      {"LANDABLE", "NO - gas giant, crush depth"},
      {"MINERALS", "UNSURVEYED"},
      {"BIOLOGICALS", "UNSURVEYED"},
      {"DISTANCE", "50 km"},
  };
  EXPECT_EQ(card.rows, squeezed(want));
}

TEST_F(Map_Card, OptionalPlanetRows) {
  // Tidal lock wins over a rotation; no YEAR without a period.
  const Drawn_Card glacia = draw_card(scene(), body_named(scene(), "Glacia"), scene().origin, true);
  EXPECT_EQ(glacia.value("TYPE"), "ICE");
  EXPECT_EQ(glacia.value("GRAVITY"), "0.17 g");
  EXPECT_EQ(glacia.value("DAY"), "TIDALLY LOCKED - one face to the star");
  EXPECT_FALSE(glacia.has("YEAR"));
  EXPECT_TRUE(glacia.has("TEMP"));
  // No rotation and no lock: no DAY; no orbit: no TEMP.
  const Drawn_Card still = draw_card(scene(), body_named(scene(), "Still"), scene().origin, true);
  EXPECT_FALSE(still.has("DAY"));
  EXPECT_FALSE(still.has("TEMP"));
  EXPECT_FALSE(still.has("YEAR"));
  EXPECT_EQ(still.value("ORBIT"), "0.00 AU");
  // Ferro's card has 15 rows; without YEAR, DAY and TEMP there are 12, so the count shows that no
  // other row was lost.
  EXPECT_EQ(still.rows.size(), 12u);
}

TEST_F(Map_Card, MoonRows) {
  const int64_t moon = body_named(scene(), "Ferro I");
  const Drawn_Card card = draw_card(scene(), moon, scene().origin, true);
  EXPECT_EQ(card.heading, "MOON  Ferro I");
  // PERIOD is 2360000 s / 3600 = 655.6 h. GRAVITY is not worked with the rock density of 5500,
  // which would give about 0.27 g for this radius. DISTANCE is 1 AU plus 384000 km, and 384000 km
  // is about 0.0026 AU, hence 1.003.
  const Rows want = {
      {"PARENT", "Ferro"},
      {"RADIUS", "1737 km"},
      {"GRAVITY", "0.12 g  (est.)"},
      {"ORBIT", "384000 km from Ferro"},
      {"PERIOD", "655.6 h"},
      {"DAY", "TIDALLY LOCKED - one face to its planet"},
      {"ATMOSPHERE", "NONE"},
      {"TERRAIN", "relief to +/- 3.8 km"},
      {"LANDABLE", "YES - airless"},
      {"MINERALS", "UNSURVEYED"},
      {"BIOLOGICALS", "UNSURVEYED"},
      {"DISTANCE", "1.003 AU"},  // from the star, beyond its planet
  };
  EXPECT_EQ(card.rows, squeezed(want));

  const Drawn_Card bare = draw_card(scene(), body_named(scene(), "Ferro II"), scene().origin, false);
  EXPECT_FALSE(bare.has("PERIOD"));
  EXPECT_EQ(bare.value("TERRAIN"), "no surface data");
  EXPECT_EQ(bare.value("LANDABLE"), "NO - no surface data");
}

TEST_F(Map_Card, FixedBodyCards) {
  // The site has an id but no name in the manifest, so it is reached by counting on from the
  // station. The assertion below catches a manifest change that moves it.
  const int64_t site = body_named(scene(), "Anchor Hub") + 2;  // station, gate, then the machine site
  ASSERT_EQ(scene().bodies[size_t(site)].kind, Body_Kind::Machine_Site);
  struct Case {
    int64_t body;
    std::string heading;
    Rows rows;
  };
  // A pad's position is its radians turned into degrees with a hemisphere letter for the sign:
  // -0.2 rad is 11.459S and 1.0 rad is 57.296E. Zero counts as north and east, as Odd Pad shows.
  // The house "other" is neither accord nor frontier and gets the "corporate leftover" text.
  const std::vector<Case> cases = {
      {body_named(scene(), "Anchor Hub"), "STATION  Anchor Hub", {{"SERVICES", "dock, market, fitting"}}},
      {body_named(scene(), "Beta Reach"), "GATE  Beta Reach", {{"TRANSIT TO", "sys-b"}}},
      {body_named(scene(), "Pad Works"), "FACILITY  Pad Works", {{"STATE", "DIVABLE"}}},
      {body_named(scene(), "Vault"), "FACILITY  Vault", {{"STATE", "SEALED - ghost it"}}},
      {site, "MACHINE depot  " + scene().bodies[size_t(site)].name,
       {{"STATE", "active"}, {"BUILT BY", "the Changed - never once used"}}},
      {body_named(scene(), "South Pad"), "PAD  South Pad",
       {{"ON", "Ferro"}, {"POSITION", "11.459S  57.296E"}, {"APRON", "150 m"},
        {"BUILT BY", "the Accord - registered, serviced"}, {"LANDABLE", "YES - set down inside the apron"}}},
      {body_named(scene(), "West Pad"), "PAD  West Pad",
       {{"ON", "Glacia"}, {"POSITION", "11.459N  57.296W"}, {"APRON", "80 m"},
        {"BUILT BY", "frontier terms"}, {"LANDABLE", "YES - set down inside the apron"}}},
      {body_named(scene(), "Odd Pad"), "PAD  Odd Pad",
       {{"ON", "Still"}, {"POSITION", "0.000N  0.000E"}, {"APRON", "60 m"},
        {"BUILT BY", "corporate leftover"}, {"LANDABLE", "YES - set down inside the apron"}}},
  };
  for (const Case& c : cases) {
    const Drawn_Card preview = draw_card(scene(), c.body, scene().origin, false);
    EXPECT_EQ(preview.heading, c.heading);
    EXPECT_EQ(preview.rows, squeezed(c.rows)) << c.heading;
    // The current system's card adds the ship's distance as the last row.
    const Drawn_Card current = draw_card(scene(), c.body, above(c.body, 2500), true);
    // Fatal, so that back() below is not called on an empty list.
    ASSERT_EQ(current.rows.size(), c.rows.size() + 1) << c.heading;
    EXPECT_EQ(current.rows.back().first, "DISTANCE");
    EXPECT_EQ(current.rows.back().second, "2500 m") << c.heading;
  }
}

TEST_F(Map_Card, PreviewHasNoDistanceRowForAnyBody) {
  // Goes through the scene by index, so a body added to the manifest is covered without a change
  // here.
  for (int64_t i = 0; i < int64_t(scene().bodies.size()); ++i) {
    const Drawn_Card preview = draw_card(scene(), i, scene().origin, false);
    EXPECT_FALSE(preview.heading.empty()) << i;
    EXPECT_FALSE(preview.has("DISTANCE")) << preview.heading;
    const Drawn_Card current = draw_card(scene(), i, scene().origin, true);
    // Body 0 is the star, the one body whose card has no distance even with a ship.
    EXPECT_EQ(current.has("DISTANCE"), i != 0) << current.heading;
  }
}

TEST_F(Map_Card, PadOutsideTheManifestKeepsItsClosingRows) {
  Built_Scene built(kCardManifest);
  ASSERT_TRUE(built.ok);
  const int64_t pad = body_named(built.scene, "South Pad");
  // The manifest has three pads, so 99 points past them. The rows read from the manifest entry go,
  // while the heading, which uses the body's own name, and the closing rows stay.
  built.scene.bodies[size_t(pad)].index = 99;
  const Drawn_Card card = draw_card(built.scene, pad, built.scene.origin, true);
  EXPECT_EQ(card.heading, "PAD  South Pad");
  ASSERT_EQ(card.rows.size(), 2u);
  EXPECT_EQ(card.rows[0], (std::pair<std::string, std::string>{"LANDABLE", "YES - set down inside the apron"}));
  EXPECT_EQ(card.rows[1].first, "DISTANCE");
}

TEST_F(Map_Card, NothingWithoutACard) {
  Built_Scene built(kCardManifest);
  ASSERT_TRUE(built.ok);
  System_Scene& s = built.scene;
  const int64_t planet = body_named(s, "Zephyr"), moon = body_named(s, "Ferro II"), gate = body_named(s, "Beta Reach");
  // One past the last planet, the smallest index that is out of range.
  s.bodies[size_t(planet)].index = int64_t(s.manifest.planets.size());
  // Ferro has moons 0 and 1, so 2 is one past the end.
  s.bodies[size_t(moon)].moon = 2;
  // A value that matches no Body_Kind enumerator, so no kind's card may be chosen for it.
  s.bodies[size_t(gate)].kind = Body_Kind(42);
  const int64_t bodies = int64_t(s.bodies.size());
  // Body indices just outside the list on both sides and at the ends of the integer range, then
  // the three bodies altered above, whose own index is valid.
  for (int64_t i : {int64_t(-1), bodies, INT64_MAX, INT64_MIN, planet, moon, gate}) {
    std::vector<Hud_Text> texts;
    Overlay_Batch overlay;
    Hud_Canvas canvas{nullptr, &overlay, &texts};
    map_info_card(canvas, s, i, s.origin, true);
    EXPECT_TRUE(texts.empty()) << i;
    EXPECT_TRUE(overlay.text.empty()) << i;
  }
  // A moon whose planet index is negative.
  s.bodies[size_t(moon)].moon = 0;
  // The moon number was made valid again first, so the negative planet index alone has to stop the
  // card.
  s.bodies[size_t(moon)].index = -1;
  EXPECT_TRUE(draw_card(s, moon, s.origin, true).texts.empty());
}

TEST_F(Map_Card, BeltRockCard) {
  Built_Scene built(kCardManifest);
  ASSERT_TRUE(built.ok);
  const int64_t rock = body_named(built.scene, "Anchor Hub");
  // The manifest has no belt rocks, so the station's body is turned into one; its name must not
  // show up in the heading.
  built.scene.bodies[size_t(rock)].kind = Body_Kind::Belt_Rock;
  // The heading alone: a preview has no ship to measure from, and the distance is this card's only
  // row.
  EXPECT_EQ(draw_card(built.scene, rock, built.scene.origin, false).texts.size(), 1u);
  const Drawn_Card card = draw_card(built.scene, rock, above(rock, 2500), true);
  EXPECT_EQ(card.heading, "BELT ROCK");
  ASSERT_EQ(card.rows.size(), 1u);
  EXPECT_EQ(card.rows[0], (std::pair<std::string, std::string>{"DISTANCE", "2500 m"}));
}

TEST_F(Map_Card, HostileNumbersPrintDefined) {
  Built_Scene built(kCardManifest);
  ASSERT_TRUE(built.ok);
  System_Scene& s = built.scene;
  Manifest& m = s.manifest;
  // Covers NaN, both infinities and finite values far beyond an int64_t, which must not be
  // converted to an integer unchecked. "inf" may appear in a text, "nan" may not, and draw_card
  // checks that the long numbers still fit the canvas.
  for (double v : {kNaN, kInf, -kInf, -1e300, 1e300}) {
    m.star.temp_k = v;
    m.star.radius_m = v;
    for (Man_Planet& p : m.planets) {
      p.radius_m = v;
      p.orbit_m = v;
      p.period_s = v;
      p.rot_hours = v;
      p.tilt_rad = v;
      p.atmo_density = v;
      for (Man_Moon& mo : p.moons) mo.radius_m = mo.orbit_m = mo.period_s = v;
    }
    for (Man_Pad& pad : m.pads) pad.lat_rad = pad.lon_rad = pad.radius_m = v;
    for (int64_t i = 0; i < int64_t(s.bodies.size()); ++i) {
      const Drawn_Card card = draw_card(s, i, above(i, 1000), true);
      for (const Hud_Text& t : card.texts) EXPECT_EQ(t.text.find("nan"), std::string::npos) << v << ": " << t.text;
    }
  }
  // NaN reads as 0: no DAY row, a zero radius, a northern pad.
  m.planets[0].rot_hours = kNaN;
  m.planets[0].radius_m = kNaN;
  m.pads[0].lat_rad = kNaN;
  const Drawn_Card planet = draw_card(s, body_named(s, "Ferro"), s.origin, false);
  EXPECT_FALSE(planet.has("DAY"));
  EXPECT_EQ(planet.value("RADIUS"), squeezed("0 km  (0.00 x Earth)"));
  // Compares the latitude alone, because the longitude still holds 1e300 from the last pass of the
  // loop.
  EXPECT_EQ(draw_card(s, body_named(s, "South Pad"), s.origin, false).value("POSITION").substr(0, 6), "0.000N");
}

TEST_F(Map_Card, OutsideNamesAreDrawnAsPlainText) {
  Built_Scene built(kCardManifest);
  ASSERT_TRUE(built.ok);
  System_Scene& s = built.scene;
  // Fourteen bytes: printf conversions in bytes 0 to 7, then control bytes at 8, 9 and 13 around a
  // plain "[2J". A name used as a format string would change or read stray arguments, so it has to
  // come back byte for byte.
  const std::string hostile = "%n%s%x%%\x01\x1b[2J\x7f";
  const int64_t zephyr = body_named(s, "Zephyr");
  const int64_t gate = body_named(s, "Beta Reach");
  const int64_t ferro_i = body_named(s, "Ferro I");
  s.bodies[size_t(zephyr)].name = hostile;
  s.bodies[size_t(gate)].to_system = hostile;
  s.manifest.star.class_ = hostile;
  // The moon's card takes its parent's name from the manifest, so this is changed here and not on
  // the planet's body.
  s.manifest.planets[0].name = hostile;  // the moon's parent

  Font_Scope font;
  Overlay_Batch overlay;
  const Drawn_Card planet = draw_card(s, zephyr, s.origin, false, &overlay);
  EXPECT_EQ(planet.heading, hostile);
  // One glyph a byte; the control bytes draw as "-".
  ASSERT_GE(overlay.text.size(), 6 * hostile.size());
  // The glyph table starts at the blank, character 32.
  const Font_Glyph& dash = font_atlas.glyphs['-' - 32];
  // A glyph is six vertices, and the heading is drawn first, so vertex 6 * k opens byte k of the
  // name. Its u coordinate is the glyph's left edge over the atlas width of 512.
  for (size_t k : {size_t(8), size_t(9), size_t(13)})
    EXPECT_FLOAT_EQ(overlay.text[6 * k].uv[0], dash.x0 / 512.0f) << k;

  EXPECT_EQ(draw_card(s, gate, s.origin, false).value("TRANSIT TO"), hostile);
  EXPECT_EQ(draw_card(s, 0, s.origin, false).value("CLASS"), hostile);
  const Drawn_Card moon = draw_card(s, ferro_i, s.origin, false);
  EXPECT_EQ(moon.value("PARENT"), hostile);
  EXPECT_EQ(moon.value("ORBIT"), "384000 km from " + hostile);
}

// Every text of the card ends inside the 1280-pixel canvas: a value wider
// than its 20-byte column goes on over the rows below (the next label moves
// down with it), a long name over a second heading row, and text past three
// value rows (or two heading rows) is cut with "...".
TEST_F(Map_Card, LongValuesWrapInsideTheCanvas) {
  // The raw texts are used here, since the rows of a Drawn_Card are already joined and would hide
  // where a value was parted.
  const Drawn_Card pad = draw_card(scene(), body_named(scene(), "South Pad"), scene().origin, false);
  std::vector<std::pair<float, std::string>> at_value;
  for (const Hud_Text& t : pad.texts)
    if (t.x == 1030) at_value.emplace_back(t.y, t.text);
  // Values part at blanks. "the Accord -" cannot take "registered," as that would make 24 bytes,
  // while "registered, serviced" fills the 20 exactly. BUILT BY takes two rows, so LANDABLE starts
  // at 176 + 44 = 220.
  const std::vector<std::pair<float, std::string>> want = {
      {110, "Ferro"}, {132, "11.459S  57.296E"}, {154, "150 m"}, {176, "the Accord -"}, {198, "registered, serviced"},
      {220, "YES - set down"}, {242, "inside the apron"}};
  EXPECT_EQ(at_value, want);

  Built_Scene built(kCardManifest);
  ASSERT_TRUE(built.ok);
  System_Scene& s = built.scene;
  const int64_t zephyr = body_named(s, "Zephyr"), gate = body_named(s, "Beta Reach");
  // No blank to part at, so it has to be split inside the word.
  const std::string long_name(300, 'W');
  s.bodies[size_t(zephyr)].name = long_name;
  s.bodies[size_t(gate)].name = "Far Side Gate Of The Long Reach Beyond The Rim";
  s.bodies[size_t(gate)].to_system = long_name;
  // With two decimals this number has over 300 characters, far more than the 60 that three value
  // rows hold.
  s.manifest.planets[1].atmo_density = 1e300;
  landing_grips_rating = 1e300;
  const Drawn_Card planet = draw_card(s, zephyr, above(zephyr, 1e6), true);  // edges checked on the way
  // Two rows of 33 bytes, and the one blank that draw_card puts between them.
  EXPECT_EQ(planet.heading.size(), 33u + 1 + 33);  // two full rows, the second ending in "..."
  EXPECT_TRUE(planet.heading.ends_with("...")) << planet.heading;
  EXPECT_TRUE(planet.value("ATMOSPHERE").starts_with("DENSE (1000000")) << planet.value("ATMOSPHERE");
  EXPECT_TRUE(planet.value("GRAVITY").ends_with("...")) << planet.value("GRAVITY");
  const Drawn_Card g = draw_card(s, gate, above(gate, 10), true);
  // 52 bytes fit in two heading rows, so this name is parted at a blank and not cut.
  EXPECT_EQ(g.heading, "GATE  Far Side Gate Of The Long Reach Beyond The Rim");
  EXPECT_TRUE(g.value("TRANSIT TO").ends_with("...")) << g.value("TRANSIT TO");
  EXPECT_EQ(g.value("DISTANCE"), "10 m");
}

}  // namespace map_card_test
}  // namespace
