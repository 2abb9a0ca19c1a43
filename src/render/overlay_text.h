// Screen text, world-placed text and interface quads: append-only vertex
// lists filled during a frame and uploaded once by the renderer.
//
// Screen coordinates are those of the 1280 x 720 virtual canvas, x to the
// right and y downwards. Colours are packed 0xAABBGGRR (core_colour.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core_math.h"

// Where the 1280 x 720 canvas lies in a target of width x height pixels: the
// largest centred 16:9 region, with bars beside or above it. The world and
// the interface are drawn into it, so that texts keep their shape and labels
// stay on the world points they name at any window size. Pixels, y down; a
// size below 1 is taken as 1.
struct Canvas_Region {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
Canvas_Region canvas_region(int32_t width, int32_t height);

struct Text_Vertex {
  float pos[2];
  float uv[2];       // atlas units 0..1
  uint8_t colour[4];  // R, G, B, A
};
static_assert(sizeof(Text_Vertex) == 20, "Text_Vertex is 20 bytes");

struct Ui_Vertex {
  float pos[3];  // z is always 0
  uint8_t colour[4];
};
static_assert(sizeof(Ui_Vertex) == 16, "Ui_Vertex is 16 bytes");

struct World_Text_Item {
  Mat4 matrix;  // item text coordinates to clip space
  int64_t first_vertex = 0;
  int64_t vertex_count = 0;
};

// Where a part of the overlay begins: the lengths of the interface list, the
// screen-text list and the world-text items at that moment.
struct Overlay_Mark {
  size_t ui = 0, text = 0, world_items = 0;
  bool front = false;  // the part is an open window or menu page
};

// One per run, owned by the frame loop: emptied (lengths set to 0, storage
// kept) at the start of each frame's overlay building, freed with text_free.
struct Overlay_Batch {
  std::vector<Text_Vertex> text;
  std::vector<Ui_Vertex> ui;
  std::vector<Text_Vertex> world_text;
  std::vector<World_Text_Item> world_text_items;
  // Where the parts after the first begin, in order; the first part is
  // never front. Without marks the batch is one part.
  std::vector<Overlay_Mark> marks;
};

// What is appended from here on belongs to an open window or menu page,
// which is drawn after everything else of the frame: nothing laid out
// before it (a taller panel) or after it (the HUD, the world pass's labels)
// covers it.
void overlay_front_begin(Overlay_Batch& batch);
// What is appended from here on is drawn with the rest again.
void overlay_front_end(Overlay_Batch& batch);
// Empties the lists and the marks, keeping their storage.
void overlay_clear(Overlay_Batch& batch);

// One draw of the overlay: a range of the interface vertices, of the
// world-text items, or of the screen-text vertices.
enum class Overlay_List : uint8_t { Ui, World_Text, Text };
struct Overlay_Draw {
  Overlay_List list = Overlay_List::Ui;
  size_t first = 0, count = 0;  // vertices; items for World_Text
};
// The batch's draws in order into `out` (emptied first): the parts that are
// not front, all their interface quads, then all their world texts, then
// all their screen texts; then each front part on its own, its quads, its
// world texts, its screen texts. Empty ranges are left out; a mark past a
// list's end (a list emptied without its marks) counts as that end.
void overlay_draw_order(const Overlay_Batch& batch, std::vector<Overlay_Draw>& out);

// The most glyphs one text appends: a row of the 1280-pixel canvas holds
// 237 at the smallest size the game draws (0.9, 5.4 pixels a glyph). A
// longer text is cut there, so that one long text never takes the frame
// past the vertex capacity the renderer uploads, which would drop every
// text of the frame.
constexpr size_t kTextGlyphsMax = 256;

// Formats (printf rules, fixed formats only: outside text goes through "%s")
// and appends glyph by glyph from (x, y), the top of the line, at most
// kTextGlyphsMax of them. Bytes outside 32..126 draw as "-". size 1.0 is an
// 11-pixel font advancing 6 pixels a byte.
void text_printf(Overlay_Batch& batch, float x, float y, float size, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// Opens a world-text item whose first vertex is the current world-text length.
void world_text_begin(Overlay_Batch& batch, const Mat4& matrix);
// Appends to the world-text list in the open item's own coordinates (at most
// kTextGlyphsMax glyphs) and sets that item's vertex count; nothing when no
// item is open.
void world_text_printf(Overlay_Batch& batch, float x, float y, float size, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// A segment of the given thickness from (x0, y0) to (x1, y1) as 6 vertices;
// nothing when the points are closer than 0.001.
void ui_quad(Overlay_Batch& batch, float x0, float y0, float x1, float y1, float thickness, uint32_t colour);
// A filled rectangle as 6 vertices.
void ui_rect(Overlay_Batch& batch, float x, float y, float width, float height, uint32_t colour);
// Closed outline through 8 points (x, y): segments 1-2, ..., 7-8, 8-1.
void ui_outline8(Overlay_Batch& batch, const float points[8][2], float thickness, uint32_t colour);
// A disc fading to alpha 0 at its rim: 14 segments of 3 triangles. The
// alpha byte of `colour` is ignored; `alpha` is the centre's.
void ui_soft_disc(Overlay_Batch& batch, float cx, float cy, float radius, uint32_t colour, uint8_t alpha);

// Frees the lists and the marks.
void text_free(Overlay_Batch& batch);
