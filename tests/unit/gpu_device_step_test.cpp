// The start-up GPU device step: one retry on software Vulkan, fatal after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "game/app.h"
#include "core/app_globals.h"
#include "gpu/gpu.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace gpu_device_step_test {

using testing_support::Log_Capture;

namespace {

// Keeps the Vulkan driver variables and the profile flag as they were.
class Saved_Startup_State {
 public:
  Saved_Startup_State() {
    for (int i = 0; i < 2; ++i) {
      const char* v = std::getenv(kVars[i]);
      if (v) saved_[i] = v;
    }
    profile_ = software_profile;
  }
  ~Saved_Startup_State() {
    for (int i = 0; i < 2; ++i) {
      if (saved_[i]) {
        setenv(kVars[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVars[i]);
      }
    }
    software_profile = profile_;
  }

 private:
  static constexpr const char* kVars[2] = {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"};
  std::optional<std::string> saved_[2];
  bool profile_ = false;
};

// A device creation that fails for a reason of its own, without a GPU.
Gpu_Device* failing_create() { return gpu_create_device(0, false, nullptr); }

}  // namespace

TEST(GpuDeviceStep, RetriesOnceOnSoftwareVulkanUnlessTheProfileIsOn) {
  const std::string reason = (failing_create(), std::string(gpu_last_error()));
  ASSERT_FALSE(reason.empty());
  const std::string retry = "CreateGPUDevice: " + reason + " — retrying on software Vulkan (lavapipe)";
  const std::string fatal = "CreateGPUDevice: " + reason;
  static char fake_device;
  Gpu_Device* const fake = reinterpret_cast<Gpu_Device*>(&fake_device);

  struct Case {
    const char* what;
    bool profile_before;
    int failures;  // attempts that fail before one succeeds
    int calls;
    bool device;
    bool warned;
    bool fatal;
  } cases[] = {
      {"first attempt works", false, 0, 1, true, false, false},
      {"retry works", false, 1, 2, true, true, false},
      {"retry fails too", false, 2, 2, false, true, true},
      {"profile already on: no retry", true, 1, 1, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Saved_Startup_State saved;
    software_profile = c.profile_before;
    Log_Capture capture;
    int calls = 0;
    Gpu_Device* d = open_gpu_device([&]() -> Gpu_Device* { return calls++ < c.failures ? failing_create() : fake; });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(d, c.device ? fake : nullptr);
    EXPECT_EQ(capture.has(spdlog::level::warn, retry), c.warned);
    EXPECT_EQ(capture.has(spdlog::level::critical, fatal), c.fatal);
    EXPECT_EQ(software_profile, c.profile_before || c.warned);
  }
}

}  // namespace gpu_device_step_test
}  // namespace
