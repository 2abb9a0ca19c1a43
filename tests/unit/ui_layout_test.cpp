#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ui/ui_layout.h"
#include "ui_page_fixture.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace ui_layout_test {

namespace {

// A render command with its text copied out, so frames can be compared.
struct Cmd {
  Ui_Command_Type type;
  Ui_Box box;
  uint64_t id;
  Ui_Colour colour;
  Ui_Border_Width border;
  std::string text;
  uint16_t font_size;
  // NaN counts as equal to NaN here, so two identical frames compare equal even with bad numbers
  // in them; that the numbers are finite is asserted separately. Other floats must match exactly.
  bool operator==(const Cmd& o) const {
    auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return type == o.type && same(box.x, o.box.x) && same(box.y, o.box.y) && same(box.width, o.box.width) &&
           same(box.height, o.box.height) && id == o.id && same(colour.r, o.colour.r) && same(colour.g, o.colour.g) &&
           same(colour.b, o.colour.b) && same(colour.a, o.colour.a) && border.left == o.border.left &&
           border.right == o.border.right && border.top == o.border.top && border.bottom == o.border.bottom &&
           text == o.text && font_size == o.font_size;
  }
};

// The element calls in the builder take effect only between begin and end. Since the result owns
// its strings, it can be kept while later frames are built.
std::vector<Cmd> frame(const std::function<void()>& build) {
  ui_begin_layout();
  build();
  std::vector<Cmd> out;
  for (const Ui_Render_Command& c : ui_end_layout())
    out.push_back({c.type, c.box, c.id.hash, c.colour, c.border, std::string(c.text), c.font_size});
  return out;
}

// A fresh layout on the 1280 x 720 canvas measuring as the interface does.
void fresh() {
  // Starting again also drops the previous frame's boxes, so hover cannot carry over from an
  // earlier case.
  ui_layout_init(1280, 720);
  ui_set_measure_text(ui_fixture::measure, nullptr);
}

// The type is needed besides the id, because an element's rectangle and border, and the text
// inside it, carry the same id. With duplicate ids the first command wins. The pointer refers into
// cmds and lasts no longer than that vector.
const Cmd* find(const std::vector<Cmd>& cmds, const char* id, Ui_Command_Type type = Ui_Command_Type::Rectangle) {
  for (const Cmd& c : cmds)
    if (c.type == type && c.id == ui_id(id).hash) return &c;
  return nullptr;
}

// A missing element is recorded as a failure and answered with an impossible box, so the rest of
// the test still runs.
Ui_Box box(const std::vector<Cmd>& cmds, const char* id) {
  const Cmd* c = find(cmds, id);
  EXPECT_NE(c, nullptr) << id;
  return c ? c->box : Ui_Box{-1, -1, -1, -1};
}

// Each wrapped line is a text command of its own, in drawing order. An empty line has no command,
// though it still takes height.
std::vector<std::string> lines(const std::vector<Cmd>& cmds) {
  std::vector<std::string> out;
  for (const Cmd& c : cmds)
    if (c.type == Ui_Command_Type::Text) out.push_back(c.text);
  return out;
}

const Cmd* text_cmd(const std::vector<Cmd>& cmds, const std::string& line) {
  for (const Cmd& c : cmds)
    if (c.type == Ui_Command_Type::Text && c.text == line) return &c;
  return nullptr;
}

void expect_box(Ui_Box got, Ui_Box want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-3) << what;
  EXPECT_NEAR(got.y, want.y, 1e-3) << what;
  EXPECT_NEAR(got.width, want.width, 1e-3) << what;
  EXPECT_NEAR(got.height, want.height, 1e-3) << what;
}

Ui_Element_Decl decl(Ui_Layout layout, Ui_Colour background = {}) {
  Ui_Element_Decl d;
  d.layout = layout;
  d.background = background;
  return d;
}

// An element with a background, so its box shows in the commands.
void element(const char* id, Ui_Layout layout, const std::function<void()>& children = {}) {
  // The declaration comes before the children and the close after them, so elements built inside
  // the callback nest in this one.
  ui_open_element(ui_id(id));
  ui_configure_element(decl(layout, {10, 20, 30, 255}));
  if (children) children();
  ui_close_element();
}

Ui_Layout sized(Ui_Sizing_Axis w, Ui_Sizing_Axis h) {
  Ui_Layout l;
  l.sizing = {w, h};
  return l;
}

Ui_Layout row_of(float width, float height = 100) { return sized(ui_fixed(width), ui_fixed(height)); }


constexpr Ui_Direction kLtr = Ui_Direction::Left_To_Right;
constexpr Ui_Direction kTtb = Ui_Direction::Top_To_Bottom;

}  // namespace

