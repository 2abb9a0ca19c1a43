/*
 * Computes a planet's or moon's feature list on first request, keeps it in the scene, and matches
 * it against the ship's position to report a feature reached in low flight. Names are held apart
 * from the lists, under body code and feature id, so replacing the names leaves the lists as they
 * are. The touch check adds to the caller's touched set, which is what keeps a feature from being
 * reported again on the next frame.
 */
#include "world/scene_features.h"

#include <algorithm>
#include <cmath>

#include "world/scene_frames.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

const std::vector<Surface_Feature> kNoFeatures;

// Moon keys hold the moon number in six bits: a 64th moon of a planet would
// share its key with the next planet and be handed that planet's list.
constexpr int64_t kKeyedMoons = 63;

std::string ground_name_key(std::string_view body_code, std::string_view feature_id) {
  std::string key;
  key.reserve(body_code.size() + 1 + feature_id.size());
  key += body_code;
  key += '|';
  key += feature_id;
  return key;
}

}  // namespace

const std::vector<Surface_Feature>& features_for(System_Scene& scene, const Scene_Body& body) {
  if (body.frame != Body_Frame::Planet && body.frame != Body_Frame::Moon) return kNoFeatures;
  if (body.frame == Body_Frame::Moon && (body.moon < 0 || body.moon >= kKeyedMoons)) return kNoFeatures;
  const Body_Key key = scene_body_key(body);
  auto it = scene.features.find(key);
  if (it == scene.features.end())
    it = scene.features.emplace(key, surface_features_compute(terrain_params_for(scene, body))).first;
  return it->second;
}

const std::vector<Surface_Feature>& surface_features(System_Scene& scene, int64_t body_index) {
  if (!scene_body_valid(scene, body_index)) return kNoFeatures;
  return features_for(scene, scene.bodies[size_t(body_index)]);
}

std::string feature_name(const System_Scene& scene, std::string_view body_code, std::string_view feature_id) {
  auto it = scene.ground_names.find(ground_name_key(body_code, feature_id));
  return it == scene.ground_names.end() ? std::string{} : it->second;
}

void ground_names_fold(System_Scene& scene, const std::vector<Ground_Name_Entry>& names) {
  scene.ground_names.clear();
  for (const Ground_Name_Entry& e : names)
    if (!e.name.empty()) scene.ground_names[ground_name_key(e.body, e.feature)] = e.name;
}

std::optional<Feature_Touch> feature_touch_check(System_Scene& scene, int64_t body_index, Vec3i ship_mm,
                                                 double agl_m, std::string_view system_id,
                                                 Touched_Features& touched) {
  if (!scene_body_valid(scene, body_index)) return std::nullopt;
  const std::vector<Surface_Feature>& features = surface_features(scene, body_index);
  // The negated comparison also turns away a NaN altitude, which a plain agl_m > kTouchAltitudeM
  // test would let through.
  if (features.empty() || !(agl_m <= kTouchAltitudeM)) return std::nullopt;
  const Scene_Body& body = scene.bodies[size_t(body_index)];
  double lat = 0;
  const double lon = body_lat_lon(body, ship_mm, lat);
  const double radius = double(body.radius);
  // The low 8 bits are left for the feature's index, so a list must stay within 256 entries to
  // keep bodies apart: body key 5 and feature 3 give 5 * 256 + 3 = 1283.
  const int64_t key_base = int64_t(scene_body_key(body) << 8);
  for (size_t k = 0; k < features.size(); ++k) {
    std::pair<std::string, int64_t> key{std::string(system_id), key_base | int64_t(k)};
    if (touched.count(key)) continue;
    const Surface_Feature& f = features[k];
    // Cosine of the angle at the body's centre between ship and feature. Rounding can push it just
    // past 1 right over a feature; without the clamp acos would give NaN, and a NaN distance is
    // not greater than the range.
    const double c = std::sin(lat) * std::sin(f.lat_rad) + std::cos(lat) * std::cos(f.lat_rad) * std::cos(lon - f.lon_rad);
    const double d = radius * std::acos(std::clamp(c, -1.0, 1.0));
    if (d > kTouchRangeM) continue;
    touched.insert(std::move(key));
    return Feature_Touch{body_frame_code(body), f.id, int64_t(k), lat, lon, agl_m};
  }
  return std::nullopt;
}
