#version 450
// Scene colour to the output: an exponential shoulder per channel. Its slope
// is 1 at black, so dark values (the clear colour) pass through unchanged,
// while bright light (stars, the sun disc) rolls off smoothly below 1.
layout(set = 2, binding = 0) uniform sampler2D scene_color;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;
void main() {
  vec3 c = max(texture(scene_color, v_uv).rgb, vec3(0.0));
  out_color = vec4(vec3(1.0) - exp(-c), 1.0);
}
