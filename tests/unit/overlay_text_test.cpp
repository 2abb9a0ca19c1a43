// The font bake and the append-only overlay lists: glyph placement, the
// fixed advance, byte substitution, world-text items and interface quads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/core_colour.h"
#include "font_fixture.h"
#include "render/overlay_text.h"
#include "render/text_font.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace overlay_text_test {

namespace {

const uint32_t kWhite = rgba_pack(255, 255, 255, 255);

}  // namespace

TEST(FontBake, GlyphsFitTheAtlas) {
  Font_Atlas atlas;
  std::vector<uint8_t> pixels;
  const int rows = font_bake(atlas, pixels);
  ASSERT_GE(rows, 1);
  EXPECT_LE(rows, kFontAtlasSize);
  EXPECT_EQ(pixels.size(), size_t(512 * 512));
  // The baseline is the cap height of "H" at 48 pixels.
  EXPECT_GT(atlas.baseline, 25.0f);
  EXPECT_LT(atlas.baseline, 48.0f);
  EXPECT_FLOAT_EQ(atlas.baseline, -atlas.glyphs['H' - 32].offset_y);
  int inked = 0;
  for (uint8_t p : pixels) inked += p > 0;
  EXPECT_GT(inked, 10000);
  for (int i = 1; i < kFontGlyphCount; ++i) {  // the space has no ink
    const Font_Glyph& g = atlas.glyphs[i];
    EXPECT_LT(g.x0, g.x1) << i;
    EXPECT_LT(g.y0, g.y1) << i;
    EXPECT_LE(g.x1, 512);
    EXPECT_LE(g.y1, 512);
  }
  EXPECT_FALSE(atlas.ready);
}

TEST(FontGlyph, NotReadyAppendsNothingButAdvances) {
  font_atlas = Font_Atlas{};
  std::vector<Text_Vertex> list;
  EXPECT_FLOAT_EQ(font_push_glyph(list, 'A', 10.0f, 0.0f, 2.0f, kWhite), 22.0f);
  Overlay_Batch batch;
  text_printf(batch, 0, 0, 1, kWhite, "%s", "hello");
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(batch.text.empty());
}

TEST_F(Baked_Font, GlyphQuadPlacement) {
  std::vector<Text_Vertex> list;
  const float size = 2.0f, x = 100.0f, y = 50.0f;
  const uint32_t colour = rgba_pack(10, 20, 30, 40);
  EXPECT_FLOAT_EQ(font_push_glyph(list, 'W', x, y, size, colour), x + 12.0f);
  ASSERT_EQ(list.size(), 6u);
  const Font_Glyph& g = glyph('W');
  const float s = size * 11.0f / 48.0f;
  const float x0 = x + g.offset_x * s, y0 = y + font_atlas.baseline * s + g.offset_y * s;
  const float x1 = x0 + (g.x1 - g.x0) * s, y1 = y0 + (g.y1 - g.y0) * s;
  const float want[6][4] = {{x0, y0, g.x0 / 512.0f, g.y0 / 512.0f}, {x1, y0, g.x1 / 512.0f, g.y0 / 512.0f},
                            {x1, y1, g.x1 / 512.0f, g.y1 / 512.0f}, {x0, y0, g.x0 / 512.0f, g.y0 / 512.0f},
                            {x1, y1, g.x1 / 512.0f, g.y1 / 512.0f}, {x0, y1, g.x0 / 512.0f, g.y1 / 512.0f}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(list[i].pos[0], want[i][0]) << i;
    EXPECT_FLOAT_EQ(list[i].pos[1], want[i][1]) << i;
    EXPECT_FLOAT_EQ(list[i].uv[0], want[i][2]) << i;
    EXPECT_FLOAT_EQ(list[i].uv[1], want[i][3]) << i;
    EXPECT_EQ(list[i].colour[0], 10);
    EXPECT_EQ(list[i].colour[3], 40);
  }
  // A capital letter's top sits at the top of the line.
  const Font_Glyph& h = glyph('H');
  EXPECT_NEAR(y + font_atlas.baseline * s + h.offset_y * s, y, 1e-4f);
}

