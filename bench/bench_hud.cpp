// Frame cost of the flight HUD: one whole pass (instruments, target and
// sensor markers, approach aids, other ships, status lines) over a system
// with 4000 belt rocks (target under 100 us), and the architect's beam
// highlight over 10,000 props (target under 50 us).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "game/activity/architect.h"
#include "flight/flight_ship.h"
#include "session/session_flight.h"
#include "net/net_link.h"
#include "render/renderer.h"
#include "render/text_font.h"
#include "render/overlay_text.h"
#include "core/core_colour.h"
#include "ui/hud.h"
#include "ui/hud_markers.h"
#include "world/remote_poses.h"
#include "ui/hud_nav.h"
#include "ui/hud_status.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"

namespace {

// Measures two separate costs on the CPU, with no GPU device made. For the HUD, a star system is
// built once from JSON text, a ship is placed low over its planet, and the same frozen state is
// drawn again and again into the renderer's line list and the overlay's text list. Those lists
// must be emptied before each pass, and the global font atlas must be baked first for text to
// produce glyphs. For the beam, a seeded cloud of props is searched repeatedly from a fixed
// position and direction.
const Vec3i kOrigin{1000000000000, -2000000000, 3000000000000};

// A star, a terrain planet with air and a moon, a station, a gate, a machine
// site and ten belts of 400 rocks each.
std::string belt_system_json() {
  std::string belts;
  for (int i = 0; i < 10; ++i) {
    if (i) belts += ",";
    // Orbits run from 2.0e11 to 2.9e11 m in steps of 1e10, ten times the belt width, so the belts
    // stay apart. Seeds run from 100 to 109.
    belts += R"({"orbit_m": )" + std::to_string(2.0e11 + 1e10 * i) + R"(, "width_m": 1e9, "seed": )" +
             std::to_string(100 + i) + R"(, "count": 400})";
  }
  return R"({
  "schema": 1, "name": "Belts", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
  "planets": [
    {"name": "Flat", "type": "rock", "orbit_m": 1.5e11, "radius_m": 1e6, "terrain_seed": 5, "atmo_density": 0.8,
     "rot_hours": 10, "moons": [{"name": "Pebble", "orbit_m": 4e7, "radius_m": 5e5, "terrain_seed": 11}]}
  ],
  "belts": [)" + belts + R"(],
  "stations": [{"id": "st1", "name": "Outpost", "pos_m": [1.5e11, 0, 3e7]}],
  "gates": [{"to_system": "far", "to_name": "Far Gate", "pos_m": [0, 0, 9e11]}],
  "machine_sites": [{"id": "m1", "kind": "depot", "tier": 2, "pos_m": [0, 5e10, 0], "state": "standing"}]
})";
}

// Indices into the scene's bodies, so they depend on the order in which the scene lists what the
// JSON describes. Check them when adding a planet, moon or station there.
constexpr int64_t kFlat = 1, kStation = 3;

// The fixed input of every HUD pass. When `ok` is false the constructor stopped early and the
// ship, camera and other ships were not set up, so callers must check it before drawing.
struct Hud_Bench_Frame {
  std::unique_ptr<System_Scene> scene = std::make_unique<System_Scene>();
  Renderer renderer{};
  Overlay_Batch overlay;
  Ship_State ship{};
  Camera camera;
  Cruise_State cruise;
  Settings settings = settings_defaults();
  std::vector<Thruster> thrusters;
  std::vector<Toast> toasts;
  std::vector<Remote_Pose> ships;
  std::vector<std::string> ship_names;
  double altitude = -1;
  bool ok = false;

