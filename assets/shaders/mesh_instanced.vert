#version 450
#extension GL_GOOGLE_include_directive : require
// Lit meshes drawn as instances of one mesh: each instance brings its
// matrices, tint and emission strength; the fragment block holds white and
// no emission, so mesh.frag's products and sums give the instance's values.
#include "mesh_vertex.glsl"

struct Mesh_Instance {
  mat4 clip_from_model;
  mat4 model;
  vec4 tint_emission;  // tint rgb, emission strength
};

// As many instances as one uniform push holds (16,384 bytes).
layout(set = 1, binding = 0, std140) uniform Mesh_Instances_Vs {
  Mesh_Instance instances[113];
};

void main() {
  Mesh_Instance i = instances[gl_InstanceIndex];
  mesh_vertex(i.clip_from_model, i.model, i.tint_emission);
}