TEST_F(Baked_Font, FixedAdvanceAndByteSubstitution) {
  Overlay_Batch batch;
  // "iii" and "WWW" end at the same pen position: the next glyph lines up.
  text_printf(batch, 0, 0, 1.5f, kWhite, "iiiX");
  text_printf(batch, 0, 20, 1.5f, kWhite, "WWWX");
  ASSERT_EQ(batch.text.size(), 48u);
  EXPECT_FLOAT_EQ(batch.text[18].pos[0], batch.text[42].pos[0]);
  EXPECT_FLOAT_EQ(batch.text[18].pos[0], 3 * 6 * 1.5f + glyph('X').offset_x * 1.5f * 11.0f / 48.0f);

  // Tab, 127 and the two bytes of a UTF-8 letter each draw one "-".
  batch.text.clear();
  text_printf(batch, 0, 0, 1, kWhite, "%s", "\t\x7f\xc3\xa9");
  ASSERT_EQ(batch.text.size(), 24u);
  const Font_Glyph& dash = glyph('-');
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(batch.text[6 * k].uv[0], dash.x0 / 512.0f) << k;
    EXPECT_FLOAT_EQ(batch.text[6 * k].pos[0], 6.0f * k + dash.offset_x * 11.0f / 48.0f) << k;
  }
  // The format is a real printf format.
  batch.text.clear();
  text_printf(batch, 0, 0, 1, kWhite, "%d%%", 42);
  EXPECT_EQ(batch.text.size(), 18u);
}

TEST_F(Baked_Font, WorldTextItems) {
  Overlay_Batch batch;
  world_text_printf(batch, 0, 0, 1, kWhite, "%s", "lost");  // no item open: nothing
  EXPECT_TRUE(batch.world_text.empty());
  text_printf(batch, 0, 0, 1, kWhite, "ab");  // screen text does not move world-text indices
  Mat4 m = mat4_translation({1, 2, 3});
  world_text_begin(batch, m);
  world_text_printf(batch, 0, 0, 1, kWhite, "%s", "one");
  world_text_printf(batch, 0, 12, 1, kWhite, "%s", "two");
  ASSERT_EQ(batch.world_text_items.size(), 1u);
  EXPECT_EQ(batch.world_text_items[0].first_vertex, 0);
  EXPECT_EQ(batch.world_text_items[0].vertex_count, 36);
  EXPECT_EQ(batch.world_text_items[0].matrix.m[12], 1.0f);
  world_text_begin(batch, mat4_identity());
  world_text_printf(batch, 0, 0, 1, kWhite, "x");
  ASSERT_EQ(batch.world_text_items.size(), 2u);
  EXPECT_EQ(batch.world_text_items[1].first_vertex, 36);
  EXPECT_EQ(batch.world_text_items[1].vertex_count, 6);
  EXPECT_EQ(batch.world_text.size(), 42u);
  text_free(batch);
  EXPECT_TRUE(batch.world_text.empty());
  EXPECT_EQ(batch.world_text.capacity(), 0u);
}

// On screen no glyph is thinner than a canvas pixel: at every interface
// size (the interface's text sizes 12 to 18 and the HUD's scale 2) the
// underscore is drawn one pixel tall about its own middle, sampled between
// its first and last rows' centres, its width untouched. World text keeps
// the glyph's own height, and taller glyphs are placed as ever.
TEST_F(Baked_Font, ThinGlyphsAreAPixelTallOnScreen) {
  const Font_Glyph& g = glyph('_');
  const Font_Glyph& a = glyph('a');
  for (float size : {12.0f / 11, 13.0f / 11, 14.0f / 11, 16.0f / 11, 18.0f / 11, 2.0f}) {
    SCOPED_TRACE(size);
    const float s = size * 11.0f / 48.0f;
    Overlay_Batch batch;
    text_printf(batch, 10, 20, size, kWhite, "a_");
    ASSERT_EQ(batch.text.size(), 12u);
    const Text_Vertex* q = &batch.text[6];
    const float top = 20 + (font_atlas.baseline + g.offset_y) * s, height = float(g.y1 - g.y0) * s;
    ASSERT_LT(height, 1.0f);  // what needs mending at this size
    EXPECT_NEAR(q[2].pos[1] - q[0].pos[1], 1.0f, 1e-5f);
    EXPECT_NEAR((q[0].pos[1] + q[2].pos[1]) / 2, top + height / 2, 1e-4f);
    EXPECT_NEAR(q[2].pos[0] - q[0].pos[0], float(g.x1 - g.x0) * s, 1e-4f);
    EXPECT_NEAR(q[0].uv[1], (g.y0 + 0.5f) / 512.0f, 1e-6f);
    EXPECT_NEAR(q[2].uv[1], (g.y1 - 0.5f) / 512.0f, 1e-6f);
    EXPECT_FLOAT_EQ(q[0].uv[0], g.x0 / 512.0f);
    // The letter before it keeps its own quad.
    EXPECT_FLOAT_EQ(batch.text[0].pos[1], 20 + (font_atlas.baseline + a.offset_y) * s);
    EXPECT_NEAR(batch.text[2].pos[1] - batch.text[0].pos[1], float(a.y1 - a.y0) * s, 1e-4f);
    EXPECT_FLOAT_EQ(batch.text[0].uv[1], a.y0 / 512.0f);

    world_text_begin(batch, mat4_identity());
    world_text_printf(batch, 10, 20, size, kWhite, "_");
    ASSERT_EQ(batch.world_text.size(), 6u);
    EXPECT_NEAR(batch.world_text[0].pos[1], top, 1e-4f);
    EXPECT_NEAR(batch.world_text[2].pos[1] - batch.world_text[0].pos[1], height, 1e-4f);
  }
}

