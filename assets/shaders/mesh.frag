#version 450
#extension GL_GOOGLE_include_directive : require
// Lit meshes: sun (with the shadow map and eclipsing bodies), up to 16
// point and spot lights, ambient, emission, textured surfaces, terrain
// shading and air; and the false-colour sensor views.
#include "atmosphere.glsl"

layout(set = 2, binding = 0) uniform sampler2D base_tex;
layout(set = 2, binding = 1) uniform sampler2D shadow_map;

layout(set = 3, binding = 0, std140) uniform Mesh_Fs {
  vec4 camera_pos;
  vec4 ambient;
  vec4 sun_dir;            // direction sunlight travels
  vec4 sun_color;          // rgb, intensity
  vec4 tint_metallic;
  vec4 material;           // roughness, light count, emissive strength, shadow flag
  vec4 emissive;           // rgb, 1 when set
  mat4 shadow_view_proj;
  vec4 lights[48];         // per light: position, range | colour, intensity | direction, cone cosine
  vec4 eclipsers[8];       // centre, radius
  vec4 eclipse_info;       // count, sun angular radius
  vec4 atmo_center;        // xyz, radius (0: no air)
  vec4 atmo_color;         // rgb, density
  vec4 terrain_center;     // xyz, radius
  vec4 sensor;             // mode (0 lit, 1 scan, 2 wire), terrain flag, contour step
  vec4 terrain_info;       // sea level, relief, ice flag, air
  vec4 surface;            // unit up of the patch centre, its height
  vec4 translation;        // model translation, surface scale
};

layout(location = 0) in vec3 v_pos;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in float v_shade;
layout(location = 4) flat in mat3 v_turn;  // the model's rotation part: body to world axes for terrain
layout(location = 7) flat in vec4 v_instance;  // tint factor, added emission strength (1, 1, 1, 0) for single draws
layout(location = 0) out vec4 out_color;

const float kPi = 3.14159265358979;

float hash12(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}

float value_noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash12(i), hash12(i + vec2(1, 0)), u.x), mix(hash12(i + vec2(0, 1)), hash12(i + vec2(1, 1)), u.x), u.y);
}

float hash13(vec3 p) {
  p = fract(p * 0.1031);
  p += dot(p, p.zyx + 31.32);
  return fract((p.x + p.y) * p.z);
}

float value_noise3(vec3 p) {
  vec3 i = floor(p);
  vec3 f = fract(p);
  vec3 u = f * f * (3.0 - 2.0 * f);
  float a = mix(hash13(i), hash13(i + vec3(1, 0, 0)), u.x);
  float b = mix(hash13(i + vec3(0, 1, 0)), hash13(i + vec3(1, 1, 0)), u.x);
  float c = mix(hash13(i + vec3(0, 0, 1)), hash13(i + vec3(1, 0, 1)), u.x);
  float d = mix(hash13(i + vec3(0, 1, 1)), hash13(i + vec3(1, 1, 1)), u.x);
  return mix(mix(a, b, u.y), mix(c, d, u.y), u.z);
}

// Ground detail finer than the patches' cells: soil and stone mottling from
// metres to a few hundred metres, fixed to the body (p: body-frame metres).
// Each octave fades out once a pixel covers a good part of its wavelength,
// so distant ground does not shimmer. Returns a factor around 1.
float ground_detail(vec3 p, float footprint) {
  float sum = 0.0;
  float wavelength = 2.0;
  for (int i = 0; i < 5; ++i) {
    float keep = 1.0 - smoothstep(0.15, 0.5, footprint / wavelength);
    if (keep > 0.0) sum += keep * (value_noise3(p / wavelength) - 0.5) * (0.2 + 0.05 * float(i));
    wavelength *= 4.0;
  }
  return 1.0 + sum;
}

