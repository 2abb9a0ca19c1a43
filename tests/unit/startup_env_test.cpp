// Asset root search, kernel memory fields and the memory profile, on fake files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/app_globals.h"
#include "core/core_assets.h"
#include "core/software_profile.h"
#include "platform/sys_mem.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace startup_env_test {

using testing_support::Log_Capture;
using testing_support::Temp_Dir;

namespace {

// Runs `fn` with the working directory set to `dir`.
template <class F>
void in_dir(const std::string& dir, F fn) {
  // An ASSERT that fails inside `fn` returns only from the lambda, so the old directory is still
  // restored afterwards. An exception out of `fn` would skip that step and leave later tests in
  // `dir`.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  fn();
  ASSERT_EQ(chdir(old), 0);
}

// Relative on purpose: the tests write it under a directory to make that directory count as an
// asset root.
const char* kProbe = "assets/shaders/tonemap.vert.spv";

}  // namespace

TEST(AssetRoot, WorkingDirectoryWins) {
  Temp_Dir work, exe;
  work.write(kProbe, "x");
  exe.write(kProbe, "x");
  in_dir(work.path(), [&] {
    // A leftover value shows that the search itself resets the root. Starting from empty, the
    // check below would pass even if nothing were assigned.
    assets_root = "stale/";
    assets_locate_from(exe.path() + "/");
    EXPECT_EQ(assets_root, "");
    EXPECT_EQ(asset_path(kProbe), kProbe);
  });
}

TEST(AssetRoot, ExecutableDirectoryThenItsParent) {
  Temp_Dir work, tree;
  tree.write(std::string("bin/") + kProbe, "x");
  in_dir(work.path(), [&] {
    // `work` holds no probe, so the search has to move on to the executable's directory. The
    // trailing slash matters because the root is put directly in front of asset names.
    assets_locate_from(tree.file("bin/"));
    EXPECT_EQ(assets_root, tree.file("bin/"));
  });
  Temp_Dir tree2;
  tree2.write(kProbe, "x");
  // Writing this file creates bin/, without which the path "bin/../" could not be resolved on
  // disk.
  tree2.write("bin/qiv-talvor", "");
  in_dir(work.path(), [&] {
    assets_locate_from(tree2.file("bin/"));
    EXPECT_EQ(assets_root, tree2.file("bin/../"));
    EXPECT_EQ(asset_path("assets/demo/system.json"), tree2.file("bin/../assets/demo/system.json"));
  });
  // The root is global, so later tests would otherwise inherit the path into `tree2`.
  assets_root.clear();
}

TEST(AssetRoot, NoneFoundWarnsAndStaysEmpty) {
  Temp_Dir work, exe;
  Log_Capture logs;
  in_dir(work.path(), [&] {
    assets_locate_from(exe.path() + "/");
    EXPECT_EQ(assets_root, "");
  });
  EXPECT_TRUE(logs.has(spdlog::level::warn, "assets/ not found near the working directory or the executable"));
}

TEST(ProcFields, ReadsFirstMatchingLine) {
  Temp_Dir d;
  // The first line ends in CRLF to show that a carriage return does not spoil the number, and the
  // second MemTotal would give 1 if a later match won.
  std::string p = d.write("meminfo",
                          "MemTotal:       16318480 kB\r\n"
                          "MemFree:         1000 kB\n"
                          "MemAvailable:    not-a-number kB\n"
                          "MemTotal:       1 kB\n");
  EXPECT_EQ(proc_kb_field(p, "MemTotal:"), 16318480);
  // A field that is present but not numeric gives the same -1 as an absent field or an unreadable
  // file.
  EXPECT_EQ(proc_kb_field(p, "MemAvailable:"), -1);
  EXPECT_EQ(proc_kb_field(p, "SwapTotal:"), -1);
  EXPECT_EQ(proc_kb_field(d.file("missing"), "MemTotal:"), -1);

  std::string status = d.write("status", "Name: x\nVmRSS:\t  204800 kB\n");
  // 204800 kB / 1024 = 200 MB, read past the mix of tab and spaces after the colon.
  EXPECT_EQ(rss_label_from(status), "RSS 200 MB");
  EXPECT_EQ(rss_label_from(d.file("missing")), "RSS ?");
}