// The canvas's region of a target: all of a 16:9 one, else the largest
// centred 16:9 part, with bars above and below or beside it.
TEST(CanvasRegion, LargestCentredSixteenByNine) {
  const struct {
    int32_t w, h;
    Canvas_Region want;
  } rows[] = {
      {1280, 720, {0, 0, 1280, 720}},   {640, 360, {0, 0, 640, 360}},    {1024, 768, {0, 96, 1024, 576}},
      {1440, 900, {0, 45, 1440, 810}},  {2520, 1080, {300, 0, 1920, 1080}}, {1366, 768, {0, 0, 1365, 768}},
      {721, 1280, {0, 437, 721, 406}},  {0, 0, {0, 0, 1, 1}},            {1, 1, {0, 0, 1, 1}},
  };
  for (const auto& r : rows) {
    const Canvas_Region g = canvas_region(r.w, r.h);
    EXPECT_EQ(g.x, r.want.x) << r.w << "x" << r.h;
    EXPECT_EQ(g.y, r.want.y) << r.w << "x" << r.h;
    EXPECT_EQ(g.width, r.want.width) << r.w << "x" << r.h;
    EXPECT_EQ(g.height, r.want.height) << r.w << "x" << r.h;
  }
}

TEST_F(Baked_Font, ALongTextIsCutAndTheTextsAfterItStay) {
  // A text too long for any row of the canvas is cut at 256 glyphs, screen
  // and world text alike; what follows it is drawn as ever.
  Overlay_Batch batch;
  const std::string hit = "HIT " + std::string(20000, 'h');
  text_printf(batch, 12, 600, 2, kWhite, "%s", hit.c_str());
  EXPECT_EQ(batch.text.size(), 256u * 6);
  text_printf(batch, 12, 690, 2, kWhite, "%s", "M map");
  EXPECT_EQ(batch.text.size(), 261u * 6);
  world_text_begin(batch, mat4_identity());
  world_text_printf(batch, 0, 0, 1, kWhite, "%s", hit.c_str());
  EXPECT_EQ(batch.world_text_items.back().vertex_count, 256 * 6);
  // A text of exactly 256 is whole.
  batch.text.clear();
  text_printf(batch, 0, 0, 1, kWhite, "%s", std::string(256, 'w').c_str());
  EXPECT_EQ(batch.text.size(), 256u * 6);
}

TEST(UiLists, QuadRectOutline) {
  Overlay_Batch batch;
  const uint32_t c = rgba_pack(1, 2, 3, 4);
  ui_quad(batch, 10, 10, 10.0005f, 10, 3, c);  // shorter than 0.001: nothing
  EXPECT_TRUE(batch.ui.empty());
  ui_quad(batch, 10, 20, 110, 20, 4, c);  // horizontal, thickness 4: n = (0, 2)
  ASSERT_EQ(batch.ui.size(), 6u);
  const float want[6][2] = {{10, 22}, {110, 22}, {110, 18}, {10, 22}, {110, 18}, {10, 18}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(batch.ui[i].pos[0], want[i][0]) << i;
    EXPECT_FLOAT_EQ(batch.ui[i].pos[1], want[i][1]) << i;
    EXPECT_EQ(batch.ui[i].pos[2], 0.0f);
    EXPECT_EQ(std::memcmp(batch.ui[i].colour, "\x01\x02\x03\x04", 4), 0);
  }
  batch.ui.clear();
  ui_rect(batch, 5, 6, 10, 20, c);
  const float rect[6][2] = {{5, 6}, {15, 6}, {15, 26}, {5, 6}, {15, 26}, {5, 26}};
  ASSERT_EQ(batch.ui.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(batch.ui[i].pos[0], rect[i][0]);
    EXPECT_EQ(batch.ui[i].pos[1], rect[i][1]);
  }
  batch.ui.clear();
  const float pts[8][2] = {{0, 0}, {10, 0}, {20, 5}, {20, 15}, {10, 20}, {0, 20}, {0, 20}, {-5, 10}};
  ui_outline8(batch, pts, 2, c);  // one segment has zero length
  EXPECT_EQ(batch.ui.size(), 7u * 6u);
}

