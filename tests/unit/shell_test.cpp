// The interface glue, the widgets and the menu shell, driven frame by frame:
// measure and canvas scale, the pointer step, the painter's glow, sides and
// text, hover sounds and clicks, the settings page's steps, the binding rows,
// focus and typing, and the page transitions.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/input_bindings.h"
#include "core/settings.h"
#include "render/text_font.h"
#include "shell_harness.h"
#include "temp_home.h"
#include "test_support.h"
#include "ui/ui_widgets.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace shell_test_file {

using shell_test::cues;
using shell_test::Shell_Harness;
using testing_support::Temp_Home;

namespace {

std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Within a hundredth of a unit (positions are sums of float sizes).
bool inside(const Ui_Box& inner, const Ui_Box& outer) {
  const float e = 0.01f;
  return inner.x >= outer.x - e && inner.y >= outer.y - e && inner.x + inner.width <= outer.x + outer.width + e &&
         inner.y + inner.height <= outer.y + outer.height + e;
}

}  // namespace

TEST(UiGlue, MeasureAndCanvasScale) {
  const Ui_Dimensions d = ui_measure_text("0123456789", {{}, 22});
  EXPECT_FLOAT_EQ(d.width, 120.0f);
  EXPECT_FLOAT_EQ(d.height, 28.6f);
  float x = 0, y = 0;
  ui_canvas_point(960, 540, 1920, 1080, x, y);
  EXPECT_FLOAT_EQ(x, 640.0f);
  EXPECT_FLOAT_EQ(y, 360.0f);
  // A window below 2 pixels counts as 1.
  ui_canvas_point(1, 1, 0, 1, x, y);
  EXPECT_FLOAT_EQ(x, 1280.0f);
  EXPECT_FLOAT_EQ(y, 720.0f);
}

// On a window that is not 16:9 the canvas is drawn into its largest centred
// 16:9 region, bars beside or above: the pointer maps through that region,
// so the region's corners are the canvas's corners and the window's centre
// is the canvas's.
TEST(UiGlue, PointerMapsThroughTheCanvasRegion) {
  const struct {
    const char* what;
    int w, h;
    float mx, my;  // window pixels
    float cx, cy;  // canvas units
  } rows[] = {
      {"16:9 centre", 1920, 1080, 960, 540, 640, 360},
      {"16:9 corner", 1280, 720, 1280, 720, 1280, 720},
      {"4:3 centre", 1024, 768, 512, 384, 640, 360},
      {"4:3 region's top left", 1024, 768, 0, 96, 0, 0},
      {"4:3 region's bottom right", 1024, 768, 1024, 672, 1280, 720},
      {"4:3 top bar", 1024, 768, 512, 48, 640, -60},
      {"21:9 region's top left", 2520, 1080, 300, 0, 0, 0},
      {"21:9 region's bottom right", 2520, 1080, 2220, 1080, 1280, 720},
      {"21:9 left bar", 2520, 1080, 150, 540, -100, 360},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    float x = 0, y = 0;
    ui_canvas_point(r.mx, r.my, r.w, r.h, x, y);
    EXPECT_NEAR(x, r.cx, 1e-3f);
    EXPECT_NEAR(y, r.cy, 1e-3f);
  }
}

// The pointer maps through the frame as it was drawn, whatever size SDL
// reports for the window: a window manager may refuse fullscreen (SDL then
// reports the screen's size while the window keeps its own), resize the
// window or scale it. Window units become pixels by SDL's own ratio of its
// drawable to its window; before the first frame the drawable stands in.
TEST(UiGlue, PointerMapsThroughTheDrawnFrameNotTheReportedWindow) {
  const struct {
    const char* what;
    Ui_Window_Sizes sizes;  // window, drawable (as SDL reports them), drawn
    float mx, my;           // window units
    float cx, cy;           // canvas units
  } rows[] = {
      {"fullscreen refused: 1280 x 800 reported, 1280 x 720 drawn", {1280, 800, 1280, 800, 1280, 720}, 640, 400, 640, 400},
      {"fullscreen refused: the frame's top left", {1280, 800, 1280, 800, 1280, 720}, 0, 0, 0, 0},
      {"fullscreen granted: bars above and below", {1280, 800, 1280, 800, 1280, 800}, 640, 400, 640, 360},
      {"resized to 4:3 behind SDL's back", {1280, 720, 1280, 720, 1024, 768}, 512, 96, 640, 0},
      {"resized wider behind SDL's back", {1280, 720, 1280, 720, 2520, 1080}, 2220, 1080, 1280, 720},
      {"scaled: two pixels a unit", {1280, 720, 2560, 1440, 2560, 1440}, 640, 360, 640, 360},
      {"scaled, fullscreen refused", {1280, 800, 2560, 1600, 2560, 1440}, 1280, 720, 1280, 720},
      {"before the first frame", {1920, 1080, 1920, 1080, 0, 0}, 960, 540, 640, 360},
      {"no sizes reported", {0, 0, 0, 0, 1280, 720}, 320, 180, 320, 180},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const Ui_Drawn_Point p = ui_drawn_point(r.mx, r.my, r.sizes);
    float x = 0, y = 0;
    ui_canvas_point(p.x, p.y, p.w, p.h, x, y);
    EXPECT_NEAR(x, r.cx, 1e-3f);
    EXPECT_NEAR(y, r.cy, 1e-3f);
  }
}

