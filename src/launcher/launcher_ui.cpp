/*
 * Turns text, images and panel shapes into SDL draw calls. font_init bakes the printable ASCII
 * characters into one atlas texture; measuring, cutting and drawing send text through the same
 * mapping onto that range, so a measured width agrees with what is drawn. Pictures are decoded to
 * pixels with red in the lowest byte and reach the renderer through make_texture, as the atlas
 * does. Layout code can build Draw_Op lists first and have draw_ops carry them out in order.
 * Hovering spans frames: buttons record a key while drawn, and hover_frame_end, called once after
 * them, compares it with the previous frame's.
 */
#include "launcher/launcher_ui.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/launcher_audio.h"

// The baker and the PNG decoder are compiled privately into this file.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "stb_truetype.h"
#pragma GCC diagnostic pop

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

// font_init copies the baker's records over font.glyphs byte for byte, so the fields of
// Baked_Glyph must also keep the baker's order and types.
static_assert(sizeof(Baked_Glyph) == sizeof(stbtt_bakedchar), "glyph records must match the baker's");

namespace {

// Side of the square atlas in pixels. All 95 glyphs must fit in it at kBakePx, or font_init fails.
constexpr int kAtlas = 512;
// Glyph boxes, offsets and advances are in pixels at this size. The 48.0f in the scale factors
// below is the same number and has to change with it.
constexpr float kBakePx = 48.0f;

// Colours keep red in the lowest byte and alpha in the highest: 0xFFA83C68 is red 0x68, green
// 0x3C, blue 0xA8, opaque.
uint8_t red(uint32_t c) { return uint8_t(c); }
uint8_t green(uint32_t c) { return uint8_t(c >> 8); }
uint8_t blue(uint32_t c) { return uint8_t(c >> 16); }
uint8_t alpha(uint32_t c) { return uint8_t(c >> 24); }

void set_colour(SDL_Renderer* r, uint32_t c) { SDL_SetRenderDrawColor(r, red(c), green(c), blue(c), alpha(c)); }

// True for 10xxxxxx, the bytes 0x80 to 0xBF, which in UTF-8 can only follow a lead byte.
bool continuation(unsigned char c) { return (c & 0xC0u) == 0x80u; }

// The code point of the character at text[i] (its length from utf8_char_len);
// a byte that starts no well-formed character reads as 0xFFFD.
uint32_t code_point(std::string_view text, size_t i, size_t len) {
  // The cast to unsigned char comes first because a signed char above 0x7F would otherwise widen
  // with its upper bits set.
  const auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(text[i + k])); };
  switch (len) {
    // For example C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    case 2: return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    case 3: return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    case 4: return (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
    default: return b(0) < 0x80u ? b(0) : 0xFFFDu;
  }
}

// The result is always within 32..126, which is what lets callers index the 95 glyphs with c - 32
// unchecked. Each character gives exactly one glyph, so U+2026 becomes a single dot, and tabs and
// newlines become '?'.
char map_code_point(uint32_t cp) {
  switch (cp) {
    case 0x00A0: return ' ';
    case 0x2013: case 0x2014: case 0x2212: return '-';
    case 0x2018: case 0x2019: return '\'';
    case 0x201C: case 0x201D: return '"';
    case 0x2026: return '.';
    default: return cp >= 32 && cp <= 126 ? char(cp) : '?';
  }
}

// The key hovered in the frame being drawn, and the one from the frame before; both are empty when
// nothing is hovered.
std::string g_hovered, g_hovered_before;

// A static blended texture from pixels with red in the lowest byte. It is
// stored with blue in the lowest byte, the order of the window's surface, so
// the software renderer's blits take their fast path. Null on failure.
SDL_Texture* make_texture(SDL_Renderer* r, const uint32_t* px, int w, int h) {
  std::vector<uint32_t> swapped(size_t(w) * size_t(h));
  for (size_t i = 0; i < swapped.size(); ++i) {
    const uint32_t c = px[i];
    // Green and alpha stay in place while red and blue trade bytes: 0xFFA83C68 becomes 0xFF683CA8.
    swapped[i] = (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
  }
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
  if (t && SDL_UpdateTexture(t, nullptr, swapped.data(), w * 4) != 0) {
    SDL_DestroyTexture(t);
    t = nullptr;
  }
  if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  return t;
}

}  // namespace

