#version 450
#extension GL_GOOGLE_include_directive : require
// The sky behind everything: the baked galaxy glow, point stars, the sun
// disc with its glow, and the air of a nearby body (limb glow from space,
// a blue sky from inside).
#include "atmosphere.glsl"

layout(set = 2, binding = 0) uniform sampler2D sky_tex;

struct Sky_Star {
  vec4 dir_brightness;
  vec4 color;
};

layout(set = 3, binding = 0, std140) uniform Sky_Fs {
  vec4 right_aspect_tan;
  vec4 up_tan;
  vec4 forward_has_tex;
  vec4 sun_toward_radius;
  uvec4 counts;          // x = point stars
  vec4 atmo_center;      // xyz, radius
  vec4 atmo_color;       // rgb, density
  Sky_Star stars[256];
};

layout(location = 0) in vec2 v_ndc;
layout(location = 0) out vec4 out_color;

const float kPi = 3.14159265358979;
const vec3 kSunColor = vec3(1.0, 0.95, 0.86);
const float kSunStrength = 2.2;

void main() {
  vec3 ray = forward_has_tex.xyz + v_ndc.x * right_aspect_tan.w * right_aspect_tan.xyz +
             v_ndc.y * up_tan.w * up_tan.xyz;
  vec3 d = normalize(ray);
  // Angle covered by one pixel, for sizing points and the sun disc.
  float px = max(length(fwidth(d)), 1e-5);

  vec3 color = vec3(0.0);
  if (forward_has_tex.w > 0.5) {
    vec2 uv = vec2(atan(d.z, d.x) / (2.0 * kPi) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / kPi);
    vec3 t = textureLod(sky_tex, uv, 0.0).rgb;
    color += t * t * 0.6;  // the bake stores square roots
  }

  uint n = min(counts.x, 256u);
  float cos_reach = cos(3.0 * px);
  for (uint i = 0u; i < n; ++i) {
    float c = dot(d, stars[i].dir_brightness.xyz);
    if (c > cos_reach) {
      float a = sqrt(max(2.0 - 2.0 * c, 0.0)) / px;
      color += stars[i].color.rgb * stars[i].dir_brightness.w * 2.5 * exp(-1.6 * a * a);
    }
  }

  vec3 L = sun_toward_radius.xyz;
  bool has_sun = dot(L, L) > 0.25;
  if (has_sun) {
    L = normalize(L);
    float ang = acos(clamp(dot(d, L), -1.0, 1.0));
    float r = max(sun_toward_radius.w, 0.75 * px);
    float disc = 1.0 - smoothstep(r - px, r + px, ang);
    float glow = 1.6 * exp(-ang / 0.012) + 0.25 * exp(-ang / 0.08);
    color += kSunColor * (disc * 30.0 + glow);
  }

  if (atmo_color.w > 0.0 && atmo_center.w > 0.0 && has_sun) {
    // Up to the ground, or through the whole shell.
    float t0, t1, tmax = 1e30;
    if (sphere_segment(atmo_center.xyz, atmo_center.w, vec3(0.0), d, 1e30, t0, t1)) tmax = t0;
    vec4 air = atmo_march(atmo_center.xyz, atmo_center.w, atmo_color.w, atmo_color.rgb, d, tmax, L,
                          kSunColor * kSunStrength);
    color = color * air.a + air.rgb;
  }
  out_color = vec4(color, 1.0);
}
