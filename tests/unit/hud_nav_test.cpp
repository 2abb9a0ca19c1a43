// Navigation aids over fixture scenes: approach rings, the gear reminder, the
// arrival clock and arc, the target/detour/waypoint sequence and the other
// pilots' ships, measured in the renderer's line list and the recorded texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/core_colour.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "flight/flight_collide.h"
#include "flight_fixture.h"
#include "hud_fixture.h"
#include "ui/hud_nav.h"
#include "world/remote_poses.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace hud_nav_test {

namespace {

using namespace flight_fixture;
using namespace hud_fixture;

// Drives four navigation drawing functions with small scenes and checks the lines and texts they
// leave behind. Four of the five tests walk a table: a row gives positions and state, a fresh
// Recorder collects the output, and the expectations read vertices through seg_from and seg_to and
// labels through find_text. Positions go in as integer millimetres, while the recorded vertices
// are metres relative to the camera. The last test mainly feeds extreme and non-finite values and
// asks for finite vertices and printable texts, whatever was drawn.
constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// The canvas points at the renderer and the texts of the same object, so a Recorder has to stay
// where it was built. A copy would still draw into the members of its source. Tests make a new one
// per row, which lets them compare absolute counts.
struct Recorder {
  Renderer renderer;
  std::vector<Hud_Text> texts;
  Hud_Canvas canvas{&renderer, nullptr, &texts};
  // The renderer keeps a flat vertex list with two vertices per segment, so segment k sits at
  // indices 2k and 2k + 1. The helpers below and the direct colour lookups in the tests rely on
  // this pairing.
  size_t segments() const { return renderer.lines.size() / 2; }
};

Vec3d pos_of(const Line_Vertex& v) { return {v.pos[0], v.pos[1], v.pos[2]}; }
Vec3d seg_from(const Recorder& r, size_t k) { return pos_of(r.renderer.lines[2 * k]); }
Vec3d seg_to(const Recorder& r, size_t k) { return pos_of(r.renderer.lines[2 * k + 1]); }
double seg_length(const Recorder& r, size_t k) { return length(seg_to(r, k) - seg_from(r, k)); }

// The comparison yields 0 or 1 and is added directly. A text shorter than the prefix compares
// unequal, so it isn't counted. Callers end the prefix with a space, as in "Rocky ", to match a
// whole leading word.
int count_texts(const std::vector<Hud_Text>& texts, const std::string& prefix) {
  int n = 0;
  for (const Hud_Text& t : texts) n += t.text.compare(0, prefix.size(), prefix) == 0;
  return n;
}
// Returns the first match in drawing order, or null. The pointer leads into the vector, so it
// holds only until another text is recorded.
const Hud_Text* find_text(const std::vector<Hud_Text>& texts, const std::string& prefix) {
  for (const Hud_Text& t : texts)
    if (t.text.compare(0, prefix.size(), prefix) == 0) return &t;
  return nullptr;
}

// Both the current and the previous position get the same value, so the body is at rest and a
// reader of either one sees the same place.
Scene_Body make_body(const std::string& name, Body_Kind kind, Vec3i position, float radius) {
  Scene_Body b;
  b.name = name;
  b.kind = kind;
  b.position = position;
  b.prev_position = position;
  b.radius = radius;
  return b;
}

// The ASSERT leaves only this helper at the first bad vertex, which keeps a broken frame from
// printing thousands of failures. The caller carries on with its own checks afterwards. Texts are
// also searched for "nan" and "inf", since a bad number can be printed at a perfectly finite
// position.
void expect_finite(const Recorder& r) {
  for (const Line_Vertex& v : r.renderer.lines)
    for (float f : {v.pos[0], v.pos[1], v.pos[2], v.colour[0], v.colour[3]}) ASSERT_TRUE(std::isfinite(f));
  for (const Hud_Text& t : r.texts) {
    EXPECT_TRUE(std::isfinite(t.x) && std::isfinite(t.y)) << t.text;
    EXPECT_EQ(t.text.find("nan"), std::string::npos) << t.text;
    EXPECT_EQ(t.text.find("inf"), std::string::npos) << t.text;
  }
}

TEST(HudNav, ApproachRingsByDistance) {
  constexpr double a = 100, b = 1000;
  // The distances straddle each limit by a metre. Nothing is drawn below 1.2 spacings (1200 m) or
  // beyond 30000 m. In between, a ring after the first appears once the ship is 50 m past it: the
  // second stands at 1600 m and shows from 1650 m, the fifth at 6800 m and shows from 6850 m.
  struct Row {
    double distance;
    int rings;
  } rows[] = {
      {1199, 0},  {1201, 1},  {1649, 1},  {1651, 2},  {2651, 3},  {4249, 3},  {4251, 4},
      {6849, 4},  {6851, 5},  {29999, 5}, {30001, 0}, {1e9, 0},
  };
  // A target away from the origin proves that rings are placed relative to it and not to the
  // world's zero point.
  const Vec3i target{5000000, -7000000, 123456789};
  // The second direction is almost parallel to the y axis, where a ring plane built from a cross
  // product with that axis would come close to degenerating.
  for (Vec3d approach : {Vec3d{0.6, 0.3, -0.74}, Vec3d{0.01, 1, 0.02}}) {
    // Points from the target to the ship, so the camera looks along its negative and the ring
    // centres are found by walking outward along it.
    const Vec3d dir = normalize(approach);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.distance);
      const Vec3i ship = target + mm_from_m(dir * row.distance);
      Recorder r;
      approach_rings_draw(r.canvas, camera_at(ship, -dir), ship, target, a, b);
      ASSERT_EQ(r.segments(), size_t(24 * row.rings));
      // Ring centres in multiples of the spacing, measured from the target. With b = 1000 they
      // stand at 1000, 1600, 2600, 4200 and 6800 m.
      constexpr double kAt[5] = {1.0, 1.6, 2.6, 4.2, 6.8};
      for (int i = 0; i < row.rings; ++i) {
        // The vector from ship to target plus a walk back along the approach gives the centre
        // relative to the camera. For the third ring (i = 2) that walk is 2600 m, the radius is
        // 1.36 * 100 = 136 m and the alpha is 0.48 - 0.14 = 0.34. The tolerance of a centimetre
        // leaves room for rounding the ship to whole millimetres.
        const Vec3d centre = m_between(ship, target) + dir * (kAt[i] * b);
        const double radius = (1 + 0.18 * i) * a;
        for (size_t k = size_t(24 * i); k < size_t(24 * (i + 1)); ++k) {
          const Vec3d p = seg_from(r, k);
          EXPECT_NEAR(length(p - centre), radius, 1e-2);
          EXPECT_NEAR(dot(p - centre, dir), 0, 1e-2);  // faces the line of approach
          EXPECT_FLOAT_EQ(r.renderer.lines[2 * k].colour[3], 0.48f - 0.07f * float(i));
        }
      }
    }
  }
  // A degenerate ring size or spacing draws nothing.
  for (double bad : {0.0, -5.0, std::nan(""), double(INFINITY)}) {
    // The ship is 5 km out, where a size of 100 and a spacing of 1000 would give four rings. An
    // empty result therefore comes from the bad argument, tried first as the size and then as the
    // spacing.
    Recorder r;
    const Vec3i ship{0, 0, 5000000};
    approach_rings_draw(r.canvas, camera_at(ship, {0, 0, -1}), ship, Vec3i{0, 0, 0}, bad, 1000);
    approach_rings_draw(r.canvas, camera_at(ship, {0, 0, -1}), ship, Vec3i{0, 0, 0}, 100, bad);
    EXPECT_EQ(r.segments(), 0u);
  }
}

