// The cockpit console online, through the frame loop: panel B's title as the
// loop's inputs draw it while the server's system arrives and is renamed.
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

}  // namespace cockpit_online_test
}  // namespace