// Flying, the pointer is hidden: relative mode on, the motion goes to the
// flight, and the layout sees the pointer at (-100, -100): nothing hovers or
// clicks, even over a button.
TEST(UiGlue, HiddenPointerHoversAndClicksNothing) {
  Shell_Harness h;
  h.frame();
  const Ui_Box launch = h.box("BtnLaunch");
  const float cx = launch.x + 5, cy = launch.y + 5;
  h.shown = false;
  h.mouse.dx = 3;
  h.mouse.dy = -2;
  Ui_Pointer_Input in;
  in.shown = false;
  in.mouse_x = cx;
  in.mouse_y = cy;
  in.drawn_w = 1280;
  in.drawn_h = 720;
  Ui_Pointer_State st;
  st.hidden = false;  // the menu was shown last
  Ui_Pointer_Result r = ui_pointer_frame(st, in, h.mouse);
  EXPECT_TRUE(r.apply_relative);
  EXPECT_TRUE(r.relative_on);
  EXPECT_FLOAT_EQ(r.motion_dx, 3);
  EXPECT_FLOAT_EQ(r.motion_dy, -2);
  r = ui_pointer_frame(st, in, h.mouse);
  EXPECT_FALSE(r.apply_relative);  // already applied
  // Shown again: relative off once, no motion for the flight.
  in.shown = true;
  r = ui_pointer_frame(st, in, h.mouse);
  EXPECT_TRUE(r.apply_relative);
  EXPECT_FALSE(r.relative_on);
  EXPECT_FLOAT_EQ(r.motion_dx, 0);

  h.frame(cx, cy, false);
  h.frame(cx, cy, true);
  EXPECT_FALSE(h.req.launch);
  EXPECT_FALSE(ui_clicked);
  EXPECT_TRUE(hover_id.empty());
  EXPECT_TRUE(cues().empty());
  // A script click holds the pointer at its canvas point, unscaled.
  in.script_click = true;
  in.click_x = 100;
  in.click_y = 50;
  in.drawn_w = 640;
  in.drawn_h = 360;
  r = ui_pointer_frame(st, in, h.mouse);
  EXPECT_FLOAT_EQ(r.canvas_x, 100);
  EXPECT_FLOAT_EQ(r.canvas_y, 50);
}

TEST(UiGlue, PainterGlowSidesRectanglesAndText) {
  struct Row {
    const char* what;
    Ui_Colour colour;
    size_t vertices;
  };
  const Row rows[] = {
      {"glow colour", {168, 92, 255, 255}, 1224},
      {"alpha 254 is a plain border", {168, 92, 255, 254}, 24},
      {"other colour", {10, 20, 30, 255}, 24},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ui_Render_Command c;
    c.type = Ui_Command_Type::Border;
    c.box = {100, 100, 200, 80};
    c.colour = row.colour;
    c.border = {2, 2, 2, 2};
    Overlay_Batch b;
    clay_ui_render({&c, 1}, b);
    EXPECT_EQ(b.ui.size(), row.vertices);
    if (row.vertices == 24) {
      // The left side: (x, y) to (x + 2, y + h).
      EXPECT_FLOAT_EQ(b.ui[0].pos[0], 100);
      EXPECT_FLOAT_EQ(b.ui[2].pos[0], 102);
      EXPECT_FLOAT_EQ(b.ui[2].pos[1], 180);
      EXPECT_EQ(b.ui[0].colour[3], uint8_t(row.colour.a));
    } else {
      // The first ring is the faintest's opposite: alpha 255 x 0.5 x (23/24)^2.
      EXPECT_EQ(b.ui[0].colour[3], 117);
      EXPECT_EQ(b.ui[0].colour[0], 168);
      // The last quads are the full colour.
      EXPECT_EQ(b.ui.back().colour[3], 255);
    }
  }
  // A side of width 0 is not drawn; a rectangle is clamped per channel.
  Ui_Render_Command side;
  side.type = Ui_Command_Type::Border;
  side.box = {0, 0, 10, 10};
  side.colour = {1, 2, 3, 4};
  side.border = {1, 0, 0, 1};
  Ui_Render_Command rect;
  rect.type = Ui_Command_Type::Rectangle;
  rect.box = {1, 2, 3, 4};
  rect.colour = {300, -5, 12.9f, 255};
  Overlay_Batch b;
  const Ui_Render_Command both[] = {side, rect};
  clay_ui_render(both, b);
  ASSERT_EQ(b.ui.size(), 18u);
  EXPECT_EQ(b.ui[12].colour[0], 255);
  EXPECT_EQ(b.ui[12].colour[1], 0);
  EXPECT_EQ(b.ui[12].colour[2], 12);
  EXPECT_FLOAT_EQ(b.ui[14].pos[0], 4);
  EXPECT_FLOAT_EQ(b.ui[14].pos[1], 6);
}

TEST(UiGlue, TextBytesOutsidePrintableDrawAsDash) {
  std::vector<uint8_t> pixels;
  ASSERT_GE(font_bake(font_atlas, pixels), 1);
  font_atlas.ready = true;
  auto paint = [](std::string_view text) {
    Ui_Render_Command c;
    c.type = Ui_Command_Type::Text;
    c.box = {10, 20, 0, 0};
    c.colour = {225, 232, 245, 255};
    c.text = text;
    c.font_size = 22;
    Overlay_Batch b;
    clay_ui_render({&c, 1}, b);
    return b.text;
  };
  const std::string odd = std::string("a") + char(200) + "b";
  const std::vector<Text_Vertex> got = paint(odd), want = paint("a-b");
  ASSERT_EQ(got.size(), want.size());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(Text_Vertex)), 0);
  // Scale 22/11: the third glyph starts 24 units along.
  EXPECT_GT(got.back().pos[0], 10 + 24);
  font_atlas = Font_Atlas{};
}

// Moving between buttons sounds once per change; within one, never; away and
// back, again.
TEST(UiGlue, HoverSoundsOncePerChange) {
  Shell_Harness h;
  h.frame();
  const Ui_Box a = h.box("BtnLaunch"), b = h.box("BtnSettings");
  auto at = [&](const Ui_Box& x, float dx) { h.frame(x.x + 10 + dx, x.y + x.height / 2); };
  at(a, 0);
  at(a, 0);  // the hover of the first frame sounds in the second
  EXPECT_EQ(cues().size(), 1u);
  at(a, 30);
  at(a, 60);
  EXPECT_EQ(cues().size(), 1u);
  at(b, 0);
  at(b, 0);
  EXPECT_EQ(cues().size(), 2u);
  h.frame(5, 5);  // nothing under the pointer
  h.frame(5, 5);
  at(b, 0);
  at(b, 0);
  ASSERT_EQ(cues().size(), 3u);
  for (Ui_Cue c : cues()) EXPECT_EQ(c, Ui_Cue::Hover);
}

