#version 450
// A fragment block of 8304 bytes; the colour sits in the last 16 bytes and a
// check value in the first, so a block cut short or misplaced shows.
layout(set = 3, binding = 0, std140) uniform Big {
  vec4 first;
  vec4 middle[517];
  vec4 color;
};
layout(location = 0) out vec4 o_color;
void main() { o_color = first.x == 7.0 ? color : vec4(1.0, 0.0, 1.0, 1.0); }