// Needs i < text.size(). The result is at least 1 even for a malformed byte, so loops that step by
// it always move on and never pass the end.
size_t utf8_char_len(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t len = 1;
  // C0 and C1 could only start overlong forms and F5 upwards would exceed U+10FFFF, so they keep
  // length 1, as stray continuation bytes do.
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) len = 3;
  else if (c >= 0xF0 && c <= 0xF4) len = 4;
  if (len == 1 || i + len > text.size()) return 1;
  for (size_t k = 1; k < len; ++k)
    if (!continuation(static_cast<unsigned char>(text[i + k]))) return 1;
  // Overlong three- and four-byte forms and values past U+10FFFF.
  const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
  // E0 9F BF would be a long spelling of U+07FF, and F4 90 80 80 would be U+110000. Encoded
  // surrogates still count as one three-byte character, which is later mapped to a single '?'.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 1;
  return len;
}

// Gives one output byte per input character, so the size of the result is the character count that
// text_width multiplies by a fixed advance.
std::string map_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = utf8_char_len(text, i);
    out.push_back(map_code_point(code_point(text, i, len)));
    i += len;
  }
  return out;
}

// A null ttf selects the built-in font. A positive advance spaces every character equally, in
// units of scale 1; otherwise each glyph's own advance is used. ok turns true only at the very
// end, and draw_text does nothing until then. Call font_free first on a font that already holds a
// texture, because the pointer is overwritten here.
bool font_init(Launcher_Font& font, SDL_Renderer* r, const uint8_t* ttf, float advance) {
  font.advance = advance;
  font.ok = false;
  const uint8_t* data = ttf ? ttf : font_dejavu_mono;
  std::vector<uint8_t> coverage(size_t(kAtlas) * kAtlas);
  stbtt_bakedchar baked[95];
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0) return false;
  // The baker returns a positive number only when every requested glyph fitted into the atlas.
  if (stbtt_BakeFontBitmap(data, offset, kBakePx, coverage.data(), kAtlas, kAtlas, 32, 95, baked) <= 0) return false;
  std::memcpy(font.glyphs, baked, sizeof baked);

  std::vector<uint32_t> pixels(coverage.size());
  // White pixels with the coverage as alpha: the colour modulation in draw_text then multiplies
  // white into whatever text colour is asked for.
  for (size_t i = 0; i < coverage.size(); ++i) pixels[i] = 0x00FFFFFFu | uint32_t(coverage[i]) << 24;
  SDL_Texture* t = make_texture(r, pixels.data(), kAtlas, kAtlas);
  if (!t) return false;
  float x = 0, y = 0;
  stbtt_aligned_quad q;
  // With the pen at y = 0 the quad's top is minus the height of 'H' above the baseline, which
  // gives the capital height in baked pixels.
  stbtt_GetBakedQuad(baked, kAtlas, kAtlas, 'H' - 32, &x, &y, &q, 1);
  font.cap = -q.y0;
  font.texture = t;
  font.ok = true;
  return true;
}

// Call it while the renderer still exists, since SDL_DestroyRenderer also destroys the textures
// made from it.
void font_free(Launcher_Font& font) {
  if (font.texture) SDL_DestroyTexture(font.texture);
  font.texture = nullptr;
  font.ok = false;
}

float text_width(const Launcher_Font& font, std::string_view text, float scale) {
  const std::string mapped = map_text(text);
  // With an advance of 6 at scale 2, five characters measure 60, whichever characters they are.
  if (font.advance > 0) return scale * font.advance * float(mapped.size());
  // Scale 1 means 11 pixels of font size, so metrics baked at 48 shrink by 11/48; at scale 2 the
  // factor is about 0.458.
  const float k = 11.0f * scale / 48.0f;
  float w = 0;
  for (char c : mapped) w += font.glyphs[c - 32].xadvance * k;
  return w;
}

