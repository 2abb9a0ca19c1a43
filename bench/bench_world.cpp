// World-state work done on the main thread: the first surface-feature query
// of a body (4,800 terrain heights, once per body and scene), and one whole
// world-state step of the loop low over a planet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "core/app_globals.h"
#include "flight/flight_landing.h"
#include "game/game.h"
#include "game/game_loop.h"
#include "session/session_world.h"
#include "net/net_link.h"
#include "world/scene_surface.h"

#include "world/scene_coverage.h"
#include "world/scene_features.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

// A 6,000 km rock planet with air, a sea and some craters.
const char* kSystemJson = R"({
  "schema": 1, "name": "Bench", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
  "planets": [{"name": "Terra", "type": "rock", "orbit_m": 1.5e11, "radius_m": 6e6, "terrain_seed": 12345,
               "atmo_density": 0.36, "sea_m": 300, "rot_hours": 24}]
})";

}  // namespace

static void BM_SurfaceFeaturesFirstCall(benchmark::State& state) {
  System_Scene scene;
  if (!system_scene_from_bytes(scene, false, kSystemJson, {}, false)) {
    state.SkipWithError("manifest did not build");
    return;
  }
  system_scene_update(scene, 1767225600.0);
  const int64_t planet = 1;
  size_t found = 0;
  for (auto _ : state) {
    scene.features.clear();
    found = surface_features(scene, planet).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["features"] = double(found);
  state.SetLabel("body");
  system_scene_destroy(scene);
}
BENCHMARK(BM_SurfaceFeaturesFirstCall)->Unit(benchmark::kMillisecond);

// One world-state step of the game loop low over the same planet: 4 km above
// its ground, locked to it, away from every feature, so the step runs the
// touch check over the whole feature list, makes its 27 survey marks and runs
// the mass lock with air and wind.
static void BM_WorldStateUpdateLowOverAPlanet(benchmark::State& state) {
  const bool was_headless = headless_mode;
  headless_mode = true;  // no bake threads
  Game g;
  g.settings = settings_defaults();
  flight_frame_create(g.session.run.flight);
  if (!system_scene_from_bytes(*g.session.run.scenes.scene, false, kSystemJson, {}, false)) {
    state.SkipWithError("manifest did not build");
    return;
  }
  g.session.run.scenes.scene_live = true;
  System_Scene& scene = *g.session.run.scenes.scene;
  const int64_t planet = 1;
  system_scene_update(scene, link_game_seconds(g.session.connection.link));
  // The point of the sphere farthest from every feature (on a coarse search).
  const std::vector<Surface_Feature>& features = surface_features(scene, planet);
  double best_lat = 0, best_lon = 0, best_gap = -1;
  for (int i = -8; i <= 8; ++i) {
    for (int j = 0; j < 32; ++j) {
      const double lat = i * 0.17, lon = j * 0.19635 - 3.1;
      double gap = 10;
      for (const Surface_Feature& f : features) {
        const double c = std::sin(lat) * std::sin(f.lat_rad) +
                         std::cos(lat) * std::cos(f.lat_rad) * std::cos(lon - f.lon_rad);
        gap = std::min(gap, std::acos(std::clamp(c, -1.0, 1.0)));
      }
      if (gap > best_gap) best_gap = gap, best_lat = lat, best_lon = lon;
    }
  }
  const Scene_Body& b = scene.bodies[size_t(planet)];
  const Vec3d up_body{std::cos(best_lat) * std::cos(best_lon), std::sin(best_lat),
                      std::cos(best_lat) * std::sin(best_lon)};
  const double ground = scene_rest_ground(scene, b, best_lat, best_lon);
  g.session.run.flight.ship.position = b.position + mm_from_m(body_frame_rotate(b, up_body * (double(b.radius) + ground + 4000.0), false));
  // Two steps take the lock and compute the features before the timing.
  game_world_step(g);
  game_world_step(g);
  int marks = 0;
  for (auto _ : state) {
    game_world_step(g);
    benchmark::DoNotOptimize(g.session.run.flight.ship.position);
  }
  if (const Coverage* c = coverage_for(scene, planet)) marks = int(c->unfiled.size());
  state.counters["features"] = double(features.size());
  state.counters["cells"] = double(marks);
  state.counters["agl_m"] = altitude_agl(scene, planet, g.session.run.flight.ship.position);
  state.counters["locked"] = double(g.session.run.flight.lock.reference == planet);
  state.counters["air"] = g.session.run.flight.lock.air_density;
  scene_views_shutdown(g.scene_views, g.session.run.scenes, nullptr);
  scene_set_shutdown(g.session.run.scenes);
  flight_frame_destroy(g.session.run.flight);
  headless_mode = was_headless;
}
BENCHMARK(BM_WorldStateUpdateLowOverAPlanet)->Unit(benchmark::kMicrosecond);
