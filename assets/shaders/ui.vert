#version 450
// Interface quads on the 1280 x 720 canvas.
layout(location = 0) in vec3 in_pos;
layout(location = 1) in vec4 in_color;
layout(set = 1, binding = 0, std140) uniform Ui_Vs {
  mat4 screen;
};
layout(location = 0) out vec4 v_color;
void main() {
  v_color = in_color;
  gl_Position = screen * vec4(in_pos, 1.0);
}
