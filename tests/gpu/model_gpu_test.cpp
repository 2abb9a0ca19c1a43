// Static models on the GPU: the upload of each material group and its
// embedded texture, and the release of the whole cache; a prop's large model
// read beside the frames, drawn once it is up as a load in the frame draws it.
#include <gtest/gtest.h>

#include "core/core_assets.h"
#include "game/game_models.h"
#include "gltf_fixture.h"
#include "gltf_writer.h"
#include "gpu_test_support.h"
#include "net/net_link.h"
#include "net_test_support.h"
#include "render/anim_model.h"
#include "render/model.h"
#include "render/model_loader.h"
#include "render/renderer.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace model_gpu_test {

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

class PropModelGpu : public testing_support::Renderer_Gpu_Test {
 protected:
  void TearDown() override {
    model_loader_stop(device_);
    anim_cache_destroy(device_);
    model_cache_destroy(device_);
    Renderer_Gpu_Test::TearDown();
  }

  std::vector<uint8_t> frame(const std::function<void(Render_Frame&)>& draw) {
    Camera cam;
    cam.fov_deg = 60.0f;
    cam.near = 0.5f;
    Scene_Lighting light;
    light.ambient[0] = light.ambient[1] = light.ambient[2] = 0.2f;
    light.sun_dir[2] = -1.0f;
    light.sun_intensity = 1.0f;
    return testing_support::render_offscreen(device_, renderer_, kPropW, kPropH, cam, light, Vec4{0, 0, 0, 1}, nullptr,
                                             draw);
  }

  static constexpr uint32_t kPropW = 160, kPropH = 120;
};

TEST_F(PropModelGpu, ALargeModelIsDrawnOnceTheLoaderHasItAsALoadInTheFrameDrawsIt) {
  // A panel of 400 parts 60 m ahead: the frame that meets it reads nothing
  // and draws nothing of it; once the loader has it up, the prop shows, the
  // same pixels as the same file loaded in the frame under another name.
  testing_support::Temp_Dir dir;
  const std::string bytes = gltf_fixture::large_model(400);
  ASSERT_GT(bytes.size(), kModelLoadInFrameBytes);
  dir.write("assets/models/large_model.glb", bytes);
  dir.write("assets/models/large_twin.glb", bytes);
  const std::string saved = assets_root;
  assets_root = dir.path() + "/";
  Link link;
  Link_Prop& prop = link.told.props.emplace_back();
  prop.id = "p-large";
  prop.model = "large_model";
  prop.position = Vec3i{0, 0, -60000};
  prop.scale = 1.0f;
  const auto props = [&](Render_Frame& f) { game_props_draw(&link, true, device_, 0.0, renderer_, f, Camera{}); };

  const uint64_t reads = model_files_read_here();
  const std::vector<uint8_t> first = frame(props);
  EXPECT_EQ(model_files_read_here(), reads) << "the frame read the model's file";
  EXPECT_EQ(model_loader_pending(), 1u);
  size_t lit = 0;
  for (size_t i = 0; i + 3 < first.size(); i += 4) lit += first[i] + first[i + 1] + first[i + 2] > 0;
  EXPECT_EQ(lit, 0u) << "drawn before it was loaded";

  ASSERT_TRUE(testing_support::within(120, [&] {
    model_loader_step(device_, kModelUploadStepBytes);
    return model_loader_pending() == 0;
  }));
  const std::vector<uint8_t> drawn = frame(props);
  EXPECT_EQ(model_files_read_here(), reads);
  const testing_support::Rgba centre = testing_support::pixel_at(drawn, kPropW, kPropW / 2, kPropH / 2);
  EXPECT_GT(centre.r, 100) << centre;  // the orange glow
  EXPECT_GT(centre.r, centre.b + 60) << centre;
  const std::vector<uint8_t> twin = frame([&](Render_Frame& f) {
    EXPECT_TRUE(world_model_draw(device_, renderer_, f, "large_twin", prop_model_matrix(prop, Vec3i{}),
                                 Vec4{1, 1, 1, 1}, 0.0));
  });
  EXPECT_EQ(drawn, twin);
  assets_root = saved;
}

}  // namespace

}  // namespace model_gpu_test
}  // namespace
