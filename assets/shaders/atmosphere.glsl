// Air around a body: an exponential density profile (8.5 km scale height)
// marched along a view segment. Shared by the lit meshes (aerial
// perspective) and the sky (limb glow from space, blue sky from inside).

const float kAtmoScaleHeight = 8500.0;
// The shell ends where the air is thinner than 1/3000 of sea level.
const float kAtmoShellHeight = 8.0 * kAtmoScaleHeight;
// Extinction per metre at density 1 and ground level.
const float kAtmoBeta = 1.6e-5;

// Segment of the ray o + t d (d unit) inside the sphere (c, r), clipped to
// [0, tmax]; false when it misses. Distances are formed as (r - p)(r + p)
// so that planet-sized radii keep metre precision in 32-bit floats.
bool sphere_segment(vec3 c, float r, vec3 o, vec3 d, float tmax, out float t0, out float t1) {
  vec3 oc = c - o;
  float b = dot(oc, d);
  float p = length(oc - b * d);
  if (p >= r) return false;
  float h = sqrt((r - p) * (r + p));
  t0 = max(b - h, 0.0);
  t1 = min(b + h, tmax);
  return t1 > t0;
}

// In-scattered light (rgb) and transmittance (a) of the air of the body at
// c (radius R) along the camera ray d up to distance tmax. L points to the
// sun; sun_rgb is the sunlight's colour times its strength.
vec4 atmo_march(vec3 c, float R, float density, vec3 tint, vec3 d, float tmax, vec3 L, vec3 sun_rgb) {
  float t0, t1;
  if (density <= 0.0 || R <= 0.0 || !sphere_segment(c, R + kAtmoShellHeight, vec3(0.0), d, tmax, t0, t1))
    return vec4(0.0, 0.0, 0.0, 1.0);
  const int kSteps = 12;
  float ds = (t1 - t0) / float(kSteps);
  float beta = density * kAtmoBeta;
  float tau = 0.0;
  float scat = 0.0;
  for (int i = 0; i < kSteps; ++i) {
    vec3 x = d * (t0 + (float(i) + 0.5) * ds) - c;
    float r = length(x);
    float rho = exp(-max(r - R, 0.0) / kAtmoScaleHeight);
    float dtau = beta * rho * ds;
    // Sunlight reaches the sample while the sun is above its horizon.
    float sunlit = smoothstep(-0.12, 0.08, dot(x / max(r, 1.0), L));
    scat += exp(-tau - 0.5 * dtau) * dtau * sunlit;
    tau += dtau;
  }
  // A mild forward lobe brightens the air towards the sun.
  float cos_sun = max(dot(d, L), 0.0);
  float phase = 0.9 + 0.9 * cos_sun * cos_sun * cos_sun * cos_sun;
  return vec4(tint * sun_rgb * scat * phase, exp(-tau));
}