TEST(UiWidgets, OneClickPerClick) {
  Shell_Harness h;
  EXPECT_TRUE(h.click("BtnLaunch").launch);
  EXPECT_EQ(cues().back(), Ui_Cue::Click);
  const Ui_Box b = h.box("BtnLaunch");
  EXPECT_FALSE(h.frame(b.x + 5, b.y + 5, false).launch);  // the next frame
  // The hovered colour of the selected menu button.
  EXPECT_EQ(h.command("BtnLaunch", Ui_Command_Type::Rectangle)->colour.r, 108);
  h.frame(5, 5);
  EXPECT_EQ(h.command("BtnLaunch", Ui_Command_Type::Rectangle)->colour.r, 78);
  // Clicking empty canvas does nothing.
  const Shell_Requests r = h.frame(5, 5, true);
  EXPECT_FALSE(r.launch || r.quit || r.resume || r.exit_to_login);
}

// In the software profile the fullscreen toggle is drawn disabled, never
// hovers, never toggles and never sounds; its row reads "(low memory)".
TEST(UiWidgets, DisabledButtonInTheSoftwareProfile) {
  Shell_Harness h;
  h.env.software_profile = true;
  h.sh.page = kShellSettings;
  h.frame();
  const bool before = h.s.fullscreen;
  cues().clear();
  h.click("FullToggle");
  h.frame(h.box("FullToggle").x + 3, h.box("FullToggle").y + 3);
  EXPECT_EQ(h.s.fullscreen, before);
  EXPECT_TRUE(cues().empty());
  const auto bg = h.command("FullToggle", Ui_Command_Type::Rectangle);
  ASSERT_TRUE(bg);
  EXPECT_EQ(bg->colour.r, 28);
  EXPECT_EQ(bg->colour.a, 200);
  const auto label = h.text_command("FULLSCREEN  [ ] (low memory)");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->colour.r, 140);
  // Outside the profile it toggles.
  h.env.software_profile = false;
  h.frame();
  EXPECT_TRUE(h.has_text(h.s.fullscreen ? "FULLSCREEN  [X]" : "FULLSCREEN  [ ]"));
  h.click("FullToggle");
  EXPECT_NE(h.s.fullscreen, before);
}

TEST(UiWidgets, VolumeSteps) {
  struct Row {
    float start, delta, want;
  };
  const Row rows[] = {{0.97f, 0.05f, 1.0f}, {0.97f, -0.05f, 0.90f}, {0.0499f, 0.05f, 0.10f},
                      {0.02f, -0.05f, 0.0f}, {1.0f, 0.05f, 1.0f}};
  for (const Row& r : rows) EXPECT_FLOAT_EQ(volume_step(r.start, r.delta), r.want) << r.start << " " << r.delta;

  Shell_Harness h;
  h.sh.page = kShellSettings;
  h.s.vol_ui = 0.0499f;
  h.frame();
  EXPECT_TRUE(h.has_text("INTERFACE VOLUME  5%"));
  h.click("VolUiUp");
  EXPECT_FLOAT_EQ(h.s.vol_ui, 0.10f);
  h.s.vol_sfx = 0.97f;
  h.click("VolSfxUp");
  EXPECT_FLOAT_EQ(h.s.vol_sfx, 1.0f);
  h.frame();
  EXPECT_FLOAT_EQ(h.box("VolSfxFill").width, 140.0f);
  h.s.vol_ui = 0.0f;
  h.frame();
  EXPECT_FALSE(h.command("VolUiFill", Ui_Command_Type::Rectangle));
  EXPECT_TRUE(h.command("VolUiTrack", Ui_Command_Type::Rectangle));
}

TEST(Shell, SensitivityAndDeadZoneSteps) {
  Shell_Harness h;
  h.sh.page = kShellSettings;
  h.s.mouse_sens = 0.008f;
  for (int i = 1; i <= 10; ++i) {
    h.click("SensDown");
    if (i < 10) {
      EXPECT_GT(h.s.mouse_sens, 0.001f) << i;
    }
  }
  EXPECT_FLOAT_EQ(h.s.mouse_sens, 0.001f);
  h.click("SensDown");
  EXPECT_FLOAT_EQ(h.s.mouse_sens, 0.001f);
  h.s.mouse_sens = 0.04f;
  h.click("SensUp");
  EXPECT_FLOAT_EQ(h.s.mouse_sens, 0.05f);
  h.click("SensUp");
  EXPECT_FLOAT_EQ(h.s.mouse_sens, 0.05f);
  h.frame();
  EXPECT_TRUE(h.has_text("MOUSE SENS  0.0500"));

  h.s.joy_deadzone = 0.39f;
  h.click("JoyDzUp");
  EXPECT_FLOAT_EQ(h.s.joy_deadzone, 0.4f);
  h.click("JoyDzUp");
  EXPECT_FLOAT_EQ(h.s.joy_deadzone, 0.4f);
  h.s.joy_deadzone = 0.01f;
  h.click("JoyDzDown");
  EXPECT_FLOAT_EQ(h.s.joy_deadzone, 0.0f);
  // The toggles.
  h.click("JoyToggle");
  h.click("JoyInvert");
  h.click("InvertToggle");
  h.click("UpdToggle");
  h.click("GearToggle");
  EXPECT_FALSE(h.s.joy_enabled);
  EXPECT_TRUE(h.s.joy_invert_pitch);
  EXPECT_TRUE(h.s.invert_y);
  EXPECT_FALSE(h.s.check_updates);
  EXPECT_FALSE(h.s.auto_gear);
  h.frame();
  EXPECT_TRUE(h.has_text("JOYSTICK  OFF  DZ 0.00"));
  EXPECT_TRUE(h.has_text("PITCH INV"));
  EXPECT_TRUE(h.has_text("KEY BINDINGS - click a key, then press the new one   (gear is manual)"));
  EXPECT_TRUE(h.has_text("AUTO LANDING GEAR  [ ]"));
}

