// The built-in demo scene: a column, a sphere, a ring of six slabs and three
// glowing orbs over a reference grid, placed one astronomical unit out along
// x so that large coordinates are exercised. Shown when the game starts
// offline without a manifest, and drawn by the render checks.
#pragma once

#include <vector>

#include "core/core_math.h"
#include "render/lighting.h"
#include "render/mesh.h"

struct Renderer;
struct Render_Frame;
struct Camera;
struct Gpu_Device;

// Which of the scene's three meshes an object uses.
enum class Demo_Mesh { Cube, Sphere, Cylinder };

struct Demo_Object {
  Vec3i position;  // mm
  Quat orientation;
  Vec3 scale;  // metres per mesh unit
  Demo_Mesh mesh = Demo_Mesh::Cube;
  Vec4 colour;
  float metallic = 0;
  float roughness = 0;
  float emissive = 0;
};

struct Demo_Scene {
  Vec3i origin;  // mm
  std::vector<Demo_Object> objects;
  Mesh cube_mesh;
  Mesh sphere_mesh;  // 24 segments x 16 rings
  Mesh cylinder_mesh;
  Scene_Lighting lighting;
  Vec3 sun_direction;  // the direction sunlight travels
};

// Fills `demo` around `origin` (meshes made on `device` in the order cube,
// sphere, cylinder; none without a device).
void demo_scene_create(Demo_Scene& demo, Gpu_Device* device, Vec3i origin);
// Once per frame while the demo is shown, after the frame has begun: point
// lights of the glowing objects, the sky, every object, the ground grid.
void demo_scene_draw(Demo_Scene& demo, Renderer& renderer, Render_Frame& frame, const Camera& camera);
// Releases the meshes and the object list and zero-fills the record.
void demo_scene_destroy(Demo_Scene& demo, Gpu_Device* device);
