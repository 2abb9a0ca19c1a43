// Vertex records made on the CPU by the simulation side (terrain patches,
// the baked sky's point stars) and drawn as they are by the renderer.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_math.h"

// One vertex of a lit mesh.
struct Mesh_Vertex {
  float pos[3];
  float normal[3];
  float uv[2];
};
static_assert(sizeof(Mesh_Vertex) == 32, "Mesh_Vertex is 32 bytes");

// The lists of one mesh of an upload batch; both must outlive the upload call.
struct Mesh_Source {
  const std::vector<Mesh_Vertex>* vertices = nullptr;
  const std::vector<uint32_t>* indices = nullptr;
};

// One point star handed to the sky pass (a scene bakes them, scene_sky.h).
struct Sky_Point {
  Vec3 direction;  // unit vector from the system toward the star, galaxy axes
  float brightness = 0;  // 0.1 .. 1
  Vec3 colour;
};
