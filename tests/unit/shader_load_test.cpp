// Which file and entry point a shader comes from, and the error line of a
// shader file that cannot be read.
#include <gtest/gtest.h>

#include "core/core_assets.h"
#include "render/shader.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace shader_load_test {

TEST(ShaderSource, FormatChoosesFileAndEntryPoint) {
  struct Case {
    const char* path;
    uint32_t formats;
    const char* want_path;
    const char* want_entry;
    uint32_t want_format;
  } cases[] = {
      {"assets/shaders/mesh.vert.spv", kGpuShaderFormatSpirv, "assets/shaders/mesh.vert.spv", "main", kGpuShaderFormatSpirv},
      {"assets/shaders/mesh.vert.spv", kGpuShaderFormatSpirv | kGpuShaderFormatMsl, "assets/shaders/mesh.vert.spv", "main",
       kGpuShaderFormatSpirv},
      {"assets/shaders/mesh.vert.spv", kGpuShaderFormatMsl, "assets/shaders/mesh.vert.msl", "main0", kGpuShaderFormatMsl},
      {"assets/shaders/mesh.vert", kGpuShaderFormatMsl, "assets/shaders/mesh.vert.msl", "main0", kGpuShaderFormatMsl},
      {"x.spv.bin", kGpuShaderFormatMsl, "x.spv.bin.msl", "main0", kGpuShaderFormatMsl},
  };
  for (const Case& c : cases) {
    Shader_Source s = shader_source_for(c.path, c.formats);
    EXPECT_EQ(s.path, c.want_path) << c.path << " " << c.formats;
    EXPECT_STREQ(s.entrypoint, c.want_entry);
    EXPECT_EQ(s.format, c.want_format);
  }
}

TEST(ShaderLoad, UnreadableFileNamesTheFullPath) {
  testing_support::Temp_Dir dir;
  const std::string saved = assets_root;
  assets_root = dir.path() + "/";
  testing_support::Log_Capture log;
  EXPECT_EQ(shader_load(nullptr, "assets/shaders/grid.frag.spv", Gpu_Shader_Stage::Fragment, 1, 0), nullptr);
  assets_root = saved;
  EXPECT_EQ(log.stderr_lines(),
            std::vector<std::string>{"ERROR: failed to read shader file: " + dir.path() + "/assets/shaders/grid.frag.spv"});
}

}  // namespace shader_load_test
}  // namespace
