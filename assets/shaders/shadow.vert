#version 450
// Sun shadow map: depth only.
layout(location = 0) in vec3 in_pos;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;

layout(set = 1, binding = 0, std140) uniform Shadow_Vs {
  mat4 shadow_clip_from_model;
};

void main() {
  gl_Position = shadow_clip_from_model * vec4(in_pos, 1.0);
}
