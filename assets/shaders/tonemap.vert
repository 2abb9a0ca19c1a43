#version 450
// One triangle covering the screen for the tone-map pass. Clip space is y up
// while texture row 0 is the top, hence the flipped v; a mirrored frame reads
// the scene's columns right to left.
layout(set = 1, binding = 0, std140) uniform Tonemap_Vs {
  vec4 mirror;  // x: 1 mirrors left to right, 0 keeps the picture as drawn
};
layout(location = 0) out vec2 v_uv;
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  v_uv = vec2(mirror.x > 0.5 ? 1.0 - p.x : p.x, 1.0 - p.y);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
