#version 450
// Ground grid quad (+-200 m in x and z).
layout(location = 0) in vec3 in_pos;
layout(set = 1, binding = 0, std140) uniform Grid_Vs {
  mat4 clip_from_grid;
};
layout(location = 0) out vec2 v_xz;
void main() {
  v_xz = in_pos.xz;
  gl_Position = clip_from_grid * vec4(in_pos, 1.0);
}
