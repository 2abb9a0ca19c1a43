/*
 * Keeps the list of canvas boxes already covered in a frame and finds a free spot for a block of
 * text lines. Boxes come in singly or from the overlay's glyph quads, read from a cursor that
 * remembers where the last scan ended. The search tests the block's lines against the canvas and
 * that list, so an area has to be added before the search that should respect it.
 */
#include "ui/hud_layout.h"

#include <algorithm>
#include <cmath>

#include "ui/ui_clay.h"

namespace {

// Strict comparisons: a box ending at x = 100 leaves one starting at 100 free.
bool overlaps(const Ui_Box& a, const Ui_Box& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool on_canvas(const Ui_Box& b) { return b.x >= 0 && b.y >= 0 && b.x + b.width <= kCanvasW && b.y + b.height <= kCanvasH; }

}  // namespace

void hud_taken_clear(Hud_Taken& taken) {
  taken.boxes.clear();
  taken.text_scanned = 0;
}

void hud_taken_add(Hud_Taken& taken, const Ui_Box& box) {
  if (box.width > 0 && box.height > 0) taken.boxes.push_back(box);
}

void hud_taken_scan(Hud_Taken& taken, const Overlay_Batch& overlay) {
  const std::vector<Text_Vertex>& v = overlay.text;
  if (taken.text_scanned > v.size()) taken.text_scanned = 0;  // a new frame's list
  std::optional<Ui_Box> line;
  auto flush = [&] {
    if (line) hud_taken_add(taken, *line);
    line.reset();
  };
  // Glyph quads of six vertices: corners 0 and 2 span the glyph's ink. A
  // glyph continues the line when it shares its rows and stands within a
  // glyph's width of its right end.
  for (size_t q = taken.text_scanned; q + 6 <= v.size(); q += 6) {
    const float x0 = v[q].pos[0], y0 = v[q].pos[1], x1 = v[q + 2].pos[0], y1 = v[q + 2].pos[1];
    if (!(x1 > x0 && y1 > y0) || v[q].colour[3] == 0) continue;  // a blank or unseen glyph
    const float h = y1 - y0;
    // The gap allowed is twice the new glyph's height, so a 14 px glyph joins up to 28 px past the
    // line's end and word spaces don't split a line.
    if (line && y0 < line->y + line->height && line->y < y1 && x0 >= line->x &&
        x0 <= line->x + line->width + 2 * h) {
      const float right = std::max(line->x + line->width, x1);
      const float top = std::min(line->y, y0), bottom = std::max(line->y + line->height, y1);
      line = Ui_Box{line->x, top, right - line->x, bottom - top};
      continue;
    }
    flush();
    line = Ui_Box{x0, y0, x1 - x0, y1 - y0};
  }
  flush();
  // Rounded down to whole quads: after 20 vertices the next scan starts at 18.
  taken.text_scanned = v.size() - v.size() % 6;
}

bool hud_taken_hits(const Hud_Taken& taken, const Ui_Box& box) {
  for (const Ui_Box& b : taken.boxes)
    if (overlaps(b, box)) return true;
  return false;
}

std::optional<float> hud_free_y(const Hud_Taken& taken, std::span<const Hud_Line_Box> lines, float x, float y,
                                const Hud_Steps& steps) {
  auto free_at = [&](float at) {
    for (const Hud_Line_Box& l : lines) {
      const Ui_Box b{x + l.dx, at + l.dy, l.width, l.height};
      if (!on_canvas(b) || hud_taken_hits(taken, b)) return false;
    }
    return true;
  };
  if (free_at(y)) return y;
  // With y = 100, step 22, up 1 and down 2 the pens tried are 78, 122, 144.
  for (int k = 1; k <= std::max(steps.up, steps.down); ++k) {
    const float up = y - steps.step * float(k), down = y + steps.step * float(k);
    const bool try_up = k <= steps.up, try_down = k <= steps.down;
    if (steps.down_first && try_down && free_at(down)) return down;
    if (try_up && free_at(up)) return up;
    if (!steps.down_first && try_down && free_at(down)) return down;
  }
  return std::nullopt;
}

Hud_Line_Box hud_line_box(float dx, float dy, float scale, size_t bytes) {
  // Ten bytes at scale 2 give a box 120 x 22 starting 1 px above the pen.
  return Hud_Line_Box{dx, dy - 0.5f * scale, 6.0f * scale * float(bytes), 11.0f * scale};
}
