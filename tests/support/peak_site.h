// A star system with one airless rock planet with terrain, turned so that
// its star stands over the planet's highest peak, and a landed spawn pose
// beside that peak: what the game server sends in the tests that fly the
// game to a surface feature.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/core_math.h"
#include "world/scene_features.h"
#include "world/scene_orbit.h"
#include "world/scene_system.h"

namespace testing_support {

struct Peak_Site {
  std::string manifest;      // the system's manifest text
  std::string frame = "p0";  // the planet's frame code
  int64_t body = 1;          // its scene body index
  std::string feature;       // the peak's id
  double lat = 0, lon = 0;   // the peak, rad
  double radius = 0;         // the planet's, m
  Vec3d spawn_dir;           // body-frame unit vector to the spawn point
  nlohmann::json spawn_p;    // body-frame offset of the spawn, m (its height is the ground's business)
  nlohmann::json spawn_q;    // body-frame rotation (x, y, z, w)
};

// The ship is set down `beside_m` from the peak along its meridian, away
// from the equator, and looks further that way with the sun behind it.
inline Peak_Site peak_site(double beside_m = 200) {
  nlohmann::json m = {
      {"schema", 1},
      {"system_id", "sys-peaks"},
      {"name", "Peaks"},
      {"star", {{"class", "G"}, {"radius_m", 7e8}, {"color", {1.0, 0.95, 0.9}}, {"temp_k", 5600}}},
      {"planets",
       {{{"name", "Crag"}, {"type", "rock"}, {"orbit_m", 1.5e11}, {"period_s", 0}, {"rot_hours", 0},
         {"radius_m", 6e5}, {"color", {0.55, 0.5, 0.45}}, {"terrain_seed", 4242}, {"atmo_density", 0}}}},
      {"stations", {{{"id", "st-far"}, {"name", "Far Watch"}, {"pos_m", {0.0, 0.0, -1.5e11}}}}},
  };
  Peak_Site s;
  s.radius = 6e5;
  {
    System_Scene scene;
    EXPECT_TRUE(system_scene_from_bytes(scene, false, m.dump(), Vec3i{}, false));
    system_scene_update(scene, kSceneEpoch);
    for (const Surface_Feature& f : surface_features(scene, s.body)) {
      if (f.kind != "peak") continue;
      s.feature = f.id;
      s.lat = f.lat_rad;
      s.lon = f.lon_rad;
      break;
    }
    system_scene_destroy(scene);
  }
  EXPECT_FALSE(s.feature.empty()) << "the planet has no peak";
  // The planet stands where the star is straight over the peak's meridian
  // on the equator (no orbital motion, no spin, no tilt: body axes are
  // world axes).
  m["planets"][0]["phase_rad"] = s.lon + kPi;
  s.manifest = m.dump();

  const double away = s.lat >= 0 ? 1.0 : -1.0;
  const double lat = s.lat + away * beside_m / s.radius;
  const Vec3d up{std::cos(lat) * std::cos(s.lon), std::sin(lat), std::cos(lat) * std::sin(s.lon)};
  const Vec3d north{-std::sin(lat) * std::cos(s.lon), std::cos(lat), -std::sin(lat) * std::sin(s.lon)};
  const Vec3d back = north * -away;  // the ship looks along its -Z
  const Quatd q = quat_from_columns(cross(up, back), up, back);
  s.spawn_dir = up;
  const Vec3d p = up * (s.radius + 3000.0);
  s.spawn_p = {p.x, p.y, p.z};
  s.spawn_q = {q.x, q.y, q.z, q.w};
  return s;
}

// The game server's scenario step that welcomes the game into the system
// (the manifest file at `manifest_path`) with the landed spawn.
inline nlohmann::json peak_welcome_step(const Peak_Site& s, const std::string& manifest_path) {
  return {{"do", "send"},
          {"json",
           {{"t", "welcome"}, {"system", "sys-peaks"}, {"spawn_p", s.spawn_p}, {"spawn_q", s.spawn_q},
            {"spawn_fr", s.frame}, {"spawn_landed", true}}},
          {"manifest", manifest_path}};
}

}  // namespace testing_support