// The file takes mouse_sens in (0.0005, 0.1) and joy_deadzone in [0, 0.5),
// wider than the page's steps go (0.001..0.05 and 0..0.4): a step never
// moves a value against its own sign. "-" below the page's floor and "+"
// above its ceiling leave the value as it is (every digit of it); elsewhere
// each step moves the way it says.
TEST(Shell, StepsNeverMoveAValueAgainstTheirSign) {
  struct Row {
    const char* button;
    float Settings::*field;
    float start;
    float want;  // -1: a value the step moved on its own side
  };
  const Row rows[] = {
      {"SensDown", &Settings::mouse_sens, 0.0006f, 0.0006f},
      {"SensDown", &Settings::mouse_sens, 0.00051f, 0.00051f},
      {"SensDown", &Settings::mouse_sens, 0.00099f, 0.00099f},
      {"SensDown", &Settings::mouse_sens, 0.0012f, 0.001f},
      {"SensDown", &Settings::mouse_sens, 0.0999f, -1},
      {"SensUp", &Settings::mouse_sens, 0.06f, 0.06f},
      {"SensUp", &Settings::mouse_sens, 0.0999f, 0.0999f},
      {"SensUp", &Settings::mouse_sens, 0.0501f, 0.0501f},
      {"SensUp", &Settings::mouse_sens, 0.0006f, -1},
      {"SensUp", &Settings::mouse_sens, 0.00051f, -1},
      {"JoyDzUp", &Settings::joy_deadzone, 0.45f, 0.45f},
      {"JoyDzUp", &Settings::joy_deadzone, 0.4999f, 0.4999f},
      {"JoyDzUp", &Settings::joy_deadzone, 0.4001f, 0.4001f},
      {"JoyDzUp", &Settings::joy_deadzone, 0.0f, -1},
      {"JoyDzDown", &Settings::joy_deadzone, 0.45f, 0.43f},
      {"JoyDzDown", &Settings::joy_deadzone, 0.0f, 0.0f},
      {"JoyDzDown", &Settings::joy_deadzone, 0.0001f, 0.0f},
  };
  Shell_Harness h;
  h.sh.page = kShellSettings;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.button) + " from " + std::to_string(r.start));
    h.s = settings_defaults();
    h.s.*r.field = r.start;
    h.click(r.button);
    const float got = h.s.*r.field;
    const bool down = std::string(r.button).find("Down") != std::string::npos;
    if (down) {
      EXPECT_LE(got, r.start);
    } else {
      EXPECT_GE(got, r.start);
    }
    if (r.want >= 0) {
      EXPECT_EQ(got, r.want);
    } else {
      EXPECT_NE(got, r.start);
    }
  }
}

// The settings page shows a number as it is set: a file's value that its
// decimals would round (onto a value the file refuses, even) shows with as
// many more as it needs; the values the page's steps reach, and every one
// its decimals hold, show as they always did.
TEST(Shell, NumbersShowAsSet) {
  struct Case {
    const char* line;   // in the settings file
    const char* shown;  // the page's row
  } cases[] = {
      {"mouse_sens=0.09999", "MOUSE SENS  0.09999"},
      {"mouse_sens=0.0999", "MOUSE SENS  0.0999"},
      {"mouse_sens=0.00051", "MOUSE SENS  0.00051"},
      {"mouse_sens=0.0123456", "MOUSE SENS  0.0123456"},
      {"mouse_sens=0.008", "MOUSE SENS  0.0080"},
      {"mouse_sens=0.0080", "MOUSE SENS  0.0080"},
      {"mouse_sens=0.05", "MOUSE SENS  0.0500"},
      {"mouse_sens=0.001", "MOUSE SENS  0.0010"},
      {"mouse_sens=0.0006", "MOUSE SENS  0.0006"},
      {"joy_deadzone=0.4999", "JOYSTICK  ON  DZ 0.4999"},
      {"joy_deadzone=0.125", "JOYSTICK  ON  DZ 0.125"},
      {"joy_deadzone=0.00001", "JOYSTICK  ON  DZ 0.00001"},
      {"joy_deadzone=0.12", "JOYSTICK  ON  DZ 0.12"},
      {"joy_deadzone=0.1", "JOYSTICK  ON  DZ 0.10"},
      {"joy_deadzone=0.4", "JOYSTICK  ON  DZ 0.40"},
      {"joy_deadzone=0", "JOYSTICK  ON  DZ 0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Shell_Harness h;
    h.sh.page = kShellSettings;
    settings_parse(h.s, std::string(c.line) + "\n");
    h.frame();
    EXPECT_TRUE(h.has_text(c.shown));
  }
}

// Every step of the page's "-" and "+" lands on the decimals the file
// writes (four for the mouse, three for the rest), so the saved line reads
// as the page shows it: one "+" on the default mouse sensitivity saves
// mouse_sens=0.0100.
TEST(Shell, StepsLandOnTheFilesDecimals) {
  Temp_Home home;
  Shell_Harness h;
  h.sh.page = kShellSettings;
  h.click("SensUp");
  h.click("BtnSave");
  EXPECT_NE(file_text(home.cfg()).find("\nmouse_sens=0.0100\n"), std::string::npos) << file_text(home.cfg());

  // The file's line for `key`, without its line break.
  const auto file_line = [](const Settings& s, const std::string& key) {
    const std::string text = settings_format(s);
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return std::string();
    const size_t start = at + 1, end = text.find('\n', start);
    return text.substr(start, end - start);
  };
  struct Row {
    const char* button;
    const char* key;
    float Settings::*field;
    int decimals;
    int presses;  // enough to walk the whole range
  };
  const Row rows[] = {
      {"SensUp", "mouse_sens", &Settings::mouse_sens, 4, 14},
      {"SensDown", "mouse_sens", &Settings::mouse_sens, 4, 20},
      {"JoyDzUp", "joy_deadzone", &Settings::joy_deadzone, 3, 22},
      {"JoyDzDown", "joy_deadzone", &Settings::joy_deadzone, 3, 22},
      {"VolUiDown", "vol_ui", &Settings::vol_ui, 3, 22},
      {"VolUiUp", "vol_ui", &Settings::vol_ui, 3, 22},
      {"VolSfxDown", "vol_sfx", &Settings::vol_sfx, 3, 22},
      {"VolSfxUp", "vol_sfx", &Settings::vol_sfx, 3, 22},
  };
  h.sh.page = kShellSettings;
  for (const Row& r : rows) {
    for (int i = 1; i <= r.presses; ++i) {
      SCOPED_TRACE(std::string(r.button) + " press " + std::to_string(i));
      h.click(r.button);
      const std::string line = file_line(h.s, r.key);
      const std::string value = line.substr(std::string(r.key).size() + 1);
      // One digit, the point and exactly the file's decimals after it.
      ASSERT_EQ(value.size(), size_t(2 + r.decimals)) << line;
      EXPECT_EQ(value[1], '.') << line;
      EXPECT_EQ(value.find_first_not_of("0123456789", 2), std::string::npos) << line;
      EXPECT_TRUE(value[0] == '0' || value[0] == '1') << line;
      // What the file then reads back is the value the page holds.
      Settings back{};
      settings_parse(back, line);
      EXPECT_EQ(back.*r.field, h.s.*r.field) << line;
    }
  }
  // The walks ended on the bounds of the steps.
  EXPECT_EQ(file_line(h.s, "mouse_sens"), "mouse_sens=0.0010");
  EXPECT_EQ(file_line(h.s, "joy_deadzone"), "joy_deadzone=0.000");
}

TEST(Shell, BindRowsCaptureKeysAndButtons) {
  Shell_Harness h;
  h.sh.page = kShellSettings;
  const int fire = int(Action::Fire);
  h.s.jbind[fire] = 0;
  h.frame();
  const auto label = h.text_command("Space J0");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->colour.g, 220);
  EXPECT_TRUE(h.has_text("W"));  // Thrust_Fwd
  cues().clear();
  h.click("BindBtnFire");
  EXPECT_TRUE(h.sh.capturing);
  EXPECT_EQ(h.sh.capture_action, Action::Fire);
  EXPECT_TRUE(cues().empty());
  h.frame();
  const auto red = h.text_command("PRESS KEY/BTN...");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->colour.r, 255);
  EXPECT_EQ(red->colour.g, 90);
  // Escape cancels with the Back sound; the page stays.
  h.click("BindBtnFire");
  shell_key(h.sh, h.s, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, h.req);
  EXPECT_FALSE(h.sh.capturing);
  EXPECT_EQ(h.sh.page, kShellSettings);
  EXPECT_EQ(h.s.keys[fire], uint32_t(SDL_SCANCODE_SPACE));
  EXPECT_EQ(cues().back(), Ui_Cue::Back);
  // A key is swapped in.
  h.click("BindBtnFire");
  shell_key(h.sh, h.s, SDLK_F5, SDL_SCANCODE_F5, h.req);
  EXPECT_FALSE(h.sh.capturing);
  EXPECT_EQ(h.s.keys[fire], uint32_t(SDL_SCANCODE_F5));
  h.frame();
  EXPECT_TRUE(h.has_text("F5 J0"));
  // A joystick button above 63 is refused and the capture keeps waiting.
  Key_Capture cap{true, Action::Boost};
  EXPECT_FALSE(binding_capture_button(h.s, cap, 64));
  EXPECT_TRUE(cap.active);
  EXPECT_TRUE(binding_capture_button(h.s, cap, 0));
  EXPECT_FALSE(cap.active);
  EXPECT_EQ(h.s.jbind[int(Action::Boost)], 0);
  EXPECT_EQ(h.s.jbind[fire], -1);
}