// A parent in the canvas corner with padding 10 left, 20 right, 30 top, 40
// bottom and a child gap of 5 (inner 370 x 230 when it is 400 x 300).
TEST(UiLayoutSizing, Table) {
  struct Case {
    const char* name;
    Ui_Sizing parent_sizing;
    Ui_Direction direction;
    bool centre;
    std::vector<Ui_Sizing> children;
    // Boxes are in canvas coordinates, not relative to the parent.
    Ui_Box parent;
    std::vector<Ui_Box> want;
  };
  const Ui_Sizing fixed400 = {ui_fixed(400), ui_fixed(300)};
  const Ui_Sizing fit = {ui_fit(), ui_fit()};
  const Ui_Sizing a = {ui_fixed(100), ui_fixed(50)}, b = {ui_fixed(60), ui_fixed(30)};
  const Ui_Box p400 = {0, 0, 400, 300};
  // Centred left to right, the children and gap take 100 + 5 + 60 = 165 of 370, so the first
  // starts at 10 + 205 / 2 = 112.5. Percentages share 370 - 5 = 365 along the row, 0.4 giving 146
  // and 0.6 giving 219, but across it 0.5 takes half of the full 230. A fitting parent is 10 + 100
  // + 5 + 60 + 20 = 195 wide.
  const Case cases[] = {
      {"fixed, left to right", fixed400, kLtr, false, {a, b}, p400, {{10, 30, 100, 50}, {115, 30, 60, 30}}},
      {"fixed, top to bottom", fixed400, kTtb, false, {a, b}, p400, {{10, 30, 100, 50}, {10, 85, 60, 30}}},
      {"centred, left to right", fixed400, kLtr, true, {a, b}, p400, {{112.5, 120, 100, 50}, {217.5, 130, 60, 30}}},
      {"centred, top to bottom", fixed400, kTtb, true, {a, b}, p400, {{145, 102.5, 100, 50}, {165, 157.5, 60, 30}}},
      {"grow takes the rest, left to right", fixed400, kLtr, false, {a, {ui_grow(), ui_grow()}}, p400,
       {{10, 30, 100, 50}, {115, 30, 265, 230}}},
      {"grow takes the rest, top to bottom", fixed400, kTtb, false, {a, {ui_grow(), ui_grow()}}, p400,
       {{10, 30, 100, 50}, {10, 85, 370, 175}}},
      {"percent of the inner size less the gaps, left to right", fixed400, kLtr, false,
       {{ui_percent(0.4f), ui_percent(0.5f)}, {ui_percent(0.6f), ui_percent(1)}}, p400,
       {{10, 30, 146, 115}, {161, 30, 219, 230}}},
      {"percent of the inner size less the gaps, top to bottom", fixed400, kTtb, false,
       {{ui_percent(0.5f), ui_percent(0.4f)}, {ui_percent(1), ui_percent(0.6f)}}, p400,
       {{10, 30, 185, 90}, {10, 125, 370, 135}}},
      {"per axis", fixed400, kLtr, false, {{ui_fixed(100), ui_grow()}, {ui_grow(), ui_fixed(20)}}, p400,
       {{10, 30, 100, 230}, {115, 30, 265, 20}}},
      {"fit around, left to right", fit, kLtr, false, {a, b}, {0, 0, 195, 120}, {{10, 30, 100, 50}, {115, 30, 60, 30}}},
      {"fit around, top to bottom", fit, kTtb, false, {a, b}, {0, 0, 130, 155}, {{10, 30, 100, 50}, {10, 85, 60, 30}}},
      {"a percent child counts nothing in its fitting parent", fit, kLtr, false,
       {a, {ui_percent(0.5f), ui_percent(0.5f)}}, {0, 0, 135, 120}, {{10, 30, 100, 50}, {115, 30, 50, 25}}},
  };
  // In the last case the percent child adds no width but its gap still counts: 10 + 100 + 5 + 20 =
  // 135. Its own size is then taken from that parent, half of 135 - 30 - 5 = 50, so it runs past
  // the parent's edge.
  for (const Case& c : cases) {
    fresh();
    auto cmds = frame([&] {
      Ui_Layout l;
      l.sizing = c.parent_sizing;
      l.padding = {10, 20, 30, 40};
      l.child_gap = 5;
      l.direction = c.direction;
      if (c.centre) {
        l.align_x = Ui_Align_X::Center;
        l.align_y = Ui_Align_Y::Center;
      }
      element("P", l, [&] {
        for (size_t i = 0; i < c.children.size(); ++i)
          element(("C" + std::to_string(i)).c_str(), sized(c.children[i].width, c.children[i].height));
      });
    });
    expect_box(box(cmds, "P"), c.parent, std::string(c.name) + ": parent");
    for (size_t i = 0; i < c.want.size(); ++i)
      expect_box(box(cmds, ("C" + std::to_string(i)).c_str()), c.want[i], std::string(c.name) + ": child " + std::to_string(i));
  }
}