// Fraction of the sun hidden by a sphere (centre c, radius r) seen from p.
float sphere_eclipse(vec3 p, vec3 L, vec3 c, float r, float sun_r) {
  vec3 v = c - p;
  float dist = length(v);
  if (r <= 0.0 || dist <= 1e-3 || dot(v, L) <= 0.0) return 0.0;  // behind, as the sun sees it
  float alpha = asin(clamp(r / dist, 0.0, 1.0));
  float theta = acos(clamp(dot(v / dist, L), -1.0, 1.0));
  float s = max(sun_r, 1e-4);
  float full = (alpha >= s) ? 1.0 : (alpha * alpha) / (s * s);
  return full * (1.0 - smoothstep(abs(alpha - s), alpha + s, theta));
}

// Sunlight let through by the shadow map: 3 x 3 comparisons, offset along the
// normal by a texel and biased by the slope so lit ground never shadows itself.
float shadow_visibility(vec3 p, vec3 n, vec3 L) {
  // Rows of the matrix: x scales by 1/E, depth by 1/(4E) along the light.
  float inv_half_width = length(vec3(shadow_view_proj[0][0], shadow_view_proj[1][0], shadow_view_proj[2][0]));
  float depth_per_metre = length(vec3(shadow_view_proj[0][2], shadow_view_proj[1][2], shadow_view_proj[2][2]));
  float texel = 2.0 / (max(inv_half_width, 1e-12) * 2048.0);
  float ndl = clamp(dot(n, L), 0.0, 1.0);
  vec3 q = p + n * texel * (1.0 + 2.0 * (1.0 - ndl));
  vec4 c = shadow_view_proj * vec4(q, 1.0);
  vec2 uv = vec2(c.x * 0.5 + 0.5, 0.5 - c.y * 0.5);
  float depth = c.z;
  if (uv.x <= 0.0 || uv.x >= 1.0 || uv.y <= 0.0 || uv.y >= 1.0 || depth >= 1.0 || depth <= 0.0) return 1.0;
  float bias = depth_per_metre * texel * (1.0 + 3.0 * sqrt(1.0 - ndl * ndl) / max(ndl, 0.05));
  float lit = 0.0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      float stored = textureLod(shadow_map, uv + vec2(x, y) / 2048.0, 0.0).r;
      lit += (depth - bias <= stored) ? 1.0 : 0.0;
    }
  return lit / 9.0;
}

// Normalised Blinn-Phong with a Schlick-like Fresnel: diffuse + specular per unit of light.
vec3 brdf(vec3 n, vec3 v, vec3 l, vec3 albedo, float metallic, float roughness) {
  vec3 h = normalize(l + v);
  float a = roughness * roughness;
  float power = clamp(2.0 / max(a * a, 1e-4) - 2.0, 1.0, 4096.0);
  float spec = (power + 2.0) / 8.0 * pow(max(dot(n, h), 0.0), power);
  vec3 f0 = mix(vec3(0.04), albedo, metallic);
  // Clamped on both sides: with light and view along the same line, dot(h, v)
  // rounds a little above 1 and pow of a negative base is not a number.
  vec3 f = f0 + (1.0 - f0) * pow(clamp(1.0 - dot(h, v), 0.0, 1.0), 5.0);
  return albedo * (1.0 - metallic) + f * spec * 0.25;
}

// Height of this point of terrain ground above the body radius. The patch
// gives its centre's up and height; the offset from the centre is split into
// its rise along that up and its sideways reach, so the sphere's curvature
// (kilometres across a coarse patch) counts without subtracting two radii.
float ground_height() {
  vec3 off = v_pos - translation.xyz;
  float a = dot(off, surface.xyz);
  float side2 = max(dot(off, off) - a * a, 0.0);
  float centre_r = max(terrain_center.w + surface.w, 1.0);
  float r = max(centre_r + a, 1.0);
  return surface.w + a + side2 / (r * (sqrt(1.0 + side2 / (r * r)) + 1.0));
}