TEST(Shell, FieldFocusByClick) {
  Shell_Harness h;
  h.sh.focus = 3;
  h.click("FieldPilotBox");
  EXPECT_EQ(h.sh.focus, 1);
  h.frame();
  EXPECT_TRUE(h.has_text("pilot_"));
  EXPECT_TRUE(h.has_text("127.0.0.1:8137"));
  EXPECT_EQ(h.command("FieldPilotBox", Ui_Command_Type::Rectangle)->colour.r, 40);
  EXPECT_EQ(h.command("FieldServerBox", Ui_Command_Type::Rectangle)->colour.r, 26);
  EXPECT_TRUE(cues().size() <= 1 || cues().back() == Ui_Cue::Hover);  // a field plays no click
}

TEST(Shell, KeysAndText) {
  Shell_Harness h;
  Settings& s = h.s;
  Shell_State& sh = h.sh;
  auto key = [&](int32_t k) { shell_key(sh, s, k, 0, h.req); };
  // Tab: none to pilot, password, server, pilot.
  const int64_t tabs[] = {1, 2, 3, 1};
  for (int64_t want : tabs) {
    key(SDLK_TAB);
    EXPECT_EQ(sh.focus, want);
  }
  // 70 bytes into the pilot field keep the first 63; others are dropped.
  settings_set_text(s.player, s.player_len, "");
  shell_text(sh, s, std::string(70, 'a'));
  EXPECT_EQ(s.player_len, 63);
  key(SDLK_BACKSPACE);
  EXPECT_EQ(s.player_len, 62);
  shell_text(sh, s, "\x7f\t\xc8~");
  EXPECT_EQ(s.player_len, 63);
  EXPECT_EQ(s.player[62], '~');
  // The password shows one asterisk per byte; Backspace removes one.
  key(SDLK_TAB);
  shell_text(sh, s, "hunter2");
  key(SDLK_BACKSPACE);
  EXPECT_EQ(std::string(sh.password, size_t(sh.password_len)), "hunter");
  h.frame();
  EXPECT_TRUE(h.has_text("******_"));
  for (const std::string& t : h.texts) EXPECT_EQ(t.find("hunter"), std::string::npos);
  // No focus: text and Backspace do nothing.
  sh.focus = 0;
  shell_text(sh, s, "x");
  key(SDLK_BACKSPACE);
  EXPECT_EQ(sh.password_len, 6);
  // Return launches only from the login page.
  struct Row {
    int64_t page;
    bool launch;
  };
  for (Row r : {Row{kShellLogin, true}, Row{kShellSettings, false}, Row{kShellPause, false}}) {
    h.req = {};
    sh.page = r.page;
    key(SDLK_RETURN);
    EXPECT_EQ(h.req.launch, r.launch) << r.page;
  }
  // Other keys do nothing; keys reach the focused field on any page.
  sh.page = kShellPause;
  sh.focus = 3;
  const int64_t server_len = s.server_len;
  key(SDLK_a);
  key(SDLK_BACKSPACE);
  EXPECT_EQ(s.server_len, server_len - 1);
}

