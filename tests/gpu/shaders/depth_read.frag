#version 450
// Plain sampling of a depth texture (red = depth) and a comparison sample
// against params.x (green = 1 where the reference passes).
layout(set = 2, binding = 0) uniform sampler2D depth_plain;
layout(set = 2, binding = 1) uniform sampler2DShadow depth_cmp;
layout(set = 3, binding = 0, std140) uniform Ref { vec4 params; };
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_color;
void main() {
  o_color = vec4(texture(depth_plain, v_uv).r, texture(depth_cmp, vec3(v_uv, params.x)), 0.0, 1.0);
}
