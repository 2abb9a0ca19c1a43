#version 450
// The 32-byte mesh vertex: position, normal, uv.
layout(location = 0) in vec3 in_pos;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec2 in_uv;
layout(set = 1, binding = 0, std140) uniform Mvp { mat4 clip_from_model; };
layout(location = 0) out vec4 v_color;
void main() {
  v_color = vec4(abs(in_normal), 1.0);
  gl_Position = clip_from_model * vec4(in_pos, 1.0);
}
