// Level files for the game's dives, written where its asset root finds them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/core_assets.h"
#include "kvl_writer.h"
#include "session/session_dive.h"
#include "test_support.h"

namespace testing_support {

// The asset root for one test, put back after.
struct Asset_Root_Guard {
  std::string was = assets_root;
  explicit Asset_Root_Guard(const std::string& root) { assets_root = root; }
  ~Asset_Root_Guard() { assets_root = was; }
  Asset_Root_Guard(const Asset_Root_Guard&) = delete;
  Asset_Root_Guard& operator=(const Asset_Root_Guard&) = delete;
};

// `file` as the --dive-level= option names it while the asset root is the
// build's.
inline std::string level_name_in_build(const std::string& file) {
  return std::filesystem::relative(file, build_dir() + "/assets/levels").generic_string();
}

// A level file of a test's own in a folder of its own. While it lives the
// asset root is the build's and `name` names the file as --dive-level= does.
struct Dive_Level_File {
  Temp_Dir dir;
  Asset_Root_Guard root{build_dir() + "/"};
  std::string name;
  // The path to write the level `file` at; `name` then names it.
  std::string place(const std::string& file) {
    const std::string path = dir.file(file);
    name = level_name_in_build(path);
    return path;
  }
};

// A mine's level of a few more volumes than a frame reads itself, so that a
// dive into it reads it beside the frames: rooms 4 x 2 x 4 m (file units of
// 3 m) side by side, 64 to a row.
struct Read_Aside_Level : Dive_Level_File {
  static constexpr uint32_t kVolumes = kDiveReadAsideVolumes + 4;
  Read_Aside_Level() {
    kvl_writer::Level level;
    for (uint32_t i = 0; i < kVolumes; ++i) {
      kvl_writer::Volume v;
      v.id = i + 1;
      v.flags = 1;
      v.position[0] = 4.0f * float(i % 64);
      v.position[2] = 4.0f * float(i / 64);
      v.size[0] = 4, v.size[1] = 2, v.size[2] = 4;
      level.volumes.push_back(v);
    }
    EXPECT_TRUE(kvl_writer::write_file(level, place("read-aside.kvl")));
  }
};

}  // namespace testing_support
