/*
 * Bakes one monospaced font into a square single-channel atlas, uploads it once, and turns
 * characters into textured triangles. The global font_atlas carries the glyph table, texture and
 * sampler from set-up to drawing. Its ready flag is set only once the upload has been submitted,
 * and until then glyph calls add no vertices but still advance the pen.
 */
#include "render/text_font.h"

#include <cstring>
#include <string>

#include "core/core_log.h"
#include "gpu/gpu.h"

// The baker is compiled privately into this file (static functions) so that
// no other module that also bakes fonts clashes with it at link time.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "stb_truetype.h"
#pragma GCC diagnostic pop

Font_Atlas font_atlas;

// Works on the CPU alone and fills only the glyph table and baseline. The result is the baker's
// own: positive when every glyph fitted, zero or negative when not, with the tables filled either
// way, so the caller must check it.
int font_bake(Font_Atlas& atlas, std::vector<uint8_t>& pixels) {
  pixels.assign(size_t(kFontAtlasSize) * kFontAtlasSize, 0);
  stbtt_bakedchar baked[kFontGlyphCount];
  std::memset(baked, 0, sizeof baked);
  int result = stbtt_BakeFontBitmap(font_dejavu_mono, 0, kFontBakeHeight, pixels.data(), kFontAtlasSize,
                                    kFontAtlasSize, kFontFirstChar, kFontGlyphCount, baked);
  for (int i = 0; i < kFontGlyphCount; ++i) {
    const stbtt_bakedchar& b = baked[i];
    atlas.glyphs[i] = Font_Glyph{b.x0, b.y0, b.x1, b.y1, b.xoff, b.yoff, b.xadvance};
  }
  // The top of a line sits one baseline above the letters' base: the cap
  // height of "H" at the baked size.
  atlas.baseline = -atlas.glyphs['H' - kFontFirstChar].offset_y;
  return result;
}

// Baking goes into a local atlas first, so a failed bake leaves the global one as it was. After a
// later failure, whatever texture or sampler was made stays in font_atlas for font_destroy to
// release.
bool font_init(Gpu_Device* device) {
  std::vector<uint8_t> pixels;
  Font_Atlas baked;
  int result = font_bake(baked, pixels);
  if (result < 1) {
    err_line("ERROR: font bake failed (returned " + std::to_string(result) + ")");
    return false;
  }
  std::memcpy(font_atlas.glyphs, baked.glyphs, sizeof baked.glyphs);
  font_atlas.baseline = baked.baseline;

  Gpu_Texture_Create_Info tinfo;
  tinfo.format = Gpu_Texture_Format::R8_UNORM;
  tinfo.usage = kGpuTextureUsageSampler;
  tinfo.width = kFontAtlasSize;
  tinfo.height = kFontAtlasSize;
  font_atlas.texture = gpu_create_texture(device, tinfo);
  if (font_atlas.texture) {
    Gpu_Sampler_Create_Info sinfo;
    sinfo.min_filter = Gpu_Filter::Linear;
    sinfo.mag_filter = Gpu_Filter::Linear;
    sinfo.mipmap_mode = Gpu_Sampler_Mipmap_Mode::Nearest;
    sinfo.address_mode_u = sinfo.address_mode_v = sinfo.address_mode_w = Gpu_Sampler_Address_Mode::Clamp_To_Edge;
    font_atlas.sampler = gpu_create_sampler(device, sinfo);
  }
  if (!font_atlas.texture || !font_atlas.sampler) {
    err_line(std::string("ERROR: font atlas texture/sampler: ") + gpu_last_error());
    return false;
  }

  const uint32_t bytes = uint32_t(pixels.size());
  Gpu_Transfer_Buffer* upload = gpu_create_transfer_buffer(device, {Gpu_Transfer_Buffer_Usage::Upload, bytes});
  if (!upload) return false;
  void* mapped = gpu_map_transfer_buffer(device, upload, false);
  Gpu_Command_Buffer* cmd = mapped ? gpu_acquire_command_buffer(device) : nullptr;
  // A null cmd stands for either a failed map or a failed acquire, so the buffer is unmapped only
  // if the map succeeded.
  if (!cmd) {
    if (mapped) gpu_unmap_transfer_buffer(device, upload);
    gpu_release_transfer_buffer(device, upload);
    return false;
  }
  std::memcpy(mapped, pixels.data(), bytes);
  gpu_unmap_transfer_buffer(device, upload);
  Gpu_Copy_Pass* copy = gpu_begin_copy_pass(cmd);
  Gpu_Texture_Transfer_Info src;
  src.transfer_buffer = upload;
  src.pixels_per_row = kFontAtlasSize;
  Gpu_Texture_Region dst;
  dst.texture = font_atlas.texture;
  dst.w = kFontAtlasSize;
  dst.h = kFontAtlasSize;
  gpu_upload_to_texture(copy, src, dst);
  gpu_end_copy_pass(copy);
  bool ok = gpu_submit_command_buffer(cmd);
  gpu_release_transfer_buffer(device, upload);
  font_atlas.ready = ok;
  return ok;
}