// Growing siblings are raised smallest first: they end equal when there is
// room, and none is made smaller than its content.
TEST(UiLayoutSizing, GrowSharesSmallestFirst) {
  // With 400 for contents 50, 150 and 0 there are 200 spare: 50 lifts the third to 50, then 75
  // each lifts two to 125, still under the 150 that stays put. With 250 the spare 50 all goes to
  // the smaller one.
  struct Case {
    float parent;
    std::vector<float> contents;
    std::vector<float> want;
  } cases[] = {
      {400, {50, 150}, {200, 200}},
      {250, {50, 150}, {100, 150}},
      {200, {50, 150}, {50, 150}},
      {400, {50, 150, 0}, {125, 150, 125}},
      {100, {50, 150}, {50, 150}},  // too narrow: never below their content
  };
  for (const Case& c : cases) {
    fresh();
    auto cmds = frame([&] {
      element("P", row_of(c.parent), [&] {
        // The fixed inner child is what gives each grower its minimum width.
        for (size_t i = 0; i < c.contents.size(); ++i)
          element(("G" + std::to_string(i)).c_str(), sized(ui_grow(), ui_fit()),
                  [&] { element("inner", sized(ui_fixed(c.contents[i]), ui_fixed(10))); });
      });
    });
    // There is no gap or padding, so each grower must start where the one before it ended, even
    // past the parent's edge.
    float x = 0;
    for (size_t i = 0; i < c.want.size(); ++i) {
      Ui_Box g = box(cmds, ("G" + std::to_string(i)).c_str());
      EXPECT_NEAR(g.width, c.want[i], 1e-3) << c.parent << " grower " << i;
      EXPECT_NEAR(g.x, x, 1e-3) << c.parent << " grower " << i;
      x += g.width;
    }
  }
}

// The login panel's hint is 59 bytes at size 12 (386.2 units) inside the
// 372 units a 420-wide panel with padding 24 leaves.
TEST(UiLayoutWrap, TextLongerThanItsBoxWrapsToTwoLines) {
  const std::string hint = "online play needs a portal account - pilot is your username";
  // The wider panel leaves 460 - 48 = 412 units, enough for the whole hint on one line.
  for (float panel : {420.0f, 460.0f}) {
    fresh();
    auto cmds = frame([&] {
      Ui_Layout l = sized(ui_fixed(panel), ui_fit());
      l.padding = {24, 24, 24, 24};
      l.child_gap = 12;
      l.direction = kTtb;
      element("SplashPanel", l, [&] {
        ui_text(hint, ui_fixture::text(12));
        ui_text("leave server empty to fly offline", ui_fixture::text(12));
      });
    });
    // One line at size 12 is 15.6 high. The first text takes two, so the second starts at 24 +
    // 31.2 + 12 = 67.2, and the panel is 24 + 46.8 + 12 + 24 = 106.8 high.
    const float line = 12 * 1.3f;
    if (panel == 420) {
      EXPECT_EQ(lines(cmds), (std::vector<std::string>{"online play needs a portal account - pilot is your", "username",
                                                       "leave server empty to fly offline"}));
      expect_box(text_cmd(cmds, "username")->box, {24, 24 + line, 8 * 6 * 12 / 11.0f, line}, "second line");
      EXPECT_NEAR(text_cmd(cmds, "leave server empty to fly offline")->box.y, 24 + 2 * line + 12, 1e-3);
      EXPECT_NEAR(box(cmds, "SplashPanel").height, 24 + 3 * line + 12 + 24, 1e-3);
    } else {
      EXPECT_EQ(lines(cmds), (std::vector<std::string>{hint, "leave server empty to fly offline"}));
    }
  }
}

// At size 11 a byte is 6 units, so a 100-unit box holds 16 bytes and the 20-letter word overflows
// it uncut. A 30-unit box holds exactly five, which is why "three" still fits.
TEST(UiLayoutWrap, BreaksSpacesAndLongWords) {
  struct Case {
    const char* name;
    float width;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"a word wider than its box keeps a line of its own", 100, "ab abcdefghijklmnopqrst cd",
       {"ab", "abcdefghijklmnopqrst", "cd"}},
      {"line breaks always break", 1000, "one\ntwo  three", {"one", "two  three"}},
      {"spaces at a break are dropped, inner runs kept", 30, "one\ntwo  three", {"one", "two", "three"}},
      {"leading spaces stay on the first line", 1000, "  lead", {"  lead"}},
      {"an empty line between breaks", 1000, "a\n\nb", {"a", "b"}},
  };
  for (const Case& c : cases) {
    fresh();
    auto cmds = frame([&] {
      Ui_Layout l = sized(ui_fixed(c.width), ui_fit());
      l.direction = kTtb;
      element("Box", l, [&] { ui_text(c.text, ui_fixture::text(11)); });
    });
    EXPECT_EQ(lines(cmds), c.want) << c.name;
  }
  // "a\n\nb" is three lines tall, the empty one included.
  fresh();
  auto cmds = frame([&] {
    Ui_Layout l = sized(ui_fit(), ui_fit());
    l.direction = kTtb;
    element("Box", l, [&] { ui_text("a\n\nb", ui_fixture::text(11)); });
  });
  // Three lines of 14.3 make 42.9, and "b" starts on the third at 28.6.
  EXPECT_NEAR(box(cmds, "Box").height, 3 * 11 * 1.3f, 1e-3);
  EXPECT_NEAR(text_cmd(cmds, "b")->box.y, 2 * 11 * 1.3f, 1e-3);
}