// Backspace takes the last character whole: a name read from the settings
// file may hold UTF-8 ones, and half of one is not a character.
TEST(Shell, BackspaceRemovesAWholeCharacter) {
  Shell_Harness h;
  struct Row {
    int64_t focus;
    const char* text;
    const char* after;
  } rows[] = {
      {1, "Zo\xc3\xab", "Zo"},  // a two-byte character
      {1, "Zo\xc3\xabZo\xc3\xab", "Zo\xc3\xabZo"},
      {3, "host\xe2\x82\xac", "host"},  // three bytes
      {1, "x\xf0\x9f\x9a\x80", "x"},  // four bytes
      {1, "\xc3\xab", ""},
      {1, "ab", "a"},
      // Bytes that start no character go one at a time.
      {1, "a\x80\x80", "a\x80"},
      {1, "a\xc3\x80\x80", "a\xc3\x80"},
      {1, "a\xe2\x82", "a\xe2"},
      {1, "\xc3\xab\x80\x80\x80\x80", "\xc3\xab\x80\x80\x80"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    Settings& s = h.s;
    settings_set_text(s.player, s.player_len, r.focus == 1 ? r.text : "pilot");
    settings_set_text(s.server, s.server_len, r.focus == 3 ? r.text : "127.0.0.1:8137");
    h.sh.focus = r.focus;
    shell_key(h.sh, s, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, h.req);
    EXPECT_EQ(r.focus == 1 ? settings_player(s) : settings_server(s), std::string(r.after));
  }
}

// Escape and the buttons move between the pages as the transition table says.
TEST(Shell, PageTransitions) {
  struct Row {
    const char* what;
    int64_t page;
    bool in_game;
    const char* button;  // null: Escape
    int64_t page_after;
    bool open_after;
    bool quit, launch, exit_login, resume;
  };
  const Row rows[] = {
      {"login SETTINGS", kShellLogin, false, "BtnSettings", kShellSettings, true, false, false, false, false},
      {"login LAUNCH", kShellLogin, false, "BtnLaunch", kShellLogin, true, false, true, false, false},
      {"login QUIT", kShellLogin, false, "BtnQuit", kShellLogin, true, true, false, false, false},
      {"login Escape", kShellLogin, false, nullptr, kShellLogin, true, true, false, false, false},
      {"settings BACK from login", kShellSettings, false, "BtnBack", kShellLogin, true, false, false, false, false},
      {"settings BACK in game", kShellSettings, true, "BtnBack", kShellPause, true, false, false, false, false},
      {"settings Escape from login", kShellSettings, false, nullptr, kShellLogin, true, false, false, false, false},
      {"settings Escape in game", kShellSettings, true, nullptr, kShellPause, true, false, false, false, false},
      {"pause RESUME", kShellPause, true, "BtnResume", kShellPause, true, false, false, false, true},
      {"pause Escape", kShellPause, true, nullptr, kShellPause, false, false, false, false, false},
      {"pause SETTINGS", kShellPause, true, "BtnPauseSettings", kShellSettings, true, false, false, false, false},
      {"pause EXIT TO LOGIN", kShellPause, true, "BtnExitLogin", kShellPause, true, false, false, true, false},
      {"pause QUIT GAME", kShellPause, true, "BtnPauseQuit", kShellPause, true, true, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Shell_Harness h;
    h.sh.page = row.page;
    h.sh.in_game = row.in_game;
    h.sh.focus = 2;
    h.sh.capturing = row.page == kShellSettings;
    Shell_Requests r;
    if (row.button) {
      r = h.click(row.button);
    } else {
      shell_key(h.sh, h.s, SDLK_ESCAPE, 0, r);
      // The capture takes the first Escape.
      if (row.page == kShellSettings) shell_key(h.sh, h.s, SDLK_ESCAPE, 0, r);
    }
    EXPECT_EQ(h.sh.page, row.page_after);
    EXPECT_EQ(h.sh.open, row.open_after);
    EXPECT_EQ(r.quit, row.quit);
    EXPECT_EQ(r.launch, row.launch);
    EXPECT_EQ(r.exit_to_login, row.exit_login);
    EXPECT_EQ(r.resume, row.resume);
    if (row.page == kShellSettings) {
      EXPECT_FALSE(h.sh.capturing);
    }
    if (std::string(row.what) == "login SETTINGS") {
      EXPECT_EQ(h.sh.focus, 0);
    }
    const bool back_sound = std::string(row.what).find("BACK") != std::string::npos ||
                            std::string(row.what).find("RESUME") != std::string::npos ||
                            std::string(row.what).find("EXIT") != std::string::npos ||
                            (!row.button && row.page != kShellLogin);
    if (back_sound) {
      ASSERT_FALSE(cues().empty());
      EXPECT_EQ(cues().back(), Ui_Cue::Back);
    }
  }
  // Opening from flight and from a refused login.
  Shell_State sh;
  shell_open_pause(sh);
  EXPECT_TRUE(sh.open && sh.in_game && sh.text_input);
  EXPECT_EQ(sh.page, kShellPause);
  shell_open_login(sh, std::string(200, 'e'));
  EXPECT_TRUE(sh.open);
  EXPECT_FALSE(sh.in_game);
  EXPECT_EQ(sh.page, kShellLogin);
  EXPECT_EQ(sh.focus, 2);
  EXPECT_EQ(sh.status_len, 127);
}

// DEFAULTS keeps pilot and server; BACK leaves the file as it was. SAVE
// writes it, clears the status line and leaves the page.
TEST(Shell, DefaultsThenBackLeavesTheFileAndSaveWritesIt) {
  Temp_Home home;
  Shell_Harness h;
  h.sh.page = kShellSettings;
  settings_set_text(h.s.player, h.s.player_len, "Ana");
  h.s.mouse_sens = 0.02f;
  h.s.keys[int(Action::Fire)] = SDL_SCANCODE_F5;
  ASSERT_TRUE(settings_save(h.s));
  const std::string before = file_text(home.cfg());
  h.click("BtnDefaults");
  EXPECT_FLOAT_EQ(h.s.mouse_sens, 0.008f);
  EXPECT_EQ(h.s.keys[int(Action::Fire)], uint32_t(SDL_SCANCODE_SPACE));
  EXPECT_EQ(settings_player(h.s), "Ana");
  h.click("BtnBack");
  EXPECT_EQ(h.sh.page, kShellLogin);
  EXPECT_EQ(file_text(home.cfg()), before);

  h.sh.page = kShellSettings;
  shell_set_status(h.sh, "CANNOT REACH x");
  h.click("BtnSave");
  EXPECT_EQ(h.sh.page, kShellLogin);
  EXPECT_EQ(h.sh.status_len, 0);
  EXPECT_EQ(file_text(home.cfg()), settings_format(h.s));
}

TEST(Shell, LoginPageTextsAndCapsLock) {
  Shell_Harness h;
  h.frame();
  EXPECT_TRUE(h.has_text("QIV TALVOR"));
  EXPECT_TRUE(h.has_text("v0.183.4 - the Murmur is waiting"));
  EXPECT_FALSE(h.has_text("CAPS LOCK IS ON"));
  shell_set_status(h.sh, "ENTER A PILOT NAME");
  h.env.caps_lock = true;
  h.frame();
  const auto caps = h.text_command("CAPS LOCK IS ON");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->colour.g, 170);
  // Under the password field, above the server field.
  EXPECT_GT(caps->box.y, h.box("FieldPasswordBox").y);
  EXPECT_LT(caps->box.y, h.box("FieldServerBox").y);
  const auto status = h.text_command("ENTER A PILOT NAME");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->colour.r, 255);
  EXPECT_EQ(status->colour.g, 90);
}