// The machine's memory in whole MB as platform reads it, -1 for a figure
// that is missing or does not read; reading sets nothing and logs nothing.
TEST(MemoryFigures, WholeMegabytesOrUnknown) {
  Temp_Dir d;
  Log_Capture logs;
  software_profile = false;
  // 4193280 / 1024 = 4095 and 1047552 / 1024 = 1023. A total of 4095 MB is low enough to engage
  // the profile in memory_profile_apply, which gives the checks at the end of this test their
  // force.
  Memory_Figures m = memory_figures(d.write("meminfo", "MemTotal: 4193280 kB\nMemAvailable: 1047552 kB\n"));
  EXPECT_EQ(m.total_mb, 4095);
  EXPECT_EQ(m.available_mb, 1023);
  m = memory_figures(d.write("meminfo", "MemAvailable: 1024 kB\n"));
  EXPECT_EQ(m.total_mb, -1);
  EXPECT_EQ(m.available_mb, 1);
  m = memory_figures(d.file("absent"));
  EXPECT_EQ(m.total_mb, -1);
  EXPECT_EQ(m.available_mb, -1);
  EXPECT_FALSE(software_profile);
  EXPECT_EQ(logs.count_containing("software-rendering profile engaged"), 0);
}

TEST(MemoryProfile, Thresholds) {
  // The cases sit on both sides of each limit: a total of 4095 MB engages and 4096 MB does not,
  // 767 MB available engages and 768 MB does not. An unknown total of -1 is not taken for a small
  // machine, so that case engages through available memory alone. A null `message` means the log
  // is not checked.
  struct Case {
    const char* meminfo;
    bool on;
    const char* message;
  } cases[] = {
      {"MemTotal: 4193280 kB\nMemAvailable: 4000000 kB\n", true,
       "small machine: 4095 MB of RAM — software-rendering profile engaged"},
      {"MemTotal: 4194304 kB\nMemAvailable: 4000000 kB\n", false, nullptr},
      {"MemTotal: 8388608 kB\nMemAvailable: 785408 kB\n", true,
       "memory critical: 767 MB available of 8192 MB — software-rendering profile engaged"},
      {"MemTotal: 8388608 kB\nMemAvailable: 786432 kB\n", false, nullptr},
      {"MemAvailable: 1024 kB\n", true, "memory critical: 1 MB available of -1 MB — software-rendering profile engaged"},
      {"", false, nullptr},
  };
  Temp_Dir d;
  for (const auto& c : cases) {
    // An engaged profile stays engaged, so without this reset one case would decide the next.
    software_profile = false;
    Log_Capture logs;
    memory_profile_apply(d.write("meminfo", c.meminfo));
    EXPECT_EQ(software_profile, c.on) << c.meminfo;
    if (c.message) {
      EXPECT_TRUE(logs.has(spdlog::level::warn, c.message)) << c.meminfo;
    }
  }
  // Missing files change nothing.
  software_profile = false;
  memory_profile_apply(d.file("absent"));
  EXPECT_FALSE(software_profile);
  // An engaged profile is never re-decided.
  software_profile = true;
  // About 97656 MB is far above the limit, so a fresh decision would have no reason to engage the
  // profile.
  memory_profile_apply(d.write("meminfo", "MemTotal: 99999999 kB\n"));
  EXPECT_TRUE(software_profile);
  software_profile = false;
}

TEST(SoftwareVulkan, PointsTheLoaderAtLavapipe) {
  const char* lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (access(lvp, F_OK) != 0) GTEST_SKIP() << "lavapipe not installed";
  // With both variables cleared, the values checked below can come only from the call. The Vulkan
  // loader knows VK_DRIVER_FILES as the newer name and VK_ICD_FILENAMES as the older one, so
  // setting both covers either kind of loader.
  unsetenv("VK_ICD_FILENAMES");
  unsetenv("VK_DRIVER_FILES");
  Log_Capture logs;
  force_software_vulkan();
  EXPECT_STREQ(getenv("VK_ICD_FILENAMES"), lvp);
  EXPECT_STREQ(getenv("VK_DRIVER_FILES"), lvp);
  EXPECT_TRUE(logs.has(spdlog::level::info, std::string("--gpu=software: forcing Mesa lavapipe (") + lvp + ")"));
}

}  // namespace startup_env_test
}  // namespace