  Hud_Bench_Frame() {
    const std::string json = belt_system_json();
    // Also demands that the rocks exactly fill the scene's cap; a change to the cap or to the
    // belts in the JSON makes the benchmark skip instead of timing a lighter load.
    ok = system_scene_from_bytes(*scene, false, json.c_str(), kOrigin, false) &&
         scene->belt_rocks.size() == size_t(kBeltRocksMax);
    if (!ok) return;
    // A constant time keeps the bodies in the same places on every run. It has to come before
    // their positions are read below.
    system_scene_update(*scene, 1767225600.0);
    // 1000 m over the planet, nose level toward the station.
    const Scene_Body& flat = scene->bodies[size_t(kFlat)];
    const Vec3d up{0, 1, 0};
    // Positions are in whole millimetres: a radius of 1e6 m plus 1000 m becomes an offset of
    // 1,001,000,000.
    ship.position = flat.position + mm_from_m(up * (double(flat.radius) + 1000.0));
    const Vec3d nose = normalize(m_between(ship.position, scene->bodies[size_t(kStation)].position) * 1.0);
    // Taking away the part of the nose along `up` leaves the horizontal heading. A nose of (0.6,
    // 0.8, 0) gives level (1, 0, 0) and right (0, 0, 1). The ship looks along its own -Z, so the
    // third column is -level.
    const Vec3d level = normalize(nose - up * dot(nose, up));
    const Vec3d right = normalize(cross(level, up));
    ship.orientation = to_f32(quat_from_columns(right, up, -level));
    ship.velocity = Vec3{20, -3, 0};
    camera.position = ship.position;
    camera.orientation = ship.orientation;
    camera.fov_deg = 70;
    cruise.target = kStation;
    Flight_Frame ff;
    ff.ship = ship;
    ff.lock.reference = kFlat;
    altitude = flight_ground_clearance(ff, scene.get());
    thrusters = ship_def_default().thrusters;
    // Relies on the default ship having at least four thrusters.
    thrusters[3].condition = 0;  // one name on the DAMAGE line
    for (int i = 0; i < 4; ++i) toasts.push_back(Toast{"NAV SET: Outpost", rgba_pack(150, 200, 240, 255), 1e9});
    for (int i = 0; i < 8; ++i) ship_names.push_back(i % 2 ? "PIRATE " + std::to_string(i) : "pilot " + std::to_string(i));
    for (size_t i = 0; i < ship_names.size(); ++i)
      ships.push_back({.id = {}, .name = ship_names[i],
                       .position = ship.position + mm_from_m(Vec3d{double(i) * 40.0, 10, -500.0 - 30.0 * i}),
                       .rotation = {},
                       .docked = false});
  }
};

// Draws the HUD once, in stages that share one canvas. When `record` is given, the canvas also
// gets a list for the texts, which the caller uses to check the output; timed passes leave it
// null.
void hud_pass(Hud_Bench_Frame& f, std::vector<Hud_Text>* record = nullptr) {
  Hud_Canvas canvas{&f.renderer, &f.overlay, record};
  Hud_Instruments in;
  in.visibility.scene_loaded = true;
  in.scene = f.scene.get();
  in.ship = &f.ship;
  in.camera = f.camera;
  in.reference = kFlat;
  in.altitude = f.altitude;
  hud_draw_instruments(canvas, in);

  hud_nav_markers(canvas, *f.scene, f.camera, f.ship.position, f.cruise.target, std::nullopt);
  Hud_Marker_List list;
  std::array<float, 2> at{};
  std::array<Hud_Label_Row, 3> rows{};
  // Stays 0 when the target has no point on the canvas, so the marker placement below receives an
  // empty span.
  size_t row_count = 0;
  const Scene_Body& target = f.scene->bodies[size_t(f.cruise.target)];
  if (hud_canvas_point(f.camera, target.position, at)) {
    rows = hud_target_rows(at[0], at[1], target.name.size());
    row_count = rows.size();
  }
  // The list is selected, then placed, then drawn; each step works on what the one before left in
  // it.
  hud_markers_select(list, *f.scene, f.camera, f.cruise.target, hud_sensors_of(nullptr), true);
  hud_markers_place(list, f.camera, std::span<const Hud_Label_Row>(rows.data(), row_count));
  hud_markers_draw(canvas, f.camera, list, true);
  hud_approach(canvas, *f.scene, f.camera, f.ship.position, f.cruise, false, f.settings);
  // This name must match one of the odd-numbered ships made in the constructor, which are PIRATE
  // 1, 3, 5 and 7.
  hud_remote_ships(canvas, f.camera, f.ships, "PIRATE 3");

  Hud_Status st;
  st.link_up = true;
  st.scene_loaded = true;
  st.outside_view = true;
  st.ship_position = f.ship.position;
  st.thrusters = f.thrusters;
  st.toasts = f.toasts;
  st.announce_text = "Server restart in ten minutes";
  st.announce_until = 1e9;
  st.settings = &f.settings;
  hud_status_draw(canvas, st);
}

}  // namespace

