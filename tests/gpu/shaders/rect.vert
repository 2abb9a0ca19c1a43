#version 450
// An axis-aligned rectangle in clip space (x0, y0, x1, y1) at depth params.x,
// two triangles from the vertex index; uv (0, 0) at the top-left corner.
layout(set = 1, binding = 0, std140) uniform Rect {
  vec4 rect;
  vec4 params;
};
layout(location = 0) out vec2 v_uv;
const vec2 kCorners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
void main() {
  vec2 c = kCorners[gl_VertexIndex];
  v_uv = vec2(c.x, 1.0 - c.y);
  gl_Position = vec4(mix(rect.x, rect.z, c.x), mix(rect.y, rect.w, c.y), params.x, 1.0);
}
