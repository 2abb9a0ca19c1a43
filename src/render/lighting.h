// The lighting of one frame: sun, ambient, up to 16 point or spot lights,
// atmosphere, terrain body and eclipsers. Held inside each scene record and
// copied into the frame at frame begin.
#pragma once

#include <cstdint>

struct Scene_Light {
  float position[3];  // camera-relative metres
  float range;        // metres
  float colour[3];
  float intensity;
  float direction[3];  // zero for a point light
  float cone_cos;      // 0 for a point light
};
static_assert(sizeof(Scene_Light) == 48, "Scene_Light is 48 bytes");

struct Eclipser {
  float center[3];  // camera-relative metres
  float radius;
};

constexpr int kMaxSceneLights = 16;
constexpr int kMaxEclipsers = 8;

struct Scene_Lighting {
  float ambient[3] = {0, 0, 0};
  float sun_dir[3] = {0, -1, 0};  // direction sunlight travels
  float sun_color[3] = {1, 1, 1};
  float sun_intensity = 0;
  Scene_Light lights[kMaxSceneLights] = {};
  int64_t light_count = 0;
  bool shadows = false;
  float atmo_center[3] = {0, 0, 0};
  float atmo_radius = 0;
  float atmo_density = 0;
  float atmo_color[3] = {0, 0, 0};
  float atmo_scale_height = 0;
  bool atmo_present = false;
  float terrain_center[3] = {0, 0, 0};
  float terrain_radius = 0;
  bool terrain_present = false;
  int64_t origin[3] = {0, 0, 0};  // mm; frame of the shadow texel snapping
  float shadow_range = 0;         // metres; 0 means 1000
  // What the ground shading reads of the terrain body (with terrain_present).
  double terrain_sea_m = 0;   // sea level, metres above terrain_radius
  double terrain_relief = 0;  // metres between its lowest and highest ground
  double terrain_air = 0;     // 0 .. 1
  bool terrain_ice = false;   // an ice world
  Eclipser eclipsers[kMaxEclipsers] = {};
  int64_t eclipser_count = 0;
  float sun_angular_radius = 0;
};

// Appends a light while fewer than 16 are held; false when the block is full.
inline bool lighting_add_light(Scene_Lighting& l, const Scene_Light& light) {
  if (l.light_count < 0 || l.light_count >= kMaxSceneLights) return false;
  l.lights[l.light_count++] = light;
  return true;
}
