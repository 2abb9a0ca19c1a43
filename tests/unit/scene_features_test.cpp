/*
 * Checks how a built scene gives its planets and moons surface features, and what a client does
 * with them. A small JSON system becomes a scene; the first request for a body's features computes
 * a list and stores it in the scene under that body's key. The touch check reads that list
 * together with a set of features already reported, which the caller owns, and its result is
 * turned into a client message. Names sent by the server are folded into a map beside the lists,
 * and the last test follows typed text out to a naming message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flight/flight_landing.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "terrain/surface_features.h"
#include "world/scene_features.h"
#include "world/scene_frames.h"
#include "world/scene_orbit.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"
#include "link_test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace scene_features_test {

namespace {

// Indices into scene.bodies: the star, then each planet directly followed by its moons, then the
// stations. The order must match kSystemJson, and kStation must stay last because a test uses
// kStation + 1 as the first index past the end.
enum Body : int64_t { kStar = 0, kRocky, kPebble, kLava, kBare, kGiant, kStation };

// Rocky and Pebble are the two bodies that yield features. The others cover the ways to have none:
// Lava has a seed but the wrong type, Bare is rock with seed 0, and Giant is gas.
const char* kSystemJson = R"({
  "schema": 1, "name": "Features", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
  "planets": [
    {"name": "Rocky", "type": "rock", "orbit_m": 1.5e11, "radius_m": 6e6, "terrain_seed": 7, "rot_hours": 24,
     "tilt_rad": 0.2, "moons": [{"name": "Pebble", "orbit_m": 4e8, "radius_m": 5e5, "terrain_seed": 11}]},
    {"name": "Lava", "type": "lava", "orbit_m": 2e11, "radius_m": 3e6, "terrain_seed": 5},
    {"name": "Bare", "type": "rock", "orbit_m": 3e11, "radius_m": 2e6, "terrain_seed": 0},
    {"name": "Giant", "type": "gas", "orbit_m": 7e11, "radius_m": 5e7, "terrain_seed": 3}
  ],
  "stations": [{"id": "st1", "name": "Outpost", "pos_m": [1.5e11, 0, 3e7]}]
})";

}  // namespace

// Ties the scene's cleanup to scope, so a test that stops early at a failed ASSERT still destroys
// it. The constructor uses EXPECT because gtest's fatal assertions cannot be used there.
struct Scene_Owner {
  System_Scene scene;
  explicit Scene_Owner(const std::string& json) {
    EXPECT_TRUE(system_scene_from_bytes(scene, false, json, {}, false));
    // A fixed time instead of the clock puts the bodies in the same places on each run.
    system_scene_update(scene, 1767225600.0);
  }
  ~Scene_Owner() { system_scene_destroy(scene); }
};

class Scene_Features : public ::testing::Test {
 protected:
  // Must stay declared before the reference below, since members are initialised in declaration
  // order and scene binds to owner.scene.
  Scene_Owner owner{kSystemJson};
  System_Scene& scene = owner.scene;
  Touched_Features touched;

  Body_Key key_of(int64_t body) const { return scene_body_key(scene.bodies[size_t(body)]); }
  double radius(int64_t body) const { return double(scene.bodies[size_t(body)].radius); }

  // The ship `altitude` m over the ground at (lat, lon) of a body, checked
  // as the frame loop does: with its altitude_agl.
  std::optional<Feature_Touch> check_at(int64_t body, double lat, double lon, double altitude,
                                        std::string_view system = "sys-a") {
    // The altitude goes into a world position and is then measured back from it, so the check sees
    // a rounded value. That is why later comparisons of altitude allow a tolerance.
    const Vec3i ship = surface_point(scene, body, lat, lon, altitude);
    return feature_touch_check(scene, body, ship, altitude_agl(scene, body, ship), system, touched);
  }
};

TEST_F(Scene_Features, ComputedOnceAndStoredPerBody) {
  ASSERT_EQ(scene.bodies[kRocky].name, "Rocky");
  ASSERT_EQ(scene.bodies[kStation].name, "Outpost");
  const auto& rocky = surface_features(scene, kRocky);
  ASSERT_FALSE(rocky.empty());
  EXPECT_EQ(scene.features.size(), 1u);
  EXPECT_EQ(&surface_features(scene, kRocky), &rocky);  // the stored list, not a new one
  EXPECT_EQ(&scene.features.at(key_of(kRocky)), &rocky);
  // A second computation from the same terrain parameters must give exactly equal heights, hence
  // EXPECT_EQ on the values with no tolerance.
  const auto fresh = surface_features_compute(terrain_params_for(scene, scene.bodies[kRocky]));
  ASSERT_EQ(fresh.size(), rocky.size());
  for (size_t k = 0; k < fresh.size(); ++k) EXPECT_EQ(fresh[k].height_m, rocky[k].height_m);
  EXPECT_FALSE(surface_features(scene, kPebble).empty());
  EXPECT_EQ(scene.features.size(), 2u);
}

// An empty list is stored as well, so a body that was looked up and has nothing can be told from
// one never asked for.
TEST_F(Scene_Features, BodiesWithoutReliefOrSeedStoreAnEmptyList) {
  for (int64_t b : {int64_t(kLava), int64_t(kBare), int64_t(kGiant)}) {
    EXPECT_TRUE(surface_features(scene, b).empty()) << b;
    ASSERT_TRUE(scene.features.count(key_of(b))) << b;
    EXPECT_TRUE(scene.features.at(key_of(b)).empty());
  }
  // Neither a planet nor a moon, or no body at all: empty, and nothing stored.
  for (int64_t b : {int64_t(kStar), int64_t(kStation), int64_t(-1), int64_t(kStation + 1)})
    EXPECT_TRUE(surface_features(scene, b).empty()) << b;
  // Lava, Bare and Giant make three entries; the four indices tried after them added none.
  EXPECT_EQ(scene.features.size(), 3u);
}

TEST_F(Scene_Features, DestroyFreesFeaturesAndNames) {
  surface_features(scene, kRocky);
  ground_names_fold(scene, {{"p0", "f1", "Deep", true}});
  // The fixture's destructor destroys the same scene again afterwards, so system_scene_destroy has
  // to accept a second call.
  system_scene_destroy(scene);
  EXPECT_TRUE(scene.features.empty());
  EXPECT_TRUE(scene.ground_names.empty());
}

// A planet with 64 moons pushes the last one past the range of moon numbers a key can hold. That
// moon must go without features rather than share a key with the following planet.
TEST(SceneFeatureKeys, AMoonBeyondTheKeyRangeNeverTakesTheNextPlanetsKey) {
  std::string moons;
  // Seeds run from 100 to 163, so M63 does have one and its empty list cannot come from a missing
  // seed.
  for (int j = 0; j < 64; ++j)
    moons += std::string(j ? "," : "") + R"({"name": "M)" + std::to_string(j) +
             R"(", "orbit_m": 4e8, "radius_m": 5e5, "terrain_seed": )" + std::to_string(100 + j) + "}";
  const std::string json = R"({"schema": 1, "name": "Crowded", "star": {"radius_m": 7e8, "color": [1, 1, 1]},
    "planets": [{"name": "Host", "type": "rock", "orbit_m": 1.5e11, "radius_m": 6e6, "terrain_seed": 7, "moons": [)" +
                           moons + R"(]},
                {"name": "Next", "type": "rock", "orbit_m": 3e11, "radius_m": 4e6, "terrain_seed": 9}]})";
  Scene_Owner owner(json);
  System_Scene& scene = owner.scene;
  // The star is 0 and Host is 1, so M0 to M63 take 2 to 65 and Next is 66.
  const int64_t last_moon = 1 + 64, next = 1 + 64 + 1;
  ASSERT_EQ(scene.bodies[size_t(last_moon)].name, "M63");
  ASSERT_EQ(scene.bodies[size_t(next)].name, "Next");
  // The moon is asked first on purpose: if the two shared a key, Next would now find the moon's
  // entry and the comparison below would fail.
  EXPECT_TRUE(surface_features(scene, last_moon).empty());
  const auto want = surface_features_compute(terrain_params_for(scene, scene.bodies[size_t(next)]));
  const auto& got = surface_features(scene, next);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k].height_m, want[k].height_m);
}

TEST_F(Scene_Features, GroundFoldReplacesTheMapAndSkipsEmptyNames) {
  // An entry the new list does not mention, which must be gone after the fold.
  scene.ground_names["p9|f0"] = "Old";
  // The link's own list folds as it is.
  const std::vector<Link_Ground_Name> names = {
      {"p0", "f1", "Deep", true}, {"p0", "f2", "", true}, {"m0.0", "f1", "Rim", false}, {"p0", "f1", "Deeper", false}};
  ground_names_fold(scene, names);
  // The later entry for p0 and f1 wins, and f2 with its empty name gets no entry. The flag in the
  // last field makes no difference here.
  EXPECT_EQ(scene.ground_names, (std::unordered_map<std::string, std::string>{{"p0|f1", "Deeper"}, {"m0.0|f1", "Rim"}}));
  // Unknown pairs give an empty name. The last row passes a whole key as the body code, which must
  // not match the entry stored for p0 and f1.
  struct Case {
    const char* body;
    const char* feature;
    const char* name;
  } cases[] = {{"p0", "f1", "Deeper"}, {"m0.0", "f1", "Rim"}, {"p0", "f2", ""}, {"p9", "f0", ""}, {"p0|f1", "", ""}};
  for (const Case& c : cases) EXPECT_EQ(feature_name(scene, c.body, c.feature), c.name) << c.body << "|" << c.feature;
  ground_names_fold(scene, {});
  EXPECT_TRUE(scene.ground_names.empty());
}

// The rows place the altitude limit between 4000 and 5001 m and the reach between 2900 and 3100 m.
// The reach is along the ground: straight overhead at 4000 m counts, although the direct distance
// is already more than 3100 m.
TEST_F(Scene_Features, TouchNeedsLowFlightWithinRange) {
  const auto& features = surface_features(scene, kRocky);
  ASSERT_FALSE(features.empty());
  const Surface_Feature& f = features[0];
  const double R = radius(kRocky);
  struct Case {
    double altitude;
    double north_m;  // ship offset from the feature along its meridian
    bool reported;
  } cases[] = {{5001, 0, false}, {4000, 0, true}, {4000, 2900, true}, {4000, -2900, true}, {4000, 3100, false},
               {10, 0, true}};
  for (const Case& c : cases) {
    // All rows aim at the same feature, so without clearing, the first report would silence the
    // rest.
    touched.clear();
    // Metres along the meridian become radians by dividing by the radius: 2900 / 6e6 is about
    // 0.00048.
    const auto t = check_at(kRocky, f.lat_rad + c.north_m / R, f.lon_rad, c.altitude);
    ASSERT_EQ(t.has_value(), c.reported) << c.altitude << " m up, " << c.north_m << " m north";
    EXPECT_EQ(touched.size(), c.reported ? 1u : 0u);
    if (!t) continue;
    EXPECT_EQ(t->body, "p0");
    EXPECT_EQ(t->feature, "f0");
    EXPECT_EQ(t->index, 0);
    EXPECT_NEAR(t->lat_rad, f.lat_rad + c.north_m / R, 1e-6);
    EXPECT_NEAR(t->lon_rad, f.lon_rad, 1e-6);
    EXPECT_NEAR(t->alt_m, c.altitude, 0.01);
    // The caller turns it into the message as it stands.
    const auto msg = client_msg_feature_touch(t->body, t->feature, t->lat_rad, t->lon_rad, t->alt_m);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->rfind(R"({"t":"feature_touch","body":"p0","feature":"f0","lat":)", 0), 0u) << *msg;
  }
}

TEST_F(Scene_Features, NothingWithoutAReferenceBodyOrFeaturesOrAFiniteAltitude) {
  // Lava's own centre, paired with an altitude of 100 m that would pass, so these refusals are due
  // to the body and not to the height.
  const Vec3i ship = scene.bodies[kLava].position;
  EXPECT_FALSE(feature_touch_check(scene, -1, ship, 100, "sys-a", touched));
  EXPECT_FALSE(feature_touch_check(scene, int64_t(scene.bodies.size()), ship, 100, "sys-a", touched));
  EXPECT_FALSE(feature_touch_check(scene, kLava, ship, 100, "sys-a", touched));
  EXPECT_FALSE(feature_touch_check(scene, kStation, ship, 100, "sys-a", touched));
  const Surface_Feature f = surface_features(scene, kRocky)[0];
  const Vec3i over = surface_point(scene, kRocky, f.lat_rad, f.lon_rad, 100);
  // Comparisons with NaN are false, so a plain "too high" test would let it through. Here the ship
  // is right above a real feature, leaving the altitude as the one reason to refuse.
  EXPECT_FALSE(feature_touch_check(scene, kRocky, over, std::nan(""), "sys-a", touched));
  EXPECT_TRUE(touched.empty());
}

TEST_F(Scene_Features, OneReportPerFrameOncePerSystem) {
  // Two hand-placed features 1500 m apart on a meridian; the ship is 100 m
  // from the second and 1400 m from the first.
  const double R = radius(kRocky);
  std::vector<Surface_Feature> list(2);
  list[0] = {"f0", "peak", 0.3, 0.5, 4000};
  list[1] = {"f1", "peak", 0.3 + 1500 / R, 0.5, 3900};
  scene.features[key_of(kRocky)] = list;
  // Both features are in reach, and f0 comes first although f1 is much nearer: list order decides,
  // not distance.
  const double lat = 0.3 + 1400 / R, lon = 0.5;
  auto frame = [&](std::string_view system) {
    const auto t = check_at(kRocky, lat, lon, 2000, system);
    return t ? t->feature : std::string("-");
  };
  // List order, one per frame, then nothing more in this system.
  EXPECT_EQ(frame("sys-a"), "f0");
  EXPECT_EQ(frame("sys-a"), "f1");
  EXPECT_EQ(frame("sys-a"), "-");
  EXPECT_EQ(frame("sys-a"), "-");
  // After a jump the same body key and index name other features: reported.
  EXPECT_EQ(frame("sys-b"), "f0");
  EXPECT_EQ(frame("sys-b"), "f1");
  EXPECT_EQ(frame("sys-b"), "-");
  // And back in the first system they are still known.
  EXPECT_EQ(frame("sys-a"), "-");
  EXPECT_EQ(touched.size(), 4u);
  // An entry pairs the system with a number holding the body key above the low 8 bits and the
  // feature index within them, so f1 is key | 1 and f0 is key itself.
  const int64_t key = int64_t(key_of(kRocky) << 8);
  EXPECT_TRUE(touched.count({"sys-a", key | 1}));
  EXPECT_TRUE(touched.count({"sys-b", key}));
}

TEST_F(Scene_Features, TheSameIndexOnAnotherBodyIsAnotherFeature) {
  // The moon's f0 and the planet's f0 are told apart by the body key.
  const auto& rocky = surface_features(scene, kRocky);
  const auto& pebble = surface_features(scene, kPebble);
  ASSERT_FALSE(rocky.empty());
  ASSERT_FALSE(pebble.empty());
  const auto a = check_at(kRocky, rocky[0].lat_rad, rocky[0].lon_rad, 500);
  const auto b = check_at(kPebble, pebble[0].lat_rad, pebble[0].lon_rad, 500);
  // Both checks share one touched set, so a set that held the index alone would have swallowed the
  // second report.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "p0");
  EXPECT_EQ(b->body, "m0.0");
  EXPECT_EQ(b->feature, "f0");
}

TEST_F(Scene_Features, TouchedWhileTheLinkIsDownIsNeverSentLater) {
  const double R = radius(kRocky);
  // The two lie 10 km apart, well beyond the reach, so a pass over one cannot report the other.
  std::vector<Surface_Feature> list(2);
  list[0] = {"f0", "peak", 0.3, 0.5, 4000};
  list[1] = {"f1", "basin", 0.3 + 10000 / R, 0.5, -4000};
  scene.features[key_of(kRocky)] = list;
  // One pass as the frame loop makes it: check, build, send when it can.
  auto pass = [&](Link& link, size_t over, std::string_view system) {
    const auto t = check_at(kRocky, list[over].lat_rad, list[over].lon_rad, 1500, system);
    if (t) ws_send_text(link.conn.ws, *client_msg_feature_touch(t->body, t->feature, t->lat_rad, t->lon_rad, t->alt_m));
    return t.has_value();
  };
  Link first;
  testing_support::Ws_Test_Peer peer;
  peer.attach(first);
  EXPECT_TRUE(pass(first, 0, "sys-a"));
  const auto sent = peer.texts();
  ASSERT_EQ(sent.size(), 1u);
  // The text is compared up to the decimal point of the altitude, as the digits after it depend on
  // rounding of the ship's position.
  EXPECT_EQ(sent[0].rfind(R"({"t":"feature_touch","body":"p0","feature":"f0","lat":0.300000,"lon":0.500000,"alt":1500.)", 0), 0u)
      << sent[0];
  {
    std::lock_guard<std::mutex> hold(first.conn.ws.lock);
    first.conn.ws.closed = true;
  }
  // A feature counts as touched when the check reports it, whatever becomes of the message.
  EXPECT_TRUE(pass(first, 1, "sys-a"));  // reported into a closed link: lost
  // texts() returns what arrived since the previous call, so the first message does not show up
  // again here.
  EXPECT_TRUE(peer.texts().empty());
  link_destroy(first);

  // A new connection into the same system: neither feature again.
  Link second;
  testing_support::Ws_Test_Peer peer2;
  peer2.attach(second);
  // Starts with the feature whose message was lost, the one a resend would bring back.
  for (size_t over : {size_t(1), size_t(0), size_t(1)}) EXPECT_FALSE(pass(second, over, "sys-a"));
  EXPECT_TRUE(peer2.texts().empty());
  // Another system's bodies carry the same keys: its features are new.
  EXPECT_TRUE(pass(second, 1, "sys-b"));
  const auto other = peer2.texts();
  ASSERT_EQ(other.size(), 1u);
  EXPECT_NE(other[0].find(R"("feature":"f1")"), std::string::npos) << other[0];
  link_destroy(second);
}

TEST_F(Scene_Features, NamingTheSelectedFeatureOrTheSystem) {
  const auto& features = surface_features(scene, kRocky);
  // One row selects index 2, and another uses features.size() as the first index outside the list.
  ASSERT_GE(features.size(), 3u);
  // What the key handling sends on Enter, given the surface map's selection.
  auto enter = [&](std::string_view typed, int64_t body, int64_t selected) -> std::string {
    Naming_Entry e;
    naming_open(e);
    naming_type(e, typed);
    const bool valid = scene_body_valid(scene, body);
    // An invalid body counts as having no features and is never used as an index; the cases below
    // rely on this for body -1.
    const size_t count = valid ? surface_features(scene, body).size() : 0;
    // A selection inside the list names that feature; no selection or no valid body names the
    // system. An index outside the list of a valid body sends nothing, and neither does a
    // one-letter name.
    switch (naming_enter(e, selected, valid, count)) {
      case Naming_Send::Feature_Name:
        return client_msg_feature_name(body_frame_code(scene.bodies[size_t(body)]),
                                       surface_features(scene, body)[size_t(selected)].id, e.text);
      case Naming_Send::Name_System: return client_msg_name_system(e.text);
      case Naming_Send::Nothing: break;
    }
    return "-";
  };
  struct Case {
    const char* typed;
    int64_t body, selected;
    const char* sent;
  } cases[] = {
      {"O'Hara \"Peak\"", kRocky, 2, R"({"t":"feature_name","body":"p0","feature":"f2","name":"O'Hara Peak"})"},
      {"Al", kRocky, 0, R"({"t":"feature_name","body":"p0","feature":"f0","name":"Al"})"},
      {"A", kRocky, 0, "-"},
      {"Far Rim", kRocky, int64_t(features.size()), "-"},
      {"Far Rim", kLava, 0, "-"},  // a body without features: every index is outside
      {"New Home", kRocky, -1, R"({"t":"name_system","name":"New Home"})"},
      {"New Home", -1, 4, R"({"t":"name_system","name":"New Home"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(enter(c.typed, c.body, c.selected), c.sent) << c.typed << " " << c.selected;
}

}  // namespace scene_features_test
}  // namespace