// The login page's fields and buttons stay where they are whatever its
// status line and the Caps Lock warning say, so a click aimed at a field or
// a button lands on it; the page is centred. The status is shown whole
// between the server field and the first button, broken at words, or inside
// words (line breaks read as blanks) where word breaks would take more lines
// than the longest status.
TEST(Shell, LoginFieldsStayPutWhateverTheStatusSays) {
  Shell_Harness h;
  const char* const fields[] = {"FieldPilotBox", "FieldPasswordBox", "FieldServerBox"};
  const char* const buttons[] = {"BtnLaunch", "BtnSettings", "BtnQuit"};
  h.frame();
  const Ui_Box panel = h.box("SplashPanel");
  EXPECT_FLOAT_EQ(panel.y + panel.height / 2, 360.0f);
  std::vector<Ui_Box> field_boxes, button_boxes;
  for (const char* id : fields) field_boxes.push_back(h.box(id));
  for (const char* id : buttons) button_boxes.push_back(h.box(id));

  struct Row {
    std::string status;
    bool caps;
  };
  std::string words;  // 127 bytes of words that break worse than a line's worth each
  while (words.size() + 24 <= 127) words += (words.empty() ? "" : " ") + std::string(23, 'w');
  words += " " + std::string(126 - words.size(), 'z');
  ASSERT_EQ(words.size(), 127u);
  const Row rows[] = {
      {"ENTER A PILOT NAME", false},
      {"", true},
      {"CANNOT REACH 127.0.0.1:8137 - DIAL FAILED", true},
      {"the server is restarting for its weekly maintenance - please try again in a few minutes", false},
      {"the server is restarting for its weekly maintenance - please try again in a few minutes", true},
      {"LOGIN FAILED: the server is restarting for its weekly maintenance - please try again in a few minutes",
       false},
      {words, false},
      {"LOGIN FAILED: one\ntwo\nthree\nfour\nfive\nsix\nseven", true},
      {std::string(127, 'x'), false},
      {"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status + (r.caps ? " caps" : ""));
    shell_set_status(h.sh, r.status);
    h.env.caps_lock = r.caps;
    h.frame();
    EXPECT_EQ(h.has_text("CAPS LOCK IS ON"), r.caps);
    EXPECT_FLOAT_EQ(h.box("SplashPanel").y, panel.y);
    EXPECT_FLOAT_EQ(h.box("SplashPanel").height, panel.height);
    for (size_t i = 0; i < std::size(fields); ++i) {
      const Ui_Box b = h.box(fields[i]);
      EXPECT_FLOAT_EQ(b.x, field_boxes[i].x) << fields[i];
      EXPECT_FLOAT_EQ(b.y, field_boxes[i].y) << fields[i];
    }
    for (size_t i = 0; i < std::size(buttons); ++i) {
      const Ui_Box b = h.box(buttons[i]);
      EXPECT_FLOAT_EQ(b.x, button_boxes[i].x) << buttons[i];
      EXPECT_FLOAT_EQ(b.y, button_boxes[i].y) << buttons[i];
    }
    // The whole status is shown, its lines above the first button.
    std::string shown, want = r.status;
    for (const Ui_Render_Command& c : h.commands) {
      if (c.type != Ui_Command_Type::Text || c.colour.r != 255 || c.colour.g != 90) continue;
      shown += c.text;
      EXPECT_LE(c.box.y + c.box.height, h.box("BtnLaunch").y);
      EXPECT_GE(c.box.y, h.box("FieldServerBox").y + h.box("FieldServerBox").height);
    }
    std::erase(shown, ' ');
    std::erase(want, ' ');
    std::erase(want, '\n');
    EXPECT_EQ(shown, want);
  }
}

// After a refusal of three lines, a click where SETTINGS was before it
// opens the settings page; it does not log in again.
TEST(Shell, AClickOnSettingsAfterALongRefusalOpensSettings) {
  Shell_Harness h;
  h.frame();
  const Ui_Box settings = h.box("BtnSettings");
  shell_set_status(h.sh,
                   "LOGIN FAILED: the server is restarting for its weekly maintenance - please try again in a few minutes");
  h.frame();
  const float x = settings.x + settings.width / 2, y = settings.y + settings.height / 2;
  h.frame(x, y);
  const Shell_Requests r = h.frame(x, y, true);
  EXPECT_FALSE(r.launch);
  EXPECT_EQ(h.sh.page, kShellSettings);
}

// A login field holds the part of its value that fits its box: the end,
// where the caret is, while the field is edited, else the start, the cut
// marked "..."; a status breaks inside an address longer than the panel.
// Every text of the page stays inside its box and the panel.
TEST(Shell, LoginFieldsAndStatusKeepInsideTheirBoxes) {
  const std::string host = "relay-far-outpost-example-host-name-that-wont-resolve.invalid";  // 61 bytes
  const std::string pilot(63, 'P');
  struct Row {
    int64_t focus;
    const char* pilot_shows;
    const char* server_shows;
  };
  const Row rows[] = {
      {0, "PPPPPPPPPPPPPPPPPPPPPP...", "relay-far-outpost-exam..."},
      {1, "...PPPPPPPPPPPPPPPPPPPPP_", "relay-far-outpost-exam..."},
      {3, "PPPPPPPPPPPPPPPPPPPPPP...", "...-wont-resolve.invalid_"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.focus);
    Shell_Harness h;
    std::memcpy(h.s.player, pilot.data(), pilot.size());
    h.s.player_len = int64_t(pilot.size());
    std::memcpy(h.s.server, host.data(), host.size());
    h.s.server_len = int64_t(host.size());
    h.sh.focus = r.focus;
    shell_set_status(h.sh, "CANNOT REACH " + host + " - CANNOT RESOLVE HOST");
    ASSERT_EQ(shell_status(h.sh).size(), 13 + host.size() + 22);
    h.frame();
    const std::optional<Ui_Render_Command> pilot_text = h.command("FieldPilotBox", Ui_Command_Type::Text);
    const std::optional<Ui_Render_Command> server_text = h.command("FieldServerBox", Ui_Command_Type::Text);
    ASSERT_TRUE(pilot_text && server_text);
    EXPECT_EQ(pilot_text->text, std::string_view(r.pilot_shows));
    EXPECT_EQ(server_text->text, std::string_view(r.server_shows));
    const Ui_Box panel = h.box("SplashPanel");
    for (const Ui_Render_Command& c : h.commands) {
      if (c.type != Ui_Command_Type::Text) continue;
      EXPECT_TRUE(inside(c.box, panel)) << c.text;
      for (const char* field : {"FieldPilotBox", "FieldPasswordBox", "FieldServerBox"})
        if (c.id == ui_id(field)) {
          EXPECT_TRUE(inside(c.box, h.box(field))) << c.text;
        }
    }
    // The status's lines hold it whole (blanks at the breaks dropped).
    std::string shown, want(shell_status(h.sh));
    for (const Ui_Render_Command& c : h.commands)
      if (c.type == Ui_Command_Type::Text && c.colour.r == 255 && c.colour.g == 90) shown += c.text;
    std::erase(shown, ' ');
    std::erase(want, ' ');
    EXPECT_EQ(shown, want);
  }
}

// A binding button keeps one line: a key name too long for it is cut with
// "...", the joystick button after it kept whole.
TEST(Shell, BindingButtonCutsALongKeyName) {
  Shell_Harness h;
  h.sh.page = kShellSettings;
  const int fire = int(Action::Fire);
  h.s.keys[fire] = SDL_SCANCODE_THOUSANDSSEPARATOR;
  h.s.jbind[fire] = 63;
  h.frame();
  const std::optional<Ui_Render_Command> t = h.command("BindBtnFire", Ui_Command_Type::Text);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, std::string_view("Thousands... J63"));
  EXPECT_TRUE(inside(t->box, h.box("BindBtnFire")));
  // A name that fits is shown whole.
  h.s.keys[fire] = SDL_SCANCODE_SPACE;
  h.frame();
  EXPECT_EQ(h.command("BindBtnFire", Ui_Command_Type::Text)->text, std::string_view("Space J63"));
}

