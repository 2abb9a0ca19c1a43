// Which of the link's probes the world pass draws, and where.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "game/game_models.h"
#include "net/net_server_msgs.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_models_test {

TEST(ProbeOffset, DeployedProbesOfThisSystemWithinRange) {
  const Vec3i star{5000, -2000, 0};  // mm
  const Vec3i camera = star + Vec3i{1000, 0, 0};
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    const char* system;
    const char* state;
    Vec3d pos_m;  // from the star
    bool drawn;
  } cases[] = {
      {"near", "sys-a", "deployed", {1, 2, 3}, true},
      {"exactly at the range", "sys-a", "deployed", {1 + 2e8, 0, 0}, true},
      {"past the range", "sys-a", "deployed", {1 + 2.0000001e8, 0, 0}, false},
      {"another system", "sys-b", "deployed", {1, 2, 3}, false},
      {"not deployed", "sys-a", "transit", {1, 2, 3}, false},
      {"no system", "", "deployed", {1, 2, 3}, false},
      {"no position", "sys-a", "deployed", {kNaN, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Link_Probe p;
    p.system = c.system;
    p.state = c.state;
    p.pos_m = c.pos_m;
    Vec3d at{};
    EXPECT_EQ(probe_offset(p, "sys-a", star, camera, at), c.drawn);
    EXPECT_FALSE(probe_offset(p, "", star, camera, at)) << "no current system";
    if (c.drawn) {
      EXPECT_DOUBLE_EQ(at.x, c.pos_m.x - 1);
      EXPECT_DOUBLE_EQ(at.y, c.pos_m.y);
      EXPECT_DOUBLE_EQ(at.z, c.pos_m.z);
    }
  }
}

}  // namespace game_models_test
}  // namespace
