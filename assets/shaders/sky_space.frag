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

  vec3 L = sun_toward_radius.xyz;
  bool has_sun = dot(L, L) > 0.25;
  L = has_sun ? normalize(L) : vec3(0.0);

  // The air of the body around (or below) the camera: its glow, how much of
  // what lies behind it shows through, and whether the body's ground hides
  // the sky along this ray.
  vec4 air = vec4(0.0, 0.0, 0.0, 1.0);
  float open_sky = 1.0;
  if (atmo_color.w > 0.0 && atmo_center.w > 0.0 && has_sun) {
    vec3 c = atmo_center.xyz;
    float R = atmo_center.w;
    float rc = length(c);
    vec3 up = rc > 0.0 ? -c / rc : vec3(0.0, 1.0, 0.0);
    // The ground lies at the body radius, or lower where the camera itself
    // is below it (a valley, a pad under the radius): the camera's own
    // height then stands in, so the air above is never taken for ground.
    float rg = min(R, rc);
    // Sine of the dip to that ground's horizon, from a difference of squares
    // so that metres of height survive planet-sized radii.
    float mu_h = -sqrt(max((rc - rg) * (rc + rg), 0.0)) / max(rc, 1.0);
    float mu = dot(d, up);
    vec3 dm = d;
    if (mu < mu_h) {
      // Below the horizon the ground hides the sky; where the terrain leaves
      // a gap there (it reaches the horizon in steps), show the haze of the
      // horizon itself in that azimuth, not a dark cut through the air.
      open_sky = 0.0;
      vec3 side = d - mu * up;
      float ls = length(side);
      side = ls > 1e-6 ? side / ls : normalize(cross(up, abs(up.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0)));
      dm = side * sqrt(max(1.0 - mu_h * mu_h, 0.0)) + up * mu_h;
    }
    air = atmo_march(c, R, atmo_color.w, atmo_color.rgb, dm, 1e30, L, kSunColor * kSunStrength);
  }

  vec3 color = vec3(0.0);  // the galaxy behind the air: glow and point stars
  if (forward_has_tex.w > 0.5) {
    vec2 uv = vec2(atan(d.z, d.x) / (2.0 * kPi) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / kPi);
    vec3 t = textureLod(sky_tex, uv, 0.0).rgb;
    color += t * t * 0.6;  // the bake stores square roots
  }

  // Point stars. A loop over every star in every pixel is what costs on a
  // software rasteriser, so the four pixels of each 2 x 2 quad share the
  // search: each tests a quarter of the stars against a cone wide enough for
  // the whole quad, the four hit lists go round the quad through fine
  // derivatives (whole numbers below 2^16 in floats pass exactly), and each
  // pixel then shades only its quad's candidates, in star order, exactly as
  // before.
  uint n = min(counts.x, 256u);
  if (n > 0u) {  // the same for every pixel: the quad exchange stays in uniform control flow
    float cos_reach = cos(3.0 * px);
    vec3 dx = dFdxFine(d), dy = dFdyFine(d);
    float px_quad = px + abs(dFdxFine(px)) + abs(dFdyFine(px));
    float quad_reach = 1.25 * (3.0 * px_quad + length(dx) + length(dy)) + 1e-5;
    float cos_quad = cos(min(quad_reach, kPi));
    uint lane = (uint(gl_FragCoord.x) & 1u) | ((uint(gl_FragCoord.y) & 1u) << 1u);
    // Bit k of the 64-bit list (16 bits per component) stands for star 4k + lane.
    vec4 own = vec4(0.0);
    uint groups = (n + 3u) >> 2u;  // slots past the count are zero: never within reach
    for (uint q = 0u; 16u * q < groups; ++q) {
      float list = 0.0;
      float bit = 1.0;
      uint k0 = 16u * q;
      uint k1 = min(k0 + 16u, groups);
      for (uint k = k0; k < k1; ++k) {
        list += dot(d, stars[4u * k + lane].dir_brightness.xyz) > cos_quad ? bit : 0.0;
        bit += bit;
      }
      own[q] = list;
    }
    float sx = (lane & 1u) == 0u ? 1.0 : -1.0;  // the neighbour across x is to the right
    float sy = (lane & 2u) == 0u ? 1.0 : -1.0;  // ... across y is below
    vec4 across_x = own + sx * dFdxFine(own);
    vec4 across_y = own + sy * dFdyFine(own);
    vec4 diagonal = across_x + sy * dFdyFine(across_x);
    uvec4 lists[4];
    for (uint j = 0u; j < 4u; ++j) {
      uint from = lane ^ j;
      vec4 m = from == 0u ? own : from == 1u ? across_x : from == 2u ? across_y : diagonal;
      lists[j] = uvec4(clamp(round(m), 0.0, 65535.0));
    }
    uvec4 any_lane = lists[0] | lists[1] | lists[2] | lists[3];
    for (uint q = 0u; q < 4u; ++q) {
      uint bits = any_lane[q];
      while (bits != 0u) {
        uint b = uint(findLSB(bits));
        bits &= bits - 1u;
        for (uint j = 0u; j < 4u; ++j) {
          uint i = 4u * (16u * q + b) + j;
          if (((lists[j][q] >> b) & 1u) == 0u || i >= n) continue;
          float c = dot(d, stars[i].dir_brightness.xyz);
          if (c > cos_reach) {
            float a = sqrt(max(2.0 - 2.0 * c, 0.0)) / px;
            color += stars[i].color.rgb * stars[i].dir_brightness.w * 2.5 * exp(-1.6 * a * a);
          }
        }
      }
    }
  }

  // Starlight fades out as the air between lights up, as a daytime sky
  // hides the stars; at night or from space the air is dark and they show.
  color *= exp(-60.0 * dot(air.rgb, vec3(0.3, 0.5, 0.2)));

  if (has_sun) {
    float ang = acos(clamp(dot(d, L), -1.0, 1.0));
    float r = max(sun_toward_radius.w, 0.75 * px);
    float disc = 1.0 - smoothstep(r - px, r + px, ang);
    float glow = 1.6 * exp(-ang / 0.012) + 0.25 * exp(-ang / 0.08);
    color += kSunColor * (disc * 30.0 + glow);
  }

  color = color * air.a * open_sky + air.rgb;
  out_color = vec4(color, 1.0);
}
