// Ships seen from outside that have no model of their own are drawn from lit
// primitives: a hull box, a canopy, two engine nacelles and a glow per
// working, firing thruster.
#pragma once

struct Renderer;
struct Render_Frame;
struct Camera;
struct Ship_Def;
struct Ship_State;
struct Mesh;

// Queues the ship's parts at its position relative to the camera, turned
// with its orientation. The hull is drawn with `hull_mesh` (the unit cube),
// the canopy and the glows with `canopy_mesh` (the 48 x 32 sphere), the
// nacelles with `nacelle_mesh` (the cylinder); a scene's shared meshes serve.
void draw_ship_boxes(Renderer& renderer, Render_Frame& frame, const Camera& camera, const Ship_Def& def,
                     const Ship_State& ship, const Mesh& hull_mesh, const Mesh& canopy_mesh, const Mesh& nacelle_mesh);
