// Every render check's read-backs, byte for byte: each gate runs in this
// process on lavapipe with validation on, and the FNV-1a 64 hash of every
// pixel buffer it reads back, in order, must match the recorded list. Any
// change to what a gate draws (its patches, their order, the renderer) fails
// here even where the gate's own measures would still pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_globals.h"
#include "core/core_assets.h"
#include "core/core_rand.h"
#include "game/app.h"
#include "gpu_test_support.h"
#include "headless/headless.h"
#include "render/anim_model.h"
#include "render/gpu_renderer.h"
#include "render/model.h"

namespace {

// Runs each gate from gate_table() as its own test and compares what it reads back with a table of
// hashes. SetUp builds an App on the fixture's device and saves and overrides the globals
// assets_root and headless_mode, which TearDown puts back. The test body hooks gate_readback_watch
// to collect one hash per buffer, drives the gate through gate_dispatch, then looks its row up by
// name. Since the tests come from gate_table() and not from recorded(), a gate without a row fails
// and prints the list it produced.
struct Gate_Hashes {
  const char* gate;
  std::vector<uint64_t> readbacks;
};

// Recorded on lavapipe (Mesa 22.3, Debian 12).
const std::vector<Gate_Hashes>& recorded() {
  // A row's order and length count, because whole vectors are compared: m1 lists the same hash
  // twice for two read-backs with equal bytes.
  static const std::vector<Gate_Hashes> table = {
      {"m0", {0x7E56D2B834AA1B25ULL}},
      {"m1", {0xF5FB87E5CD005083ULL, 0xF5FB87E5CD005083ULL}},
      {"m3", {0x5AF247D3D73A62E4ULL, 0x5AF247D3D73A62E4ULL}},
      {"sunlit", {0x16ABBA0A1AC2597AULL, 0x5C6BD545D8AE3194ULL, 0xC40A15EB84767DA9ULL}},
      {"shadow", {0x83D2027ED9140785ULL, 0x877ECFE17C77082DULL}},
      {"shadow_slide", {0x7DA22633F9271391ULL, 0x1497114C102A13ADULL}},
      {"eclipse", {0x83D2027ED9140785ULL, 0x5355223FB974C145ULL}},
      {"terrain", {0x26F217D7C56326F3ULL, 0xA9C13992126302F5ULL, 0x18584236BB075F77ULL}},
      {"craters", {0xADFB80F5C25627B2ULL, 0xA5C0CFA8F4BCD428ULL, 0xCE6E6A550782AA38ULL, 0x81F97CE9EA6ADF10ULL}},
      {"reshape", {0x58675B358434D8C0ULL, 0xEAA70E3FF9476B29ULL, 0xC29D07075185DADAULL, 0xB173E60190B11037ULL, 0x43FA48989698415FULL, 0xCD568ED064E3BD46ULL}},
      {"headlights", {0x210F24D0C37BE93BULL, 0x1305B8E749EF771EULL}},
      {"surface_map", {0xEE565EE916D0B3D6ULL, 0x2195A7508655DCBFULL, 0x7F29E303ED091A71ULL}},
      {"atmosphere", {0x3C64069EA89F6E43ULL, 0x749E9325CC5B0162ULL, 0x3846EA28553FFEFFULL, 0x8DA9CD9708EBB8F2ULL}},
      {"sensor", {0x377CE9D110831979ULL, 0x85990CD906EEFAD3ULL}},
  };
  return table;
}

std::string hash_list(const std::vector<uint64_t>& hashes) {
  std::string s = "{";
  // The longest piece is ", 0x", 16 digits and "ULL": 23 characters and the terminator, so 32
  // bytes hold it.
  char buf[32];
  for (size_t i = 0; i < hashes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s0x%016llXULL", i ? ", " : "", static_cast<unsigned long long>(hashes[i]));
    s += buf;
  }
  return s + "}";
}

class Gate_Pixels_Gpu_Test : public testing_support::Gpu_Test, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    Gpu_Test::SetUp();
    if (HasFatalFailure()) return;
    saved_root_ = assets_root;
    assets_root.clear();  // tests run in the build folder, next to assets/
    saved_headless_ = headless_mode;
    headless_mode = true;
    app_.device = device_;
    ASSERT_TRUE(renderer_init(app_.renderer, device_, Gpu_Texture_Format::R8G8B8A8_UNORM));
    // googletest calls TearDown even after a failed SetUp, so this flag keeps it from destroying a
    // renderer that did not start.
    renderer_up_ = true;
  }
  void TearDown() override {
    // The callback captures a local of the test body by reference, so it must not outlive that
    // body.
    gate_readback_watch = nullptr;
    if (renderer_up_) {
      anim_cache_destroy(device_);
      model_cache_destroy(device_);
      renderer_destroy(app_.renderer);
    }
    assets_root = saved_root_;
    headless_mode = saved_headless_;
    Gpu_Test::TearDown();
  }

  App app_;
  bool renderer_up_ = false;
  std::string saved_root_;
  bool saved_headless_ = false;
};

TEST_P(Gate_Pixels_Gpu_Test, ReadBacksMatchTheRecordedHashes) {
  const std::string_view name = GetParam();
  std::vector<uint64_t> seen;
  gate_readback_watch = [&](const Gate_Pixels& px) {
    seen.push_back(fnv1a64(std::string_view(reinterpret_cast<const char*>(px.data()), px.size())));
  };
  // An EXPECT, so that the hashes are still compared and printed when the gate itself fails.
  EXPECT_EQ(gate_dispatch(app_, name), 0x101) << "gate " << name << " did not pass";
  gate_readback_watch = nullptr;

  const Gate_Hashes* want = nullptr;
  for (const Gate_Hashes& h : recorded())
    if (name == h.gate) want = &h;
  ASSERT_NE(want, nullptr) << "no hashes recorded for gate " << name << "; it reads back " << hash_list(seen);
  EXPECT_EQ(seen, want->readbacks) << "gate " << name << " now reads back " << hash_list(seen);
}

std::vector<const char*> gate_names() {
  std::vector<const char*> names;
  // The pointers are kept, not the text, so the names in gate_table() must live as long as the
  // tests.
  for (const Gate_Entry& g : gate_table()) names.push_back(g.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(EveryGate, Gate_Pixels_Gpu_Test, ::testing::ValuesIn(gate_names()),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
