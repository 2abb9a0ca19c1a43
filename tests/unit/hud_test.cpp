// The flight instruments at set poses over the fixture bodies: what the
// line list, the overlay's bars and the HUD texts hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/core_colour.h"
#include "flight/flight_ship.h"
#include "flight_fixture.h"
#include "font_fixture.h"
#include "session/session_flight.h"
#include "ui/hud.h"
#include "ui/hud_layout.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace hud_test {

namespace {

using namespace flight_fixture;

// Expected colours are compared in packed form, so a difference of one step in one channel, alpha
// included, fails a test.
constexpr uint32_t kReadout = rgba_pack(150, 195, 225, 225);
constexpr uint32_t kAmber = rgba_pack(255, 200, 90, 255);
constexpr uint32_t kRed = rgba_pack(255, 120, 80, 255);
constexpr uint32_t kGripCyan = rgba_pack(120, 235, 245, 235);  // a held or unrated grip

// Heavy: 1.30 g at 1 km. Light: 0.16 g. Speck: 0.003 g. Soup: air too thick to land.
const char* kGripJson = R"({
  "schema": 1, "name": "Grip", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
  "planets": [
    {"name": "Heavy", "type": "flat", "orbit_m": 1.5e11, "radius_m": 8.3e6, "terrain_seed": 2},
    {"name": "Light", "type": "flat", "orbit_m": 2.5e11, "radius_m": 1e6, "terrain_seed": 3},
    {"name": "Speck", "type": "flat", "orbit_m": 3.5e11, "radius_m": 2e4, "terrain_seed": 4},
    {"name": "Soup", "type": "flat", "orbit_m": 4.5e11, "radius_m": 1e6, "terrain_seed": 5, "atmo_density": 1.5}
  ]
})";
// Body ids count from 1 in the order of the planets in kGripJson. Reordering or inserting a planet
// there needs the same change here, or the rows would silently test another body.
enum Grip_Body : int64_t { kHeavy = 1, kLight, kSpeck, kSoup };

// The three places one draw writes to. The cases make a new one for each draw, because vertex
// counts and text searches would otherwise mix two draws. Pointers from find_text point into
// texts, so they live no longer than the Frame.
struct Frame {
  Renderer renderer;
  Overlay_Batch overlay;
  std::vector<Hud_Text> texts;
};

// An axis-aligned bar in canvas pixels, y growing downwards, with the packed colour of its first
// vertex.
struct Rect {
  float x0, y0, x1, y1;
  uint32_t colour;
};

// Rebuilds bars from the overlay's triangle list. It relies on six vertices to a bar, with
// vertices 0 and 2 at opposite corners, so 12 vertices give two bars. The colour comes from vertex
// 0 alone, so a gradient would go unseen here.
std::vector<Rect> rects_of(const Overlay_Batch& o) {
  std::vector<Rect> out;
  // Comparing i + 6 with the size avoids an unsigned underflow on an empty list and leaves out an
  // incomplete last group.
  for (size_t i = 0; i + 6 <= o.ui.size(); i += 6) {
    const Ui_Vertex& a = o.ui[i];
    const Ui_Vertex& c = o.ui[i + 2];
    out.push_back({a.pos[0], a.pos[1], c.pos[0], c.pos[1], rgba_pack(a.colour[0], a.colour[1], a.colour[2], a.colour[3])});
  }
  return out;
}

// Returns the first match in draw order, or null. A text shorter than the prefix compares unequal,
// so it is passed over. The trailing space in prefixes such as "VS " keeps longer words that begin
// alike from matching.
const Hud_Text* find_text(const Frame& f, const std::string& prefix) {
  for (const Hud_Text& t : f.texts)
    if (t.text.compare(0, prefix.size(), prefix) == 0) return &t;
  return nullptr;
}

// A ship at `pos` with its nose along `nose`, its up as near `up_hint` as the nose allows.
Ship_State pose(Vec3i pos, Vec3d nose, Vec3d up_hint, Vec3 velocity = {0, 0, 0}) {
  // The nose is normalised first because up is the cross product of right and nose, and has unit
  // length only if both do. up_hint must not be parallel to the nose: the cross product would be
  // zero and leave no right axis. A nose along +x with hint +y gives right +z and up +y.
  nose = normalize(nose);
  const Vec3d right = normalize(cross(nose, up_hint));
  const Vec3d up = cross(right, nose);
  Ship_State s{};
  s.position = pos;
  s.velocity = velocity;
  // The third column is the backward axis, since the ship looks along its own -z. Right cross up
  // equals -nose, so the columns form a right-handed frame; with +nose they would be a mirror
  // image, which no quaternion can express.
  s.orientation = to_f32(quat_from_columns(right, up, -nose));
  return s;
}

// The frame's inputs as the loop fills them: camera on the ship, the altitude
// from the flight frame's own rule.
Hud_Instruments inputs(const System_Scene& scene, const Ship_State& ship, int64_t reference) {
  // The result keeps pointers to scene and ship, so both must outlive its use. Passing a temporary
  // pose is fine when the call sits inside draw's argument list, as the temporary lasts until that
  // full expression ends; storing the result first would leave the ship pointer dangling.
  Hud_Instruments in;
  in.visibility.scene_loaded = true;
  in.scene = &scene;
  in.ship = &ship;
  in.camera.position = ship.position;
  in.camera.orientation = ship.orientation;
  in.camera.fov_deg = 70;
  in.reference = reference;
  Flight_Frame ff;
  ff.ship = ship;
  ff.lock.reference = reference;
  in.altitude = flight_ground_clearance(ff, &scene);
  return in;
}

// Sends world lines to the renderer, bars and glyphs to the overlay, and a plain record of each
// text to the frame, where the tests can compare strings, positions and colours without reading
// glyphs back.
void draw(Frame& f, const Hud_Instruments& in) {
  Hud_Canvas canvas{&f.renderer, &f.overlay, &f.texts};
  hud_draw_instruments(canvas, in);
}

