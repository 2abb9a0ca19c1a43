/*
 * Appends a frame's screen text, world-placed text and flat shapes to the vertex lists of a batch
 * the caller owns, without touching the GPU. Text is formatted into one string per thread and then
 * turned into glyphs; shapes become plain triangles. Marks record the list lengths where an open
 * window starts or ends, and the draw order is worked out from them afterwards, so between a mark
 * and that step the lists may only grow. World text needs an opened item before it is printed.
 */
#include "render/overlay_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <string>
#include <string_view>

#include "core/core_colour.h"
#include "core/text_format.h"
#include "render/text_font.h"

namespace {

// Formatted text lives here between the format and the glyph loop; the
// buffer keeps its storage, so steady frames allocate nothing.
thread_local std::string t_scratch;

// The result refers to the thread's single scratch string and holds until the next format on that
// thread, so both callers turn it into glyphs before they return.
const std::string& format_scratch(const char* format, va_list args) {
  vstrprintf_into(t_scratch, format, args);
  return t_scratch;
}

void push_text(std::vector<Text_Vertex>& list, const std::string& text, float x, float y, float size, uint32_t colour,
               float min_height) {
  // Read as unsigned, a byte such as 0xC3 is 195 and not negative, so both bytes of a two-byte
  // UTF-8 character become dashes. A text of 300 bytes stops after 256.
  for (unsigned char c : std::string_view(text).substr(0, kTextGlyphsMax)) {
    if (c < 32 || c > 126) c = '-';
    x = font_push_glyph(list, c, x, y, size, colour, min_height);
  }
}

Ui_Vertex ui_vertex(float x, float y, uint32_t colour) {
  return Ui_Vertex{{x, y, 0.0f}, {rgba_r(colour), rgba_g(colour), rgba_b(colour), rgba_a(colour)}};
}

// The values follow Overlay_Mark's field order (quads, screen text, world items), which is not
// kPartLists' order; for_each_part rearranges them.
Overlay_Mark mark_now(const Overlay_Batch& batch, bool front) {
  return Overlay_Mark{batch.ui.size(), batch.text.size(), batch.world_text_items.size(), front};
}

// The lists a part spans, in the order a part is drawn.
constexpr Overlay_List kPartLists[3] = {Overlay_List::Ui, Overlay_List::World_Text, Overlay_List::Text};

// Calls f(front, first, last) for each part of the batch in order, with its
// ranges of the three lists (kPartLists' order). A part starts where the
// last one ended and never passes a list's end.
template <class F>
void for_each_part(const Overlay_Batch& batch, F&& f) {
  const size_t ends[3] = {batch.ui.size(), batch.world_text_items.size(), batch.text.size()};
  size_t first[3] = {0, 0, 0};
  bool front = false;
  // Runs once more than there are marks: two marks cut the batch into three parts, and the last
  // reaches to the lists' ends.
  for (size_t k = 0; k <= batch.marks.size(); ++k) {
    size_t last[3] = {ends[0], ends[1], ends[2]};
    const Overlay_Mark* next = k < batch.marks.size() ? &batch.marks[k] : nullptr;
    if (next) {
      const size_t at[3] = {next->ui, next->world_items, next->text};
      // Keeps first <= last <= end whatever the mark says. With first 6 and end 12, a mark at 4
      // gives 6 (an empty part) and one at 20 gives 12.
      for (int l = 0; l < 3; ++l) last[l] = std::clamp(at[l], first[l], ends[l]);
    }
    f(front, first, last);
    if (!next) break;
    for (int l = 0; l < 3; ++l) first[l] = last[l];
    // A mark describes what follows it, so its flag is taken up after the part before it has been
    // handed out.
    front = next->front;
  }
}

}  // namespace

Canvas_Region canvas_region(int32_t width, int32_t height) {
  const int64_t w = std::max<int32_t>(width, 1), h = std::max<int32_t>(height, 1);
  Canvas_Region r;
  // Compares width / height with 16 / 9 by 64-bit products, so nothing is rounded or overflows.
  // 1366 x 768 gives 12294 against 12288: slightly too wide, so the height is kept and the width
  // becomes 12292 / 9 = 1365.
  if (w * 9 > h * 16) {
    r.height = int32_t(h);
    r.width = int32_t(std::max<int64_t>((h * 16 + 4) / 9, 1));
  } else {
    r.width = int32_t(w);
    r.height = int32_t(std::max<int64_t>((w * 9 + 8) / 16, 1));
  }
  // An odd spare pixel ends up on the right or at the bottom, as the halves are rounded down.
  r.x = int32_t((w - r.width) / 2);
  r.y = int32_t((h - r.height) / 2);
  return r;
}

void text_printf(Overlay_Batch& batch, float x, float y, float size, uint32_t colour, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string& text = format_scratch(format, args);
  va_end(args);
  push_text(batch.text, text, x, y, size, colour, kScreenGlyphMinHeight);
}

void world_text_begin(Overlay_Batch& batch, const Mat4& matrix) {
  batch.world_text_items.push_back(World_Text_Item{matrix, int64_t(batch.world_text.size()), 0});
}

void world_text_printf(Overlay_Batch& batch, float x, float y, float size, uint32_t colour, const char* format, ...) {
  if (batch.world_text_items.empty()) return;
  va_list args;
  va_start(args, format);
  const std::string& text = format_scratch(format, args);
  va_end(args);
  // World text units are not pixels: its glyphs keep their own height.
  push_text(batch.world_text, text, x, y, size, colour, 0.0f);
  World_Text_Item& item = batch.world_text_items.back();
  // Counted from the item's start, so several prints into one item add up: start 60 and list
  // length 132 give 72.
  item.vertex_count = int64_t(batch.world_text.size()) - item.first_vertex;
}