// A station (radius 400 m) or gate at the origin, the ship `distance` m out.
struct Approach_Setup {
  // The star takes index 0 so that the hub is body 1, the index stored in cruise.target.
  // Reordering the two push_back calls would aim every approach test at the star.
  System_Scene scene;
  Vec3i ship;
  Camera camera;
  Cruise_State cruise;
  Approach_Setup(Body_Kind kind, double distance, float radius = 400) {
    scene.bodies.push_back(make_body("Far Star", Body_Kind::Star, Vec3i{0, 0, -kI64Max / 2}, 7e8));
    scene.bodies.push_back(make_body("Hub", kind, Vec3i{0, 0, 0}, radius));
    // The ship sits on the +z axis looking down -z, which puts the hub exactly on the view axis.
    // Screen positions can then be checked against the canvas centre, 640 by 360.
    ship = mm_from_m(Vec3d{0, 0, distance});
    camera = camera_at(ship, {0, 0, -1});
    cruise.target = 1;
  }
};

// The gear key is rebound first, so the reminder has to take its key name from the settings and
// can't pass with a fixed text. The reminder needs all of these together: a station as target,
// cruise off, gear up, automatic gear off and less than 8000 m to go. Each row without a hint
// breaks one or more of them.
TEST(HudNav, RingsAndGearReminderWithCruiseOff) {
  Settings settings = settings_defaults();
  settings_parse(settings, "bind.Gear=F7\n");
  ASSERT_EQ(action_key_name(settings, Action::Gear), "F7");
  struct Row {
    const char* what;
    Body_Kind kind;
    double distance;
    Cruise_Phase phase;
    bool auto_gear, gear_down;
    int rings;
    bool hint;
  } rows[] = {
      // station of radius 400: rings of 360 m every 1000 m
      {"station, gear up, near", Body_Kind::Station, 3000, Cruise_Phase::Off, false, false, 3, true},
      {"station at 7999 m", Body_Kind::Station, 7999, Cruise_Phase::Off, false, false, 5, true},
      {"station at 8001 m", Body_Kind::Station, 8001, Cruise_Phase::Off, false, false, 5, false},
      {"gear down", Body_Kind::Station, 3000, Cruise_Phase::Off, false, true, 3, false},
      {"automatic gear on", Body_Kind::Station, 3000, Cruise_Phase::Off, true, false, 3, false},
      {"charging", Body_Kind::Station, 3000, Cruise_Phase::Charging, false, false, 0, false},
      {"cruising", Body_Kind::Station, 3000, Cruise_Phase::Cruising, false, false, 0, false},
      // gate: rings of 234 m every 420 m, no gear reminder
      {"gate", Body_Kind::Gate, 2000, Cruise_Phase::Off, false, false, 4, false},
      {"gate inside 1.2 spacings", Body_Kind::Gate, 500, Cruise_Phase::Off, false, false, 0, false},
      {"planet", Body_Kind::Planet, 3000, Cruise_Phase::Off, false, false, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Approach_Setup s(row.kind, row.distance);
    s.cruise.phase = row.phase;
    s.cruise.speed = 1000;
    settings.auto_gear = row.auto_gear;
    Recorder r;
    hud_approach(r.canvas, s.scene, s.camera, s.ship, s.cruise, row.gear_down, settings);
    size_t ring_segments = 0;
    // Rings are told from other lines by their alpha, which starts at 0.48 and falls from ring to
    // ring. A brighter ring would drop out of this count, so a change of the ring alpha has to be
    // followed here.
    for (size_t k = 0; k < r.segments(); ++k) ring_segments += r.renderer.lines[2 * k].colour[3] < 0.5f;
    EXPECT_EQ(ring_segments, size_t(24 * row.rings));
    if (row.rings > 0) {
      const double a = row.kind == Body_Kind::Gate ? 234 : 360;
      // Subtracting the hub's position and one spacing along z from the first vertex leaves a
      // vector from the first ring's centre, whose length must be the ring radius. This expects
      // the rings to be the first lines recorded.
      EXPECT_NEAR(length(seg_from(r, 0) - m_between(s.ship, Vec3i{0, 0, 0}) -
                         Vec3d{0, 0, row.kind == Body_Kind::Gate ? 420.0 : 1000.0}),
                  a, 1e-2);
    }
    const Hud_Text* hint = find_text(r.texts, "LOWER GEAR");
    ASSERT_EQ(hint != nullptr, row.hint);
    if (!hint) continue;
    EXPECT_EQ(hint->text, "LOWER GEAR (F7)");
    EXPECT_EQ(hint->x, 560);
    EXPECT_EQ(hint->y, 470);
    EXPECT_EQ(hint->colour, rgba_pack(255, 200, 90, 220));
  }
}

// The clock shows whole seconds rounded down (61.5 s reads 01:01) and vanishes at 6000 s, where
// two digits of minutes run out. It also needs a speed of at least 1 m/s and a target on screen.
// The arc starts to grow below 11 s and is complete at 1 s, and inside the body's radius the time
// counts as zero.
TEST(HudNav, ArrivalClockAndArcWhileCruising) {
  Settings settings = settings_defaults();
  struct Row {
    const char* what;
    double eta;      // s at 1000 m/s over the distance to the surface
    double speed;
    Vec3d look;      // camera nose; the target is straight down -z
    const char* clock;  // nullptr: none
    int arc_segments;
  } rows[] = {
      {"an hour and more", 5999.5, 1000, {0, 0, -1}, "ETA 99:59", 0},
      {"6000 s", 6000, 1000, {0, 0, -1}, nullptr, 0},
      {"61.5 s", 61.5, 1000, {0, 0, -1}, "ETA 01:01", 0},
      {"11 s", 11, 1000, {0, 0, -1}, "ETA 00:11", 0},
      {"10.6 s", 10.6, 1000, {0, 0, -1}, "ETA 00:10", 2},
      {"6 s", 6, 1000, {0, 0, -1}, "ETA 00:06", 20},
      {"1 s", 1, 1000, {0, 0, -1}, "ETA 00:01", 40},
      {"inside the radius", -0.2, 1000, {0, 0, -1}, "ETA 00:00", 40},
      {"speed below 1 m/s", 6, 0.5, {0, 0, -1}, nullptr, 0},
      {"target off screen", 6, 1000, {1, 0, -0.3}, nullptr, 0},
      {"target behind", 6, 1000, {0, 0, 1}, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The distance is measured from the centre, so the radius of 400 m is added to make the
    // surface exactly eta seconds away at 1000 m/s. The row with -0.2 s puts the ship 200 m from
    // the centre, inside the station.
    Approach_Setup s(Body_Kind::Station, 400 + row.eta * 1000);
    s.cruise.speed = row.speed;
    s.cruise.phase = Cruise_Phase::Cruising;
    s.camera = camera_at(s.ship, row.look);
    Recorder r;
    hud_approach(r.canvas, s.scene, s.camera, s.ship, s.cruise, false, settings);
    const Hud_Text* clock = find_text(r.texts, "ETA ");
    ASSERT_EQ(clock != nullptr, row.clock != nullptr);
    // With cruise engaged neither the gear reminder nor any other text may join the clock.
    EXPECT_EQ(r.texts.size(), clock ? 1u : 0u);
    if (clock) {
      EXPECT_EQ(clock->text, row.clock);
      EXPECT_NEAR(clock->x, 640 + 26, 0.5);  // the target sits on the view axis
      EXPECT_NEAR(clock->y, 360 + 14, 0.5);
      EXPECT_EQ(clock->colour, rgba_pack(255, 200, 90, 210));
    }
    // A full circle takes 40 segments and a partial one its share rounded up. At 10.6 s the
    // fraction is 0.04, which makes 1.6 and so 2 segments; at 6 s it is 0.5 and makes 20. No rings
    // are drawn while cruising, so the arc accounts for every line.
    ASSERT_EQ(r.segments(), size_t(row.arc_segments));
    if (row.arc_segments == 0) continue;
    // Around the target's direction 4 m out, radius 4 tan(1.55 deg), from the top.
    const Vec3d centre{0, 0, -4};
    for (size_t k = 0; k < r.segments(); ++k) EXPECT_NEAR(length(seg_from(r, k) - centre), 0.10824, 1e-4);
    EXPECT_NEAR(seg_from(r, 0).y, 0.10824, 1e-4);
    // The filled fraction of the circle, the time first held at zero or above. The end is compared
    // with sine for x and cosine for y because the arc starts at the top. At 6 s, k = 0.5 puts the
    // end straight below the centre; at 10.6 s, k = 0.04 turns it 14.4 degrees to the right.
    const double k = std::clamp(1 - (std::max(row.eta, 0.0) - 1) / 10, 0.0, 1.0);
    const Vec3d end = seg_to(r, r.segments() - 1) - centre;
    EXPECT_NEAR(end.x, 0.10824 * std::sin(k * 2 * 3.14159265358979), 1e-4);  // clockwise on screen
    EXPECT_NEAR(end.y, 0.10824 * std::cos(k * 2 * 3.14159265358979), 1e-4);
  }
}

TEST(HudNav, TargetDetourAndSurfaceWaypoint) {
  auto scene = make_scene();
  const Scene_Body& rocky = body(*scene, kRocky);
  const Scene_Body& giant = body(*scene, kGiant);
  const double lat = 0.3, lon = -0.7;
  const Vec3i point = surface_point(*scene, kRocky, lat, lon, 0);
  // The outward direction at the waypoint. A ship three radii along it looks straight down at the
  // point, and one three radii the other way has the whole planet in between.
  const Vec3d up = normalize(m_between(rocky.position, point));
  // Runs from the target planet toward the giant, so a ship placed further along it than the giant
  // has the giant between itself and the target.
  const Vec3d giant_side = normalize(m_between(rocky.position, giant.position));
  // Target and waypoint are tested for cover separately, but a detour shows once. Beyond the giant
  // both are hidden, which gives two BEHIND texts and a single AROUND. On the far side of the
  // target only the waypoint is hidden, by the target itself. An empty waypoint_behind means the
  // name isn't compared in this branch.
  struct Row {
    const char* what;
    Vec3i ship;
    bool waypoint;
    int behind, around;
    const char* waypoint_behind;  // the body named after the waypoint's "BEHIND", or nullptr
  } rows[] = {
      {"over the waypoint", rocky.position + mm_from_m(up * (3.0 * rocky.radius)), true, 0, 0, nullptr},
      {"no waypoint", rocky.position + mm_from_m(up * (3.0 * rocky.radius)), false, 0, 0, nullptr},
      {"opposite the waypoint", rocky.position - mm_from_m(up * (3.0 * rocky.radius)), true, 1, 1, "Rocky"},
      {"beyond the giant", giant.position + mm_from_m(giant_side * (3.0 * giant.radius)), true, 2, 1, ""},
      {"beyond the giant, no waypoint", giant.position + mm_from_m(giant_side * (3.0 * giant.radius)), false, 1, 1,
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The nose points at the centre of the target planet, so its marker and name are on screen in
    // every row.
    const Camera cam = camera_at(row.ship, m_between(row.ship, rocky.position));
    Recorder r;
    const std::optional<Hud_Surface_Waypoint> wp =
        row.waypoint ? std::optional(Hud_Surface_Waypoint{lat, lon}) : std::nullopt;
    hud_nav_markers(r.canvas, *scene, cam, row.ship, kRocky, wp);
    EXPECT_EQ(count_texts(r.texts, "Rocky "), 1);
    EXPECT_EQ(count_texts(r.texts, "WAYPOINT "), row.waypoint ? 1 : 0);
    EXPECT_EQ(count_texts(r.texts, "BEHIND "), row.behind);
    EXPECT_EQ(count_texts(r.texts, "AROUND "), row.around);
    if (row.waypoint_behind && *row.waypoint_behind) {
      // The waypoint's blocker is the target itself, its detour toward the point.
      EXPECT_EQ(find_text(r.texts, "BEHIND ")->text, std::string("BEHIND ") + row.waypoint_behind);
      EXPECT_EQ(find_text(r.texts, "AROUND ")->text, std::string("AROUND ") + row.waypoint_behind);
    }
    if (row.behind == 2) {
      EXPECT_EQ(find_text(r.texts, "AROUND ")->text, "AROUND Giant");
    }
    const Hud_Text* w = find_text(r.texts, "WAYPOINT ");
    if (w) {
      EXPECT_EQ(w->text, "WAYPOINT " + distance_text(length(m_between(cam.position, point))));
    }
  }
  // An invalid nav target draws nothing.
  for (int64_t bad : {int64_t(-1), int64_t(kBodyCount), kI64Max}) {
    Recorder r;
    hud_nav_markers(r.canvas, *scene, camera_at(kOrigin, {0, 0, -1}), kOrigin, bad, Hud_Surface_Waypoint{0, 0});
    EXPECT_EQ(r.segments(), 0u);
    EXPECT_TRUE(r.texts.empty());
  }
}

TEST(HudNav, RemoteShipsByNameTargetAndDistance) {
  const Camera cam = camera_at(Vec3i{0, 0, 0}, {0, 0, -1});
  // Colour follows the start of the name and is case sensitive, so "pirate" gets the neutral one.
  // Alpha is 0.5 in flight, 0.25 when docked and 0.95 when targeted, docked or not. An untargeted
  // ship is a diamond of 4 segments without a label; the targeted one has four corners of two
  // arms, 8 segments. Behind the camera, off screen or within a metre, nothing is drawn even for
  // the target.
  struct Row {
    const char* what;
    const char* name;
    Vec3d at;  // m from the camera
    bool docked;
    const char* target;
    Vec4 colour;  // alpha as drawn
    size_t segments;
    // Half of the bracket's half-width at 4 m out. The size follows 14 / distance but is held
    // between the tangents of 0.85 and 5 degrees. At 1000 m, 0.014 is raised to 0.0148; at 100 m,
    // 0.14 is cut to 0.0875; at 500 m, 0.028 is used as it is and gives an arm of 0.056.
    double arm;  // bracket arm length, 0 for a diamond
    const char* label;
  } rows[] = {
      {"pirate", "PIRATE Ka", {0, 0, -500}, false, "", {1.0f, 0.28f, 0.22f, 0.5f}, 4, 0, nullptr},
      {"warden", "WARDEN 7", {10, 0, -500}, false, "Other", {0.45f, 0.72f, 1.0f, 0.5f}, 4, 0, nullptr},
      {"warden docked", "WARDEN 7", {10, 0, -500}, true, "", {0.45f, 0.72f, 1.0f, 0.25f}, 4, 0, nullptr},
      {"trader", "Mira", {0, 50, -500}, false, "", {0.85f, 0.9f, 0.95f, 0.5f}, 4, 0, nullptr},
      {"lowercase pirate", "pirate", {0, 0, -500}, false, "", {0.85f, 0.9f, 0.95f, 0.5f}, 4, 0, nullptr},
      {"targeted at 1000 m", "WARDEN 7", {0, 0, -1000}, false, "WARDEN 7", {0.45f, 0.72f, 1.0f, 0.95f}, 8,
       0.5 * 4 * std::tan(0.85 * kDeg), "WARDEN 7 1000 m"},
      {"targeted at 100 m", "PIRATE Ka", {0, 0, -100}, false, "PIRATE Ka", {1.0f, 0.28f, 0.22f, 0.95f}, 8,
       0.5 * 4 * std::tan(5 * kDeg), "PIRATE Ka 100 m"},
      {"targeted at 500 m", "Mira", {0, 0, -500}, true, "Mira", {0.85f, 0.9f, 0.95f, 0.95f}, 8,
       0.5 * 4 * (14.0 / 500), "Mira 500 m"},
      {"targeted, behind", "WARDEN 7", {0, 0, 1000}, false, "WARDEN 7", {}, 0, 0, nullptr},
      {"targeted, off screen", "WARDEN 7", {2000, 0, -1000}, false, "WARDEN 7", {}, 0, 0, nullptr},
      {"behind", "PIRATE Ka", {0, 0, 1000}, false, "", {}, 0, 0, nullptr},
      {"within 1 m", "PIRATE Ka", {0, 0, -0.9}, false, "", {}, 0, 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Remote_Pose ship{
        .id = {}, .name = row.name, .position = mm_from_m(row.at), .rotation = {}, .docked = row.docked};
    Recorder r;
    hud_remote_ships(r.canvas, cam, std::span(&ship, 1), row.target);
    ASSERT_EQ(r.segments(), row.segments);
    for (const Line_Vertex& v : r.renderer.lines) {
      EXPECT_EQ(v.colour[0], row.colour.x);
      EXPECT_EQ(v.colour[1], row.colour.y);
      EXPECT_EQ(v.colour[2], row.colour.z);
      EXPECT_EQ(v.colour[3], row.colour.w);
    }
    const Vec3d dir = normalize(row.at);
    for (size_t k = 0; k < r.segments(); ++k) {
      // Across the ship's direction, 4 m out.
      EXPECT_NEAR(dot(seg_from(r, k), dir), 4.0, 1e-3);
      if (row.arm > 0) {
        EXPECT_NEAR(seg_length(r, k), row.arm, 1e-5);
      } else {
        EXPECT_NEAR(length(seg_from(r, k) - 4.0 * dir), 0.029322, 1e-5);  // the diamond's corners
      }
    }
    ASSERT_EQ(r.texts.size(), row.label ? 1u : 0u);
    if (!row.label) continue;
    const Hud_Text& t = r.texts[0];
    EXPECT_EQ(t.text, row.label);
    EXPECT_NEAR(t.x, 640 + 26, 0.5);
    EXPECT_NEAR(t.y, 360 - 8, 0.5);
    // The label takes the marker's colour in bytes, with an alpha of its own that doesn't follow
    // the marker's 0.95. A red of 0.28 * 255 = 71.4 would round to 71.
    EXPECT_EQ(t.colour, rgba_pack(uint8_t(std::lround(row.colour.x * 255)), uint8_t(std::lround(row.colour.y * 255)),
                                  uint8_t(std::lround(row.colour.z * 255)), 235));
  }

  // In one list: the targeted one bracketed, the rest diamonds, in list order.
  const Remote_Pose fleet[] = {
      {.id = {}, .name = "PIRATE A", .position = mm_from_m(Vec3d{-30, 0, -800}), .rotation = {}, .docked = false},
      {.id = {}, .name = "WARDEN B", .position = mm_from_m(Vec3d{0, 0, -900}), .rotation = {}, .docked = true},
      {.id = {}, .name = "C", .position = mm_from_m(Vec3d{30, 0, -800}), .rotation = {}, .docked = false},
  };
  Recorder r;
  hud_remote_ships(r.canvas, cam, fleet, "WARDEN B");
  // Four segments for the first diamond, eight for the bracket and four for the last diamond. The
  // bracket thus begins at segment 4 and the third ship at segment 12, which the vertex indices 2
  // * 4 and 2 * 12 pick out.
  ASSERT_EQ(r.segments(), 4u + 8u + 4u);
  EXPECT_EQ(r.renderer.lines[0].colour[3], 0.5f);
  EXPECT_EQ(r.renderer.lines[2 * 4].colour[3], 0.95f);
  EXPECT_EQ(r.renderer.lines[2 * 12].colour[0], 0.85f);
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0].text, "WARDEN B 900 m");
}

TEST(HudNav, HostileInputsGiveNoNaNVertexAndPrintableNames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The pairs include both ends of the range at once, where the difference between two coordinates
  // doesn't fit in 64 bits. Equal pairs give a distance of zero and so no direction at all.
  const Vec3i extremes[] = {{0, 0, 0}, {kI64Max, kI64Max, kI64Max}, {kI64Min, kI64Min, kI64Min},
                            {kI64Max, kI64Min, 0}, {0, 0, kI64Min}};
  Settings settings = settings_defaults();
  // Automatic gear is turned off so that the reminder can appear, which makes it look up a name
  // for the impossible key set next.
  settings.auto_gear = false;
  settings.keys[int(Action::Gear)] = 0xFFFFFFFFu;  // no such scancode
  for (const Vec3i& eye : extremes)
    for (const Vec3i& there : extremes) {
      SCOPED_TRACE(testing::Message() << eye.x << " " << there.z);
      const Camera cam = camera_at(eye, {0, 0, -1});
      // A single recorder gathers the output of all calls for this pair of positions and is
      // examined once at the end. The trace names the pair, not the call that failed.
      Recorder r;
      for (double v : {nan, inf, -inf, 1e300, -1.0, 0.0, 100.0}) {
        approach_rings_draw(r.canvas, cam, eye, there, v, 1000);
        approach_rings_draw(r.canvas, cam, eye, there, 1e300, v);
        // Ship and target are swapped while the camera stays at eye, so the ship passed in is not
        // where the camera is.
        approach_rings_draw(r.canvas, cam, there, eye, v, v);
      }
      System_Scene scene;
      for (float radius : {float(nan), float(inf), -5.0f, 0.0f, 3e38f}) {
        // Three bodies per radius make fifteen, in the repeating order station, gate, planet. The
        // indices 0 and 2 used for the markers below are therefore the station and the planet with
        // the NaN radius.
        scene.bodies.push_back(make_body("S\x01\xfe", Body_Kind::Station, there, radius));
        scene.bodies.push_back(make_body("", Body_Kind::Gate, there, radius));
        scene.bodies.push_back(make_body("P", Body_Kind::Planet, there, radius));
      }
      for (size_t t = 0; t < scene.bodies.size(); ++t)
        for (Cruise_Phase phase : {Cruise_Phase::Off, Cruise_Phase::Cruising})
          for (double speed : {nan, inf, -inf, 0.0, 1.0, 1e300}) {
            Cruise_State cruise;
            cruise.target = int64_t(t);
            cruise.phase = phase;
            cruise.speed = speed;
            hud_approach(r.canvas, scene, cam, eye, cruise, false, settings);
          }
      for (double a : {nan, inf, 0.0})
        for (int64_t t : {int64_t(0), int64_t(2), int64_t(-7), kI64Min})
          hud_nav_markers(r.canvas, scene, cam, eye, t, Hud_Surface_Waypoint{a, -a});
      const Remote_Pose ships[] = {
          {.id = {}, .name = "", .position = there, .rotation = {}, .docked = false},
          {.id = {}, .name = "PIRATE\x01\x7f\xc3\xa9", .position = there, .rotation = {}, .docked = true},
          {.id = {}, .name = "WARDEN", .position = eye, .rotation = {}, .docked = false},
          {.id = {}, .name = "\n", .position = there, .rotation = {}, .docked = false}};
      for (std::string_view target : {"", "PIRATE\x01\x7f\xc3\xa9", "\n"}) hud_remote_ships(r.canvas, cam, ships, target);
      expect_finite(r);
      for (const Hud_Text& t : r.texts)
        for (char ch : t.text) EXPECT_TRUE(uint8_t(ch) >= 32 && uint8_t(ch) <= 126) << t.text;
    }
  // Bytes outside 32..126 of a targeted pilot's name are drawn as "-".
  const Camera cam = camera_at(Vec3i{0, 0, 0}, {0, 0, -1});
  const Remote_Pose odd{
      .id = {}, .name = "PIRATE\x01\xc3\xa9", .position = mm_from_m(Vec3d{0, 0, -300}), .rotation = {}, .docked = false};
  Recorder r;
  // The raw name is passed as the target, and the ship is still recognised, so matching works on
  // the original bytes and only the label is cleaned. Replacement goes byte by byte: the three odd
  // bytes become three dashes, although the last two form one UTF-8 character.
  hud_remote_ships(r.canvas, cam, std::span(&odd, 1), odd.name);
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0].text, "PIRATE--- 300 m");
  EXPECT_EQ(r.renderer.lines[0].colour[0], 1.0f);  // still a pirate by its name
}

}  // namespace

}  // namespace hud_nav_test
}  // namespace
