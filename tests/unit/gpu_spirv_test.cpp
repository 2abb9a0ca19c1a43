// The rewrite of uniform blocks into read-only storage buffers, on the
// game's own compiled shaders. (That drivers accept the result is shown by
// the gpu tests, which run on lavapipe where every shader goes through it.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_spirv.h"
#include "platform/fs.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace gpu_spirv_test {

namespace {

constexpr uint32_t kOpExtension = 10, kOpTypePointer = 32, kOpVariable = 59, kOpDecorate = 71;
constexpr uint32_t kUniformConstant = 0, kUniform = 2, kStorageBuffer = 12, kNonWritable = 24;

std::vector<uint32_t> spirv_file(const std::string& name) {
  const std::string bytes =
      fs_util::read_file(testing_support::build_dir() + "/assets/shaders/" + name).value_or("");
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

struct Facts {
  std::vector<uint32_t> variables[13];  // result ids by storage class (0..12)
  int pointer_types[13] = {};
  std::vector<uint32_t> non_writable;
  std::vector<std::string> extensions;
};

Facts facts_of(const std::vector<uint32_t>& w) {
  Facts f;
  for (size_t i = 5; i < w.size();) {
    const uint32_t count = w[i] >> 16, op = w[i] & 0xFFFF;
    EXPECT_GT(count, 0u);
    if (count == 0) break;
    if (op == kOpTypePointer && w[i + 2] < 13) ++f.pointer_types[w[i + 2]];
    if (op == kOpVariable && w[i + 3] < 13) f.variables[w[i + 3]].push_back(w[i + 2]);
    if (op == kOpDecorate && w[i + 2] == kNonWritable) f.non_writable.push_back(w[i + 1]);
    if (op == kOpExtension) f.extensions.emplace_back(reinterpret_cast<const char*>(&w[i + 1]));
    i += count;
  }
  return f;
}

}  // namespace

TEST(GpuSpirv, UniformBlocksBecomeReadOnlyStorageBuffers) {
  // The sky: one fragment block and a sampler; the mesh vertex shader: one block, no sampler.
  for (const char* name : {"sky_space.frag.spv", "mesh.vert.spv", "mesh.frag.spv"}) {
    SCOPED_TRACE(name);
    std::vector<uint32_t> words = spirv_file(name);
    ASSERT_GT(words.size(), 5u);
    const Facts before = facts_of(words);
    ASSERT_FALSE(before.variables[kUniform].empty());
    const std::vector<uint32_t> header(words.begin(), words.begin() + 5);

    ASSERT_TRUE(spirv_uniform_blocks_to_storage(words));
    const Facts after = facts_of(words);
    EXPECT_TRUE(after.variables[kUniform].empty());
    EXPECT_EQ(after.pointer_types[kUniform], 0);
    EXPECT_EQ(after.variables[kStorageBuffer], before.variables[kUniform]);
    EXPECT_EQ(after.pointer_types[kStorageBuffer], before.pointer_types[kUniform]);
    EXPECT_EQ(after.non_writable, before.variables[kUniform]);
    EXPECT_EQ(after.variables[kUniformConstant], before.variables[kUniformConstant]);  // samplers stay
    EXPECT_TRUE(after.extensions == before.extensions);  // 1.3 and later need none
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + 5), header);  // no new ids
    EXPECT_EQ(words.size(), spirv_file(name).size() + 3 * before.variables[kUniform].size());

    // Done once: a second pass finds nothing left to change.
    const std::vector<uint32_t> once = words;
    ASSERT_TRUE(spirv_uniform_blocks_to_storage(words));
    EXPECT_EQ(words, once);
  }
}

TEST(GpuSpirv, ModulesBeforeVersion13DeclareTheStorageBufferExtension) {
  std::vector<uint32_t> words = spirv_file("sky_space.frag.spv");
  ASSERT_GT(words.size(), 5u);
  words[1] = 0x00010000;
  ASSERT_TRUE(spirv_uniform_blocks_to_storage(words));
  const Facts f = facts_of(words);
  EXPECT_EQ(std::count(f.extensions.begin(), f.extensions.end(), "SPV_KHR_storage_buffer_storage_class"), 1);
  EXPECT_FALSE(f.variables[kStorageBuffer].empty());
}

TEST(GpuSpirv, WordsThatAreNotAModuleStayAsTheyWere) {
  const std::vector<uint32_t> good = spirv_file("sky_space.frag.spv");
  ASSERT_GT(good.size(), 5u);
  std::vector<uint32_t> bad_magic = good;
  bad_magic[0] = 0x03022307;
  std::vector<uint32_t> cut = good;
  cut[5] = (0xFFFFu << 16) | (cut[5] & 0xFFFFu);  // the first instruction runs past the end
  std::vector<uint32_t> zero_count = good;
  zero_count[5] = 0;
  const std::vector<uint32_t> cases[] = {{}, {0x07230203, 0x00010600, 0}, bad_magic, cut, zero_count};
  for (const std::vector<uint32_t>& c : cases) {
    std::vector<uint32_t> words = c;
    EXPECT_FALSE(spirv_uniform_blocks_to_storage(words)) << c.size() << " words";
    EXPECT_EQ(words, c);
  }
}

TEST(GpuSpirv, ShadersWithoutUniformBlocksAreUnchanged) {
  // The tone map samples the scene colour and takes no uniform block.
  std::vector<uint32_t> words = spirv_file("tonemap.frag.spv");
  ASSERT_GT(words.size(), 5u);
  ASSERT_TRUE(facts_of(words).variables[kUniform].empty());
  const std::vector<uint32_t> before = words;
  EXPECT_TRUE(spirv_uniform_blocks_to_storage(words));
  EXPECT_EQ(words, before);
}

}  // namespace gpu_spirv_test
}  // namespace