TEST(UiLists, SoftDiscAlphas) {
  Overlay_Batch batch;
  ui_soft_disc(batch, 640, 360, 100, rgba_pack(168, 44, 64, 9), 255);
  ASSERT_EQ(batch.ui.size(), 14u * 9u);
  // Segment 1: centre, inner t0, inner t1 | inner t0, outer t0, outer t1 | inner t0, outer t1, inner t1.
  const uint8_t alphas[9] = {255, 114, 114, 114, 0, 0, 114, 0, 114};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(batch.ui[i].colour[3], alphas[i]) << i;
    EXPECT_EQ(batch.ui[i].colour[0], 168);
    EXPECT_EQ(batch.ui[i].colour[2], 64);
  }
  EXPECT_FLOAT_EQ(batch.ui[0].pos[0], 640.0f);
  EXPECT_FLOAT_EQ(batch.ui[1].pos[0], 640.0f + 45.0f);  // t0 = 0 on the inner ring
  EXPECT_FLOAT_EQ(batch.ui[4].pos[0], 740.0f);          // and on the rim
  // The last segment closes the disc at angle 2 pi.
  EXPECT_NEAR(batch.ui[13 * 9 + 5].pos[0], 740.0f, 1e-3f);
  EXPECT_NEAR(batch.ui[13 * 9 + 5].pos[1], 360.0f, 1e-3f);
}

// The draw order of a batch: without a window, every quad, then the world
// texts, then the screen texts, as a frame has always been drawn; a window
// (or page) marked in it is drawn after the rest whatever was appended
// after it, its quads then its texts; marks left past the lists' ends (the
// lists emptied without them) count as those ends.
TEST(OverlayDrawOrder, TheRestFirstThenEachWindow) {
  using L = Overlay_List;
  struct Sizes {
    size_t ui, items, text;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<Sizes, int>> steps;  // lists grown to these sizes, then 1 begin a window, -1 end it, 0 none
    std::vector<Overlay_Draw> want;
  };
  const Case cases[] = {
      {"no window", {{{12, 1, 30}, 0}}, {{L::Ui, 0, 12}, {L::World_Text, 0, 1}, {L::Text, 0, 30}}},
      {"a window between two parts of the rest",
       {{{12, 1, 30}, 1}, {{18, 1, 42}, -1}, {{24, 3, 48}, 0}},
       {{L::Ui, 0, 12},
        {L::Ui, 18, 6},
        {L::World_Text, 0, 3},  // the window has none: one draw
        {L::Text, 0, 30},
        {L::Text, 42, 6},
        {L::Ui, 12, 6},
        {L::Text, 30, 12}}},
      {"a window without quads: the rest's quads are one draw",
       {{{12, 0, 30}, 1}, {{12, 0, 42}, -1}, {{24, 0, 48}, 0}},
       {{L::Ui, 0, 24}, {L::Text, 0, 30}, {L::Text, 42, 6}, {L::Text, 30, 12}}},
      // The rest has no texts: its quads and the window's follow each other.
      {"a window left open to the end", {{{6, 0, 0}, 1}, {{12, 0, 6}, 0}}, {{L::Ui, 0, 12}, {L::Text, 0, 6}}},
      {"a window first, then the rest",
       {{{0, 0, 0}, 1}, {{6, 0, 6}, -1}, {{12, 0, 12}, 0}},
       {{L::Ui, 6, 6}, {L::Text, 6, 6}, {L::Ui, 0, 6}, {L::Text, 0, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Overlay_Batch batch;
    for (const auto& [sizes, window_step] : c.steps) {
      batch.ui.resize(sizes.ui);
      batch.text.resize(sizes.text);
      while (batch.world_text_items.size() < sizes.items) world_text_begin(batch, Mat4{});
      if (window_step > 0) overlay_front_begin(batch);
      if (window_step < 0) overlay_front_end(batch);
    }
    std::vector<Overlay_Draw> got;
    overlay_draw_order(batch, got);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].list, c.want[i].list) << i;
      EXPECT_EQ(got[i].first, c.want[i].first) << i;
      EXPECT_EQ(got[i].count, c.want[i].count) << i;
    }
  }

  // A window's marks kept while the lists were emptied for a new frame: the
  // new frame is drawn as one part, in the usual order.
  Overlay_Batch batch;
  batch.ui.resize(30);
  batch.text.resize(60);
  overlay_front_begin(batch);
  overlay_front_end(batch);
  batch.ui.resize(6);
  batch.text.resize(12);
  std::vector<Overlay_Draw> got;
  overlay_draw_order(batch, got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].list == Overlay_List::Ui && got[0].first == 0 && got[0].count == 6);
  EXPECT_TRUE(got[1].list == Overlay_List::Text && got[1].first == 0 && got[1].count == 12);
  overlay_clear(batch);
  EXPECT_TRUE(batch.ui.empty() && batch.text.empty() && batch.marks.empty());
}

}  // namespace overlay_text_test
}  // namespace