vec3 sensor_color(vec3 n, vec3 v, float mode) {
  vec3 phosphor = vec3(0.12, 1.0, 0.32);
  if (mode > 1.5) return phosphor * 1.6;  // wire lines
  float facing = abs(dot(n, v));
  float g = 0.22 + 0.5 * facing;
  if (sensor.y > 0.5) {
    // Contour lines every contour step of height.
    float h = ground_height();
    float q = h / max(sensor.z, 1.0);
    float w = max(fwidth(q), 1e-5);
    float dist = abs(fract(q + 0.5) - 0.5) / w;
    float line = (1.0 - smoothstep(0.5, 1.5, dist)) * (1.0 - smoothstep(0.25, 0.5, w));
    g = mix(g, 1.25, line);
  }
  return phosphor * g;
}

void main() {
  vec3 v = normalize(-v_pos);
  vec3 n = v_normal;
  float nl = length(n);
  n = nl > 1e-12 ? n / nl : v;

  if (sensor.x > 0.5) {
    out_color = vec4(sensor_color(n, v, sensor.x), 1.0);
    return;
  }

  vec3 albedo = tint_metallic.rgb * v_instance.rgb * texture(base_tex, v_uv).rgb;
  float metallic = tint_metallic.a;
  float roughness = material.x;

  // Terrain ground (not its water, which shares the surface values but is
  // not a wire-style draw): crater shading rides in the normal's length.
  bool ground = sensor.y > 0.5;
  if (ground) {
    albedo *= clamp(v_shade, 0.0, 2.0);
    float h = ground_height();
    float relief = max(terrain_info.y, 1.0);
    // Texture detail below one texel of the body's surface map.
    if (translation.w > 0.0) {
      vec2 cells = v_uv * vec2(2.0 * kPi * max(terrain_center.w, 1.0) / translation.w) * 6.0;
      albedo *= 0.88 + 0.24 * value_noise(cells);
    }
    // Close up the map is kilometres per texel: mottle the ground below that,
    // in the body's own frame so the pattern stays put as the body turns.
    vec3 body_p = transpose(v_turn) * (v_pos - terrain_center.xyz);
    albedo *= ground_detail(body_p, length(fwidth(v_pos)));
    // Steep ground shows bare, darker rock.
    vec3 up = normalize(v_pos - terrain_center.xyz);
    albedo *= mix(1.0, 0.72, smoothstep(0.9, 0.65, dot(n, up)));
    if (terrain_info.z > 0.5) {
      albedo = mix(albedo, vec3(0.86, 0.92, 1.0), smoothstep(0.25, 0.7, h / relief));  // ice heights
    } else if (terrain_info.w > 0.0) {
      float low = 1.0 - smoothstep(terrain_info.x, terrain_info.x + 0.35 * relief, h);
      albedo *= mix(vec3(1.0), vec3(0.78, 0.95, 0.7), 0.6 * terrain_info.w * low);  // green lowlands under air
    }
    // Ground below the sea, on rock bodies that have a sea (a sea level of 0
    // means none). The water surface meets the shore only at the patch
    // cells' corners, so along a coast it leaves a strip of shallow sea floor
    // bare; that strip takes the water's colour, so the coast is drawn where
    // the ground itself crosses the sea level. Deeper floor, always under
    // the water surface, keeps a dark wet tint.
    bool sea = terrain_info.y > 0.0 && terrain_info.z < 0.5 && terrain_info.x != 0.0;
    if (sea && h < terrain_info.x) {
      const vec3 kWaterColour = vec3(0.05, 0.20, 0.32);  // the water surface's tint
      float depth = terrain_info.x - h;
      float shallow = smoothstep(0.0, 4.0, depth) * (1.0 - smoothstep(30.0, 80.0, depth));
      albedo = mix(albedo * vec3(0.55, 0.68, 0.78), kWaterColour, shallow);
    }
  }

  vec3 color = ambient.rgb * albedo * (1.0 - 0.5 * metallic);

  vec3 L = -sun_dir.xyz;
  float len_l = length(L);
  L = len_l > 1e-6 ? L / len_l : vec3(0.0);
  vec3 sun_rgb = sun_color.rgb * sun_color.w;
  if (len_l > 0.5 && sun_color.w > 0.0) {
    float ndl = dot(n, L);
    if (ndl > 0.0) {
      float vis = 1.0;
      if (material.w > 0.5) vis = shadow_visibility(v_pos, n, L);
      int count = int(clamp(eclipse_info.x, 0.0, 8.0));
      for (int i = 0; i < count && vis > 0.0; ++i)
        vis *= 1.0 - sphere_eclipse(v_pos, L, eclipsers[i].xyz, eclipsers[i].w, eclipse_info.y);
      color += brdf(n, v, L, albedo, metallic, roughness) * sun_rgb * ndl * vis;
    }
  }

  // Daylight that does not come straight from the sun: the lit air above a
  // point inside it lights it from the whole sky, bluish, and the sunlit
  // ground below throws some back up, so faces in the shade are not black.
  if (atmo_center.w > 0.0 && atmo_color.w > 0.0 && len_l > 0.5) {
    vec3 up = normalize(v_pos - atmo_center.xyz);
    float height = length(v_pos - atmo_center.xyz) - atmo_center.w;
    float day = smoothstep(-0.05, 0.3, dot(up, L));
    float air = min(atmo_color.w, 1.0) * exp(-max(height, 0.0) / kAtmoScaleHeight);
    vec3 sky = atmo_color.rgb * sun_rgb * (0.22 * day * air);
    vec3 bounce = sun_rgb * (0.08 * day * air);
    float facing = dot(n, up);
    color += albedo * (1.0 - metallic) * (sky * (0.6 + 0.4 * facing) + bounce * (0.5 - 0.5 * facing));
  }

  int light_count = int(clamp(material.y, 0.0, 16.0));
  for (int i = 0; i < light_count; ++i) {
    vec4 a = lights[3 * i];
    vec4 b = lights[3 * i + 1];
    vec4 c = lights[3 * i + 2];
    vec3 to_light = a.xyz - v_pos;
    float dist = length(to_light);
    float range = a.w;
    if (range <= 0.0 || dist >= range || dist < 1e-4) continue;
    vec3 l = to_light / dist;
    float ndl = dot(n, l);
    if (ndl <= 0.0) continue;
    float x = dist / range;
    float window = (1.0 - x * x * x * x);
    window *= window;
    // The light spreads as the inverse square beyond a short near distance:
    // a lamp reaching kilometres lights what is close to it, not the whole
    // landscape like a second sun.
    float near = min(0.1 * range, 25.0);
    float falloff = window / (1.0 + (dist * dist) / (near * near));
    float spot = 1.0;
    if (c.w > 0.0 && dot(c.xyz, c.xyz) > 1e-8) {
      float cos_angle = dot(-l, normalize(c.xyz));
      spot = smoothstep(c.w, mix(c.w, 1.0, 0.35), cos_angle);
    }
    color += brdf(n, v, l, albedo, metallic, roughness) * b.rgb * b.w * ndl * falloff * spot;
  }

  float strength = material.z + v_instance.w;
  if (strength > 0.0) color += (emissive.w > 0.5 ? emissive.rgb : albedo) * strength;

  if (atmo_center.w > 0.0 && atmo_color.w > 0.0 && len_l > 0.5) {
    float dist = length(v_pos);
    if (dist > 1e-3) {
      // A body's faceted sphere (drawn only from far outside its air) lies
      // up to kilometres inside its true radius; the air ends at the true
      // surface so the facets do not show through it. Anything seen from
      // within the air, and terrain, which is the true ground (often below
      // the radius), has air all the way to the point.
      vec3 d = v_pos / dist;
      float t0, t1;
      bool terrain_draw = dot(surface.xyz, surface.xyz) > 0.0;
      bool from_outside = length(atmo_center.xyz) > atmo_center.w + kAtmoShellHeight;
      if (!terrain_draw && from_outside &&
          sphere_segment(atmo_center.xyz, atmo_center.w, vec3(0.0), d, dist, t0, t1))
        dist = max(t0, 0.0);
      vec4 air = atmo_march(atmo_center.xyz, atmo_center.w, atmo_color.w, atmo_color.rgb, d, dist, L, sun_rgb);
      color = color * air.a + air.rgb;
    }
  }
  out_color = vec4(color, 1.0);
}
