// Static models on the GPU: the upload of each material group and its
// embedded texture, and the release of the whole cache.
#include <gtest/gtest.h>

#include "core/core_assets.h"
#include "gltf_fixture.h"
#include "gltf_writer.h"
#include "gpu_test_support.h"
#include "render/model.h"
#include "test_support.h"

namespace {

using testing_support::Gpu_Test;

class ModelGpu : public Gpu_Test {};

TEST_F(ModelGpu, UploadsMeshesAndTheEmbeddedTexture) {
  testing_support::Temp_Dir dir;
  const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 10, 20, 30, 255};
  glb_writer::Builder b;
  glb_writer::Material textured;
  textured.png = glb_writer::png_encode(px, 2, 2, 4);
  const int64_t mat = b.add_material(textured);
  b.add_material(glb_writer::Material{});
  b.add_mesh({gltf_fixture::triangle(mat), gltf_fixture::triangle(1), gltf_fixture::triangle(-1)});
  dir.write("assets/models/textured.glb", b.finish());
  const std::string saved = assets_root;
  assets_root = dir.path() + "/";
  const Model& m = model_get(device_, "textured");
  assets_root = saved;
  ASSERT_TRUE(m.ok);
  ASSERT_EQ(m.meshes.size(), 3u);
  for (const Model_Mesh& mm : m.meshes) {
    EXPECT_TRUE(mesh_valid(mm.mesh));
    EXPECT_EQ(mm.mesh.index_count, 3u);
  }
  EXPECT_EQ(m.meshes[0].texture, nullptr);  // no material
  EXPECT_EQ(m.meshes[2].texture, nullptr);  // material 1 has no image
  ASSERT_NE(m.meshes[1].texture, nullptr);
  const std::vector<uint8_t> back = testing_support::read_texture(device_, m.meshes[1].texture, 2, 2);
  EXPECT_EQ(back, std::vector<uint8_t>(px, px + 16));
  model_cache_destroy(device_);
}

TEST_F(ModelGpu, GeneratedModelsUploadWithTheirTexture) {
  const std::string saved = assets_root;
  assets_root = testing_support::build_dir() + "/";
  const Model& body = model_get(device_, "console_body");
  assets_root = saved;
  ASSERT_TRUE(body.ok);
  int textured = 0;
  for (const Model_Mesh& mm : body.meshes) {
    EXPECT_TRUE(mesh_valid(mm.mesh));
    textured += mm.texture != nullptr;
  }
  EXPECT_EQ(textured, 1);
  model_cache_destroy(device_);
}

}  // namespace