namespace {

// Where draw_text puts the inked glyphs of `text`, in order: for each, the
// pen, its box in the atlas and its box on the screen. `visit` returns false
// to stop.
template <typename Visit>
void place_glyphs(const Launcher_Font& font, float x, float y, float scale, std::string_view text, Visit visit) {
  const float k = 11.0f * scale / 48.0f;
  float pen = x;
  for (char c : map_text(text)) {
    const Baked_Glyph& g = font.glyphs[c - 32];
    const int w = g.x1 - g.x0, h = g.y1 - g.y0;
    // A blank such as the space has an empty box: nothing is visited, but the pen still moves on.
    if (w > 0 && h > 0) {
      const SDL_Rect src{g.x0, g.y0, w, h};
      // y is the top of the capitals, not the baseline. The baseline lies font.cap * k lower, and
      // yoff is negative for ink above it, so an 'H' starts exactly at y.
      const SDL_FRect dst{pen + g.xoff * k, y + (font.cap + g.yoff) * k, float(w) * k, float(h) * k};
      if (!visit(pen, src, dst)) return;
    }
    pen += font.advance > 0 ? scale * font.advance : g.xadvance * k;
  }
}

}  // namespace

std::vector<SDL_FRect> glyph_rects(const Launcher_Font& font, float x, float y, float scale, std::string_view text) {
  std::vector<SDL_FRect> out;
  place_glyphs(font, x, y, scale, text, [&](float, const SDL_Rect&, const SDL_FRect& dst) {
    out.push_back(dst);
    return true;
  });
  return out;
}

// The width includes blanks and side spacing, while top and height come from the ink alone. Text
// without ink gets the height of a capital, starting at y.
SDL_FRect text_rect(const Launcher_Font& font, float x, float y, float scale, std::string_view text) {
  // The advance keeps texts apart across; the ink keeps rows apart.
  float top = y, bottom = y + cap_height(font, scale);
  bool inked = false;
  place_glyphs(font, x, y, scale, text, [&](float, const SDL_Rect&, const SDL_FRect& dst) {
    // The first inked glyph replaces the capital-height default rather than widening it, so a lone
    // '-' gives a box as low as the dash.
    top = inked ? std::min(top, dst.y) : dst.y;
    bottom = inked ? std::max(bottom, dst.y + dst.h) : dst.y + dst.h;
    inked = true;
    return true;
  });
  return {x, top, text_width(font, text, scale), bottom - top};
}

float cap_height(const Launcher_Font& font, float scale) { return font.cap * 11.0f * scale / 48.0f; }

// Distance from y down to the lowest ink of any printable ASCII character, descenders included. It
// measures all 95 characters on each call.
float ink_depth(const Launcher_Font& font, float scale) {
  float depth = cap_height(font, scale);
  for (int c = 32; c < 127; ++c) {
    const SDL_FRect r = text_rect(font, 0, 0, scale, std::string(1, char(c)));
    depth = std::max(depth, r.y + r.h);
  }
  return depth;
}

// Returns a byte count that ends between whole characters. With 12 pixels per character and a
// width of 40, three characters (36) fit and the fourth (48) does not.
size_t fitting_bytes(const Launcher_Font& font, std::string_view text, float scale, float width) {
  // Summed as text_width sums, so a start said to fit measures no wider.
  const float k = 11.0f * scale / 48.0f;
  float w = 0;
  size_t i = 0, n = 0;
  while (i < text.size()) {
    const size_t len = utf8_char_len(text, i);
    const char c = map_code_point(code_point(text, i, len));
    // A fixed advance is multiplied by the count instead of added up, because repeated float
    // addition could round differently from text_width.
    const float next = font.advance > 0 ? scale * font.advance * float(n + 1) : w + font.glyphs[c - 32].xadvance * k;
    if (next > width) break;
    w = next;
    ++n;
    i += len;
  }
  return i;
}

