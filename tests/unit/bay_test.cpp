// The fitting bay without a GPU: reading the fitting view, sockets from a
// model's node tree, picking, the orbit and pointer step, and the frame
// loop's refresh, wheel and pick glue.
#include "ui/bay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/core_assets.h"
#include "game/game_bay.h"
#include "game/game.h"
#include "game/game_map.h"
#include "gltf_fixture.h"
#include "gltf_writer.h"
#include "render/anim_model.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace bay_test {

using glb_writer::Builder;
using glb_writer::Node;
using gltf_fixture::triangle;
using testing_support::Log_Capture;

namespace {

// Models are read from a folder of the test's own.
class Model_Root {
 public:
  Model_Root() : saved_(assets_root) { assets_root = dir_.path() + "/"; }
  ~Model_Root() {
    anim_cache_destroy(nullptr);
    assets_root = saved_;
  }
  void write(const std::string& name, const std::string& bytes) { dir_.write("assets/models/" + name + ".glb", bytes); }

 private:
  testing_support::Temp_Dir dir_;
  std::string saved_;
};

Node node(const std::string& name, int64_t mesh, Vec3 at) {
  Node n;
  n.name = name;
  n.mesh = mesh;
  n.translation[0] = at.x, n.translation[1] = at.y, n.translation[2] = at.z;
  return n;
}

// A hull whose mounts hang under a moved and turned frame node:
//   hull (mesh) -> frame at (1, 2, 3), 90 degrees about y -> mount_a at (0, 0, -4)
//                                                          -> mount_b at (0, 1, 0)
// with an "idle" clip that moves mount_a (the bay uses the rest pose).
std::string hull_with_frame() {
  Builder b;
  const int64_t mesh = b.add_mesh({triangle()});
  const int64_t mount_a = b.add_node(node("mount_a", -1, {0, 0, -4}));
  const int64_t mount_b = b.add_node(node("mount_b", -1, {0, 1, 0}));
  Node frame = node("frame", -1, {1, 2, 3});
  frame.rotation[1] = std::sin(3.14159265f / 4), frame.rotation[3] = std::cos(3.14159265f / 4);
  frame.children = {mount_a, mount_b};
  const int64_t frame_i = b.add_node(frame);
  Node hull = node("hull", mesh, {0, 0, 0});
  hull.children = {frame_i};
  b.set_scene({b.add_node(hull)});
  b.add_animation("idle", {{mount_a, glb_writer::Path::Translation, {0, 1}, {0, 0, -4, 0, 5, -4}}});
  return b.finish();
}

View::Slot slot(std::string id, std::string type, std::string mount, std::string part = "") {
  return {std::move(id), std::move(type), std::move(mount), std::move(part)};
}

void expect_near(const std::array<float, 3>& p, Vec3 want) {
  EXPECT_NEAR(p[0], want.x, 1e-4f);
  EXPECT_NEAR(p[1], want.y, 1e-4f);
  EXPECT_NEAR(p[2], want.z, 1e-4f);
}

// A bay looking straight down -z from (0, 0, 26): the canvas centre's ray is
// the -z axis, and a point at depth D and side offset s is s / D rad off it.
Bay_State straight_bay(std::vector<Vec3> positions) {
  Bay_State bay;
  bay.yaw = 0;
  bay.pitch = 0;
  bay.distance = 26;
  for (size_t i = 0; i < positions.size(); ++i) {
    Bay_Socket s;
    s.id = "s" + std::to_string(i);
    s.label = "Label" + std::to_string(i);
    s.position = {positions[i].x, positions[i].y, positions[i].z};
    bay.sockets.push_back(s);
  }
  return bay;
}

// The side offset at the origin's depth for an angle off the -z axis.
float side_at(float angle) { return 26.0f * std::tan(angle); }

TEST(BayView, ReadsByNameAndRefusesWrongKinds) {
  View v;
  ASSERT_TRUE(bay_view_parse(
      R"({"model":"ship_mule","extra":[1,2],"slots":[{"id":"w1","type":"Weapon","mount":"mount_nose","part_name":"Pulse","size":2},null]})",
      v));
  EXPECT_EQ(v.model, "ship_mule");
  ASSERT_EQ(v.slots.size(), 2u);
  EXPECT_EQ(v.slots[0].id, "w1");
  EXPECT_EQ(v.slots[0].type, "Weapon");
  EXPECT_EQ(v.slots[0].mount, "mount_nose");
  EXPECT_EQ(v.slots[0].part_name, "Pulse");
  EXPECT_EQ(v.slots[1].id, "");
  for (const char* bad : {"", "not json", "[1]", R"({"model":5})", R"({"slots":{}})", R"({"slots":[7]})",
                          R"({"model":"m","slots":[{"id":3}]})"}) {
    View out;
    out.model = "stale";
    EXPECT_FALSE(bay_view_parse(bad, out)) << bad;
    EXPECT_TRUE(out.model.empty() && out.slots.empty()) << bad;
  }
}

TEST(BayBuild, SocketsAtRestPoseWorldPositionsOfTheirMounts) {
  Model_Root root;
  root.write("hull_frame", hull_with_frame());
  Bay_State bay;
  bay.selected = 1;
  bay.hover = 0;
  View v;
  v.model = "hull_frame";
  v.slots = {slot("nose", "Weapon", "mount_a"), slot("lost", "Utility", "mount_nowhere", "Scanner"),
             slot("bare", "Utility", ""), slot("top", "Shield", "mount_b", "Aegis Mk2"),
             slot("dup", "Cargo", "mount_a", "Rack")};
  Log_Capture log;
  bay_build(bay, v, nullptr);
  EXPECT_TRUE(log.stderr_lines().empty());
  EXPECT_EQ(bay.model, "hull_frame");
  ASSERT_EQ(bay.sockets.size(), 3u);
  // The frame turns (0, 0, -4) to (-4, 0, 0) and moves it by (1, 2, 3).
  EXPECT_EQ(bay.sockets[0].id, "nose");
  EXPECT_EQ(bay.sockets[0].label, "Weapon");
  EXPECT_FALSE(bay.sockets[0].fitted);
  expect_near(bay.sockets[0].position, {-3, 2, 3});
  EXPECT_EQ(bay.sockets[1].id, "top");
  EXPECT_EQ(bay.sockets[1].label, "Aegis Mk2");
  EXPECT_TRUE(bay.sockets[1].fitted);
  expect_near(bay.sockets[1].position, {1, 3, 3});
  EXPECT_EQ(bay.sockets[2].id, "dup");
  expect_near(bay.sockets[2].position, {-3, 2, 3});
  EXPECT_EQ(bay.selected, 1);  // still in range
  EXPECT_EQ(bay.hover, -1);

  // A smaller list drops a selection past its end.
  bay.selected = 2;
  v.slots.resize(1);
  bay_build(bay, v, nullptr);
  EXPECT_EQ(bay.sockets.size(), 1u);
  EXPECT_EQ(bay.selected, -1);
}

TEST(BayBuild, ModelsThatCannotBeHadGiveNoSockets) {
  Model_Root root;
  root.write("hull_frame", hull_with_frame());
  Log_Capture log;
  for (const std::string& name : std::vector<std::string>{"../../x", "../models/hull_frame", "hull frame", std::string(64, 'a'), ""}) {
    Bay_State bay;
    bay.sockets.resize(2);
    View v;
    v.model = name;
    v.slots = {slot("nose", "Weapon", "mount_a")};
    bay_build(bay, v, nullptr);
    EXPECT_TRUE(bay.sockets.empty()) << name;
    EXPECT_EQ(bay.model, name);
  }
  EXPECT_TRUE(log.stderr_lines().empty());
}

TEST(BayBuild, GeneratedHullsCarryTheirMounts) {
  const std::string saved = assets_root;
  assets_root = testing_support::build_dir() + "/";
  Bay_State bay;
  View v;
  v.model = "ship_sparrow";
  for (const char* m : {"mount_nose", "mount_wing_l", "mount_wing_r", "mount_top", "mount_engine", "mount_cargo_l"})
    v.slots.push_back(slot(m, "t", m));
  bay_build(bay, v, nullptr);
  assets_root = saved;
  anim_cache_destroy(nullptr);
  ASSERT_EQ(bay.sockets.size(), 5u);  // the sparrow has no cargo mounts
  expect_near(bay.sockets[0].position, {0, 0, -4.6f});
  expect_near(bay.sockets[2].position, {1.4f, 0, 0.8f});
  expect_near(bay.sockets[4].position, {0, 0, 4.1f});
}

TEST(BayPick, AnglesRangeAndTies) {
  struct Case {
    const char* what;
    std::vector<Vec3> sockets;
    float x, y;
    int64_t want;
  };
  const float in = side_at(0.07f), out = side_at(0.08f), tie = side_at(0.05f);
  const Case cases[] = {
      {"on the ray", {{0, 0, 0}}, 640, 360, 0},
      {"0.07 rad off", {{in, 0, 0}}, 640, 360, 0},
      {"0.08 rad off", {{out, 0, 0}}, 640, 360, -1},
      {"nearer the ray wins", {{0, tie, 0}, {0, 0, 0}}, 640, 360, 1},
      {"equal angles: the first", {{tie, 0, 0}, {-tie, 0, 0}}, 640, 360, 0},
      {"equal angles, other order", {{0, -tie, 0}, {0, tie, 0}}, 640, 360, 0},
      {"closer than 0.2 m to the eye", {{0, 0, 25.85f}}, 640, 360, -1},
      {"the skipped one lets a farther win", {{0, 0, 25.85f}, {in, 0, 0}}, 640, 360, 1},
      {"0.25 m from the eye", {{0, 0, 25.75f}}, 640, 360, 0},
      {"left edge of the canvas", {{-26.0f * std::tan(32.5f * 3.14159265f / 180) * 1.7777778f, 0, 0}}, 0, 360, 0},
      {"top edge of the canvas", {{0, 26.0f * std::tan(32.5f * 3.14159265f / 180), 0}}, 640, 0, 0},
      {"no sockets", {}, 640, 360, -1},
  };
  for (const Case& c : cases) {
    const Bay_State bay = straight_bay(c.sockets);
    EXPECT_EQ(bay_pick_socket(bay, c.x, c.y, 65.0f), c.want) << c.what;
  }
  // Orbiting: the origin stays under the canvas centre whatever the angles.
  Bay_State bay = straight_bay({{0, 0, 0}});
  bay.yaw = 0.7f;
  bay.pitch = 0.35f;
  EXPECT_EQ(bay_pick_socket(bay, 640, 360, 65.0f), 0);
  EXPECT_EQ(bay_pick_socket(bay, 700, 360, 65.0f), -1);
}

// A bay with one socket under the canvas centre.
Bay_State one_socket_bay() {
  Bay_State bay = straight_bay({{0, 0, 0}});
  bay.sockets[0].id = "w1";
  bay.sockets[0].label = "Missile_Rack";
  return bay;
}

TEST(BayPointer, ShortClicksPickAndKeepTheLabelsCase) {
  struct Case {
    float travel;
    bool want;
  };
  for (const Case c : {Case{0, true}, Case{5, true}, Case{6, false}}) {
    Bay_State bay = one_socket_bay();
    Bay_Input in;
    in.canvas_x = 640, in.canvas_y = 360;
    in.left_click = true;
    in.drag_distance = c.travel;
    const Bay_Pick r = bay_pointer_step(bay, in);
    EXPECT_EQ(r.picked, c.want) << c.travel;
    EXPECT_EQ(bay.selected, c.want ? 0 : -1) << c.travel;
    if (!c.want) continue;
    EXPECT_EQ(r.slot_id, "w1");
    EXPECT_EQ(r.toast, "SOCKET: Missile_Rack");
  }
  // A click beside every socket leaves the selection alone.
  Bay_State bay = one_socket_bay();
  bay.selected = 0;
  Bay_Input in;
  in.canvas_x = 100, in.canvas_y = 100;
  in.left_click = true;
  EXPECT_FALSE(bay_pointer_step(bay, in).picked);
  EXPECT_EQ(bay.selected, 0);
}

TEST(BayPointer, HoverOnlyWithTheButtonUp) {
  Bay_State bay = one_socket_bay();
  Bay_Input in;
  in.canvas_x = 640, in.canvas_y = 360;
  bay_pointer_step(bay, in);
  EXPECT_EQ(bay.hover, 0);
  in.left_down = true;
  bay_pointer_step(bay, in);
  EXPECT_EQ(bay.hover, -1);
  in.left_down = false;
  in.canvas_x = 300;
  bay_pointer_step(bay, in);
  EXPECT_EQ(bay.hover, -1);
}

TEST(BayPointer, OrbitSpinAndLimits) {
  // The slow turn until the first drag; a drag without the button does nothing.
  Bay_State bay;
  Bay_Input in;
  in.dt = 0.1f;
  in.dx = 50;
  bay_pointer_step(bay, in);
  EXPECT_FLOAT_EQ(bay.yaw, 0.7f + 0.025f);
  EXPECT_FLOAT_EQ(bay.pitch, 0.35f);
  EXPECT_FLOAT_EQ(bay.distance, 26.0f);
  in.left_down = true;
  in.dx = 10, in.dy = -5;
  bay_pointer_step(bay, in);
  EXPECT_FALSE(bay.spin);
  EXPECT_FLOAT_EQ(bay.yaw, 0.725f - 0.08f);
  EXPECT_FLOAT_EQ(bay.pitch, 0.35f - 0.04f);
  in.dx = in.dy = 0;
  bay_pointer_step(bay, in);
  in.left_down = false;
  bay_pointer_step(bay, in);
  EXPECT_FLOAT_EQ(bay.yaw, 0.645f);  // the turn stays off after a drag

  struct Limit {
    float dy, steps;
    float pitch, distance;
  };
  const Limit limits[] = {
      {1e6f, 0, 1.35f, 26.0f},    {-1e6f, 0, -1.35f, 26.0f},     {0, 1, 0.35f, 26.0f * 0.9f},
      {0, -2, 0.35f, 26.0f / 0.81f}, {0, 200, 0.35f, 9.0f},      {0, -200, 0.35f, 70.0f},
      {0, 1e30f, 0.35f, 9.0f},    {0, -1e30f, 0.35f, 70.0f},
  };
  for (const Limit& l : limits) {
    Bay_State b;
    Bay_Input li;
    li.left_down = l.dy != 0;
    li.dy = l.dy;
    li.zoom_steps = l.steps;
    bay_pointer_step(b, li);
    EXPECT_FLOAT_EQ(b.pitch, l.pitch) << l.dy << " " << l.steps;
    EXPECT_NEAR(b.distance, l.distance, 1e-4f) << l.dy << " " << l.steps;
  }
  // A broken distance or pitch is put back within the limits.
  Bay_State b;
  b.distance = std::nanf("");
  b.pitch = std::nanf("");
  bay_pointer_step(b, Bay_Input{});
  EXPECT_GE(b.distance, 9.0f);
  EXPECT_LE(b.distance, 70.0f);
  EXPECT_GE(b.pitch, -1.35f);
  EXPECT_LE(b.pitch, 1.35f);
}

constexpr const char* kFitting =
    R"({"model":"hull_frame","slots":[{"id":"nose","type":"Weapon","mount":"mount_a","part_name":""}]})";

TEST(BayRefresh, WaitsForTheViewThenBuildsOnce) {
  Model_Root root;
  root.write("hull_frame", hull_with_frame());
  struct Case {
    const char* what;
    bool open, docked;
    const char* view;
    bool refresh_after;
    size_t sockets;
  };
  const Case cases[] = {
      {"closed", false, true, kFitting, true, 9},
      {"not docked", true, false, kFitting, true, 9},
      {"no view yet", true, true, "", true, 9},
      {"view present", true, true, kFitting, false, 1},
      {"view unreadable: old sockets stay", true, true, "{oops", false, 9},
      {"no model: old sockets stay", true, true, R"({"model":"","slots":[]})", false, 9},
      {"model refused", true, true, R"({"model":"../../x","slots":[]})", false, 0},
  };
  for (const Case& c : cases) {
    Bay_State bay;
    bay.open = c.open;
    bay.sockets.resize(9);
    bool refresh = true;
    bay_refresh(bay, refresh, c.docked, c.view, nullptr);
    EXPECT_EQ(refresh, c.refresh_after) << c.what;
    EXPECT_EQ(bay.sockets.size(), c.sockets) << c.what;
  }
  // Without the flag nothing is rebuilt.
  Bay_State bay;
  bay.open = true;
  bool refresh = false;
  bay_refresh(bay, refresh, true, kFitting, nullptr);
  EXPECT_TRUE(bay.sockets.empty() && bay.model.empty());
}

TEST(BayFree, BackToTheStartValues) {
  Bay_State bay = one_socket_bay();
  bay.open = true;
  bay.model = "ship_mule";
  bay.selected = 0;
  bay_free(bay);
  EXPECT_FALSE(bay.open);
  EXPECT_TRUE(bay.model.empty());
  EXPECT_TRUE(bay.sockets.empty());
  EXPECT_EQ(bay.sockets.capacity(), 0u);
  EXPECT_EQ(bay.selected, -1);
  EXPECT_FLOAT_EQ(bay.distance, 26.0f);
}

TEST(GameBay, RefreshWheelAndPickInTheFrameLoop) {
  Model_Root root;
  root.write("hull_frame", hull_with_frame());
  Game g;
  g.session.connection.link.conn.ws.active = true;
  g.session.connection.link.system.docked = true;
  g.bay.open = true;
  g.bay.yaw = 0, g.bay.pitch = 0;
  g.bay_refresh = true;
  g.camera.fov_deg = 65.0f;
  // The view has not come yet: nothing is built and the flag waits.
  game_bay_step(g);
  EXPECT_TRUE(g.bay_refresh);
  EXPECT_TRUE(g.bay.sockets.empty());
  // The socket sits at (-3, 2, 3); the script's pointer holds the canvas point
  // right on it (the test's own projection, at distance 26 looking down -z).
  g.session.connection.link.told.fitting_view = kFitting;
  const float t = std::tan(32.5f * 3.14159265f / 180);
  g.script.loaded = true;
  g.script.click_frames = 5;
  g.script.click_pos[0] = 640.0f + 640.0f * (-3.0f / 23.0f) / (t * 1.7777778f);
  g.script.click_pos[1] = 360.0f - 360.0f * (2.0f / 23.0f) / t;
  g.mouse.left_click = true;
  game_bay_step(g);
  EXPECT_FALSE(g.bay_refresh);
  ASSERT_EQ(g.bay.sockets.size(), 1u);
  EXPECT_EQ(g.bay.selected, 0);
  EXPECT_EQ(g.selected_slot, "nose");
  ASSERT_EQ(g.session.run.events.toasts.size(), 1u);
  EXPECT_EQ(g.session.run.events.toasts[0].text, "SOCKET: Weapon");
  EXPECT_EQ(g.session.run.events.toasts[0].colour, kBayToastColour);

  // The wheel is summed for the map's steps while the bay is shown, and zooms the bay.
  g.mouse.left_click = false;
  game_map_wheel(g.maps, g.map_open, game_bay_shown(g), 2);
  EXPECT_FLOAT_EQ(g.maps.zoom_steps, 2.0f);
  game_bay_step(g);
  EXPECT_FLOAT_EQ(g.maps.zoom_steps, 0.0f);
  EXPECT_NEAR(g.bay.distance, 26.0f * 0.81f, 1e-4f);
  // Undocked, the bay neither takes the wheel nor moves.
  g.session.connection.link.system.docked = false;
  game_map_wheel(g.maps, g.map_open, game_bay_shown(g), 2);
  EXPECT_FLOAT_EQ(g.maps.zoom_steps, 0.0f);
  const float yaw = g.bay.yaw;
  game_bay_step(g);
  EXPECT_FLOAT_EQ(g.bay.yaw, yaw);
  EXPECT_FALSE(game_bay_shown(g));
}

// A click on the bay's panel is the panel's: the socket behind the panel's
// box of the last frame is neither hovered nor picked; beside the panel the
// same point picks it.
TEST(GameBay, AClickOnThePanelLeavesTheSocketBehindIt) {
  Model_Root root;
  root.write("hull_frame", hull_with_frame());
  const float t = std::tan(32.5f * 3.14159265f / 180);
  const float x = 640.0f + 640.0f * (-3.0f / 23.0f) / (t * 1.7777778f), y = 360.0f - 360.0f * (2.0f / 23.0f) / t;
  struct Case {
    const char* what;
    std::optional<Ui_Box> panel;
    bool picked;
  } cases[] = {{"the panel over the socket", Ui_Box{x - 50, y - 50, 470, 300}, false},
               {"the panel beside it", Ui_Box{x + 50, y - 50, 470, 300}, true},
               {"no panel", std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    g.session.connection.link.conn.ws.active = true;
    g.session.connection.link.system.docked = true;
    g.session.connection.link.told.fitting_view = kFitting;
    g.bay.open = true;
    g.bay.spin = false;
    g.bay.yaw = 0, g.bay.pitch = 0;
    g.bay_refresh = true;
    g.camera.fov_deg = 65.0f;
    g.window_box = c.panel;
    g.script.loaded = true;
    g.script.click_frames = 5;
    g.script.click_pos[0] = x;
    g.script.click_pos[1] = y;
    g.mouse.left_click = true;
    game_bay_step(g);
    ASSERT_EQ(g.bay.sockets.size(), 1u);
    EXPECT_EQ(g.bay.selected, c.picked ? 0 : -1);
    EXPECT_EQ(g.bay.hover, c.picked ? 0 : -1);
    EXPECT_EQ(g.selected_slot, c.picked ? "nose" : "");
    EXPECT_EQ(g.session.run.events.toasts.size(), c.picked ? 1u : 0u);
  }
}

}  // namespace

}  // namespace bay_test
}  // namespace