// The body's north and east at a ship straight above its centre along `up`.
void north_east(const Scene_Body& b, Vec3d up, Vec3d& north, Vec3d& east) {
  const Vec3d axis = rotate(to_f64(b.tilt), Vec3d{0, 1, 0});
  // North is the body's spin axis with its vertical part removed, so up must be a unit vector.
  // Directly over a pole nothing is left to normalise, which is why the pole test works out its
  // own north.
  north = normalize(axis - up * dot(up, axis));
  // North cross up points to the right of someone facing north: with north -z and up +y it gives
  // +x.
  east = normalize(cross(north, up));
}

// Four lines of two vertices. The boresight comes first in the line list, so this is also the
// index where the flight path markers start.
constexpr size_t kBoresightVerts = 8;
// The prograde marker has 16 circle segments and 3 ticks, the retrograde one 16 and 2: 37 lines,
// 74 vertices.
constexpr size_t kMarkerVerts = 2 * (16 + 3 + 16 + 2);

// The font baked, so the texts reach the overlay's glyph list too.
using HudWithFont = Baked_Font;

TEST_F(HudWithFont, ShownOnlyWithASceneAndNothingInTheWay) {
  auto scene = make_scene();
  const Ship_State ship = pose(above(*scene, kFlat, {0, 1, 0}, 1000), {1, 0, 0}, {0, 1, 0}, {0, 0, -20});
  // Each row changes one flag on top of a frame that would be shown, so a failure names the
  // condition responsible. The lambdas capture nothing and so convert to plain function pointers.
  struct Row {
    const char* what;
    void (*set)(Hud_Visibility&);
    bool shown;
  } rows[] = {
      {"flying", [](Hud_Visibility&) {}, true},
      {"no scene", [](Hud_Visibility& v) { v.scene_loaded = false; }, false},
      {"map open", [](Hud_Visibility& v) { v.map_open = true; }, false},
      {"shell open", [](Hud_Visibility& v) { v.shell_open = true; }, false},
      {"docked", [](Hud_Visibility& v) { v.docked = true; }, false},
      {"dive", [](Hud_Visibility& v) { v.dive = true; }, false},
      {"bay", [](Hud_Visibility& v) { v.bay_open = true; }, false},
      {"ghost ride", [](Hud_Visibility& v) { v.ghost_inside = true; }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Hud_Instruments in = inputs(*scene, ship, kFlat);
    r.set(in.visibility);
    EXPECT_EQ(hud_shown(in.visibility), r.shown);
    Frame f;
    draw(f, in);
    // The predicate and the drawing are checked apart: a hidden HUD must leave all four outputs
    // empty, not just skip its texts.
    EXPECT_EQ(!f.renderer.lines.empty(), r.shown);
    EXPECT_EQ(!f.overlay.ui.empty(), r.shown);
    EXPECT_EQ(!f.overlay.text.empty(), r.shown);
    EXPECT_EQ(!f.texts.empty(), r.shown);
  }
}

TEST(HudInstruments, HeadingReadoutWholeDegrees) {
  struct Row {
    double h;
    // Rounding has to come before the wrap to a full circle. 359.6 rounds to 360 and then wraps to
    // 0; wrapped first, it would stay 359.6 and round to a heading of 360. Negative input wraps
    // upwards, so -90 reads 270, and 180.5 rounds up to 181.
    int whole;
  } rows[] = {{359.6, 0}, {-0.2, 0}, {0, 0}, {90, 90}, {89.4, 89}, {359.4, 359}, {180.5, 181}, {-90, 270}};
  for (const Row& r : rows) EXPECT_EQ(hud_heading_whole(r.h), r.whole) << r.h;
}

TEST(HudInstruments, HeadingAtPosesOverATiltedBody) {
  auto scene = make_scene();
  const Vec3d up{0, 1, 0};
  Vec3d north, east;
  // The body is tilted, so its north is not a world axis and the expected headings have to be
  // built from the tilt.
  north_east(body(*scene, kFlat), up, north, east);
  struct Row {
    double deg;
    const char* readout;
    const char* tape;
  } rows[] = {{90, "HDG 090", "090"}, {-0.4, "HDG 000", "000"}, {-0.2, "HDG 000", "000"},
              {180, "HDG 180", "180"}, {269.4, "HDG 269", "269"}, {45, "HDG 045", "045"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.deg);
    // Degrees to radians. The nose then turns from north towards east, so a row's angle is the
    // compass heading it should show.
    const double t = r.deg / 57.29577951308232;
    const Ship_State ship = pose(above(*scene, kFlat, up, 1000), north * std::cos(t) + east * std::sin(t), up);
    Frame f;
    draw(f, inputs(*scene, ship, kFlat));
    const Hud_Text* hdg = find_text(f, "HDG ");
    ASSERT_NE(hdg, nullptr);
    EXPECT_EQ(hdg->text, r.readout);
    EXPECT_EQ(hdg->x, 1010);
    EXPECT_EQ(hdg->y, 300);
    EXPECT_EQ(hdg->scale, 2);
    bool tape = false;
    // The tape's centre figure is three characters of 12 px, 36 px wide, so centring on x 640
    // starts it at 622. Matching the place as well as the text keeps another tape figure from
    // passing for the current heading.
    for (const Hud_Text& tx : f.texts) tape |= tx.text == r.tape && tx.x == 622 && tx.y == 146;
    EXPECT_TRUE(tape);
  }
}

TEST(HudInstruments, DueEastPutsTheCompassEStraightAhead) {
  auto scene = make_scene();
  const Vec3d up{0, 1, 0};
  Vec3d north, east;
  north_east(body(*scene, kFlat), up, north, east);
  const Ship_State ship = pose(above(*scene, kFlat, up, 1000), east, up);
  Frame f;
  draw(f, inputs(*scene, ship, kFlat));
  EXPECT_EQ(find_text(f, "HDG ")->text, "HDG 090");
  // The compass letter on the horizon ring: centred (640 - 6), a little above the centre row.
  const Hud_Text* ring_e = nullptr;
  const Hud_Text* tape_e = nullptr;
  for (const Hud_Text& t : f.texts) {
    if (t.text != "E") continue;
    // Both the tape and the horizon ring draw an "E". Row 96 belongs to the tape, so the row tells
    // them apart.
    if (t.y == 96) tape_e = &t;
    else ring_e = &t;
  }
  ASSERT_NE(ring_e, nullptr);
  EXPECT_NEAR(ring_e->x, 634, 0.05);
  EXPECT_LT(ring_e->y, 350);
  EXPECT_GT(ring_e->y, 320);
  EXPECT_EQ(ring_e->colour, rgba_pack(170, 215, 255, 235));
  ASSERT_NE(tape_e, nullptr);
  EXPECT_NEAR(tape_e->x, 634, 1e-3);
  for (const char* behind : {"W", "N", "S"}) {  // W is behind; N and S off the sides
    for (const Hud_Text& t : f.texts) EXPECT_FALSE(t.text == behind && t.y != 96) << behind;
  }
}

TEST(HudInstruments, OverThePoleNorthFallsBackToWorldX) {
  auto scene = make_scene();
  const Scene_Body& b = body(*scene, kFlat);
  const Vec3d axis = rotate(to_f64(b.tilt), Vec3d{0, 1, 0});
  const Vec3i pos = above(*scene, kFlat, axis, 1000);
  // Up is measured from the placed position instead of reusing the axis, so any rounding in the
  // placement enters the expected north as well.
  const Vec3d up = normalize(m_between(b.position, pos));
  // With the axis vertical there is no horizontal part to serve as north, so world x is flattened
  // into the horizontal plane instead. The dot product of up and world x is just up.x.
  const Vec3d north = normalize(Vec3d{1, 0, 0} - up * up.x);
  // Two headings are needed to pin the direction: the first shows where north lies, the second
  // that east is on its right and not its left.
  for (auto [nose, text] : {std::pair{north, "HDG 000"}, std::pair{cross(north, up), "HDG 090"}}) {
    Frame f;
    draw(f, inputs(*scene, pose(pos, nose, up), kFlat));
    const Hud_Text* hdg = find_text(f, "HDG ");
    ASSERT_NE(hdg, nullptr);
    EXPECT_EQ(hdg->text, text);
    // Normalising a vanished north could yield NaN, which would spread through the ring's vertices
    // while the heading text might still look plausible.
    for (const Line_Vertex& v : f.renderer.lines)
      for (float c : v.pos) ASSERT_TRUE(std::isfinite(c));
  }
}

TEST(HudInstruments, AltitudeAndVerticalSpeedWarnings) {
  auto scene = make_scene();
  // The altitude turns amber between 2001 and 1999 m. The sink rate turns red only when both
  // conditions hold: a descent faster than 30 m/s, so -30 stays plain and -31 warns, and a low
  // enough altitude, so -40 warns at 2500 m but not at 3500 m. The last row shows the switch from
  // metres to kilometres.
  struct Row {
    double alt, vs;
    const char* alt_text;
    bool alt_amber, vs_red;
    const char* vs_text;
  } rows[] = {
      {1999, 0, "ALT 1999 m", true, false, "VS  +0 m/s"},
      {2001, 0, "ALT 2001 m", false, false, "VS  +0 m/s"},
      {2500, -40, "ALT 2500 m", false, true, "VS  -40 m/s"},
      {3500, -40, "ALT 3500 m", false, false, "VS  -40 m/s"},
      {2500, -30, "ALT 2500 m", false, false, "VS  -30 m/s"},
      {2500, -31, "ALT 2500 m", false, true, "VS  -31 m/s"},
      {20000, 12, "ALT 20 km", false, false, "VS  +12 m/s"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.alt);
    const Ship_State ship =
        pose(above(*scene, kFlat, {0, 1, 0}, r.alt), {1, 0, 0}, {0, 1, 0}, Vec3{30, float(r.vs), 40});
    Hud_Instruments in = inputs(*scene, ship, kFlat);
    // Rows stand one metre from the threshold, so the pose must give the intended altitude before
    // the colours mean anything.
    ASSERT_NEAR(in.altitude, r.alt, 1e-6);
    Frame f;
    draw(f, in);
    const Hud_Text* alt = find_text(f, "ALT ");
    const Hud_Text* vs = find_text(f, "VS ");
    const Hud_Text* gs = find_text(f, "GS ");
    ASSERT_TRUE(alt && vs && gs);
    EXPECT_EQ(alt->text, r.alt_text);
    EXPECT_EQ(alt->colour, r.alt_amber ? kAmber : kReadout);
    EXPECT_EQ(vs->text, r.vs_text);
    EXPECT_EQ(vs->colour, r.vs_red ? kRed : kReadout);
    // Ground speed leaves the vertical part out: 30 and 40 across give 50 in every row, whereas
    // the full speed at -40 m/s vertical would be about 64.
    EXPECT_EQ(gs->text, "GS  50 m/s");
    EXPECT_NE(find_text(f, "PIT "), nullptr);
  }
}

// The MW figure of a grip line, -1 when it has none.
// The grip line as the pilot reads it: its first line and the lines it goes
// on with below (same x and colour, 22 px apart), joined again at the double
// spaces it was broken at. Every line ends inside the 1280 px canvas.
std::optional<Hud_Text> grip_line(const Frame& f) {
  const Hud_Text* first = find_text(f, "GRIP ");
  if (!first) return std::nullopt;
  Hud_Text joined = *first;
  // The next expected row moves on only when a continuation is found, so the joining ends at the
  // first gap. A hull line directly below in the same colour would be joined too, so the callers
  // leave heating unset.
  float next_y = first->y + 22;
  for (const Hud_Text& t : f.texts) {
    EXPECT_LE(t.x + 12 * float(t.text.size()), 1280) << t.text;
    // Comparing addresses is valid because both texts are elements of one vector; it skips first
    // itself and whatever was drawn before it. The exact float comparison works because rows are
    // whole pixels.
    if (&t <= first || t.x != first->x || t.colour != first->colour || t.y != next_y) continue;
    joined.text += "  " + t.text;
    next_y += 22;
  }
  return joined;
}

double grip_mw(const std::string& text) {
  // This also finds the figure after "CRUISE HOLD ". The offset of 5 skips the word and its space.
  // If nothing can be read, mw keeps -1, which stays distinct from a genuine 0 MW.
  const size_t at = text.find("HOLD ");
  double mw = -1;
  if (at != std::string::npos) std::sscanf(text.c_str() + at + 5, "%lf MW", &mw);
  return mw;
}

TEST(HudInstruments, GripLine) {
  auto scene = make_scene(kGripJson);
  // 50000 kg is 50 t, and at 2 MW per tonne and g that makes the 100 MW. The grip rating of 0 sets
  // no limit: the "holding" row uses it at 0.16 g and is not past its rating.
  const Hud_Loadout rated{500, 100, 0, 2, 50000};  // 100 MW per g
  Hud_Loadout past = rated;
  // Heavy pulls 1.30 g against this rating of 1.00. The hold needs about 130 MW of the 400 MW to
  // spare, so the red comes from the rating and not from a lack of power.
  past.grav_rating_g = 1.0;
  Hud_Loadout weak = rated;
  // Light needs about 16 MW at 0.16 g, more than the 10 MW left, so the line turns amber.
  weak.power_out = 110;  // 10 MW spare
  Hud_Loadout unrated = past;
  // Without a mass no hold power can be worked out. The line then drops the rating notice too,
  // although the rating of 1.0 is still set and exceeded.
  unrated.mass_kg = 0;
  // Prefix and suffix enclose the megawatt figure, which is checked as a number further down. The
  // landed rows show that being on the ground takes precedence: no hold figure and no red, even
  // past the rating.
  struct Row {
    const char* what;
    int64_t body;
    bool landed;
    Hud_Loadout lo;
    std::string prefix, suffix;
    uint32_t colour;
    bool mw;
  } rows[] = {
      {"landed", kLight, true, rated, "GRIP Light  0.16 g  GROUND", "GROUND", kReadout, false},
      {"landed past rating", kHeavy, true, past, "GRIP Heavy  1.30 g  GROUND", "GROUND", kReadout, false},
      {"past rating", kHeavy, false, past, "GRIP Heavy  1.30 g  HOLD ", " MW  PAST RATING 1.00", kRed, true},
      {"no hold figures", kHeavy, false, unrated, "GRIP Heavy  1.30 g", "1.30 g", kGripCyan, false},
      {"no loadout", kLight, false, Hud_Loadout{}, "GRIP Light  0.16 g", "0.16 g", kGripCyan, false},
      {"shields dim", kLight, false, weak, "GRIP Light  0.16 g  HOLD ", " MW  SHIELDS DIM", kAmber, true},
      {"holding", kLight, false, rated, "GRIP Light  0.16 g  HOLD ", " MW", kGripCyan, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Ship_State ship = pose(above(*scene, r.body, {0, 1, 0}, 1000), {1, 0, 0}, {0, 1, 0});
    Hud_Instruments in = inputs(*scene, ship, r.body);
    in.landed = r.landed;
    in.loadout = r.lo;
    Frame f;
    draw(f, in);
    const std::optional<Hud_Text> grip = grip_line(f);
    ASSERT_TRUE(grip.has_value());
    EXPECT_EQ(grip->text.compare(0, r.prefix.size(), r.prefix), 0) << grip->text;
    ASSERT_GE(grip->text.size(), r.suffix.size());
    EXPECT_EQ(grip->text.substr(grip->text.size() - r.suffix.size()), r.suffix) << grip->text;
    EXPECT_EQ(grip->colour, r.colour);
    EXPECT_EQ(grip->y, 410);
    if (!r.mw) {
      EXPECT_EQ(grip->text.find("MW"), std::string::npos);
      continue;
    }
    // Gravity is taken from the scene at this very pose, so the expected figure follows the body's
    // data and not the two decimals in the text.
    const double g = length(to_f64(body_gravity(*scene, r.body, ship))) / kStandardGravity;
    // The text shows whole megawatts, so it may differ from the true value by up to 0.5; the extra
    // 0.01 covers float error.
    EXPECT_NEAR(grip_mw(grip->text), g * 100, 0.51) << grip->text;
  }
}

TEST(HudInstruments, CruiseHoldScalesWithTheCruiseSpeed) {
  auto scene = make_scene(kGripJson);
  const Ship_State ship = pose(above(*scene, kHeavy, {0, 1, 0}, 1000), {1, 0, 0}, {0, 1, 0});
  // Returns the megawatts shown for one phase and speed fraction. GoogleTest's ASSERT macros need
  // a function returning void, so a missing grip line is reported with EXPECT and yields -1.
  auto need_at = [&](Cruise_Phase phase, double fraction) {
    Hud_Instruments in = inputs(*scene, ship, kHeavy);
    // With 5000 MW to spare and no rating, neither the amber nor the red notice comes into play.
    in.loadout = {5000, 0, 0, 2, 50000};
    in.cruise = phase;
    in.speed_fraction = fraction;
    Frame f;
    draw(f, in);
    const std::optional<Hud_Text> grip = grip_line(f);
    EXPECT_TRUE(grip.has_value());
    const bool cruise_label = grip && grip->text.find("CRUISE HOLD ") != std::string::npos;
    EXPECT_EQ(cruise_label, phase == Cruise_Phase::Cruising);
    return grip ? grip_mw(grip->text) : -1;
  };
  const double full = need_at(Cruise_Phase::Off, 0);
  EXPECT_NEAR(full, 130, 0.51);
  // The speed fraction counts only while cruising: charging at 0.3 still needs the full hold.
  EXPECT_EQ(need_at(Cruise_Phase::Charging, 0.3), full);
  EXPECT_EQ(need_at(Cruise_Phase::Cruising, 1), full);
  // Both figures are rounded. Half of full can be off by 0.25 and the other by 0.5, so the
  // tolerance of 1 covers their sum.
  EXPECT_NEAR(need_at(Cruise_Phase::Cruising, 0.5), full / 2, 1);
  // At zero speed the line still shows 0 MW. If the hold part were dropped, grip_mw would give -1
  // and this would fail.
  EXPECT_EQ(need_at(Cruise_Phase::Cruising, 0), 0);
}

TEST(HudInstruments, HeatingAndLandingWarningFollowTheLastLine) {
  auto scene = make_scene(kGripJson);
  // Speck pulls too little for a grip line, so its hull line moves up to 410. Elsewhere the hull
  // line sits 22 px below the grip line, at 432, and the landing warning 30 px below the last line
  // drawn: 440 after the grip line, 462 after the hull line. Hull heat is plain at 300 K, amber at
  // 400 and 900, red from 901, and not shown at 5.
  struct Row {
    const char* what;
    int64_t body;
    double heating;
    float hull_y;  // 0: no heating line
    uint32_t hull_colour;
    float warning_y;  // 0: no warning
  } rows[] = {
      {"weak gravity", kSpeck, 400, 410, kAmber, 0},
      {"weak gravity, cool", kSpeck, 5, 0, 0, 0},
      {"thick air, 5 K", kSoup, 5, 0, 0, 440},
      {"thick air, warm", kSoup, 300, 432, kReadout, 462},
      {"thick air, hot", kSoup, 901, 432, kRed, 462},
      {"light, 900 K", kLight, 900, 432, kAmber, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Ship_State ship = pose(above(*scene, r.body, {0, 1, 0}, 1000), {1, 0, 0}, {0, 1, 0});
    Hud_Instruments in = inputs(*scene, ship, r.body);
    in.heating = r.heating;
    Frame f;
    draw(f, in);
    EXPECT_EQ(find_text(f, "GRIP ") != nullptr, r.body != kSpeck);
    const Hud_Text* hull = find_text(f, "HULL ");
    // A zero row in the table stands for "not drawn", which works because no readout of this
    // column is placed at 0.
    ASSERT_EQ(hull != nullptr, r.hull_y > 0);
    if (hull) {
      EXPECT_EQ(hull->y, r.hull_y);
      EXPECT_EQ(hull->colour, r.hull_colour);
      EXPECT_EQ(hull->text, "HULL +" + std::to_string(int(r.heating)) + " K");
    }
    const Hud_Text* warning = find_text(f, "ATMOSPHERE ");
    ASSERT_EQ(warning != nullptr, r.warning_y > 0);
    if (warning) {
      EXPECT_EQ(warning->y, r.warning_y);
      EXPECT_EQ(warning->colour, kAmber);
      // Too long for the column's 270 px: it goes on below, broken between
      // words, and both lines end inside the canvas.
      EXPECT_EQ(warning->text, "ATMOSPHERE 1.50 - HULL");
      const Hud_Text* rest = find_text(f, "RATED TO ");
      ASSERT_NE(rest, nullptr);
      EXPECT_EQ(rest->text, "RATED TO 1.00");
      EXPECT_EQ(rest->x, warning->x);
      EXPECT_EQ(rest->y, r.warning_y + 22);
      EXPECT_EQ(rest->colour, kAmber);
      for (const Hud_Text& t : f.texts) EXPECT_LE(t.x + 12 * float(t.text.size()), 1280) << t.text;
    }
  }
}

// The readout column with its longest lines: a long body name, the cruise
// hold past the grips' rating, a hot hull and a landing warning. The column
// keeps its x; what does not fit the 270 px to the canvas's edge goes on
// below, and each line after follows the last one drawn.
TEST(HudInstruments, LongestReadoutsWrapInsideTheCanvas) {
  auto scene = make_scene(R"({
    "schema": 1, "name": "Long", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
    "planets": [{"name": "Kessler-Varga Prime Two", "type": "flat", "orbit_m": 1.5e11, "radius_m": 8.3e6,
                 "terrain_seed": 2, "atmo_density": 1.5}]
  })");
  const Ship_State ship = pose(above(*scene, 1, {0, 1, 0}, 1000), {1, 0, 0}, {0, 1, 0});
  Hud_Instruments in = inputs(*scene, ship, 1);
  // The mass is 50000 t; times 2 MW and 1.30 g that makes six digits, so "CRUISE HOLD 130000 MW"
  // takes 21 of the 22 characters that fit in 270 px at 12 px each.
  in.loadout = {500, 100, 1.0, 2, 5e7};  // about 130000 MW to hold 1.30 g
  in.cruise = Cruise_Phase::Cruising;
  in.speed_fraction = 1;
  in.heating = 950;
  Frame f;
  draw(f, in);
  const double g = length(to_f64(body_gravity(*scene, 1, ship))) / kStandardGravity;
  char hold[32];
  std::snprintf(hold, sizeof hold, "CRUISE HOLD %.0f MW", g * 2 * 5e7 / 1000);
  // "GRIP Kessler-Varga" has 18 characters and " Prime" would make 24, so the name itself breaks
  // between words. Continuations and the hull line step by 22 px; the warning leaves 30, from 498
  // to 528.
  const struct {
    float y;
    std::string text;
    uint32_t colour;
  } lines[] = {
      {410, "GRIP Kessler-Varga", kRed}, {432, "Prime Two  1.30 g", kRed},
      {454, hold, kRed},                 {476, "PAST RATING 1.00", kRed},
      {498, "HULL +950 K", kRed},           {528, "ATMOSPHERE 1.50 - HULL", kAmber},
      {550, "RATED TO 1.00", kAmber},
  };
  std::vector<const Hud_Text*> column;
  for (const Hud_Text& t : f.texts) {
    EXPECT_GE(t.x, 0) << t.text;
    EXPECT_LE(t.x + 12 * float(t.text.size()), 1280) << t.text;
    // The heading readout shares x 1010 but sits at 300, so the row limit keeps the upper readouts
    // out. Texts are gathered in draw order, which the comparison below relies on.
    if (t.x == 1010 && t.y >= 410) column.push_back(&t);
  }
  // Stops the test on a wrong count, because the loop indexes lines by the column's size.
  ASSERT_EQ(column.size(), std::size(lines));
  for (size_t i = 0; i < column.size(); ++i) {
    EXPECT_EQ(column[i]->text, lines[i].text);
    EXPECT_EQ(column[i]->y, lines[i].y) << lines[i].text;
    EXPECT_EQ(column[i]->colour, lines[i].colour) << lines[i].text;
  }
}

// A marker's label steps off what the frame covers to the nearest free
// line; with none within its steps (a window over its point, texts all
// round) it is left out, not drawn under the window or over the texts.
TEST(HudText, LabelWithNoFreePlaceIsLeftOut) {
  // The box is a corner with width and height. In the second case it spans y 250 to 330, so the
  // label asked for at 300 lands at 344, past the lower edge. In the third it covers the whole
  // canvas and no step can help.
  struct Case {
    const char* what;
    Ui_Box covered;
    bool drawn;
    float y;
  } cases[] = {{"free at its place", {0, 0, 1280, 100}, true, 300},
               {"covered at its place: the nearest free line below", {0, 250, 1280, 80}, true, 344},
               {"covered all round", {0, 0, 1280, 720}, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Hud_Text> texts;
    Hud_Taken taken;
    hud_taken_add(taken, c.covered);
    // Just the text record and the taken list are set, so whether a label was drawn is judged from
    // the record alone.
    Hud_Canvas canvas;
    canvas.record = &texts;
    canvas.taken = &taken;
    hud_label(canvas, 600, 300, 0xffffffffu, "%s", "Pebble 29706 km");
    ASSERT_EQ(texts.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      EXPECT_FLOAT_EQ(texts[0].y, c.y);
    }
  }
}

TEST(HudText, WrapBreaksAtDoubleSpacesThenWordsThenInsideAWord) {
  using Lines = std::vector<std::string>;
  // The limit is inclusive: "ATMOSPHERE 1.50 - HULL" has exactly 22 characters and stays whole,
  // while "HOLD 12 MW  SHIELDS DIM" would have 23 and is split. Spaces at a break are dropped,
  // even three of them. A word longer than the limit is cut into pieces, ABCD, EFGH, IJ. Empty
  // text gives one empty line, not none.
  struct Case {
    const char* text;
    size_t max;
    Lines lines;
  } cases[] = {
      {"GRIP Ferro  1.30 g", 22, {"GRIP Ferro  1.30 g"}},
      {"GRIP Heavy  1.30 g  HOLD 130 MW  PAST RATING 1.00", 22, {"GRIP Heavy  1.30 g", "HOLD 130 MW", "PAST RATING 1.00"}},
      {"GRIP Heavy  1.30 g  HOLD 12 MW  SHIELDS DIM", 22, {"GRIP Heavy  1.30 g", "HOLD 12 MW", "SHIELDS DIM"}},
      {"ATMOSPHERE 1.50 - HULL RATED TO 1.00", 22, {"ATMOSPHERE 1.50 - HULL", "RATED TO 1.00"}},
      {"ABCDEFGHIJ  KL", 4, {"ABCD", "EFGH", "IJ", "KL"}},
      {"", 22, {""}},
      {"A   B", 1, {"A", "B"}},
      {"AB", 0, {"A", "B"}},  // no room still shows a byte a line
  };
  for (const Case& c : cases) EXPECT_EQ(hud_wrap_lines(c.text, c.max), c.lines) << c.text;
}

TEST(HudInstruments, FlightPathMarkers) {
  auto scene = make_scene();
  // Markers start at 0.5 m/s, that speed included; 0.49 draws none. Near rest the velocity has no
  // useful direction, and at zero it has none at all.
  struct Row {
    const char* what;
    Vec3 v;
    bool markers;
  } rows[] = {
      {"at rest", {0, 0, 0}, false},
      {"creeping", {0.49f, 0, 0}, false},
      {"half a metre a second", {0, 0, -0.5f}, true},
      {"climbing straight up", {0, 50, 0}, true},
      {"falling straight down", {0, -50, 0}, true},
      {"level", {0, 0, -80}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Far out: no reference body, so the markers are all there is.
    const Ship_State ship = pose(above(*scene, kFlat, {0, 1, 0}, 1e9), {1, 0, 0}, {0, 1, 0}, r.v);
    Frame f;
    draw(f, inputs(*scene, ship, -1));
    // Exact totals, 8 or 82 vertices, let the checks below address vertices by index.
    ASSERT_EQ(f.renderer.lines.size(), kBoresightVerts + (r.markers ? kMarkerVerts : 0));
    if (!r.markers) continue;
    const Vec3d d = normalize(to_f64(r.v));
    // Line vertices are relative to the camera, and the marker sits 4 units out along the
    // direction of flight.
    const Vec3d pro = 4.0 * d;
    // Every prograde vertex lies in the marker's plane, between the circle and the tick ends.
    for (size_t i = kBoresightVerts; i < kBoresightVerts + 2 * 19; ++i) {
      const Line_Vertex& lv = f.renderer.lines[i];
      const Vec3d off = Vec3d{lv.pos[0], lv.pos[1], lv.pos[2]} - pro;
      EXPECT_NEAR(dot(off, d), 0, 1e-5);
      // The limits are a hair wider than the tick's inner and outer radii checked below, leaving
      // room for float rounding.
      EXPECT_GE(length(off), 0.04537);
      EXPECT_LE(length(off), 0.07681);
      EXPECT_FLOAT_EQ(lv.colour[3], 0.85f);
    }
    // Upright: one tick points along world up, or along world x when the
    // flight is within 0.95 of vertical.
    const Vec3d tick_dir = std::fabs(d.y) >= 0.95 ? Vec3d{1, 0, 0} : normalize(Vec3d{0, 1, 0} - d * d.y);
    bool upright = false;
    // The 16 circle segments take the first 32 vertices; the next 6 are the three ticks. Which
    // tick comes first is left open, but each must run from the inner end outwards.
    for (size_t i = kBoresightVerts + 32; i < kBoresightVerts + 38; i += 2) {
      const Line_Vertex& a = f.renderer.lines[i];
      const Line_Vertex& b = f.renderer.lines[i + 1];
      const Vec3d pa = Vec3d{a.pos[0], a.pos[1], a.pos[2]} - pro, pb = Vec3d{b.pos[0], b.pos[1], b.pos[2]} - pro;
      upright |= length(pa - 0.045380507 * tick_dir) < 1e-5 && length(pb - 0.076797076 * tick_dir) < 1e-5;
    }
    EXPECT_TRUE(upright);
  }
}

// Every instrument line in line blue at its own alpha: the boresight and the
// prograde marker at 0.85, the retrograde marker at 0.5, the horizon ring at
// 0.5 with its cardinal ticks at 0.85 and the others at 0.5. Each line is
// told apart by where it lies: the nose pitched up off the horizon, the
// flight climbing away from both.
TEST(HudInstruments, LineColoursByInstrument) {
  auto scene = make_scene();
  // The nose is pitched up about 27 degrees and the flight climbs about 37 degrees in another
  // direction. That keeps the boresight and both markers clear of the ring and of each other, so
  // position alone identifies a line.
  const Vec3d nose = normalize(Vec3d{1, 0.5, 0});
  const Vec3 v{0, 30, -40};
  const Ship_State ship = pose(above(*scene, kFlat, {0, 1, 0}, 1000), nose, {0, 1, 0}, v);
  Frame f;
  draw(f, inputs(*scene, ship, kFlat));
  const Vec3d d = normalize(to_f64(v));
  // The values index table and counts, so their order must match the table's rows. kUnknown stays
  // last: it has no row, and it sizes the counter array and ends the final loop.
  enum Kind { kBoresight, kPrograde, kRetrograde, kRing, kCardinalTick, kMinorTick, kUnknown };
  const struct {
    const char* name;
    float alpha;
    int lines;
  } table[] = {{"boresight", 0.85f, 4},  {"prograde", 0.85f, 16 + 3}, {"retrograde", 0.5f, 16 + 2},
               {"horizon ring", 0.5f, 72}, {"cardinal tick", 0.85f, 4}, {"minor tick", 0.5f, 8}};
  // Sorts a line by where both its ends lie. Boresight and markers are tested by their distance
  // from a centre 4 units out, the rest by their height above the horizon plane.
  auto kind_of = [&](Vec3d a, Vec3d b) {
    if (length(a - 4.0 * nose) < 0.14 && length(b - 4.0 * nose) < 0.14) return kBoresight;
    if (length(a - 4.0 * d) < 0.08 && length(b - 4.0 * d) < 0.08) return kPrograde;
    if (length(a + 4.0 * d) < 0.05 && length(b + 4.0 * d) < 0.05) return kRetrograde;
    // The ship sits straight above the body's centre: local up is world y.
    const double top = std::max(a.y, b.y), low = std::min(a.y, b.y);
    // Ring and ticks lie on a sphere of radius 4 with at least one end on the horizon. A line
    // meeting neither condition belongs to nothing known.
    if (std::fabs(length(a) - 4) > 1e-3 || std::fabs(length(b) - 4) > 1e-3 || std::fabs(low) > 1e-4) return kUnknown;
    if (top < 1e-4) return kRing;
    // Cardinal ticks rise 1.6 degrees above the horizon, a height of 4 sin 1.6, about 0.112; the
    // minor ones reach 0.8 degrees, about 0.056. The 1e-4 tolerance separates the two easily.
    if (std::fabs(top - 4 * std::sin(1.6 / 57.29578)) < 1e-4) return kCardinalTick;
    if (std::fabs(top - 4 * std::sin(0.8 / 57.29578)) < 1e-4) return kMinorTick;
    return kUnknown;
  };
  int counts[kUnknown + 1] = {};
  ASSERT_EQ(f.renderer.lines.size() % 2, 0u);
  for (size_t i = 0; i < f.renderer.lines.size(); i += 2) {
    const Line_Vertex& a = f.renderer.lines[i];
    const Line_Vertex& b = f.renderer.lines[i + 1];
    const Kind k = kind_of(Vec3d{a.pos[0], a.pos[1], a.pos[2]}, Vec3d{b.pos[0], b.pos[1], b.pos[2]});
    ++counts[k];
    if (k == kUnknown) {
      // An unknown line is reported and skipped before the colour checks, which would otherwise
      // read past the end of table.
      ADD_FAILURE() << "line " << i / 2 << " belongs to no instrument";
      continue;
    }
    for (const Line_Vertex* lv : {&a, &b}) {
      EXPECT_FLOAT_EQ(lv->colour[0], 0.59f) << table[k].name;
      EXPECT_FLOAT_EQ(lv->colour[1], 0.76f) << table[k].name;
      EXPECT_FLOAT_EQ(lv->colour[2], 0.88f) << table[k].name;
      EXPECT_FLOAT_EQ(lv->colour[3], table[k].alpha) << table[k].name;
    }
  }
  for (int k = 0; k < kUnknown; ++k) EXPECT_EQ(counts[k], table[k].lines) << table[k].name;
}

TEST(HudInstruments, AwayFromTerrainOnlyBoresightAndMarkers) {
  auto scene = make_scene();
  // The first row stands 1000 m over a body with terrain, yet without a reference nothing but the
  // boresight and markers appears: the reference decides, not nearness. The ship moves at 10 m/s
  // so that the markers are there to count.
  struct Row {
    const char* what;
    Vec3i pos;
    int64_t reference;
  } rows[] = {
      {"no reference body", above(*scene, kFlat, {0, 1, 0}, 1000), -1},
      {"beyond 1.5 radii", above(*scene, kFlat, {0, 1, 0}, 0.6e6), kFlat},
      {"at a station", above(*scene, kStation, {0, 1, 0}, 500), kStation},
      {"over a moon without terrain", above(*scene, kDust, {0, 1, 0}, 1000), kDust},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Frame f;
    const Ship_State ship = pose(r.pos, {1, 0, 0}, {0, 1, 0}, {0, 0, -10});
    draw(f, inputs(*scene, ship, r.reference));
    EXPECT_EQ(f.renderer.lines.size(), kBoresightVerts + kMarkerVerts);
    EXPECT_TRUE(f.overlay.ui.empty());
    EXPECT_TRUE(f.texts.empty());
  }
  // Just inside 1.5 radii the instruments are back.
  Frame f;
  draw(f, inputs(*scene, pose(above(*scene, kFlat, {0, 1, 0}, 0.49e6), {1, 0, 0}, {0, 1, 0}), kFlat));
  // This ship is at rest, so no markers are counted: 8 boresight vertices plus 72 ring segments
  // and 12 ticks, 176 in all.
  EXPECT_EQ(f.renderer.lines.size(), kBoresightVerts + 2 * (72 + 12));
  EXPECT_NE(find_text(f, "HDG "), nullptr);
}

TEST(HudInstruments, PitchLadderRows) {
  auto scene = make_scene();
  // Rungs come every 5 degrees within 30 of the nose, both ends included, and stop at 90. At pitch
  // 12.5 the span is -17.5 to 42.5, so the rungs run from -15 to 40; at 85 the upper end would be
  // 115 and is cut to 90.
  struct Row {
    double pitch;
    int lowest, highest;
  } rows[] = {{0, -30, 30}, {85, 55, 90}, {-45, -75, -15}, {12.5, -15, 40}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pitch);
    const double t = r.pitch / 57.29577951308232;
    const Vec3d nose{std::cos(t), std::sin(t), 0};
    const Ship_State ship = pose(above(*scene, kFlat, {0, 1, 0}, 1000), nose, {0, 1, 0});
    Frame f;
    draw(f, inputs(*scene, ship, kFlat));
    std::set<long> rows_drawn;
    for (const Rect& rc : rects_of(f.overlay)) {
      if (rc.x1 != 556) continue;  // the ladder's bars end at 556
      EXPECT_FLOAT_EQ(rc.y1 - rc.y0, 2);
      // A bar is 2 px thick, so its centre is one below its top. Hundredths of a pixel as integers
      // allow an exact set comparison despite float rounding.
      rows_drawn.insert(std::lround((rc.y0 + 1) * 100));
    }
    std::set<long> expected;
    // The ladder moves 5 px a degree around row 360, with higher pitch further up. For pitch 12.5,
    // rung 40 lies 27.5 degrees above the nose: 360 - 137.5 = 222.5.
    for (int m = r.lowest; m <= r.highest; m += 5) expected.insert(std::lround((360 - (m - r.pitch) * 5) * 100));
    EXPECT_EQ(rows_drawn, expected);
    // Labels every ten degrees, right-aligned to 520.
    for (int m = r.lowest; m <= r.highest; ++m) {
      if (m % 10 != 0) continue;
      char label[8];
      // Zero is written separately because "%+d" would print "+0". The returned length sets the
      // right-aligned start: "+10" has 3 characters, so it begins at 520 - 36 = 484.
      const int n = m == 0 ? std::snprintf(label, sizeof label, "0") : std::snprintf(label, sizeof label, "%+d", m);
      bool found = false;
      for (const Hud_Text& tx : f.texts)
        found |= tx.text == label && tx.x == 520 - 12 * n && std::fabs(tx.y - (360 - (m - r.pitch) * 5 - 8)) < 0.01;
      EXPECT_TRUE(found) << label;
    }
  }
  // At pitch 0 the horizon bar sits on row 360 from x 512, fully faded in at
  // the centre, in the bright colour (its "0" label stays tape blue).
  Frame f;
  draw(f, inputs(*scene, pose(above(*scene, kFlat, {0, 1, 0}, 1000), {1, 0, 0}, {0, 1, 0}), kFlat));
  bool horizon = false;
  for (const Rect& rc : rects_of(f.overlay))
    horizon |= rc.x0 == 512 && rc.x1 == 556 && rc.y0 == 359 && rc.y1 == 361 && rc.colour == rgba_pack(225, 240, 255, 245);
  EXPECT_TRUE(horizon);
}

TEST(HudInstruments, HostileLoadoutsDrawOnlyFiniteGeometry) {
  auto scene = make_scene(kGripJson);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Besides NaN and the infinities, the list holds values that are finite but awkward: a negative,
  // a zero divisor, and 3.4e38, which is close to the largest float and overflows to infinity if
  // doubled in single precision.
  for (double bad : {nan, inf, -inf, -5.0, 0.0, 3.4e38}) {
    for (int field = 0; field < 5; ++field) {
      // Heavy's 1.30 g exceeds the 1.0 rating and Light's 0.16 g does not, so both outcomes of the
      // rating check meet the bad values.
      for (int64_t b : {int64_t(kHeavy), int64_t(kLight)}) {
        SCOPED_TRACE(testing::Message() << bad << " in field " << field << " over " << b);
        Hud_Loadout lo{500, 100, 1.0, 2, 50000};
        // The pointers let the loop spoil one field at a time while the others keep sensible
        // values, so the trace names the field at fault.
        double* fields[5] = {&lo.power_out, &lo.power_draw, &lo.grav_rating_g, &lo.hold_mw_per_t_g, &lo.mass_kg};
        *fields[field] = bad;
        const Ship_State ship = pose(above(*scene, b, {0, 1, 0}, 1000), {1, 0, 0}, {0, 1, 0}, {3, -2, 1});
        Hud_Instruments in = inputs(*scene, ship, b);
        in.loadout = lo;
        in.cruise = Cruise_Phase::Cruising;
        // The speed fraction takes the bad value too, and the phase is cruising because that is
        // when the fraction scales the hold.
        in.speed_fraction = bad;
        Frame f;
        draw(f, in);
        for (const Line_Vertex& v : f.renderer.lines)
          for (float c : v.pos) ASSERT_TRUE(std::isfinite(c));
        for (const Ui_Vertex& v : f.overlay.ui)
          for (float c : v.pos) ASSERT_TRUE(std::isfinite(c));
        // Joining the wrapped lines lets the search cover the whole readout, and grip_line also
        // checks that huge figures stay inside the canvas. The line must still be there: leaving
        // it out would not count as handling bad input.
        const std::optional<Hud_Text> grip = grip_line(f);
        ASSERT_TRUE(grip.has_value());
        EXPECT_EQ(grip->text.find("nan"), std::string::npos) << grip->text;
        EXPECT_EQ(grip->text.find("inf"), std::string::npos) << grip->text;
      }
    }
  }
}

}  // namespace

}  // namespace hud_test
}  // namespace