std::string fit_text(const Launcher_Font& font, std::string_view text, float scale, float width) {
  if (fitting_bytes(font, text, scale, width) == text.size()) return std::string(text);
  // Room for the dots is set aside first. At 12 pixels per character, "development" in a width of
  // 100 leaves 64, so five letters stay and "devel..." measures 96.
  size_t keep = fitting_bytes(font, text, scale, std::max(0.0f, width - text_width(font, "...", scale)));
  // Blanks before the dots are dropped on every pass, and each retry loses one character, so the
  // loop ends. When nothing can be kept, "..." is returned even if it is wider than the width.
  for (;;) {
    while (keep > 0 && (text[keep - 1] == ' ' || text[keep - 1] == '\t')) --keep;
    std::string out = std::string(text.substr(0, keep)) + "...";
    if (keep == 0 || text_width(font, out, scale) <= width) return out;
    // Rounding of the sum: one character less.
    size_t prev = 0;
    // UTF-8 characters are stepped through from the start, leaving prev at the beginning of the
    // last kept one, so the cut never splits a character.
    for (size_t i = 0; i < keep; i += utf8_char_len(text, i)) prev = i;
    keep = prev;
  }
}

void draw_text(SDL_Renderer* r, const Launcher_Font& font, float x, float y, float scale, uint32_t colour,
               std::string_view text) {
  if (!font.ok) return;
  // Modulation is state of the shared atlas texture and outlasts the call, so both colour and
  // alpha are set anew for each text.
  SDL_SetTextureColorMod(font.texture, red(colour), green(colour), blue(colour));
  SDL_SetTextureAlphaMod(font.texture, alpha(colour));
  const float k = 11.0f * scale / 48.0f;
  // Glyphs off either side of the output are not handed to the renderer: a
  // text far longer than the window costs no more than what shows of it.
  int out_w = 0, out_h = 0;
  // If the output size can't be read, a very large width leaves the right-hand cut-off practically
  // without effect.
  if (SDL_GetRendererOutputSize(r, &out_w, &out_h) != 0) out_w = 1 << 20;
  place_glyphs(font, x, y, scale, text, [&](float pen, const SDL_Rect& src, const SDL_FRect& dst) {
    // A glyph reaches at most its baked size (48 pixels) left of the pen.
    if (pen > float(out_w) + 48.0f * k) return false;
    // Glyphs off the left are skipped but the walk goes on, as later ones may show; past the right
    // edge the walk stops altogether.
    if (dst.x <= float(out_w) && dst.x + dst.w >= 0) SDL_RenderCopyF(r, font.texture, &src, &dst);
    return true;
  });
}

void draw_textf(SDL_Renderer* r, const Launcher_Font& font, float x, float y, uint32_t colour, const char* format,
                ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so a result of 2000 is held to the
  // 1023 bytes actually in buf.
  draw_text(r, font, x, y, 2.0f, colour, std::string_view(buf, std::min<size_t>(size_t(n), sizeof buf - 1)));
}

void fill_rect(SDL_Renderer* r, float x, float y, float w, float h, uint32_t colour) {
  set_colour(r, colour);
  const SDL_FRect rect{x, y, w, h};
  SDL_RenderFillRectF(r, &rect);
}

namespace {

// A closed outline: left/top/right/bottom edges, the cut corners meeting the
// top and bottom edges at xl/xr and the side edges at yt/yb.
void draw_outline9(SDL_Renderer* r, float x0, float y0, float x1, float y1, float xl, float xr, float yt, float yb,
                   uint32_t colour) {
  set_colour(r, colour);
  // Eight edges need nine points, the last repeating the first to close the line.
  const SDL_FPoint pts[9] = {{xl, y0}, {xr, y0}, {x1, yt}, {x1, yb}, {xr, y1},
                             {xl, y1}, {x0, yb}, {x0, yt}, {xl, y0}};
  SDL_RenderDrawLinesF(r, pts, 9);
}

}  // namespace

