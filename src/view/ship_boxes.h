// Ships seen from outside that have no model of their own are drawn from lit
// primitives: a hull box, a canopy, two engine nacelles and a glow per
// working, firing thruster.
#pragma once

#include "core/core_math.h"

struct Renderer;
struct Render_Frame;
struct Camera;
struct Ship_Def;
struct Ship_State;
struct Mesh;

// Draws the parts of one ship: each part's model is translation(c + R p) x
// (R x turn) x scale, lit, with no texture or emissive colour.
struct Ship_Part_Painter {
  Renderer& renderer;
  Render_Frame& frame;
  Vec3 c;  // ship centre, camera-relative metres
  Quat R;  // ship orientation

  void draw(const Mesh& mesh, Vec3 p, Vec3 scale, Quat turn, const Vec4& tint, float metallic, float roughness,
            float emissive) const;
};

// Queues the ship's parts at its position relative to the camera, turned
// with its orientation. The hull is drawn with `hull_mesh` (the unit cube),
// the canopy and the glows with `canopy_mesh` (the 48 x 32 sphere), the
// nacelles with `nacelle_mesh` (the cylinder); a scene's shared meshes serve.
void draw_ship_boxes(Renderer& renderer, Render_Frame& frame, const Camera& camera, const Ship_Def& def,
                     const Ship_State& ship, const Mesh& hull_mesh, const Mesh& canopy_mesh, const Mesh& nacelle_mesh);
