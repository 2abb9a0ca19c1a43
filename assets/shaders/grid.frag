#version 450
// Reference grid: lines every 10 m (every 50 m brighter), fading out
// towards the grid value's radius in metres.
layout(set = 3, binding = 0, std140) uniform Grid_Fs {
  vec4 params;  // x, y, z unused; w = fade radius
};
layout(location = 0) in vec2 v_xz;
layout(location = 0) out vec4 out_color;

float grid_lines(vec2 p, float spacing) {
  vec2 q = p / spacing;
  vec2 w = max(fwidth(q), vec2(1e-6));
  vec2 g = abs(fract(q - 0.5) - 0.5) / w;
  return 1.0 - min(min(g.x, g.y), 1.0);
}

void main() {
  float radius = max(params.w, 1.0);
  float fade = 1.0 - smoothstep(0.55 * radius, radius, length(v_xz));
  float minor = grid_lines(v_xz, 10.0);
  float major = grid_lines(v_xz, 50.0);
  float a = max(minor * 0.35, major * 0.7) * fade;
  if (a <= 0.002) discard;
  out_color = vec4(mix(vec3(0.25, 0.45, 0.65), vec3(0.45, 0.75, 1.0), major), a);
}