void ui_quad(Overlay_Batch& batch, float x0, float y0, float x1, float y1, float thickness, uint32_t colour) {
  const float dx = x1 - x0, dy = y1 - y0;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Negated so that a NaN length returns too; the divisions below then have at least 0.001 under
  // them.
  if (!(len >= 0.001f)) return;
  // Half the thickness along the segment's unit normal. From (0, 0) to (10, 0) with thickness 2 it
  // is (0, 1), so the quad covers y from -1 to 1.
  const float nx = -dy / len * thickness * 0.5f, ny = dx / len * thickness * 0.5f;
  const Ui_Vertex a = ui_vertex(x0 + nx, y0 + ny, colour), b = ui_vertex(x1 + nx, y1 + ny, colour);
  const Ui_Vertex c = ui_vertex(x1 - nx, y1 - ny, colour), d = ui_vertex(x0 - nx, y0 - ny, colour);
  batch.ui.insert(batch.ui.end(), {a, b, c, a, c, d});
}

void ui_rect(Overlay_Batch& batch, float x, float y, float width, float height, uint32_t colour) {
  const Ui_Vertex a = ui_vertex(x, y, colour), b = ui_vertex(x + width, y, colour);
  const Ui_Vertex c = ui_vertex(x + width, y + height, colour), d = ui_vertex(x, y + height, colour);
  batch.ui.insert(batch.ui.end(), {a, b, c, a, c, d});
}

void ui_outline8(Overlay_Batch& batch, const float points[8][2], float thickness, uint32_t colour) {
  for (int i = 0; i < 8; ++i) {
    const int j = (i + 1) % 8;
    ui_quad(batch, points[i][0], points[i][1], points[j][0], points[j][1], thickness, colour);
  }
}

void ui_soft_disc(Overlay_Batch& batch, float cx, float cy, float radius, uint32_t colour, uint8_t alpha) {
  const uint32_t rgb = colour & 0x00FFFFFFu;
  // An alpha of 255 gives 114.75, stored as 114.
  const uint32_t inner_alpha = uint32_t(float(alpha) * 0.45f);  // truncated to a whole byte
  const uint32_t centre_c = rgb | (uint32_t(alpha) << 24);
  const uint32_t inner_c = rgb | (inner_alpha << 24);
  const uint32_t outer_c = rgb;
  const float r_in = 0.45f * radius;
  for (int k = 1; k <= 14; ++k) {
    // Both angles come from k by the same formula, so one segment's end equals the next one's
    // start bit for bit and no gap opens.
    const float t0 = float(k - 1) / 14.0f * 2.0f * kPiF, t1 = float(k) / 14.0f * 2.0f * kPiF;
    const float c0 = std::cos(t0), s0 = std::sin(t0), c1 = std::cos(t1), s1 = std::sin(t1);
    const Ui_Vertex c = ui_vertex(cx, cy, centre_c);
    const Ui_Vertex i0 = ui_vertex(cx + r_in * c0, cy + r_in * s0, inner_c);
    const Ui_Vertex i1 = ui_vertex(cx + r_in * c1, cy + r_in * s1, inner_c);
    const Ui_Vertex o0 = ui_vertex(cx + radius * c0, cy + radius * s0, outer_c);
    const Ui_Vertex o1 = ui_vertex(cx + radius * c1, cy + radius * s1, outer_c);
    // One triangle from the centre to the inner ring, then two for the band out to the rim: 126
    // vertices a disc.
    batch.ui.insert(batch.ui.end(), {c, i0, i1, i0, o0, o1, i0, o1, i1});
  }
}

void overlay_front_begin(Overlay_Batch& batch) { batch.marks.push_back(mark_now(batch, true)); }

void overlay_front_end(Overlay_Batch& batch) { batch.marks.push_back(mark_now(batch, false)); }

void overlay_clear(Overlay_Batch& batch) {
  batch.text.clear();
  batch.ui.clear();
  batch.world_text.clear();
  batch.world_text_items.clear();
  batch.marks.clear();
}

void overlay_draw_order(const Overlay_Batch& batch, std::vector<Overlay_Draw>& out) {
  out.clear();
  auto add = [&out](Overlay_List list, size_t first, size_t last) {
    if (last <= first) return;
    // A range that continues the last draw of its list is drawn with it.
    if (!out.empty() && out.back().list == list && out.back().first + out.back().count == first) {
      out.back().count += last - first;
      return;
    }
    out.push_back(Overlay_Draw{list, first, last - first});
  };
  // The list is the outer loop, so quads of all parts behind come before their texts. A front part
  // between two of them leaves a gap in the ranges, and they stay separate draws.
  for (int l = 0; l < 3; ++l) {
    for_each_part(batch, [&](bool front, const size_t* first, const size_t* last) {
      if (!front) add(kPartLists[l], first[l], last[l]);
    });
  }
  // Here the part is the outer loop: a later window's quads cover an earlier window's texts.
  for_each_part(batch, [&](bool front, const size_t* first, const size_t* last) {
    if (!front) return;
    for (int l = 0; l < 3; ++l) add(kPartLists[l], first[l], last[l]);
  });
}

void text_free(Overlay_Batch& batch) {
  // Swapping with an empty vector gives the storage back, which clear() would not.
  std::vector<Text_Vertex>().swap(batch.text);
  std::vector<Ui_Vertex>().swap(batch.ui);
  std::vector<Text_Vertex>().swap(batch.world_text);
  std::vector<World_Text_Item>().swap(batch.world_text_items);
  std::vector<Overlay_Mark>().swap(batch.marks);
}