void font_destroy(Gpu_Device* device) {
  if (font_atlas.texture) gpu_release_texture(device, font_atlas.texture);
  if (font_atlas.sampler) gpu_release_sampler(device, font_atlas.sampler);
  // Clearing the record also drops ready and the released pointers, so a second call releases
  // nothing.
  font_atlas = Font_Atlas{};
}

// (x, y) is the top left of the character's cell, and box receives left, top, right, bottom. When
// the result is false, box is left unwritten.
bool font_glyph_box(uint8_t c, float x, float y, float size, float box[4]) {
  if (!font_atlas.ready || c < kFontFirstChar || c >= kFontFirstChar + kFontGlyphCount) return false;
  const Font_Glyph& g = font_atlas.glyphs[c - kFontFirstChar];
  // The baked height maps to 11 units per unit of size, so size 2 gives 22.
  const float s = size * 11.0f / kFontBakeHeight;
  box[0] = x + g.offset_x * s;
  // For "H" the two terms cancel, which puts its top exactly at y; letters with descenders reach
  // below the baseline.
  box[1] = y + font_atlas.baseline * s + g.offset_y * s;
  box[2] = box[0] + float(g.x1 - g.x0) * s;
  box[3] = box[1] + float(g.y1 - g.y0) * s;
  return true;
}

float font_push_glyph(std::vector<Text_Vertex>& list, uint8_t c, float x, float y, float size, uint32_t colour,
                      float min_height) {
  // The pen moves a fixed 6 units per unit of size, not by the baked advance: x 10 at size 2 gives
  // 22. Characters that cannot be drawn still take up their cell.
  const float advance = x + 6.0f * size;
  float box[4];
  if (!font_glyph_box(c, x, y, size, box)) return advance;
  const Font_Glyph& g = font_atlas.glyphs[c - kFontFirstChar];
  const float x0 = box[0], x1 = box[2];
  float y0 = box[1], y1 = box[3];
  const float inv = 1.0f / float(kFontAtlasSize);
  const float u0 = g.x0 * inv, u1 = g.x1 * inv;
  float v0 = g.y0 * inv, v1 = g.y1 * inv;
  // Glyphs with no rows are left out, as they have no stroke to stretch. With min_height 1, a box
  // from 10.2 to 10.6 becomes 9.9 to 10.9 about the same middle. A glyph one row high gets the
  // same v at top and bottom, the centre of that row.
  if (y1 - y0 < min_height && g.y1 > g.y0) {
    // Stretched to cover one pixel row whatever its place, sampled between
    // its first and last rows' centres: the stroke, not its faded edges.
    const float mid = (y0 + y1) * 0.5f;
    y0 = mid - min_height * 0.5f;
    y1 = mid + min_height * 0.5f;
    v0 = (float(g.y0) + 0.5f) * inv;
    v1 = (float(g.y1) - 0.5f) * inv;
  }
  auto v = [&](float px, float py, float u, float t) {
    // Colour is unpacked lowest byte first: 0x800000FF gives 255, 0, 0, 128.
    Text_Vertex tv{{px, py}, {u, t}, {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)}};
    list.push_back(tv);
  };
  // Two triangles share the diagonal from top left to bottom right, six vertices in all, so the
  // list draws without indices.
  v(x0, y0, u0, v0);
  v(x1, y0, u1, v0);
  v(x1, y1, u1, v1);
  v(x0, y0, u0, v0);
  v(x1, y1, u1, v1);
  v(x0, y1, u0, v1);
  return advance;
}