// Measured alone, a text takes the lines and width it takes in a box of that
// width in a frame: the wrapping cases above, and the login hint.
TEST(UiLayoutWrap, TextSizeOutsideAFrameIsItsSizeInABox) {
  // The expected width is that of the widest line, not of the box: the 20-letter word gives 120 in
  // a box of 100, and "two  three" gives 60 in a box of 1000. Empty text is still one line high.
  struct Case {
    const char* name;
    float width;
    std::string text;
    int lines;
    float wrapped_width;  // units at size 11: 6 a byte
  } cases[] = {
      {"a word wider than its box", 100, "ab abcdefghijklmnopqrst cd", 3, 120},
      {"line breaks", 1000, "one\ntwo  three", 2, 60},
      {"narrow", 30, "one\ntwo  three", 3, 30},
      {"one line", 1000, "  lead", 1, 36},
      {"an empty line between breaks", 1000, "a\n\nb", 3, 6},
      {"empty", 100, "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const Ui_Dimensions alone = ui_text_size(c.text, ui_fixture::text(11), c.width);
    EXPECT_NEAR(alone.height, float(c.lines) * 11 * 1.3f, 1e-3);
    EXPECT_NEAR(alone.width, c.wrapped_width, 1e-3);
    auto cmds = frame([&] {
      Ui_Layout l = sized(ui_fixed(c.width), ui_fit());
      l.direction = kTtb;
      element("Box", l, [&] { ui_text(c.text, ui_fixture::text(11)); });
    });
    EXPECT_NEAR(box(cmds, "Box").height, alone.height, 1e-3);
  }
  // In the middle of a frame, without touching it.
  fresh();
  auto cmds = frame([&] {
    Ui_Layout l = sized(ui_fixed(420), ui_fit());
    l.padding = {24, 24, 24, 24};
    l.direction = kTtb;
    element("SplashPanel", l, [&] {
      const std::string hint = "online play needs a portal account - pilot is your username";
      // The box is 420 - 48 = 372 wide inside, so the hint takes two lines. The check after the
      // frame finds the hint's lines once, which shows that measuring added no commands.
      EXPECT_NEAR(ui_text_size(hint, ui_fixture::text(12), 372).height, 2 * 12 * 1.3f, 1e-3);
      ui_text(hint, ui_fixture::text(12));
    });
  });
  EXPECT_EQ(lines(cmds), (std::vector<std::string>{"online play needs a portal account - pilot is your", "username"}));
}

// Left to right in a row too narrow: fixed children keep their size, texts
// and fit containers give up width largest first, never below their widest
// word; what still does not fit runs past the far edge.
TEST(UiLayoutOverflow, ShrinksLargestFirstToTheMinimum) {
  const std::string t = "aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa";  // 192 units, widest word 60
  const std::string u = "cccccccccc cccccccccc";             // 126 units
  struct Case {
    float width;
    float t_x, u_x;
    size_t t_lines, u_lines;
    float fixed_after;  // x of a fixed child placed after both texts
  } cases[] = {
      {400, 80, 272, 1, 1, 398},  // room enough
      {300, 80, 190, 3, 2, 300},  // 98 over: t gives 66 alone, then both 16
      {150, 80, 140, 3, 2, 200},  // both at their widest word; 50 over the edge
  };
  // At 300 both texts end 110 wide, room for 18 bytes. Two ten-letter words with their blank need
  // 21, so each word gets its own line: three for t, two for u.
  for (const Case& c : cases) {
    fresh();
    auto cmds = frame([&] {
      element("P", row_of(c.width), [&] {
        element("F", sized(ui_fixed(80), ui_fixed(10)));
        ui_text(t, ui_fixture::text(11));
        ui_text(u, ui_fixture::text(11));
        // A zero-width child takes no room, so its x marks where the second text's box ends, which
        // the text commands alone do not show.
        element("After", sized(ui_fixed(0), ui_fixed(10)));
      });
    });
    expect_box(box(cmds, "F"), {0, 0, 80, 10}, "fixed keeps its size");
    size_t tn = 0, un = 0;
    for (const Cmd& cmd : cmds) {
      if (cmd.type != Ui_Command_Type::Text) continue;
      // The two texts use different letters, so the first byte tells which one a line belongs to.
      // Lines of one text share their left edge.
      bool is_t = cmd.text[0] == 'a';
      EXPECT_NEAR(cmd.box.x, is_t ? c.t_x : c.u_x, 1e-3) << c.width;
      ++(is_t ? tn : un);
    }
    EXPECT_EQ(tn, c.t_lines) << c.width;
    EXPECT_EQ(un, c.u_lines) << c.width;
    EXPECT_NEAR(box(cmds, "After").x, c.fixed_after, 1e-3) << c.width;
  }

  // A fit container is cut down to its children's minimums, and its text
  // wraps to match.
  fresh();
  // The fixed child leaves 20 of 100, but the word needs 4 x 6 = 24, so G stays at 24 and ends 4
  // past the row.
  auto cmds = frame([&] {
    element("P", row_of(100), [&] {
      element("F", sized(ui_fixed(80), ui_fixed(10)));
      element("G", sized(ui_fit(), ui_fit()), [&] { ui_text("aaaa aaaa", ui_fixture::text(11)); });
    });
  });
  expect_box(box(cmds, "G"), {80, 0, 24, 2 * 11 * 1.3f}, "cut to its widest word");
  EXPECT_EQ(lines(cmds), (std::vector<std::string>{"aaaa", "aaaa"}));
}

// The settings page by its own sizes holds 623.7 units of content; inside
// the 596 a 620-tall panel leaves, it runs 27.7 past the panel's inner
// bottom; a 650-tall panel holds it, the bind spacer taking the 2.3 left.
TEST(UiLayoutOverflow, SettingsPageContentIsExact) {
  // The terms add up the page's rows, with 0 for the bind spacer and 12 gaps of 2 at the end. The
  // assertion on the sum guards the hand-made figure before it is used below.
  const float content = 28.6f + 6 * 24.9f + 2 * 24.9f + 16.9f + (16 * 17.6f + 15 * 2) + 0 + 43.4f + 12 * 2;
  ASSERT_NEAR(content, 623.7f, 1e-3);
  for (float panel : {620.0f, 650.0f}) {
    fresh();
    auto cmds = frame([&] { ui_fixture::settings_page(panel); });
    Ui_Box p = box(cmds, "SettingsPanel");
    // The panel is centred on the canvas: (1280 - 760) / 2 = 260 across, and 50 or 35 down.
    expect_box(p, {260, (720 - panel) / 2, 760, panel}, "panel keeps its fixed size");
    Ui_Box back = box(cmds, "BtnBack");
    float inner_bottom = p.y + panel - 12;
    // The back button closes the page, so its bottom shows where the content ends. At 620 that is
    // 50 + 12 + 623.7 = 685.7, past the inner bottom at 658; at 650 the spacer brings it to
    // exactly 673.
    float want_bottom = panel == 620 ? p.y + 12 + content : inner_bottom;
    EXPECT_NEAR(back.y + back.height, want_bottom, 1e-3) << panel;
    // The three action buttons share the row: (736 - 16) / 3 each.
    EXPECT_NEAR(back.width, 240, 1e-3);
    // Each button and its gap take 240 + 8, so the third starts at 768 and ends at 1008, the
    // panel's inner right edge.
    EXPECT_NEAR(back.x, 260 + 12 + 2 * 248, 1e-3);
    // Bind rows: two columns of (736 - 22) / 2, buttons at their right edge.
    Ui_Box fire = box(cmds, "BindBtnFire");
    // The first column starts at 272 and is 357 wide; with the 22 between them, two columns fill
    // the 736 inside.
    EXPECT_NEAR(fire.x + fire.width, 260 + 12 + 357, 1e-3);
    EXPECT_NEAR(box(cmds, "BindBtnLights").x + 120, 260 + 760 - 12, 1e-3);
  }
}

TEST(UiLayoutHover, JudgedAgainstTheLastFrame) {
  fresh();
  float a_width = 100;
  bool a_hot = false, b_hot = false, c_hot = false;
  bool page_two = false;
  auto page = [&] {
    frame([&] {
      // Hover is asked between open and configure, when this frame's size is not yet known, so the
      // answer can come only from the frame before. That is why the tests build a page once before
      // expecting a hit.
      ui_open_element(ui_id(page_two ? "C" : "A"));
      (page_two ? c_hot : a_hot) = ui_hovered();
      ui_configure_element(decl(row_of(a_width, 50)));
      ui_close_element();
      ui_open_element(ui_id("B"));
      b_hot = ui_hovered();
      ui_configure_element(decl(row_of(100, 50)));
      ui_close_element();
    });
  };
  ui_set_pointer_state(10, 10, false);
  page();
  EXPECT_FALSE(a_hot) << "no hover on a page's first frame";
  page();
  EXPECT_TRUE(a_hot);
  EXPECT_FALSE(b_hot);

  // A box holds its left and top edges but not its right and bottom ones: x = 100 belongs to B
  // alone, and y = 50 is already below A. The pressed flag is set here and does not change hover.
  struct Case {
    float x, y;
    bool a, b;
  } cases[] = {{99.9f, 49.9f, true, false}, {100, 10, false, true}, {10, 50, false, false}, {-100, -100, false, false}};
  for (const Case& c : cases) {
    ui_set_pointer_state(c.x, c.y, true);
    page();
    EXPECT_EQ(a_hot, c.a) << c.x << "," << c.y;
    EXPECT_EQ(b_hot, c.b) << c.x << "," << c.y;
  }

  // A grows under a still pointer: this frame still sees B where it was.
  ui_set_pointer_state(150, 10, false);
  // In the last frame A covered 0 to 100 and B 100 to 200, so x = 150 is still B. One frame later
  // A reaches 300 and takes it.
  a_width = 300;
  page();
  EXPECT_FALSE(a_hot);
  EXPECT_TRUE(b_hot);
  page();
  EXPECT_TRUE(a_hot);
  EXPECT_FALSE(b_hot);

  // A new element in A's place is not hovered on its first frame.
  page_two = true;
  page();
  EXPECT_FALSE(c_hot);
  page();
  EXPECT_TRUE(c_hot);

  // Starting again forgets the last frame.
  fresh();
  // C was hot just before the restart, so a leftover box would show up here as a hover.
  page();
  EXPECT_FALSE(c_hot);
}

// Rows may take their ids from server text: one hover per id, always the
// same one, and only where the pointer is.
TEST(UiLayoutHover, DuplicateIdsHaveOneDeterministicWinner) {
  fresh();
  std::vector<bool> hot;
  auto page = [&] {
    hot.clear();
    frame([&] {
      Ui_Layout column = sized(ui_fit(), ui_fit());
      column.direction = kTtb;
      // The column has no name of its own. It is 100 wide, so the outer button after it starts at
      // x = 100.
      ui_open_element();
      ui_configure_element(decl(column));
      for (int i = 0; i < 3; ++i) {
        ui_open_element(ui_id("Row"));
        hot.push_back(ui_hovered());
        ui_configure_element(decl(row_of(100, 20)));
        ui_close_element();
      }
      ui_close_element();
      // An outer and an inner element sharing a name: the first opened wins.
      ui_open_element(ui_id("BtnQuit"));
      hot.push_back(ui_hovered());
      ui_configure_element(decl(row_of(200, 200)));
      ui_open_element(ui_id("BtnQuit"));
      hot.push_back(ui_hovered());
      ui_configure_element(decl(row_of(50, 50)));
      ui_close_element();
      ui_close_element();
    });
  };
  ui_set_pointer_state(10, 30, false);
  // The first build after moving the pointer is not checked; on a fresh layout it has no earlier
  // boxes to judge by. The repeats then show that the winner does not alternate between frames.
  page();
  for (int repeat = 0; repeat < 3; ++repeat) {
    page();
    // The answers stand in opening order: three rows, the outer button, the inner one. Rows are 20
    // high, so y = 30 falls in the second.
    EXPECT_EQ(hot, (std::vector<bool>{false, true, false, false, false}));
  }
  ui_set_pointer_state(110, 10, false);
  page();
  for (int repeat = 0; repeat < 3; ++repeat) {
    page();
    // The point (110, 10) lies inside both buttons, yet only the one opened first reports it.
    EXPECT_EQ(hot, (std::vector<bool>{false, false, false, true, false}));
  }
}

// An element's rectangle, then its children, then its border over them;
// borders take no layout space.
TEST(UiLayoutCommands, OrderAndBorders) {
  // The same boxes are expected for both widths. With width 0 no border command appears at all, so
  // four commands are expected instead of six.
  for (uint16_t border : {uint16_t(0), uint16_t(3)}) {
    fresh();
    auto cmds = frame([&] {
      ui_open_element(ui_id("P"));
      Ui_Element_Decl p;
      p.layout = sized(ui_fit(), ui_fit());
      p.layout.padding = {4, 4, 4, 4};
      p.background = {1, 2, 3, 4};
      p.border = {{9, 9, 9, 255}, {border, border, border, border}};
      ui_configure_element(p);
      ui_open_element(ui_id("C"));
      Ui_Element_Decl c = p;
      // C drops the padding it copied from P but keeps the background and border, so its box is
      // exactly the text's.
      c.layout.padding = {};
      ui_configure_element(c);
      ui_text("hi", ui_fixture::text(11));
      ui_close_element();
      element("D", sized(ui_fixed(5), ui_fixed(5)));
      ui_close_element();
    });
    using T = Ui_Command_Type;
    // The text carries the id of the element around it. C's border comes right after C's own
    // content and before its sibling D, while P's border waits until D is drawn.
    std::vector<std::pair<T, uint64_t>> want = {{T::Rectangle, ui_id("P").hash}, {T::Rectangle, ui_id("C").hash},
                                                {T::Text, ui_id("C").hash}};
    if (border) want.push_back({T::Border, ui_id("C").hash});
    want.push_back({T::Rectangle, ui_id("D").hash});
    if (border) want.push_back({T::Border, ui_id("P").hash});
    ASSERT_EQ(cmds.size(), want.size()) << border;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(cmds[i].type, want[i].first) << i;
      EXPECT_EQ(cmds[i].id, want[i].second) << i;
    }
    // "hi" is 2 x 6 = 12 wide and 14.3 high inside the padding of 4. D follows at 4 + 12 = 16, and
    // P comes to 4 + 12 + 5 + 4 = 25 wide.
    expect_box(box(cmds, "C"), {4, 4, 12, 11 * 1.3f}, "borders take no space");
    expect_box(box(cmds, "D"), {16, 4, 5, 5}, "borders take no space");
    expect_box(text_cmd(cmds, "hi")->box, {4, 4, 12, 11 * 1.3f}, "text");
    if (border) {
      const Cmd* b = find(cmds, "P", Ui_Command_Type::Border);
      expect_box(b->box, {0, 0, 25, 11 * 1.3f + 8}, "border box is the element's");
      EXPECT_EQ(b->border.left, 3);
    }
  }
}

