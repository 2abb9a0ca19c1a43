#version 450
// Screen or world text: positions through one matrix (the screen
// orthographic one, or a world-text item's own).
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_color;
layout(set = 1, binding = 0, std140) uniform Text_Vs {
  mat4 matrix;
};
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_color;
void main() {
  v_uv = in_uv;
  v_color = in_color;
  gl_Position = matrix * vec4(in_pos, 0.0, 1.0);
}
