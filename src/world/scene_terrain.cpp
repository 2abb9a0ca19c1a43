/*
 * Derives the terrain settings of planets and moons and uses them to answer ground height queries
 * and to request terrain patches from a worker pool. Settings pass through terrain_params_for,
 * which joins the manifest's values with the body's own radius and levelling pads. A body without
 * terrain comes back with has_terrain unset, which leads to height 0 or no request.
 */
#include "world/scene_terrain.h"

#include "world/scene_frames.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"
#include "terrain/terrain_stream.h"

Body_Key scene_body_key(const Scene_Body& body) {
  // Frames other than Moon are keyed as the planet at their index, so a station passed here would
  // share a planet's key.
  return body.frame == Body_Frame::Moon ? body_key_moon(body.index, body.moon) : body_key_planet(body.index);
}

Terrain_Params terrain_params_for(const System_Scene& scene, const Scene_Body& body) {
  const Manifest& m = scene.manifest;
  Terrain_Params p;
  if (body.index < 0 || body.index >= int64_t(m.planets.size())) return p;
  const Man_Planet& pl = m.planets[size_t(body.index)];
  int64_t pad_moon = 0;  // the pad "moon" value that names this body
  if (body.frame == Body_Frame::Moon) {
    if (body.moon < 0 || body.moon >= int64_t(pl.moons.size())) return p;
    const Man_Moon& mo = pl.moons[size_t(body.moon)];
    if (mo.terrain_seed == 0) return p;
    p = moon_texture_params(mo);
    // Pads use 0 for the planet itself, so moon 0 is pad moon 1.
    pad_moon = body.moon + 1;
  } else if (body.frame == Body_Frame::Planet) {
    p = planet_texture_params(pl);
    if (!p.has_terrain) return p;
  } else {
    return p;
  }
  // The ground is shaped on the scene body's 32-bit radius (the texture on the
  // manifest's), and levelled for the body's own pads.
  p.radius_m = body.radius;
  const int64_t bi = scene_body_index(scene, body.index, pad_moon);
  if (bi < 0 || bi >= int64_t(scene.flat_pads.size())) return p;
  const Body_Flat_Pads& f = scene.flat_pads[size_t(bi)];
  for (int64_t k = 0; k < f.count; ++k) {
    const Man_Pad& pad = m.pads[size_t(f.pad[k])];
    // The build stores at most four pads for a body, which bounds flat_count.
    p.flats[p.flat_count++] = Terrain_Flat{pad.lat_rad, pad.lon_rad, pad.radius_m};
  }
  return p;
}

double scene_ground_height(const System_Scene& scene, const Scene_Body& body, double lat_rad, double lon_rad) {
  const Terrain_Params p = terrain_params_for(scene, body);
  if (!p.has_terrain) return 0;
  return terrain_height_at(p, lat_rad, lon_rad);
}

double scene_rest_ground(const System_Scene& scene, const Scene_Body& body, double lat_rad, double lon_rad) {
  const Terrain_Params p = terrain_params_for(scene, body);
  if (!p.has_terrain) return 0;
  return ground_level(p, lat_rad, lon_rad);
}

void terrain_prepare_body(System_Scene& scene, const Scene_Body& body, const Terrain_Params& params) {
  if (!params.has_terrain) return;
  const Body_Key key = scene_body_key(body);
  auto it = scene.terrain.find(key);
  // Makes repeated calls cheap: once a body's faces have been asked for, nothing is queued again.
  // The pool is started only when a request gets past this test.
  if (it != scene.terrain.end() && it->second.faces_asked) return;
  if (!scene.terrain_builder) scene.terrain_builder = terrain_builder_start(terrain_worker_count());
  terrain_builder_prepare(*scene.terrain_builder, scene.terrain, key, params);
}

void terrain_prepare_scene(System_Scene& scene) {
  int64_t asked = 0;
  for (const Scene_Body& body : scene.bodies) {
    if (asked >= kTerrainFacesAtBuildMax) break;
    const Terrain_Params params = terrain_params_for(scene, body);
    if (!params.has_terrain) continue;
    terrain_prepare_body(scene, body, params);
    // Counts bodies with terrain, including those whose faces were asked for earlier, so the limit
    // covers the first such bodies in list order.
    ++asked;
  }
}

void terrain_builder_destroy(System_Scene& scene) { terrain_builder_destroy(scene.terrain_builder); }
