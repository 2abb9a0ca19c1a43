/*
 * Builds a small fixed scene around a world origin and queues it for drawing relative to the
 * camera. Creation makes the three meshes, lists the objects in integer millimetres and fills the
 * constant part of the lighting. Drawing then rebuilds the point lights from the objects that
 * glow, sets the sky, queues the objects and places the grid. Destruction needs the device, since
 * the meshes are released through it.
 */
#include "view/scene_demo.h"

#include <cmath>

#include "render/renderer.h"

namespace {

constexpr int kSlabs = 6;
constexpr float kLightRange = 30.0f;
constexpr float kLightIntensity = 0.7f;

Demo_Object object(Vec3i origin, Vec3d offset_m, Vec3 scale, Demo_Mesh mesh, Vec4 colour, float metallic,
                   float roughness, float emissive, Quat orientation = Quat{0, 0, 0, 1}) {
  Demo_Object o;
  // The offset is rounded to millimetres before it is added, so the object keeps its exact place
  // relative to `origin` however large the origin's coordinates are.
  o.position = origin + mm_from_m(offset_m);
  o.orientation = orientation;
  o.scale = scale;
  o.mesh = mesh;
  o.colour = colour;
  o.metallic = metallic;
  o.roughness = roughness;
  o.emissive = emissive;
  return o;
}

const Mesh& mesh_of(const Demo_Scene& demo, Demo_Mesh m) {
  switch (m) {
    case Demo_Mesh::Sphere: return demo.sphere_mesh;
    case Demo_Mesh::Cylinder: return demo.cylinder_mesh;
    case Demo_Mesh::Cube: break;
  }
  // Cube leaves the switch by `break` and lands here, as would a value outside the enum, so a mesh
  // is returned in either case.
  return demo.cube_mesh;
}

}  // namespace

void demo_scene_create(Demo_Scene& demo, Gpu_Device* device, Vec3i origin) {
  demo.origin = origin;
  demo.cube_mesh = generate_cube_vertices(device);
  demo.sphere_mesh = generate_sphere_vertices(device, 24, 16);
  demo.cylinder_mesh = generate_cylinder_vertices(device);

  auto& objs = demo.objects;
  // Without this, creating the scene twice in the same record would list the objects twice.
  objs.clear();
  objs.push_back(object(origin, {0, 0, 0}, {6, 40, 6}, Demo_Mesh::Cylinder, {0.55f, 0.58f, 0.62f, 1}, 0.7f, 0.35f, 0));
  objs.push_back(object(origin, {0, 14, 0}, {16, 16, 16}, Demo_Mesh::Sphere, {0.70f, 0.72f, 0.75f, 1}, 0.5f, 0.45f, 0));
  for (int k = 0; k < kSlabs; ++k) {
    // k x 60 degrees about +y; the half angle k x 30 degrees, all in 32-bit.
    const float half = float(k) * (kPiF / 6.0f);
    const Quat q{0, std::sin(half), 0, std::cos(half)};
    // The same rotation places the slab and turns it, so its 14 m side points outward from the
    // column, with its centre 18 m from the axis.
    const Vec3 at = rotate(q, Vec3{18, 0, 0});
    objs.push_back(object(origin, {double(at.x), -8.0, double(at.z)}, {14, 2.5f, 2.5f}, Demo_Mesh::Cube,
                          {0.45f, 0.48f, 0.55f, 1}, 0.6f, 0.4f, 0, q));
  }
  // An emissive value above zero is what makes demo_scene_draw give an object a point light, in
  // the object's own colour.
  const Vec4 orb{1.0f, 0.55f, 0.20f, 1};
  objs.push_back(object(origin, {30, 6, 0}, {1.2f, 1.2f, 1.2f}, Demo_Mesh::Sphere, orb, 0, 0.9f, 2.5f));
  objs.push_back(object(origin, {-26, 2, 18}, {1.2f, 1.2f, 1.2f}, Demo_Mesh::Sphere, orb, 0, 0.9f, 2.5f));
  objs.push_back(object(origin, {8, 24, -24}, {1.2f, 1.2f, 1.2f}, Demo_Mesh::Sphere, orb, 0, 0.9f, 2.5f));

  Scene_Lighting& l = demo.lighting;
  l = Scene_Lighting{};
  l.ambient[0] = 0.015f;
  l.ambient[1] = 0.017f;
  l.ambient[2] = 0.022f;
  demo.sun_direction = Vec3{0.5570860f, -0.7427814f, 0.3713907f};  // normalize(3, -4, 2)
  l.sun_dir[0] = demo.sun_direction.x;
  l.sun_dir[1] = demo.sun_direction.y;
  l.sun_dir[2] = demo.sun_direction.z;
  l.sun_color[0] = 1.0f;
  l.sun_color[1] = 0.96f;
  l.sun_color[2] = 0.90f;
  l.sun_intensity = 2.2f;
  l.light_count = 0;
  l.shadows = false;
}

void demo_scene_draw(Demo_Scene& demo, Renderer& renderer, Render_Frame& frame, const Camera& camera) {
  Scene_Lighting& l = demo.lighting;
  // Light positions are relative to the camera, so last frame's are stale once it moves and the
  // list is refilled from zero.
  l.light_count = 0;
  for (const Demo_Object& o : demo.objects) {
    if (!(o.emissive > 0)) continue;
    Scene_Light light{};
    const Vec3 p = to_f32(m_between(camera.position, o.position));
    light.position[0] = p.x;
    light.position[1] = p.y;
    light.position[2] = p.z;
    light.range = kLightRange;
    light.colour[0] = o.colour.x;
    light.colour[1] = o.colour.y;
    light.colour[2] = o.colour.z;
    light.intensity = kLightIntensity;
    // A refused light ends the loop; glowing objects after it are still drawn below, but add no
    // light.
    if (!lighting_add_light(l, light)) break;
  }

  // The sky takes the direction towards the sun, the reverse of the direction sunlight travels.
  renderer_set_sky(frame, camera, -demo.sun_direction, 0.0045f, nullptr, nullptr, 0);

  for (const Demo_Object& o : demo.objects) {
    Trs trs;
    trs.translation = to_f32(m_between(camera.position, o.position));
    trs.rotation = o.orientation;
    trs.scale = o.scale;
    draw_mesh_lit(renderer, frame, mesh_of(demo, o.mesh), mat4_from_trs(trs), o.colour, o.metallic, o.roughness,
                  o.emissive, nullptr, Vec3{0, 0, 0}, false, 0, Vec4{0, 0, 0, 0}, 0.0f);
  }

  Vec3 grid = to_f32(m_between(camera.position, demo.origin));
  // The grid lies 12 m below the scene's origin and stays there as the camera moves.
  grid.y -= 12.0f;
  frame.grid_enabled = true;
  frame.grid_offset = grid;
  frame.grid_value = 180.0f;
}

void demo_scene_destroy(Demo_Scene& demo, Gpu_Device* device) {
  mesh_release(device, demo.cube_mesh);
  mesh_release(device, demo.sphere_mesh);
  mesh_release(device, demo.cylinder_mesh);
  // Resetting comes after the releases, because it overwrites the mesh records they need.
  demo = Demo_Scene{};
}
