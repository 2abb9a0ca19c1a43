// The cockpit console through the frame loop: panel B's title as the loop's
// inputs draw it while the server's system arrives and is renamed, and where
// the game's own camera sees the panels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cockpit_reader.h"
#include "core/core_assets.h"
#include "game/game.h"
#include "game/game_draw.h"
#include "game_session.h"
#include "render/model.h"
#include "view/cockpit.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace cockpit_online_test {

// The console's inputs as the loop fills them, drawn without a device and
// without the console models.
class Cockpit_Online : public testing_support::Game_Session_Font_Test {
 protected:
  // Panel B's title of this frame's console.
  static std::string nav_title(Game& g) {
    Cockpit_View v;
    game_cockpit_fill(g, v);
    Renderer renderer;
    Render_Frame frame;
    frame.view_proj = mat4_identity();
    Overlay_Batch batch;
    const std::string saved_root = assets_root;
    assets_root = "/nonexistent-asset-root/";
    model_cache_destroy(nullptr);
    cockpit_draw(renderer, frame, batch, Mesh{}, v);
    model_cache_destroy(nullptr);
    assets_root = saved_root;
    const auto items = cockpit_reader::read_items(batch);
    if (items.size() != 5u) return "(no console)";
    const cockpit_reader::Read_Text* t = cockpit_reader::find_text(items[1], "NAV");
    return t ? t->text : "(no title)";
  }
};

// The title names the system the server put the ship in, and a rename of it
// from the first frame the rename arrives in (the link's own copy of the new
// name is gone by the time the console draws).
TEST_F(Cockpit_Online, NavTitleNamesTheCurrentSystem) {
  testing_support::Game_Session s;
  s.start();
  const nlohmann::json manifest = {{"schema", 1},
                                   {"name", "Hush"},
                                   {"star", {{"name", "Sol"}, {"radius_m", 7e8}, {"color", {1, 1, 1}}}},
                                   {"stations", {{{"id", "st-1"}, {"name", "Port"}, {"pos_m", {2e11, 0, 0}}}}}};
  // Connected before the server's system: no name yet.
  s.frames();
  EXPECT_EQ(nav_title(s.g), "NAV  ");
  s.enter({{"t", "welcome"}, {"system", "sys-hush"}, {"manifest_json", manifest.dump()}});
  EXPECT_EQ(nav_title(s.g), "NAV  Hush");
  s.push({{"t", "event"}, {"kind", "system_renamed"}, {"data_json", nlohmann::json{{"name", "Brightwater"}}.dump()}});
  s.frames();
  EXPECT_EQ(nav_title(s.g), "NAV  Brightwater");
  s.frames(3);
  EXPECT_EQ(nav_title(s.g), "NAV  Brightwater");
}

// Every panel of the console (its text area whole) lies inside the view the
// game draws the cockpit with (its own camera and field of view, on the 16:9
// canvas): the cockpit has no free look, so a panel outside it is never seen.
TEST_F(Cockpit_Online, EveryPanelLiesInTheView) {
  testing_support::Game_Session s;
  s.start(false);
  s.frames(3);
  Game& g = s.g;
  ASSERT_TRUE(game_cockpit_shown(g));
  const Camera& cam = g.camera;
  EXPECT_EQ(cam.fov_deg, 65.0f);
  const Mat4 view_proj = camera_projection(cam.fov_deg, cam.near, 1280, 720) * camera_view(cam.orientation);
  const char* names[kCockpitPanels] = {"SHIP", "NAV", "TARGET", "COMMS", "SHIP STATUS"};
  for (int i = 0; i < kCockpitPanels; ++i) {
    const Panel_Frame& pf = kCockpitPanelFrames[i];
    const float w = kCockpitPanelSize[i][0] * pf.scale, h = kCockpitPanelSize[i][1] * pf.scale;
    for (float su : {0.0f, 1.0f})
      for (float sv : {0.0f, 1.0f}) {
        const Vec3 p = pf.origin + pf.u * (su * w) + pf.v * (sv * h);
        const Vec3 rel = cockpit_point(g.session.run.flight.ship, p);  // from the camera, as drawn
        const Vec4 c = view_proj * Vec4{rel.x, rel.y, rel.z, 1};
        ASSERT_GT(c.w, 0) << names[i];
        const float x = 640 + 640 * c.x / c.w, y = 360 - 360 * c.y / c.w;
        EXPECT_TRUE(x >= 0 && x <= 1280 && y >= 0 && y <= 720)
            << names[i] << " corner (" << su << ", " << sv << ") at (" << x << ", " << y << ")";
      }
  }
}

}  // namespace cockpit_online_test
}  // namespace