void draw_octagon(SDL_Renderer* r, float x0, float y0, float x1, float y1, float cut, uint32_t colour) {
  draw_outline9(r, x0, y0, x1, y1, x0 + cut, x1 - cut, y0 + cut, y1 - cut, colour);
}

void draw_glow(SDL_Renderer* r, float x, float y, float w, float h, float cut, uint32_t colour, int count) {
  for (int i = 1; i <= count; ++i) {
    const float g = float(i);
    // Rings fade with distance: an opaque colour gives alphas 76, 38, 25 and 19 for the first
    // four.
    const auto a = uint8_t(0.3f / g * float(alpha(colour)));
    draw_octagon(r, x - g, y - g, x + w + g, y + h + g, cut + g, rgba(red(colour), green(colour), blue(colour), a));
  }
}

// Covers the width with 384-wide tiles, every second one mirrored so that neighbours meet on the
// same picture edge. For x = 0 and w = 500 the second tile is 116 wide and mirrored, showing
// picture columns 268 to 384. A width of zero gives no columns.
std::vector<Plating_Column> plating_columns(float x, float w) {
  std::vector<Plating_Column> cols;
  bool mirrored = false;
  for (float cx = x; cx < x + w; cx += 384.0f) {
    const float cw = std::min(384.0f, x + w - cx);
    cols.push_back({cx, cw, mirrored ? 384.0f - cw : 0.0f, mirrored});
    mirrored = !mirrored;
  }
  return cols;
}

void draw_panel(SDL_Renderer* r, float x, float w, float glow, const Plating& plating) {
  constexpr uint8_t kVr = 168, kVg = 92, kVb = 255;
  // Clamping keeps a within 0..255, so the casts to uint8_t below can't wrap.
  const float g = std::clamp(glow, 0.0f, 1.0f);
  const int a = int(g * 255.0f);

  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_ADD);
  for (int i = 1; i <= 16; ++i) {
    const float fi = float(i), t = 1.0f - fi / 16.0f;
    // The halo falls off with the square of the distance: at full glow the first ring has alpha
    // 190 and the sixteenth 0.
    const auto ga = uint8_t(0.85f * float(a) * t * t);
    draw_octagon(r, x - fi, 28 - fi, x + w + fi, 672 + fi, 14 + fi, rgba(kVr, kVg, kVb, ga));
  }
  // The translucent fills that follow need ordinary blending; left additive, they would brighten
  // the background instead of darkening it.
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);

  // Two overlapping rectangles leave the 14-pixel corners open for the cut outline. Where they
  // overlap the fill is blended twice, letting about 3% of the background through against 16% in
  // the edge strips.
  fill_rect(r, x, 42, w, 616, rgba(20, 17, 31, 214));
  fill_rect(r, x + 14, 28, w - 28, 644, rgba(20, 17, 31, 214));

  if (plating) {
    const float sx = float(plating.w) / 384.0f, sy = float(plating.h) / 384.0f;
    for (const Plating_Column& c : plating_columns(x, w)) {
      // Bit 0 of the texture index selects the mirrored picture and bit 1 the upside-down one,
      // matching the order plating_from_pixels fills.
      const int m = c.mirrored ? 1 : 0;
      // In a mirrored texture the picture's x range [a, b) sits at [W - b, W - a).
      const float src_x = c.mirrored ? 384.0f - (c.src_x + c.w) : c.src_x;
      const SDL_Rect top_src{int(src_x * sx), 0, int(c.w * sx), plating.h};
      const SDL_FRect top_dst{c.x, 28, c.w, 384};
      // Picture rows 124..384 upside down are rows 0..260 of the flipped texture.
      const SDL_Rect bottom_src{int(src_x * sx), 0, int(c.w * sx), plating.h - int(124 * sy)};
      // The upper tile ends at 28 + 384 = 412 and the lower one covers the remaining 260 down to
      // 672. Being flipped, it starts with the picture's last row, so the seam doesn't show.
      const SDL_FRect bottom_dst{c.x, 412, c.w, 260};
      SDL_RenderCopyF(r, plating.tex[m], &top_src, &top_dst);
      SDL_RenderCopyF(r, plating.tex[m | 2], &bottom_src, &bottom_dst);
    }
  }

  // The three outlines step inwards a pixel at a time while their corner coordinates stay put,
  // which gives a bevelled edge.
  draw_outline9(r, x, 28, x + w, 672, x + 14, x + w - 14, 42, 658, rgba(14, 12, 22, 255));
  draw_outline9(r, x + 1, 29, x + w - 1, 671, x + 14, x + w - 14, 42, 658, rgba(74, 68, 100, 255));
  draw_outline9(r, x + 2, 30, x + w - 2, 670, x + 14, x + w - 14, 42, 658, rgba(40, 36, 56, 255));

  const uint32_t violet = rgba(kVr, kVg, kVb, uint8_t(a));
  draw_glow(r, x + 6, 34, w - 12, 632, 8, violet, 4);
  draw_octagon(r, x + 6, 34, x + w - 6, 666, 8, violet);

  set_colour(r, violet);
  // Each corner diagonal is drawn three times, a pixel apart, to make it thicker than the straight
  // edges.
  for (int d = -1; d <= 1; ++d) {
    const float o = float(d);
    SDL_RenderDrawLineF(r, x + 14 + o, 34, x + 6 + o, 42);
    SDL_RenderDrawLineF(r, x + w - 14 + o, 34, x + w - 6 + o, 42);
    SDL_RenderDrawLineF(r, x + w - 6 + o, 658, x + w - 14 + o, 666);
    SDL_RenderDrawLineF(r, x + 6 + o, 658, x + 14 + o, 666);
  }
}