static void BM_HudPass(benchmark::State& state) {
  // The baked pixels go nowhere, since there is no texture to upload them to; only the atlas is
  // used.
  std::vector<uint8_t> pixels;
  font_bake(font_atlas, pixels);
  font_atlas.ready = true;  // texts reach the glyph list as in a real frame
  Hud_Bench_Frame f;
  if (!f.ok) {
    state.SkipWithError("the belt system did not build");
    return;
  }
  // One recorded pass first: the instruments must be on (a readout column).
  std::vector<Hud_Text> texts;
  hud_pass(f, &texts);
  bool readouts = false;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  for (const Hud_Text& t : texts) readouts = readouts || t.text.rfind("HDG", 0) == 0;
  if (!readouts) {
    state.SkipWithError("the instruments did not draw");
    return;
  }
  size_t lines = 0, glyphs = 0;
  for (auto _ : state) {
    // Emptying at the start, inside the timed region, stops the lists growing from pass to pass
    // and leaves the last pass's contents to be counted. It also drops what the recorded pass
    // drew.
    renderer_drop_frame(f.renderer);
    f.overlay.text.clear();
    f.overlay.ui.clear();
    hud_pass(f);
    lines = f.renderer.lines.size();
    glyphs = f.overlay.text.size();
    benchmark::DoNotOptimize(f.renderer.lines.data());
  }
  state.counters["line_vertices"] = double(lines);
  state.counters["text_vertices"] = double(glyphs);
  state.counters["texts"] = double(texts.size());
  state.counters["belt_rocks"] = double(f.scene->belt_rocks.size());
  // The atlas is a global shared with whatever else runs in this program, so it is put back to its
  // default state.
  font_atlas = Font_Atlas{};
}
BENCHMARK(BM_HudPass)->Unit(benchmark::kMicrosecond);

// The beam's highlight: the nearest prop along the nose among 10,000 spread
// around the ship (a few of them near the line).
static void BM_ArchitectHighlight(benchmark::State& state) {
  std::vector<Link_Prop> props(10000);
  const Vec3i ship{5000000000, -7000000, 123456789};
  uint64_t s = 12345;
  // A 64-bit generator that wraps on overflow. Its top 53 bits divided by 2^53 give an exact
  // double from 0 up to but not including 1, and the fixed seed gives the same props on every run.
  auto next = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / double(1ull << 53);
  };
  for (size_t i = 0; i < props.size(); ++i) {
    Link_Prop& p = props[i];
    p.id = "p" + std::to_string(i);
    p.model = "crate";
    p.scale = float(0.5 + 4 * next());
    // Braces evaluate left to right, so the three draws keep their order. Props spread 2000 m to
    // each side in x and y and up to 2000 m ahead along -z, the beam's direction. Draws of 0.75,
    // 0.5 and 0.25 give (1000, 0, -500).
    const Vec3d off{(next() - 0.5) * 4000, (next() - 0.5) * 4000, -next() * 2000};
    p.position = ship + mm_from_m(off);
  }
  Architect_Hover hover{};
  for (auto _ : state) {
    hover = architect_highlight(props, ship, Vec3d{0, 0, -1}, 400.0f);
    benchmark::DoNotOptimize(hover);
  }
  // The index of the chosen prop, not a number of hits.
  state.counters["hit"] = double(hover.index);
}
BENCHMARK(BM_ArchitectHighlight)->Unit(benchmark::kMicrosecond);
