// The fixture manifest shared by the scene tests, and a scene built from it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/app_globals.h"
#include "platform/fs.h"
#include "view/scene_gpu.h"
#include "world/scene_system.h"
#include "test_support.h"

inline std::string scene_fixture_text() {
  auto text = fs_util::read_file(testing_support::source_dir() + "/tests/data/scene_fixture.json");
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// A scene built without a GPU, with its GPU record (the lighting, no meshes
// or textures); without bake threads unless asked.
struct Built_Scene {
  System_Scene scene;
  Scene_Gpu gpu;
  bool ok = false;
  explicit Built_Scene(std::string doc, Vec3i origin = {}, bool threads = false) {
    const bool was = headless_mode;
    headless_mode = !threads;
    ok = scene_view_from_bytes(scene, gpu, nullptr, std::move(doc), origin, true);
    headless_mode = was;
  }
  ~Built_Scene() { scene_view_destroy(scene, gpu, nullptr); }
};
