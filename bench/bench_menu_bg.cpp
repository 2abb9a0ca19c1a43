// Per-frame CPU cost of the menu background (both star fields and the
// nebula, update and draw) and of the mule's pad effects and drawing with a
// full spark pool. Draws go into the renderer's lists (no device).
#include <benchmark/benchmark.h>

#include <memory>

#include "flight/flight_pads.h"
#include "view/ship_draw.h"
#include "render/renderer.h"
#include "ui/shell_nebula.h"
#include "ui/shell_stars.h"
#include "render/overlay_text.h"

namespace {

void BM_MuleStepAndDraw(benchmark::State& state) {
  Ship_Def def = ship_def_mule();
  // Only the two named grips fire, at full throttle; every other thruster is set to zero, whatever
  // the definition held.
  for (Thruster& t : def.thrusters) t.throttle = t.name == "grip y-" || t.name == "grip left" ? 1.0f : 0.0f;
  Pad_Effects fx;
  pad_effects_reset(fx);
  // Sixty steps of 1/60 s run one simulated second before timing starts, so the first timed step
  // does not begin from freshly reset effects.
  for (int k = 0; k < 60; ++k) pad_effects_step(fx, def, 1.0f / 60.0f);
  Renderer r;
  Render_Frame f;
  Camera cam;
  cam.position = {0, 10000, 15000};
  Ship_State ship;
  ship.orientation = normalize(Quat{0.1f, 0.2f, 0.0f, 0.97f});
  // The buffers can be null because the draws are only recorded in the renderer's list and never
  // submitted.
  Mesh cube{nullptr, nullptr, 36}, sphere{nullptr, nullptr, 36}, cyl{nullptr, nullptr, 36};
  const Ship_Meshes meshes{&cube, &sphere, &cyl};
  for (auto _ : state) {
    // Spent sparks are replaced before each step, so the load does not fade as the run goes on.
    // The negated test also replaces a spark whose life is NaN.
    for (Pad_Particle& p : fx.particles)
      if (!(p.life > 0.05f)) p = Pad_Particle{{3, 0, 3}, {1, -2, 0.5f}, 0.2f, 0.23f, {1, 0.6f, 0.3f, 1}};
    r.draws.clear();
    pad_effects_step(fx, def, 1.0f / 60.0f);
    mule_draw(r, f, cam, ship, fx, meshes);
    benchmark::DoNotOptimize(r.draws.data());
  }
  state.counters["draws"] = double(r.draws.size());
  ship_def_destroy(def);
}
BENCHMARK(BM_MuleStepAndDraw);

void BM_MenuBackgroundFrame(benchmark::State& state) {
  auto near_field = std::make_unique<Shell_Stars>(Shell_Stars{});
  auto far_field = std::make_unique<Shell_Stars>(Shell_Stars{});
  menu_stars_init(*near_field, *far_field);
  Nebula_Puffs puffs{};
  nebula_puffs_init(puffs);
  Renderer r;
  // Reserved before the loop, and clear() keeps the capacity, so growing the list up to this size
  // is not timed.
  r.lines.reserve(kLineVertexCapacity);
  Render_Frame f;
  Overlay_Batch batch;
  Camera cam;
  cam.orientation = kMenuCameraOrientation;
  for (auto _ : state) {
    r.lines.clear();
    batch.ui.clear();
    shell_stars_update(*near_field, 1.0f / 60.0f);
    shell_stars_update(*far_field, 1.0f / 60.0f);
    nebula_puffs_update(puffs, 1.0f / 60.0f);
    menu_stars_draw(*near_field, *far_field, r, f, cam);
    nebula_puffs_draw(puffs, batch);
    benchmark::DoNotOptimize(r.lines.data());
    benchmark::DoNotOptimize(batch.ui.data());
  }
  // Both lists are cleared each iteration, so these counters describe the last frame, not a sum
  // over the run.
  state.counters["line_vertices"] = double(r.lines.size());
  state.counters["ui_vertices"] = double(batch.ui.size());
}
BENCHMARK(BM_MenuBackgroundFrame);

}  // namespace