// The last key set within a frame wins.
void set_hovered_key(std::string_view key) { g_hovered.assign(key); }

// True only on the frame where the pointer arrives at a new key. Frames with "", "Play", "Play",
// "", "Play" give false, true, false, false, true: passing over empty space arms the same key
// again.
bool hover_frame_end() {
  const bool play = !g_hovered.empty() && g_hovered != g_hovered_before;
  g_hovered_before = g_hovered;
  g_hovered.clear();
  return play;
}

void reset_hover_keys() {
  g_hovered.clear();
  g_hovered_before.clear();
}

// Later ops cover earlier ones. A font marks an op as text, whatever its outline flag says.
void draw_ops(SDL_Renderer* r, const std::vector<Draw_Op>& ops) {
  for (const Draw_Op& op : ops) {
    if (op.font) {
      draw_text(r, *op.font, op.x, op.y, op.scale, op.colour, op.text);
    } else if (op.outline) {
      set_colour(r, op.colour);
      const SDL_FRect rect{op.x, op.y, op.w, op.h};
      SDL_RenderDrawRectF(r, &rect);
    } else {
      fill_rect(r, op.x, op.y, op.w, op.h, op.colour);
    }
  }
}

Draw_Op text_op(const Launcher_Font& f, float x, float y, uint32_t colour, std::string text, const SDL_FRect& box) {
  Draw_Op op;
  // Only the address is kept, so the font must stay where it is for as long as the op is used.
  op.font = &f;
  op.x = x;
  op.y = y;
  op.colour = colour;
  op.text = std::move(text);
  // The box travels with the op for layout; draw_ops does not clip to it.
  op.box = box;
  return op;
}

Draw_Op fill_op(float x, float y, float w, float h, uint32_t colour) {
  Draw_Op op;
  op.x = x;
  op.y = y;
  op.w = w;
  op.h = h;
  op.colour = colour;
  return op;
}

// button and button_label repeat this rectangle's 60, 340 and 38 as plain numbers, so they must
// change together.
SDL_FRect button_rect(float y) { return {60, y, 340, 38}; }

