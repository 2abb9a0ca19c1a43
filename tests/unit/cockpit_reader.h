// The cockpit's panel texts read back from the overlay's world-text items:
// each glyph quad identified by its atlas rectangle (the baked font must be
// in the global state), and glyphs joined into texts.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core_colour.h"
#include "render/overlay_text.h"
#include "render/text_font.h"

namespace cockpit_reader {

// One text as read back from the glyph quads of a world-text item.
struct Read_Text {
  std::string text;
  float x = 0, y = 0, size = 0;
  uint32_t colour = 0;
};

// Turns each item's glyph quads back into texts: a glyph continues a text
// when it has the same colour and line and sits one fixed advance on.
inline std::vector<std::vector<Read_Text>> read_items(const Overlay_Batch& batch) {
  std::vector<std::vector<Read_Text>> out;
  const float s_of_size = 11.0f / kFontBakeHeight;
  for (const World_Text_Item& item : batch.world_text_items) {
    std::vector<Read_Text>& texts = out.emplace_back();
    float s = 1.0f * s_of_size, next_x = -1e9f;
    for (int64_t q = item.first_vertex; q + 6 <= item.first_vertex + item.vertex_count; q += 6) {
      const Text_Vertex& a = batch.world_text[size_t(q)];
      const Text_Vertex& c = batch.world_text[size_t(q + 2)];
      const int tx0 = int(std::lround(a.uv[0] * kFontAtlasSize)), ty0 = int(std::lround(a.uv[1] * kFontAtlasSize));
      const int tx1 = int(std::lround(c.uv[0] * kFontAtlasSize)), ty1 = int(std::lround(c.uv[1] * kFontAtlasSize));
      int found = -1;
      for (int g = 0; g < kFontGlyphCount && found < 0; ++g) {
        const Font_Glyph& fg = font_atlas.glyphs[g];
        if (fg.x0 == tx0 && fg.y0 == ty0 && fg.x1 == tx1 && fg.y1 == ty1) found = g;
      }
      EXPECT_GE(found, 0);
      const Font_Glyph& fg = font_atlas.glyphs[found < 0 ? 0 : found];
      if (fg.x1 > fg.x0) s = (c.pos[0] - a.pos[0]) / float(fg.x1 - fg.x0);
      const float pen_x = a.pos[0] - fg.offset_x * s;
      const float pen_y = a.pos[1] - (font_atlas.baseline + fg.offset_y) * s;
      const uint32_t colour = rgba_pack(a.colour[0], a.colour[1], a.colour[2], a.colour[3]);
      const float size = s / s_of_size;
      if (texts.empty() || texts.back().colour != colour || std::fabs(texts.back().y - pen_y) > 1.0f ||
          std::fabs(pen_x - next_x) > 0.5f)
        texts.push_back(Read_Text{"", pen_x, pen_y, size, colour});
      texts.back().text += char(kFontFirstChar + (found < 0 ? 0 : found));
      next_x = pen_x + 6.0f * size;
    }
  }
  return out;
}

inline const Read_Text* find_text(const std::vector<Read_Text>& texts, const std::string& prefix) {
  for (const Read_Text& t : texts)
    if (t.text.rfind(prefix, 0) == 0) return &t;
  return nullptr;
}

}  // namespace cockpit_reader
