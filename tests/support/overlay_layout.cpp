/*
 * Turns the glyph quads and triangles of an overlay batch back into texts and boxes on the canvas,
 * and judges the layout from them. Quads become glyphs by their atlas cells, glyphs become runs by
 * colour and pen position, and runs become texts with ink boxes, those of world items after
 * projection through their matrix. overlay_texts() folds shadows and outlines into one text, for
 * the layout checks; overlay_drawn() keeps each copy in drawing order, for drawn_over(). The
 * checks return lines of text, and an empty list means no fault.
 */
#include "overlay_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "core/core_colour.h"
#include "render/text_font.h"

namespace testing_support {

namespace {

// Screen glyphs are taken to be in these units already; only projected world texts are scaled to
// them.
constexpr float kCanvasW = 1280, kCanvasH = 720;

// One glyph quad read back: which glyph, its ink corners in the quad's own
// coordinates, its colour, and its scale when it has ink to measure it by.
struct Glyph_Read {
  int glyph = 0;
  std::optional<float> scale;  // coordinate units a baked pixel
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t colour = 0;
};

// The glyph whose atlas cell starts at the quad's first texture corner and
// ends at its third, or none.
std::optional<int> glyph_of(const Text_Vertex& first, const Text_Vertex& third) {
  // Rounding undoes the float error of the division by the atlas size, so the corners can be
  // compared exactly with the whole-pixel cells.
  const int tx0 = int(std::lround(first.uv[0] * kFontAtlasSize)), ty0 = int(std::lround(first.uv[1] * kFontAtlasSize));
  const int tx1 = int(std::lround(third.uv[0] * kFontAtlasSize)), ty1 = int(std::lround(third.uv[1] * kFontAtlasSize));
  for (int g = 0; g < kFontGlyphCount; ++g) {
    const Font_Glyph& fg = font_atlas.glyphs[g];
    if (fg.x0 == tx0 && fg.y0 == ty0 && fg.x1 == tx1 && fg.y1 == ty1) return g;
  }
  return std::nullopt;
}

std::vector<Glyph_Read> read_glyphs(std::span<const Text_Vertex> list) {
  std::vector<Glyph_Read> out;
  // A quad is six vertices, and its first and third are opposite corners, which give both the box
  // and the atlas cell. Vertices left over after the last whole quad are ignored.
  for (size_t q = 0; q + 6 <= list.size(); q += 6) {
    const Text_Vertex& a = list[q];
    const Text_Vertex& c = list[q + 2];
    Glyph_Read g;
    // A quad that matches no cell reads as '?', so the text keeps one character for each glyph.
    g.glyph = glyph_of(a, c).value_or('?' - kFontFirstChar);
    const Font_Glyph& fg = font_atlas.glyphs[g.glyph];
    // A blank glyph such as a space has a cell of no width, so there is nothing to divide by.
    if (fg.x1 > fg.x0) g.scale = (c.pos[0] - a.pos[0]) / float(fg.x1 - fg.x0);
    g.x0 = a.pos[0];
    g.y0 = a.pos[1];
    g.x1 = c.pos[0];
    g.y1 = c.pos[1];
    g.colour = rgba_pack(a.colour[0], a.colour[1], a.colour[2], a.colour[3]);
    out.push_back(g);
  }
  return out;
}

// A run of glyphs in the list's own coordinates, with its inked corners.
struct Run {
  std::string text;
  uint32_t colour = 0;
  std::vector<std::array<float, 2>> corners;  // of the inked glyphs, four each
};

// Splits glyphs into runs by working back from each quad to the pen position that placed it. A
// glyph joins the current run when its colour is the same and its pen is within half a unit of the
// line and of the place the last advance led to.
std::vector<Run> runs_of(const std::vector<Glyph_Read>& glyphs) {
  std::vector<Run> runs;
  float scale = 0, next_x = 0, line_y = 0;
  for (const Glyph_Read& g : glyphs) {
    // A blank glyph takes the scale of the run it stands in.
    const float s = g.scale.value_or(scale);
    const Font_Glyph& fg = font_atlas.glyphs[g.glyph];
    // The glyph's own offsets are taken off first, since the inked corners of letters on one line
    // start at different heights and distances from the pen.
    const float pen_x = g.x0 - fg.offset_x * s, pen_y = g.y0 - (font_atlas.baseline + fg.offset_y) * s;
    const bool continues = !runs.empty() && runs.back().colour == g.colour && std::fabs(pen_y - line_y) <= 0.5f &&
                           std::fabs(pen_x - next_x) <= 0.5f;
    if (!continues) runs.push_back(Run{"", g.colour, {}});
    scale = s;
    line_y = pen_y;
    // The advance is 6/11 of the drawn font height: where s * kFontBakeHeight is 22, the next pen
    // stands 12 units on.
    next_x = pen_x + 6.0f * s * kFontBakeHeight / 11.0f;
    runs.back().text += char(kFontFirstChar + g.glyph);
    // A blank or wholly clear glyph adds its character but no corners, so a run of nothing else
    // has no box and its readers drop it.
    if (g.x1 > g.x0 && g.y1 > g.y0 && (g.colour >> 24) != 0) {
      // Four corners go in for each inked glyph, the grouping glyph_boxes() relies on. All four
      // are needed because a projection can tilt the box.
      for (float x : {g.x0, g.x1})
        for (float y : {g.y0, g.y1}) runs.back().corners.push_back({x, y});
    }
  }
  return runs;
}

// The ink box of a run whose corners are already canvas points; none without ink.
std::optional<Canvas_Box> box_of(const std::vector<std::array<float, 2>>& points) {
  if (points.empty()) return std::nullopt;
  // The box starts inside out, so the first point sets all four edges.
  Canvas_Box b{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
  for (const auto& p : points) {
    b.x0 = std::min(b.x0, p[0]);
    b.y0 = std::min(b.y0, p[1]);
    b.x1 = std::max(b.x1, p[0]);
    b.y1 = std::max(b.y1, p[1]);
  }
  return b;
}

// Each glyph's box of a run whose corners are canvas points, four a glyph.
std::vector<Canvas_Box> glyph_boxes(const std::vector<std::array<float, 2>>& points) {
  std::vector<Canvas_Box> out;
  for (size_t g = 0; g + 4 <= points.size(); g += 4) {
    const std::vector<std::array<float, 2>> four(points.begin() + std::ptrdiff_t(g), points.begin() + std::ptrdiff_t(g + 4));
    out.push_back(*box_of(four));
  }
  return out;
}

// Adds a text unless it is a copy (shadow, outline) of one already taken.
void add_folded(std::vector<Drawn_Text>& out, Drawn_Text t) {
  for (Drawn_Text& o : out) {
    if (o.text != t.text || o.world != t.world) continue;
    if (std::fabs(o.ink.x0 - t.ink.x0) <= 2.01f && std::fabs(o.ink.y0 - t.ink.y0) <= 2.01f) {
      o.ink = Canvas_Box{std::min(o.ink.x0, t.ink.x0), std::min(o.ink.y0, t.ink.y0), std::max(o.ink.x1, t.ink.x1),
                         std::max(o.ink.y1, t.ink.y1)};
      o.glyphs.insert(o.glyphs.end(), t.glyphs.begin(), t.glyphs.end());
      return;
    }
  }
  out.push_back(std::move(t));
}

// The runs of a list of screen glyphs, in their order.
std::vector<Drawn_Text> screen_texts(std::span<const Text_Vertex> list) {
  std::vector<Drawn_Text> out;
  for (const Run& r : runs_of(read_glyphs(list))) {
    const std::optional<Canvas_Box> b = box_of(r.corners);
    if (b) out.push_back(Drawn_Text{r.text, *b, r.colour, false, glyph_boxes(r.corners)});
  }
  return out;
}

// The runs of a world-text item projected onto the canvas; those behind the
// camera are left out.
std::vector<Drawn_Text> item_texts(const Overlay_Batch& batch, const World_Text_Item& item) {
  std::vector<Drawn_Text> out;
  // An item whose vertex range is empty or runs outside the batch's list yields no texts.
  if (item.first_vertex < 0 || item.vertex_count <= 0 ||
      size_t(item.first_vertex + item.vertex_count) > batch.world_text.size())
    return out;
  const std::span<const Text_Vertex> list(batch.world_text.data() + item.first_vertex, size_t(item.vertex_count));
  // Runs are found before projection, as the even advance and straight line they are known by hold
  // only in the item's own flat coordinates.
  for (Run& r : runs_of(read_glyphs(list))) {
    bool behind = false;
    for (auto& p : r.corners) {
      const Vec4 clip = item.matrix * Vec4{p[0], p[1], 0, 1};
      // One corner behind the camera drops the whole run, since dividing by such a w would give a
      // false place. Written as a negation, the test also catches a NaN.
      if (!(clip.w > 1e-6f)) {
        behind = true;
        break;
      }
      // Clip y points up and canvas y down, hence the flip. Clip x = 1, y = 1, w = 2 lands at
      // (960, 180).
      p = {(clip.x / clip.w + 1) * kCanvasW / 2, (1 - clip.y / clip.w) * kCanvasH / 2};
    }
    const std::optional<Canvas_Box> b = box_of(r.corners);
    if (!behind && b) out.push_back(Drawn_Text{r.text, *b, r.colour, true, glyph_boxes(r.corners)});
  }
  return out;
}

// Edges are rounded for reading, so ink that ends at 1280.3 is reported as 1280 even when the
// fault is that it leaves the canvas.
std::string name_of(const Drawn_Text& t) {
  return "\"" + t.text + "\"" + (t.world ? " (world)" : "") + " at (" + std::to_string(int(std::lround(t.ink.x0))) +
         ", " + std::to_string(int(std::lround(t.ink.y0))) + ")-(" + std::to_string(int(std::lround(t.ink.x1))) +
         ", " + std::to_string(int(std::lround(t.ink.y1))) + ")";
}

}  // namespace

std::vector<Drawn_Text> overlay_texts(const Overlay_Batch& batch) {
  std::vector<Drawn_Text> out;
  for (Drawn_Text& t : screen_texts(batch.text)) add_folded(out, std::move(t));
  for (const World_Text_Item& item : batch.world_text_items)
    for (Drawn_Text& t : item_texts(batch, item)) add_folded(out, std::move(t));
  return out;
}

std::vector<Drawn_Item> overlay_drawn(const Overlay_Batch& batch) {
  std::vector<Overlay_Draw> draws;
  overlay_draw_order(batch, draws);
  std::vector<Drawn_Item> out;
  auto add_texts = [&out](const std::vector<Drawn_Text>& texts) {
    for (const Drawn_Text& t : texts) out.push_back(Drawn_Item{t.text, t.ink, t.colour});
  };
  for (const Overlay_Draw& d : draws) {
    switch (d.list) {
      case Overlay_List::Ui:
        // For this list and Text, first and count are in vertices; for World_Text they are in
        // items.
        for (size_t v = d.first; v + 3 <= d.first + d.count; v += 3) {
          const Ui_Vertex* tri = &batch.ui[v];
          // A triangle of no area or wholly clear shows nothing.
          const float area = (tri[1].pos[0] - tri[0].pos[0]) * (tri[2].pos[1] - tri[0].pos[1]) -
                             (tri[2].pos[0] - tri[0].pos[0]) * (tri[1].pos[1] - tri[0].pos[1]);
          // The area is twice the true one and signed by winding, hence fabs. The OR is 0 only if
          // all three alphas are, so a triangle fading out to clear still counts.
          if (std::fabs(area) < 1e-6f || (tri[0].colour[3] | tri[1].colour[3] | tri[2].colour[3]) == 0) continue;
          Canvas_Box b{tri[0].pos[0], tri[0].pos[1], tri[0].pos[0], tri[0].pos[1]};
          for (int k = 1; k < 3; ++k) {
            b.x0 = std::min(b.x0, tri[k].pos[0]);
            b.y0 = std::min(b.y0, tri[k].pos[1]);
            b.x1 = std::max(b.x1, tri[k].pos[0]);
            b.y1 = std::max(b.y1, tri[k].pos[1]);
          }
          out.push_back(Drawn_Item{"", b, rgba_pack(tri[0].colour[0], tri[0].colour[1], tri[0].colour[2], tri[0].colour[3])});
        }
        break;
      case Overlay_List::World_Text:
        for (size_t i = d.first; i < d.first + d.count; ++i) add_texts(item_texts(batch, batch.world_text_items[i]));
        break;
      case Overlay_List::Text:
        add_texts(screen_texts(std::span<const Text_Vertex>(batch.text).subspan(d.first, d.count)));
        break;
    }
  }
  return out;
}

// Finds where the window's first item appears in the frame and looks only from there on, as
// anything earlier lies beneath it. With a frame of A, own 1, X, own 2, Y, only X and Y can be
// reported, and only if they touch the box.
std::vector<std::string> drawn_over(std::span<const Drawn_Item> frame, std::span<const Drawn_Item> own,
                                    const Canvas_Box& box, const std::string& what) {
  auto same = [](const Drawn_Item& a, const Drawn_Item& b) {
    return a.text == b.text && a.colour == b.colour && std::fabs(a.box.x0 - b.box.x0) <= 0.5f &&
           std::fabs(a.box.y0 - b.box.y0) <= 0.5f && std::fabs(a.box.x1 - b.box.x1) <= 0.5f &&
           std::fabs(a.box.y1 - b.box.y1) <= 0.5f;
  };
  // An empty answer would read as a window that nothing covers, so having nothing to look for gets
  // a line of its own.
  if (own.empty()) return {"nothing of " + what + " to look for"};
  size_t start = 0;
  while (start < frame.size() && !same(frame[start], own[0])) ++start;
  if (start == frame.size()) return {what + " is not drawn"};
  std::vector<bool> used(own.size(), false);
  std::vector<std::string> out;
  for (size_t k = start; k < frame.size(); ++k) {
    const Drawn_Item& item = frame[k];
    bool mine = false;
    for (size_t i = 0; i < own.size() && !mine; ++i)
      if (!used[i] && same(item, own[i])) mine = used[i] = true;
    if (mine || !boxes_overlap(item.box, box)) continue;
    const std::string name = item.text.empty() ? std::string("a rectangle") : "\"" + item.text + "\"";
    out.push_back(name + " at (" + std::to_string(int(std::lround(item.box.x0))) + ", " +
                  std::to_string(int(std::lround(item.box.y0))) + ")-(" + std::to_string(int(std::lround(item.box.x1))) +
                  ", " + std::to_string(int(std::lround(item.box.y1))) + ") is drawn over " + what);
  }
  return out;
}

// Each text of `less` cancels one match at most: two equal texts in one place against a single one
// leave one. Colour and the far edges of the ink are not compared.
std::vector<Drawn_Text> texts_without(std::span<const Drawn_Text> all, std::span<const Drawn_Text> less) {
  std::vector<bool> used(less.size(), false);
  std::vector<Drawn_Text> out;
  for (const Drawn_Text& t : all) {
    bool found = false;
    for (size_t i = 0; i < less.size() && !found; ++i) {
      const Drawn_Text& o = less[i];
      if (used[i] || o.text != t.text || o.world != t.world) continue;
      if (std::fabs(o.ink.x0 - t.ink.x0) <= 0.5f && std::fabs(o.ink.y0 - t.ink.y0) <= 0.5f) found = used[i] = true;
    }
    if (!found) out.push_back(t);
  }
  return out;
}

bool boxes_overlap(const Canvas_Box& a, const Canvas_Box& b) {
  // The comparisons are strict: boxes from 0 to 10 and from 10 to 20 do not overlap.
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool glyphs_overlap(const Drawn_Text& text, const Canvas_Box& box) {
  // The ink box encloses the glyph boxes, so missing it settles the answer. Hitting it does not,
  // as the box may lie in a gap between words.
  if (!boxes_overlap(text.ink, box)) return false;
  for (const Canvas_Box& g : text.glyphs)
    if (boxes_overlap(g, box)) return true;
  return false;
}

std::vector<std::string> text_layout_faults(std::span<const Drawn_Text> texts) {
  const Canvas_Box canvas{0, 0, kCanvasW, kCanvasH};
  // Clips a box to the canvas, so texts that meet only beyond its edge are no fault. A text wholly
  // outside comes out with an edge past its opposite, or with no extent at the border, and so
  // overlaps no clipped box.
  auto seen = [&](const Canvas_Box& b) {
    return Canvas_Box{std::max(b.x0, 0.0f), std::max(b.y0, 0.0f), std::min(b.x1, kCanvasW), std::min(b.y1, kCanvasH)};
  };
  std::vector<std::string> faults;
  for (size_t i = 0; i < texts.size(); ++i) {
    // A text wholly off the canvas is not seen at all (a screen of the
    // console outside the view).
    const Canvas_Box& b = texts[i].ink;
    if (!boxes_overlap(b, canvas)) continue;
    if (b.x0 < 0 || b.y0 < 0 || b.x1 > kCanvasW || b.y1 > kCanvasH)
      faults.push_back(name_of(texts[i]) + " leaves the canvas");
    // Starting after i reports each pair once and never sets a text against itself.
    for (size_t j = i + 1; j < texts.size(); ++j) {
      if (boxes_overlap(seen(b), seen(texts[j].ink)))
        faults.push_back(name_of(texts[i]) + " overlaps " + name_of(texts[j]));
    }
  }
  return faults;
}

// Judges by the whole ink box, so a box within a gap between words counts too; glyphs_overlap() is
// the finer test.
std::vector<std::string> texts_over(std::span<const Drawn_Text> texts, const Canvas_Box& box, const std::string& what) {
  std::vector<std::string> out;
  for (const Drawn_Text& t : texts)
    if (boxes_overlap(t.ink, box)) out.push_back(name_of(t) + " is drawn over " + what);
  return out;
}

std::string fault_list(const std::vector<std::string>& faults) {
  std::string s;
  for (const std::string& f : faults) s += "  " + f + "\n";
  return s;
}

}  // namespace testing_support
