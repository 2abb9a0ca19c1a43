// The scene's surface features and the names players gave them, and the
// check that finds a feature the ship has reached in low flight. The scene
// cannot reach the link: the touch check says what to report and the caller
// builds and sends the message.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_math.h"
#include "terrain/surface_features.h"

struct Scene_Body;
struct System_Scene;

// One entry of the server's "ground" list (the link keeps these as they
// arrive).
struct Ground_Name_Entry {
  std::string body;     // frame code, "p2", "m1.0"
  std::string feature;  // feature id, "f7"
  std::string name;     // empty while claimed but not yet named
  bool mine = false;    // claimed by this player
};

// The body's feature list, owned by the scene's `features` map: computed and
// stored on the first call for a body (features_for), returned as stored
// afterwards. Empty for an index outside the body list and for a body that
// is neither a planet nor a moon.
const std::vector<Surface_Feature>& surface_features(System_Scene& scene, int64_t body_index);
// The same for a planet or moon body of the scene.
const std::vector<Surface_Feature>& features_for(System_Scene& scene, const Scene_Body& body);

// The player-given name of a feature ("body|feature" in `ground_names`), or
// empty.
std::string feature_name(const System_Scene& scene, std::string_view body_code, std::string_view feature_id);

// Replaces `ground_names` with the list's entries that have a name (a later
// entry with the same key wins). The list is the complete set for the
// current system. The caller clears the link's new-data flag.
void ground_names_fold(System_Scene& scene, const std::vector<Ground_Name_Entry>& names);

// A feature is reported when the ship is at most this high over the ground
// and at most this far from it (great circle at the body radius).
constexpr double kTouchAltitudeM = 5000.0;
constexpr double kTouchRangeM = 3000.0;

// Features already reported in this run, by star system (the link's system
// id) and (Body_Key << 8) | index. Body keys repeat in every system, so the
// system is part of the key. Kept by the game loop for the whole run.
// The caller keys by the system the scene was entered as: the link empties
// its own system id once it reports a lost link, and a feature touched while
// the link is down must stay touched when it comes back.
using Touched_Features = std::set<std::pair<std::string, int64_t>>;

// What to report: a "feature_touch" message's fields.
struct Feature_Touch {
  std::string body;     // body_frame_code of the body
  std::string feature;  // the feature's id
  int64_t index = 0;    // in the body's list
  double lat_rad = 0;   // the ship's position on the body
  double lon_rad = 0;
  double alt_m = 0;     // the ship's height over the ground
};

// Once per frame for the ship's reference body (`body_index`, -1 none), with
// the ship's world position and its altitude_agl over that body. The first
// feature in list order not yet touched in `system_id` that lies within
// kTouchRangeM is marked touched and returned; at most one per call. Nothing
// above kTouchAltitudeM (or for a non-finite altitude). The key is marked
// whether or not the caller can send: a report made while the link is down
// is lost, not queued.
std::optional<Feature_Touch> feature_touch_check(System_Scene& scene, int64_t body_index, Vec3i ship_mm,
                                                 double agl_m, std::string_view system_id,
                                                 Touched_Features& touched);
