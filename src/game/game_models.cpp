/*
 * Turns the own ship, the link's props and its probes into draws for the world pass. Props go
 * through world_model_draw, which looks a model up by name, while probes are built from the
 * scene's primitive meshes. Positions are taken relative to the camera first and narrowed to float
 * only afterwards, so detail near the camera survives far from the world origin. Whatever cannot
 * be placed or has no model is passed over without stopping the rest.
 */
#include "game/game_models.h"

#include <algorithm>
#include <cmath>

#include "game/game.h"
#include "net/net_link.h"
#include "net/net_server_msgs.h"
#include "render/renderer.h"
#include "render/anim_model.h"
#include "render/model.h"
#include "render/model_loader.h"
#include "world/scene_system.h"

bool game_ship_meshes(Game& g, Ship_Meshes& out) {
  // The loaded system wins over the demo when both exist. The pointers handed out lead into
  // g.scene_views and own nothing, so they must not be kept past a change of scene.
  if (Scene_Gpu* sc = scene_views_live(g.scene_views, g.session.run.scenes)) {
    out = Ship_Meshes{&sc->cube_mesh, &sc->sphere_mesh, &sc->cylinder_mesh};
    return true;
  }
  if (g.session.run.scenes.demo_created) {
    out = Ship_Meshes{&g.scene_views.demo.cube_mesh, &g.scene_views.demo.sphere_mesh, &g.scene_views.demo.cylinder_mesh};
    return true;
  }
  return false;
}

// Makes no choice itself: the map and view flags go on to own_ship_draw together with the pads and
// the step. `meshes` may be null.
void game_own_ship_draw(const Flight_Frame& flight, bool map_open, bool external_view, float sim_step,
                        Pad_Effects& pads, const Ship_Meshes* meshes, Renderer& renderer, Render_Frame& frame,
                        const Camera& camera) {
  Own_Ship_View view;
  view.map_open = map_open;
  view.external_view = external_view;
  // (The bay view, dives and the ghost interior join with their modules.)
  own_ship_draw(renderer, frame, camera, view, flight.ship, flight.hull, flight.mule, sim_step, pads, meshes);
}

bool world_model_draw(Gpu_Device* device, Renderer& renderer, Render_Frame& frame, std::string_view name,
                      const Mat4& model, const Vec4& tint, double run_seconds) {
  const Anim_Model& a = anim_model_get(device, name);
  // An animated model without clips falls through to the static lookup of the same name.
  if (a.ok && !a.clips.empty()) {
    anim_model_draw(renderer, frame, a, anim_idle_state(a, run_seconds), model, tint);
    return true;
  }
  const Model& m = model_get(device, name);
  if (!m.ok) return false;
  model_draw(renderer, frame, m.meshes, model, tint);
  return true;
}

// The translation is the way from the camera to the prop, so a prop exactly at the camera gets
// zero. The one scale fills all three axes, which keeps the model's proportions.
Mat4 prop_model_matrix(const Link_Prop& prop, Vec3i camera) {
  Trs t;
  t.translation = to_f32(m_between(camera, prop.position));
  t.rotation = prop.rotation;
  t.scale = Vec3{prop.scale, prop.scale, prop.scale};
  return mat4_from_trs(t);
}

void game_props_draw(const Link* link, bool scene_loaded, Gpu_Device* device, double run_seconds, Renderer& renderer,
                     Render_Frame& frame, const Camera& camera) {
  if (!link || !scene_loaded) return;
  for (const Link_Prop& p : link->told.props) {
    // A server's non-finite scale would put NaN into every vertex.
    if (!std::isfinite(p.scale)) continue;
    // A large model file is read beside the frames; the prop waits for it.
    if (!model_loader_ready(p.model)) continue;
    world_model_draw(device, renderer, frame, p.model, prop_model_matrix(p, camera.position), Vec4{1, 1, 1, 1},
                     run_seconds);
  }
}

bool probe_offset(const Link_Probe& probe, std::string_view system, Vec3i star, Vec3i camera, Vec3d& offset) {
  // (No system known, as after a lost link, matches no probe.)
  if (system.empty() || probe.system != system || probe.state != "deployed") return false;
  // Written before the range test, so a false return can still have changed `offset`; use it only
  // on true.
  offset = m_between(camera, star) + probe.pos_m;
  // (A non-finite offset from the server fails this too.)
  return length(offset) <= kProbeDrawRangeM;
}

void game_probes_draw(const Link* link, const System_Scene* sc, const Scene_Gpu* scene_gpu, Renderer& renderer,
                      Render_Frame& frame, const Camera& camera) {
  if (!link || !sc || !scene_gpu) return;
  const Scene_Gpu& gpu = *scene_gpu;
  // Places a mesh by offset and scale alone; no rotation is set, so a probe's box does not show
  // any heading.
  auto draw = [&](const Mesh& mesh, Vec3d at, Vec3 scale, const Vec4& colour, float metallic, float roughness,
                  float emissive) {
    Trs t;
    t.translation = to_f32(at);
    t.scale = scale;
    draw_mesh_lit(renderer, frame, mesh, mat4_from_trs(t), colour, metallic, roughness, emissive, nullptr,
                  Vec3{0, 0, 0}, false, 0, Vec4{0, 0, 0, 0}, 0.0f);
  };
  for (const Link_Probe& p : link->told.probes) {
    Vec3d at;
    if (!probe_offset(p, link->system.system_id, sc->star_position, camera.position, at)) continue;
    draw(gpu.cube_mesh, at, Vec3{6, 3, 10}, Vec4{0.6f, 0.62f, 0.66f, 1.0f}, 0.5f, 0.5f, 0.0f);
    // Growing the marker with distance keeps its apparent size steady between the limits: at 1000
    // m the scale is 5, up to 400 m it stays 2, and from 600 km on it stays 3000.
    const float marker = float(std::clamp(0.005 * length(at), 2.0, 3000.0));
    draw(gpu.small_sphere_mesh, at + Vec3d{0, 4, 0}, Vec3{marker, marker, marker}, Vec4{1.0f, 0.8f, 0.3f, 1.0f},
         0.0f, 1.0f, 2.5f);
  }
}
