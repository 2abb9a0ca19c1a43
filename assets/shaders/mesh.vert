#version 450
#extension GL_GOOGLE_include_directive : require
// Lit meshes, one per draw: the material is all in the fragment block.
#include "mesh_vertex.glsl"

layout(set = 1, binding = 0, std140) uniform Mesh_Vs {
  mat4 clip_from_model;
  mat4 model;
};

void main() { mesh_vertex(clip_from_model, model, vec4(1.0, 1.0, 1.0, 0.0)); }