// The settings panel, on the canvas and centred on it, holds every control
// of its page inside its padding (every option, volume and binding button,
// and its last row of buttons), and each text of the page within its box.
TEST(Shell, SettingsPanelHoldsItsButtons) {
  Shell_Harness h;
  h.sh.page = kShellSettings;
  h.frame();
  const Ui_Box panel = h.box("SettingsPanel");
  EXPECT_FLOAT_EQ(panel.width, 760);
  EXPECT_TRUE(inside(panel, Ui_Box{0, 0, 1280, 720}));
  const Ui_Box inner{panel.x + 12, panel.y + 12, panel.width - 24, panel.height - 24};
  std::vector<std::string> ids = {"JoyToggle", "JoyInvert",    "JoyDzDown",  "JoyDzUp",    "SensDown",
                                  "SensUp",    "InvertToggle", "UpdToggle",  "GearToggle", "FullToggle",
                                  "VolUiDown", "VolUiUp",      "VolSfxDown", "VolSfxUp",   "BtnDefaults",
                                  "BtnSave",   "BtnBack"};
  for (int a = 0; a < kActionCount; ++a) ids.push_back(std::string("BindBtn").append(action_name(Action(a))));
  for (const std::string& id : ids) {
    const Ui_Box b = h.box(id);
    EXPECT_TRUE(inside(b, inner)) << id << " " << b.x << "," << b.y << " " << b.width << "x" << b.height << " in " << inner.x << "," << inner.y << " " << inner.width << "x" << inner.height;
  }
  for (const Ui_Render_Command& c : h.commands) {
    if (c.type == Ui_Command_Type::Text) {
      EXPECT_TRUE(inside(c.box, inner)) << c.text;
    }
  }
  // Nothing overlaps: the bindings end above the buttons.
  const Ui_Box last = h.box("BindBtnCruise");
  EXPECT_LE(last.y + last.height, h.box("BtnSave").y);
  // Centred on the canvas.
  EXPECT_FLOAT_EQ(panel.x, (1280 - 760) / 2.0f);
  EXPECT_FLOAT_EQ(panel.y, (720 - panel.height) / 2.0f);
}

}  // namespace shell_test_file
}  // namespace