Draw_Op button_label(const Launcher_Font& font, float y, std::string_view label) {
  // A label 100 wide starts at 60 + 240 / 2 = 180; one wider than 340 would begin left of the
  // button.
  Draw_Op op = text_op(font, 60 + (340 - text_width(font, label, 3)) / 2, y + 7.45f, kWhite, std::string(label),
                       button_rect(y));
  op.scale = 3;
  return op;
}

// Draws and tests in one step, returning true on the frame a click lands on it. The label doubles
// as the hover key, so two buttons with the same label count as one for hover_frame_end.
bool button(SDL_Renderer* r, const Launcher_Font& font, const Pointer& p, float y, std::string_view label,
            bool primary) {
  const bool hovered = p.x >= 60 && p.x <= 400 && p.y >= y && p.y <= y + 38;
  if (hovered) set_hovered_key(label);
  const uint32_t fill = primary ? (hovered ? rgba(108, 56, 172, 245) : rgba(78, 40, 126, 235))
                                : (hovered ? rgba(50, 44, 74, 245) : rgba(36, 31, 54, 190));
  fill_rect(r, 60, y + 7, 340, 24, fill);
  fill_rect(r, 67, y, 326, 38, fill);
  if (primary) draw_glow(r, 60, y, 340, 38, 7, hovered ? 0xFFFF5CA8u : 0xFFA83C68u, 3);
  draw_octagon(r, 60, y, 400, y + 38, 7, primary ? rgba(168, 92, 255, 255) : rgba(86, 70, 126, 255));
  draw_ops(r, {button_label(font, y, label)});
  if (hovered && p.clicked) {
    play_ui_sound(Ui_Sound::Click);
    return true;
  }
  return false;
}

SDL_Texture* texture_from_image(SDL_Renderer* r, const uint8_t* bytes, size_t size) {
  int w = 0, h = 0, n = 0;
  // The final 4 asks for RGBA whatever the file holds; read as little-endian words, that puts red
  // in the lowest byte, as make_texture expects.
  stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &w, &h, &n, 4);
  if (!pixels) return nullptr;
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  std::memcpy(px.data(), pixels, px.size() * 4);
  stbi_image_free(pixels);
  return make_texture(r, px.data(), w, h);
}

// Builds the picture in four orientations so that draw_panel only has to pick one. If any texture
// fails, those already made are freed and an empty Plating comes back, never a partial set.
Plating plating_from_pixels(SDL_Renderer* r, const uint32_t* px, int w, int h) {
  Plating p;
  std::vector<uint32_t> flipped(size_t(w) * size_t(h));
  for (int k = 0; k < 4; ++k) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // For k = 3 on a 4 x 4 picture, pixel (0, 0) is read from (3, 3).
        const int sx = (k & 1) ? w - 1 - x : x, sy = (k & 2) ? h - 1 - y : y;
        flipped[size_t(y) * size_t(w) + size_t(x)] = px[size_t(sy) * size_t(w) + size_t(sx)];
      }
    SDL_Texture* t = make_texture(r, flipped.data(), w, h);
    if (!t) {
      plating_free(p);
      return p;
    }
    // An alpha of 150 out of 255 lets the panel's dark fill show through; it stays with the
    // texture, so draw_panel need not set it.
    SDL_SetTextureAlphaMod(t, 150);
    p.tex[k] = t;
  }
  p.w = w;
  p.h = h;
  return p;
}

Plating plating_from_image(SDL_Renderer* r, const uint8_t* bytes, size_t size) {
  int w = 0, h = 0, n = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &w, &h, &n, 4);
  if (!pixels) return {};
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  std::memcpy(px.data(), pixels, px.size() * 4);
  stbi_image_free(pixels);
  return plating_from_pixels(r, px.data(), w, h);
}

// Clears each pointer through the reference, so a second call does nothing. Like font_free, it has
// to come before the renderer is destroyed.
void plating_free(Plating& p) {
  for (SDL_Texture*& t : p.tex) {
    if (t) SDL_DestroyTexture(t);
    t = nullptr;
  }
  p.w = p.h = 0;
}
