// The texts of one frame of the system map and of the star and galaxy
// charts, as the frame loop draws them (the captions and the card first, then
// the view's world texts kept off them), measured on the canvas: no two
// overlap, and every one lies on the 1280 x 720 canvas. The demo system with
// the ship beside its first planet, seen from many angles and distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "font_fixture.h"
#include "platform/fs.h"
#include "render/renderer.h"
#include "scene_fixture.h"
#include "test_support.h"
#include "ui/hud.h"
#include "ui/map3d.h"
#include "ui/map_screens.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace map_layout_test {

namespace {

std::string demo_system_text() {
  auto text = fs_util::read_file(testing_support::source_dir() + "/assets/demo/system.json");
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

// A text's cell on the canvas and what it says.
struct Placed_Text {
  std::string what;
  Ui_Box box;
};

}  // namespace

class Map_Layout : public Baked_Font {
 protected:
  Built_Scene built{demo_system_text()};
  System_Scene& scene = built.scene;
  Map3d_Positions positions;
  Map3d_View view;
  Renderer renderer;
  Overlay_Batch overlay;
  std::vector<Hud_Text> screen;
  std::vector<Ui_Box> keep_out;
  Vec3i ship;
  int frames = 0;

  void SetUp() override {
    Baked_Font::SetUp();
    ASSERT_TRUE(built.ok);
    map3d_positions_update(positions, scene);
    // The ship 3000 km off the first planet: the pin stands by its marker.
    ship = scene.bodies[size_t(body_called("Tellis Prime"))].position + Vec3i{3'000'000'000, 0, 0};
  }
  void TearDown() override {
    text_free(overlay);
    Baked_Font::TearDown();
  }

  int64_t body_called(const std::string& name) const {
    for (size_t i = 0; i < scene.bodies.size(); ++i)
      if (scene.bodies[i].name == name) return int64_t(i);
    ADD_FAILURE() << name;
    return 0;
  }

  Render_Frame begin() {
    renderer.lines.clear();
    overlay.text.clear();
    overlay.world_text.clear();
    overlay.world_text_items.clear();
    Render_Frame f;
    f.view_proj = camera_projection(kMapFovDeg, 0.05f, 1280, 720) * camera_view(map3d_camera(view).q);
    return f;
  }

  // The captions (and the card) as the modal-text step draws them.
  void captions() {
    screen.clear();
    keep_out.clear();
    Hud_Canvas canvas{nullptr, nullptr, &screen, {}, 0, 0};
    Map_Captions_Input in;
    in.view = &view;
    in.current = &scene;
    in.ship_position = ship;
    map_captions_draw(canvas, in);
    for (const Hud_Text& t : screen) keep_out.push_back(hud_text_box(t));
  }

  void system_frame(int64_t nav) {
    Render_Frame f = begin();
    captions();
    Map3d_Draw_Input in;
    in.scene = &scene;
    in.positions = &positions;
    in.nav_target = nav;
    in.current = true;
    in.ship_position = ship;
    in.keep_out = keep_out;
    map3d_draw(renderer, f, overlay, view, in);
    ++frames;
  }

  void chart_frame() {
    Render_Frame f = begin();
    captions();
    static const Scene_Gpu kNoMeshes{};
    map3d_galaxy_draw(view, renderer, f, overlay, scene, kNoMeshes, scene.galactic, 700, 300, true, keep_out);
    ++frames;
  }

  // Every text of the frame: the screen's cells and each world text's cell
  // (6 units a byte by 11, through its item's matrix onto the canvas).
  std::vector<Placed_Text> texts() const {
    std::vector<Placed_Text> out;
    for (size_t i = 0; i < screen.size(); ++i) out.push_back({screen[i].text, keep_out[i]});
    for (const World_Text_Item& item : overlay.world_text_items) {
      const float n = float(item.vertex_count / 6);
      float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
      for (const Vec4 corner : {Vec4{0, 0, 0, 1}, Vec4{6 * n, 0, 0, 1}, Vec4{0, 11, 0, 1}, Vec4{6 * n, 11, 0, 1}}) {
        const Vec4 clip = item.matrix * corner;
        const float x = (clip.x / clip.w + 1) * 640, y = (1 - clip.y / clip.w) * 360;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
      out.push_back({"world text of " + std::to_string(item.vertex_count / 6) + " bytes", {x0, y0, x1 - x0, y1 - y0}});
    }
    return out;
  }

  // World texts in the pin's colour this frame.
  int pin_texts() const {
    int n = 0;
    for (const World_Text_Item& item : overlay.world_text_items) {
      if (item.vertex_count <= 0) continue;
      const uint8_t* c = overlay.world_text[size_t(item.first_vertex)].colour;
      n += c[0] == 255 && c[1] == 150 && c[2] == 130;
    }
    return n;
  }

  // No two texts overlap (boxes touching within a hundredth of a pixel do
  // not), and each lies on the canvas.
  void expect_apart(const std::string& where) {
    const std::vector<Placed_Text> all = texts();
    constexpr float e = 0.01f;
    for (size_t i = 0; i < all.size(); ++i) {
      const Ui_Box& a = all[i].box;
      EXPECT_TRUE(a.x >= -e && a.y >= -e && a.x + a.width <= 1280 + e && a.y + a.height <= 720 + e)
          << where << ": " << all[i].what << " at " << a.x << ", " << a.y << " size " << a.width << " x " << a.height;
      for (size_t j = i + 1; j < all.size(); ++j) {
        const Ui_Box& b = all[j].box;
        const bool overlap = a.x + e < b.x + b.width && b.x + e < a.x + a.width && a.y + e < b.y + b.height &&
                             b.y + e < a.y + a.height;
        EXPECT_FALSE(overlap) << where << ": " << all[i].what << " (" << a.x << ", " << a.y << ") and " << all[j].what
                              << " (" << b.x << ", " << b.y << ")";
      }
    }
  }
};

TEST_F(Map_Layout, SystemMapTextsKeepApartAndOnTheCanvas) {
  const int64_t prime = body_called("Tellis Prime");
  const int64_t works = body_called("Tellis Survey Works");
  Vec3 prime_at, ship_at;
  ASSERT_TRUE(map3d_body_pos(positions, prime, prime_at));
  ship_at = map3d_units(m_between(scene.bodies[0].position, ship));
  const Vec3 targets[] = {Vec3{}, prime_at, ship_at};
  const float distances[] = {4, 9, 20, 34, 90};
  const float pitches[] = {-1.2f, -0.3f, 0.4f, 0.7f, 1.45f};
  struct Pick {
    int64_t selected, hovered, nav;
  } picks[] = {{-1, -1, -1}, {prime, works, prime}};
  int pins = 0;
  for (const Vec3& target : targets)
    for (float distance : distances)
      for (float pitch : pitches)
        for (int k = 0; k < 8; ++k)
          for (const Pick& p : picks) {
            view = Map3d_View{};
            view.target = target;
            view.distance = distance;
            view.pitch = pitch;
            view.yaw = float(k) * 0.785f;
            view.selected = p.selected;
            view.hovered = p.hovered;
            system_frame(p.nav);
            pins += pin_texts();
            expect_apart("distance " + std::to_string(distance) + " pitch " + std::to_string(pitch) + " yaw step " +
                         std::to_string(k) + (p.selected >= 0 ? " selected" : ""));
            if (HasFailure()) return;
          }
  // The pin's text is not simply left out everywhere.
  EXPECT_GT(pins, frames / 3);
}

TEST_F(Map_Layout, StarAndGalaxyChartTextsKeepApartAndOnTheCanvas) {
  const float distances[] = {160, 300, 419, 600, 20000};
  const float pitches[] = {-1.0f, 0.2f, 0.9f};
  view.galaxy_mode = true;
  int pins = 0;
  for (float distance : distances)
    for (float pitch : pitches)
      for (int k = 0; k < 6; ++k) {
        view.distance = distance;
        view.pitch = pitch;
        view.yaw = float(k) * 1.05f;
        chart_frame();
        pins += pin_texts();
        expect_apart("chart distance " + std::to_string(distance) + " pitch " + std::to_string(pitch) +
                     " yaw step " + std::to_string(k));
        if (HasFailure()) return;
      }
  EXPECT_GT(pins, frames / 3);
}

// With the pointer resting on a label, the label stays where it was drawn
// frame after frame (the body is hovered, its label not moved up over the
// one it was stacked under), and a click picks the body of the label drawn
// under the pointer: here "Tellis Prime", drawn below "Tellis Highport".
TEST_F(Map_Layout, ALabelUnderThePointerStaysAndAClickPicksIt) {
  auto draw = [&] {
    std::vector<Map3d_Label_Box> drawn;
    Map3d_Draw_Input in;
    in.scene = &scene;
    in.positions = &positions;
    in.current = true;
    in.ship_position = ship;
    in.labels_drawn = &drawn;
    Render_Frame f = begin();
    map3d_draw(renderer, f, overlay, view, in);
    view.labels = drawn;
  };
  auto under = [&](float x, float y) {
    for (const Map3d_Label_Box& l : view.labels)
      if (x >= l.x && x <= l.x + l.w && y >= l.y && y <= l.y + l.h) return l.body;
    return int64_t(-1);
  };
  view = Map3d_View{};
  draw();
  const std::vector<Map3d_Label_Box> first = view.labels;
  // The case at hand: one label stacked right under another.
  bool stacked = false;
  for (const Map3d_Label_Box& a : first)
    for (const Map3d_Label_Box& b : first)
      stacked |= std::fabs(b.y - (a.y + a.h + 1)) < 0.01f && b.x < a.x + a.w && a.x < b.x + b.w;
  ASSERT_TRUE(stacked);
  for (const Map3d_Label_Box& l : first) {
    const std::string name = scene.bodies[size_t(l.body)].name;
    SCOPED_TRACE(name);
    view = Map3d_View{};
    view.labels = first;
    Map3d_Input in;
    in.mouse_x = l.x + 4;
    in.mouse_y = l.y + 6;
    in.drawn_w = 1280;
    in.drawn_h = 720;
    in.dt = 1.0f / 60;
    for (int frame = 0; frame < 4; ++frame) {
      map_view_input(view, scene, positions, in);
      EXPECT_EQ(view.hovered, l.body) << "frame " << frame;
      draw();
      EXPECT_EQ(under(in.mouse_x, in.mouse_y), l.body) << "frame " << frame;
    }
    in.left_click = true;
    const Map3d_Input_Result r = map_view_input(view, scene, positions, in);
    EXPECT_EQ(view.selected, l.body);
    EXPECT_EQ(r.toast, "MAP: " + name);
  }
}

// A label another text moved off its place never ends on a marker's disc or
// on the pin, where the pale disc under its letters would leave them
// unreadable. Each marker is drawn as a sphere half its size across, so it
// covers the square of that radius at its depth round its projected centre;
// the pin's head is a sphere 0.008 of its size across. First the demo
// system from many views, then the map as it opens with the ship at a
// station that sits, with its planet, right by the star: there the station's
// label, moved below "YOU ARE HERE", would start inside the star's disc.
TEST_F(Map_Layout, AMovedLabelNeverEndsOnAMarker) {
  constexpr float kPxAtOne = 720.0f / (2.0f * 0.6370703f);
  auto disc = [&](const Map3d_Camera& cam, Vec3 rel, float r, Ui_Box& out) {
    float x = 0, y = 0;
    const float depth = dot(rel, cam.forward);
    if (!(depth > r) || !map3d_project(cam, rel, x, y)) return false;
    const float px = r * kPxAtOne / depth;
    out = {x - px, y - px, 2 * px, 2 * px};
    return true;
  };
  // Checks the labels of one frame of `s` drawn from `view`; how many were moved.
  std::vector<Map3d_Label_Box> drawn;
  auto check = [&](const System_Scene& s, const Map3d_Positions& p, Vec3i ship_at, const std::string& where) {
    Map3d_Draw_Input in;
    in.scene = &s;
    in.positions = &p;
    in.current = true;
    in.ship_position = ship_at;
    in.labels_drawn = &drawn;
    Render_Frame f = begin();
    map3d_draw(renderer, f, overlay, view, in);
    std::vector<Map3d_Label> cands;
    map3d_label_candidates(view, s, p, -1, cands);
    const Map3d_Camera cam = map3d_camera(view);
    std::vector<Ui_Box> discs;
    for (size_t i = 0; i < s.bodies.size(); ++i) {
      Ui_Box box;
      if (disc(cam, p.pos[i] - cam.eye, 0.5f * map3d_body_look(s.bodies[i]).size, box)) discs.push_back(box);
    }
    const Map3d_Pin pin = map3d_pin(cam, map3d_units(m_between(s.bodies[0].position, ship_at)) - cam.eye);
    Ui_Box head;
    if (disc(cam, pin.head, pin.size * 0.004f, head)) discs.push_back(head);
    int moved = 0;
    for (const Map3d_Label_Box& l : drawn) {
      float first_y = 0;
      for (const Map3d_Label& c : cands)
        if (c.body == l.body) first_y = std::max(c.y, 0.0f);
      if (std::fabs(l.y - first_y) < 0.01f) continue;
      ++moved;
      for (const Ui_Box& d : discs) {
        constexpr float e = 0.01f;
        const bool on = l.x + e < d.x + d.width && d.x + e < l.x + l.w && l.y + e < d.y + d.height &&
                        d.y + e < l.y + l.h;
        EXPECT_FALSE(on) << where << ": " << s.bodies[size_t(l.body)].name << " at " << l.x << ", " << l.y
                         << " on the disc at " << d.x << ", " << d.y << " size " << d.width;
      }
    }
    return moved;
  };

  int moved = 0;
  const float distances[] = {9, 20, 34, 90};
  const float pitches[] = {-0.3f, 0.4f, 0.7f, 1.45f};
  for (float distance : distances)
    for (float pitch : pitches)
      for (int k = 0; k < 8; ++k) {
        view = Map3d_View{};
        view.distance = distance;
        view.pitch = pitch;
        view.yaw = float(k) * 0.785f;
        moved += check(scene, positions, ship,
                       "distance " + std::to_string(distance) + " pitch " + std::to_string(pitch) + " yaw step " +
                           std::to_string(k));
        if (HasFailure()) return;
      }
  EXPECT_GT(moved, 0);

  auto doc = fs_util::read_file(testing_support::source_dir() + "/tests/data/flight_basalt.json");
  ASSERT_TRUE(doc.has_value());
  Built_Scene basalt{*doc};
  ASSERT_TRUE(basalt.ok);
  Map3d_Positions basalt_at;
  map3d_positions_update(basalt_at, basalt.scene);
  int64_t watch = -1;
  for (size_t i = 0; i < basalt.scene.bodies.size(); ++i)
    if (basalt.scene.bodies[i].name == "Basalt Watch") watch = int64_t(i);
  ASSERT_GE(watch, 0);
  view = Map3d_View{};
  EXPECT_GT(check(basalt.scene, basalt_at, basalt.scene.bodies[size_t(watch)].position, "the map opening at Basalt"), 0);
  bool shown = false;
  for (const Map3d_Label_Box& l : drawn) shown |= l.body == watch;
  EXPECT_TRUE(shown) << "the station's label has room below the star";
}

}  // namespace map_layout_test
}  // namespace
