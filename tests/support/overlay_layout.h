// The texts of one frame's overlay as the pilot sees them on the 1280 x 720
// canvas, read back from the glyph quads: the screen texts, and the texts of
// the world-text items projected through their matrices. Each comes with the
// box its glyphs ink, so a layout can be judged: two texts that share pixels,
// a text that leaves the canvas, a text over an area that must stay clear
// (an open window).
//
// Needs the baked font (font_fixture.h, or a session with the font baked):
// the glyphs are known by their place in the atlas.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/overlay_text.h"

namespace testing_support {

// A box on the canvas, its edges in pixels.
struct Canvas_Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Drawn_Text {
  std::string text;  // one byte a glyph, spaces included
  Canvas_Box ink;    // the box of its glyphs
  uint32_t colour = 0;
  bool world = false;  // from a world-text item
  std::vector<Canvas_Box> glyphs;  // each inked glyph's box (a text's pixels, closer than `ink`)
};

// Every text of the batch: the screen texts in drawing order, then each
// world-text item's. A run of glyphs is one text while they keep their colour
// and line and each stands one advance after the last. Copies of a text
// drawn within 2 px of it (a shadow, a dark outline) count as that text.
// World texts behind the camera are left out.
std::vector<Drawn_Text> overlay_texts(const Overlay_Batch& batch);

// The texts of `all` that are not in `less` (the same text at the same place
// within half a pixel), e.g. what a frame drew besides its interface.
std::vector<Drawn_Text> texts_without(std::span<const Drawn_Text> all, std::span<const Drawn_Text> less);

// Whether two boxes share pixels (touching edges do not).
bool boxes_overlap(const Canvas_Box& a, const Canvas_Box& b);
// Whether a glyph of the text inks a pixel of the box.
bool glyphs_overlap(const Drawn_Text& text, const Canvas_Box& box);

// One line per fault: every pair of texts that share pixels on the canvas,
// and every text whose ink runs past the canvas's edge (one wholly off it is
// not seen, and no fault). Empty for a clean layout.
std::vector<std::string> text_layout_faults(std::span<const Drawn_Text> texts);

// One line per text that shares pixels with `box` (named `what`).
std::vector<std::string> texts_over(std::span<const Drawn_Text> texts, const Canvas_Box& box, const std::string& what);

// One thing the overlay draws: a triangle of the interface list (`text`
// empty, its bounding box) or a text (the box of its glyphs).
struct Drawn_Item {
  std::string text;
  Canvas_Box box;
  uint32_t colour = 0;
};

// Everything the batch draws, in the order the renderer draws it
// (overlay_draw_order): texts read as overlay_texts reads them, without
// folding their copies.
std::vector<Drawn_Item> overlay_drawn(const Overlay_Batch& batch);

// One line per item that `frame` draws over `box` from where `own` (the
// window's or page's items, drawn on their own) begins in it, besides `own`'s
// items themselves: what covers the window. A line saying so when `own`'s
// first item is not drawn at all.
std::vector<std::string> drawn_over(std::span<const Drawn_Item> frame, std::span<const Drawn_Item> own,
                                    const Canvas_Box& box, const std::string& what);

// The faults as one message for a test's failure output.
std::string fault_list(const std::vector<std::string>& faults);

}  // namespace testing_support
