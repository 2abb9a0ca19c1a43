/*
 * Keeps survey coverage in the scene's map under a key made from the body, with the registry fold
 * and the ship's scan both reaching their record through coverage_for, so that cells from either
 * source gather in one place.
 */
#include "world/scene_coverage.h"

#include "world/scene_frames.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

bool planet_or_moon(const Scene_Body& b) { return b.frame == Body_Frame::Planet || b.frame == Body_Frame::Moon; }

}  // namespace

Coverage* coverage_for(System_Scene& scene, int64_t body) {
  if (!scene_body_valid(scene, body)) return nullptr;
  const Scene_Body& b = scene.bodies[size_t(body)];
  if (!planet_or_moon(b)) return nullptr;
  return &scene.coverage[scene_body_key(b)];
}

int64_t coverage_body_of(const System_Scene& scene, Body_Key key) {
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    const Scene_Body& b = scene.bodies[i];
    if (planet_or_moon(b) && scene_body_key(b) == key) return int64_t(i);
  }
  return -1;
}

void coverage_fold_registry(System_Scene& scene, std::span<const Coverage_Registry_Entry> entries) {
  for (const Coverage_Registry_Entry& e : entries) {
    // A code the scene does not know gives index -1, and a station's code a valid index of the
    // wrong kind; coverage_for answers null to both.
    Coverage* c = coverage_for(scene, spawn_frame_find(scene, e.body));
    if (!c) continue;
    coverage_fold_cells(*c, e.cells);
  }
}

int coverage_scan_ship(System_Scene& scene, int64_t body, Vec3i ship_mm) {
  Coverage* c = coverage_for(scene, body);
  if (!c || c->whole_body) return 0;
  // Indexing needs no check of its own here: coverage_for has already returned null for a bad
  // index.
  const Scene_Body& b = scene.bodies[size_t(body)];
  const Vec3d p = body_frame_rotate(b, m_between(b.position, ship_mm), true);
  return coverage_scan(*c, p, double(b.radius));
}

void coverage_destroy(System_Scene& scene) { scene.coverage = {}; }
