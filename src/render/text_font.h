// The built-in font: DejaVu Sans Mono baked once into a 512 x 512 coverage
// atlas at a pixel height of 48, for the bytes 32..126.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/gpu_handles.h"
#include "render/overlay_text.h"

constexpr int kFontAtlasSize = 512;
constexpr float kFontBakeHeight = 48.0f;
constexpr int kFontFirstChar = 32;
constexpr int kFontGlyphCount = 95;

struct Font_Glyph {
  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // atlas rectangle, texels
  float offset_x = 0, offset_y = 0;         // pixels at the baked size
  float advance = 0;
};

struct Font_Atlas {
  Font_Glyph glyphs[kFontGlyphCount];
  float baseline = 0;
  bool ready = false;
  Gpu_Texture* texture = nullptr;
  Gpu_Sampler* sampler = nullptr;
};

// The global font state (made by renderer_init, cleared by renderer_destroy).
extern Font_Atlas font_atlas;

// The embedded font file.
extern const uint8_t font_dejavu_mono[];
extern const size_t font_dejavu_mono_size;

// CPU half of font_init: bakes the glyphs into `pixels` (512 x 512 bytes)
// and fills the glyph records and baseline of `atlas`. Returns the baker's
// result (below 1 is a failure).
int font_bake(Font_Atlas& atlas, std::vector<uint8_t>& pixels);

// Bakes and uploads the atlas; sets font_atlas.ready. False (with its own
// "ERROR: " line where one applies) on failure.
bool font_init(Gpu_Device* device);
// Releases the atlas texture and sampler and clears the font state.
void font_destroy(Gpu_Device* device);

// Screen glyphs are drawn at least this tall (canvas pixels): a thinner one
// (the underscore at interface sizes) would fall between two pixel rows.
constexpr float kScreenGlyphMinHeight = 1.0f;

// Where the glyph of byte c (32..126) with its pen at (x, y = top of the
// line) inks at `size`, as font_push_glyph places it before any stretch:
// box = {x0, y0, x1, y1} (a blank's is empty). False while the font is not
// ready or for a byte outside the font.
bool font_glyph_box(uint8_t c, float x, float y, float size, float box[4]);

// Appends one glyph of byte c (32..126) at the pen (x, y = top of the line)
// and returns x + 6 x size. Appends nothing while the font is not ready. A
// glyph shorter than `min_height` is drawn that tall about its middle, from
// its inked rows.
float font_push_glyph(std::vector<Text_Vertex>& list, uint8_t c, float x, float y, float size, uint32_t colour,
                      float min_height = 0.0f);
// The same into the batch's screen text list.
inline float font_push_glyph(Overlay_Batch& batch, uint8_t c, float x, float y, float size, uint32_t colour) {
  return font_push_glyph(batch.text, c, x, y, size, colour, kScreenGlyphMinHeight);
}
