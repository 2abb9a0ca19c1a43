// The launcher's drawing primitives on SDL's 2D renderer: a baked font atlas
// for text, octagon outlines and glows, the plated panels, buttons and the
// embedded pictures. Colours are 0xAABBGGRR (red in the lowest byte);
// coordinates are window pixels.
#pragma once

#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Palette of the launcher screen.
constexpr uint32_t kWhite = 0xFFF5E8E1u;
constexpr uint32_t kGrey = 0xFFAC988Cu;
constexpr uint32_t kOrange = 0xFF5AAAEBu;
constexpr uint32_t kGreen = 0xFF8CD278u;
constexpr uint32_t kRed = 0xFF5F6EEBu;

constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// One baked glyph, laid out as the TrueType baker writes it.
struct Baked_Glyph {
  uint16_t x0, y0, x1, y1;
  float xoff, yoff, xadvance;
};

struct Launcher_Font {
  Baked_Glyph glyphs[95] = {};  // characters 32..126
  float cap = 0;                // top of "H" to its baseline, baked pixels
  SDL_Texture* texture = nullptr;
  bool ok = false;
  float advance = 0;            // fixed advance per character and unit of scale, 0: the glyphs' own
};

// The TrueType files held inside the program.
extern const uint8_t font_dejavu_mono[];
extern const size_t font_dejavu_mono_size;
extern const uint8_t font_dejavu_sans[];
extern const size_t font_dejavu_sans_size;
// The two pictures: a 384 x 384 plating pattern and a 720 x 468 background.
extern const uint8_t launcher_plating_png[];
extern const size_t launcher_plating_png_size;
extern const uint8_t launcher_background_png[];
extern const size_t launcher_background_png_size;

// Bakes `ttf` (the built-in monospaced font when null) at 48 pixels into a
// 512 x 512 atlas texture. False when a character does not fit or the
// texture cannot be made.
bool font_init(Launcher_Font& font, SDL_Renderer* r, const uint8_t* ttf, float advance);
void font_free(Launcher_Font& font);

// Each UTF-8 character of `text` as the one byte (32..126) we draw for it:
// typographic dashes, quotes and the ellipsis as their plain forms, a
// no-break space as a space, anything else outside 32..126 as '?'.
std::string map_text(std::string_view text);

// The byte length of the UTF-8 character starting text[i] (1 for a byte that
// does not start a well-formed character).
size_t utf8_char_len(std::string_view text, size_t i);

float text_width(const Launcher_Font& font, std::string_view text, float scale);
// Where a text drawn at (x, y) stands: across, its advance width; down, from
// the highest to the lowest row its glyphs ink (descenders included). A text
// without ink stands on the line from y to its baseline.
SDL_FRect text_rect(const Launcher_Font& font, float x, float y, float scale, std::string_view text);
// The screen boxes of a text's inked glyphs, as draw_text places them.
std::vector<SDL_FRect> glyph_rects(const Launcher_Font& font, float x, float y, float scale, std::string_view text);
// The height of the capitals at `scale`: from y to the baseline.
float cap_height(const Launcher_Font& font, float scale);
// How far under y the ink of any text at `scale` can reach: the bottom of
// the font's lowest glyph.
float ink_depth(const Launcher_Font& font, float scale);
// The bytes of the longest start of `text` (whole characters) no wider than `width`.
size_t fitting_bytes(const Launcher_Font& font, std::string_view text, float scale, float width);
// `text` when it is no wider than `width`, else its longest start (without
// trailing blanks) that fits with "..." after it.
std::string fit_text(const Launcher_Font& font, std::string_view text, float scale, float width);
void draw_text(SDL_Renderer* r, const Launcher_Font& font, float x, float y, float scale, uint32_t colour,
               std::string_view text);
void draw_textf(SDL_Renderer* r, const Launcher_Font& font, float x, float y, uint32_t colour, const char* format,
                ...) __attribute__((format(printf, 6, 7)));

void fill_rect(SDL_Renderer* r, float x, float y, float w, float h, uint32_t colour);
// A closed 9-point outline of the rectangle (x0, y0)-(x1, y1) with corners cut by `cut`.
void draw_octagon(SDL_Renderer* r, float x0, float y0, float x1, float y1, float cut, uint32_t colour);
void draw_glow(SDL_Renderer* r, float x, float y, float w, float h, float cut, uint32_t colour, int count);

// One column of a panel's plating: where it lands and which part of the
// picture it shows.
struct Plating_Column {
  float x, w;        // on screen
  float src_x;       // in the 384-pixel picture
  bool mirrored;     // flipped left to right
};
std::vector<Plating_Column> plating_columns(float x, float w);

// The plating picture as four textures: as it is, mirrored left to right,
// flipped upside down, and both. The software renderer copies these
// straight, where flipping at draw time would cost a scratch surface per copy.
struct Plating {
  SDL_Texture* tex[4] = {};  // index: 1 = mirrored, 2 = flipped
  int w = 0, h = 0;
  explicit operator bool() const { return tex[0] != nullptr; }
};
// From RGBA pixels (w x h, rows top first); empty on failure.
Plating plating_from_pixels(SDL_Renderer* r, const uint32_t* rgba_pixels, int w, int h);
// From a PNG; empty when it does not decode.
Plating plating_from_image(SDL_Renderer* r, const uint8_t* bytes, size_t size);
void plating_free(Plating& p);

// A panel from y 28 to 672: glow (0..1), body, plating (empty: flat),
// outlines, inner frame and corner ticks.
void draw_panel(SDL_Renderer* r, float x, float w, float glow, const Plating& plating);

// The pointer as the frame sees it.
struct Pointer {
  float x = -1, y = -1;
  bool held = false;
  bool clicked = false;  // the left button was released this frame
};

// The widgets under the pointer name themselves here; at the end of a frame
// hover_frame_end() says whether that name is new (the hover sound plays).
void set_hovered_key(std::string_view key);
bool hover_frame_end();
void reset_hover_keys();

// One thing to draw: a text, or a filled rectangle (outlined when `outline`)
// when `font` is null. A text keeps inside `box`.
struct Draw_Op {
  const Launcher_Font* font = nullptr;
  float x = 0, y = 0, w = 0, h = 0;
  float scale = 2;
  uint32_t colour = 0;
  std::string text;
  SDL_FRect box{};
  bool outline = false;
};
void draw_ops(SDL_Renderer* r, const std::vector<Draw_Op>& ops);
Draw_Op text_op(const Launcher_Font& f, float x, float y, uint32_t colour, std::string text, const SDL_FRect& box);
Draw_Op fill_op(float x, float y, float w, float h, uint32_t colour);

// The columns the two panels' texts keep to: the left one as wide as its
// buttons, the news one as wide as its rows may be.
constexpr SDL_FRect kLeftColumn{60, 42, 340, 616};
constexpr SDL_FRect kNewsColumn{482, 42, 538, 616};

// A button's box: x 60 to 400, y to y + 38.
SDL_FRect button_rect(float y);
// A button's label: scale 3, white, centred in its box.
Draw_Op button_label(const Launcher_Font& font, float y, std::string_view label);
// A button from x 60 to 400 and y to y + 38; true on the frame the left
// button is released over it (the click sound plays).
bool button(SDL_Renderer* r, const Launcher_Font& font, const Pointer& p, float y, std::string_view label,
            bool primary);

// Decodes a PNG into a static blended texture; null on any failure.
SDL_Texture* texture_from_image(SDL_Renderer* r, const uint8_t* bytes, size_t size);