namespace {

// The answer depends on the text's length alone, so building a page twice gets the same bad sizes
// and the frames can be compared.
Ui_Dimensions hostile_measure(std::string_view text, const Ui_Text_Config&, void*) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  switch (text.size() % 4) {
    case 0: return {nan, nan};
    case 1: return {-inf, inf};
    case 2: return {-5, 1e30f};
    default: return {inf, -1};
  }
}

}  // namespace

// Whatever the page builds, the layout ends, the boxes are finite, and the
// same build gives the same commands.
TEST(UiLayoutHostile, NoCrashNoHangSameCommandsTwice) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::string long_id(10240, 'x');
  struct Case {
    const char* name;
    std::function<void()> build;
    bool hostile_measure = false;
  } cases[] = {
      {"empty", [] {}},
      {"duplicate ids",
       [] {
         for (int i = 0; i < 1000; ++i) element("Same", sized(ui_fixed(3), ui_fixed(3)));
       }},
      {"10 kB ids",
       [&] {
         // Three different long ids repeat over 50 elements, so they share a long common start and
         // also collide.
         for (int i = 0; i < 50; ++i) element((long_id + std::to_string(i % 3)).c_str(), sized(ui_grow(), ui_fit()));
       }},
      {"more closes than opens",
       [] {
         // Ten closes come with nothing of the page's open, and after A one more close and a
         // configure have no element to act on. A between them must still be laid out.
         for (int i = 0; i < 10; ++i) ui_close_element();
         element("A", sized(ui_fixed(10), ui_fixed(10)));
         ui_close_element();
         ui_configure_element({});
       }},
      {"left open",
       [] {
         // Nothing is closed, so each element nests in the one before, and ending the layout has
         // to cope with 100 still open.
         for (int i = 0; i < 100; ++i) {
           ui_open_element(ui_id("Open"));
           ui_configure_element(decl(sized(ui_grow(), ui_fit()), {1, 1, 1, 1}));
           ui_text("open", ui_fixture::text(11));
         }
       }},
      {"20,000 siblings",
       [] {
         Ui_Layout l = sized(ui_fixed(500), ui_fit());
         l.child_gap = 1;
         element("P", l, [] {
           // Growing and fitting cells alternate, and the gaps alone exceed the 500 units, so
           // sharing out width runs over a very long list that cannot fit.
           for (int i = 0; i < 20000; ++i) {
             ui_open_element(ui_id("Cell"));
             ui_configure_element(decl(sized(i % 2 ? ui_grow() : ui_fit(), ui_fit()), {1, 1, 1, 1}));
             ui_text("w x", ui_fixture::text(11));
             ui_close_element();
           }
         });
       }},
      {"20,000 deep",
       [] {
         // All are opened before one is closed. A layout that recursed once per level could run
         // out of stack at this depth.
         for (int i = 0; i < 20000; ++i) {
           ui_open_element(ui_id("Deep"));
           Ui_Layout l = sized(ui_grow(), ui_fit());
           l.padding = {1, 1, 1, 1};
           l.direction = i % 2 ? kTtb : kLtr;
           l.align_x = Ui_Align_X::Center;
           ui_configure_element(decl(l, {1, 1, 1, 1}));
         }
         ui_text("the leaf at the bottom", ui_fixture::text(11));
         for (int i = 0; i < 20000; ++i) ui_close_element();
       }},
      {"zero, negative, NaN and huge sizes",
       [&] {
         // Each value is tried as a fixed and as a percent width, and as the height of growing and
         // fitting elements too. The child swaps the axes, so bad sizes meet in both directions.
         for (float v : {0.0f, -5.0f, nan, inf, -inf, 1e30f})
           for (auto axis : {ui_fixed(v), ui_percent(v), ui_grow(), ui_fit()}) {
             Ui_Layout l = sized(axis, ui_fixed(v));
             l.child_gap = 65535;
             l.padding = {65535, 0, 65535, 0};
             element("Odd", l, [&] {
               element("In", sized(ui_percent(v), axis));
               ui_text("x y", ui_fixture::text(11));
             });
           }
       }},
      {"NaN colours",
       [&] {
         ui_open_element(ui_id("C"));
         ui_configure_element({sized(ui_fixed(5), ui_fixed(5)), {nan, inf, -inf, nan}, {{nan, 0, 0, nan}, {1, 1, 1, 1}}});
         ui_text("t", {{nan, nan, nan, nan}, 11});
         ui_close_element();
       }},
      {"font size 0 and odd texts",
       [] {
         Ui_Layout l = sized(ui_fixed(50), ui_fit());
         l.direction = kTtb;
         element("T", l, [] {
           // The list covers empty text, blanks and line breaks alone, and bytes that are not
           // valid UTF-8. Each is drawn at font size 0 and at 11.
           for (const char* s : {"", " ", "\n", "   \n\n  ", "a\nb", "\xff\x01 z"}) {
             ui_text(s, {{255, 255, 255, 255}, 0});
             ui_text(s, ui_fixture::text(11));
           }
         });
       }},
      {"a measure giving NaN, infinite and negative sizes",
       [] {
         Ui_Layout l = sized(ui_fixed(100), ui_fit());
         l.direction = kTtb;
         element("M", l, [] {
           ui_text("a bb ccc dddd eeeee", ui_fixture::text(11));
           ui_text("x\ny z", ui_fixture::text(11));
         });
       },
       true},
  };
  for (const Case& c : cases) {
    fresh();
    // Set after fresh(), which installs the normal measure; the next case's fresh() puts that
    // back.
    if (c.hostile_measure) ui_set_measure_text(hostile_measure, nullptr);
    ui_set_layout_dimensions(1280, 720);
    auto first = frame(c.build);
    // The second build starts from what the first left behind, so state leaking from one frame
    // into the next would show as a difference.
    auto second = frame(c.build);
    EXPECT_EQ(first, second) << c.name;
    for (const Cmd& cmd : first) {
      // Needed besides the comparison above, which accepts NaN on both sides.
      ASSERT_TRUE(std::isfinite(cmd.box.x) && std::isfinite(cmd.box.y) && std::isfinite(cmd.box.width) &&
                  std::isfinite(cmd.box.height))
          << c.name;
      ASSERT_TRUE(cmd.box.width >= 0 && cmd.box.height >= 0) << c.name;
      for (float channel : {cmd.colour.r, cmd.colour.g, cmd.colour.b, cmd.colour.a})
        ASSERT_TRUE(std::isfinite(channel)) << c.name;
    }
  }
  // An empty page after the last hostile one gives no commands, so nothing of that page was
  // carried along.
  EXPECT_TRUE(frame([] {}).empty());
}

// Calls outside a frame do nothing; an end without a begin gives nothing.
TEST(UiLayoutHostile, CallsOutsideAFrame) {
  fresh();
  ui_open_element(ui_id("X"));
  ui_configure_element({});
  ui_text("outside", ui_fixture::text(11));
  EXPECT_FALSE(ui_hovered());
  ui_close_element();
  EXPECT_TRUE(ui_end_layout().empty());
  // The stray calls must leave no trace: the next proper frame holds Y and nothing of X.
  auto cmds = frame([] { element("Y", sized(ui_fixed(1), ui_fixed(1))); });
  EXPECT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(ui_end_layout().empty()) << "a second end";
  // Without a measure callback texts measure 0 but still lay out.
  ui_layout_destroy();
  // The frame runs after destroy without a new init, and the text still gives one command.
  cmds = frame([] { ui_text("unmeasured", ui_fixture::text(11)); });
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].box.width, 0);
}

}  // namespace ui_layout_test
}  // namespace
