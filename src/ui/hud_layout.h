// Where the HUD's free-standing texts may go in a frame: the canvas areas the
// frame has already covered (the interface's panels and windows, the cockpit
// console's screens, every text drawn so far), and the search for the nearest
// free place of a block of text lines.
//
// A frame fills one Hud_Taken as it draws: the frame loop adds the covered
// areas it knows of, and every HUD text drawn through a canvas that holds the
// record is added as it is drawn; texts drawn straight into the overlay
// (interface, map captions) are taken in by hud_taken_scan.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "render/overlay_text.h"
#include "ui/ui_layout.h"

struct Hud_Taken {
  std::vector<Ui_Box> boxes;
  size_t text_scanned = 0;  // text vertices of the overlay already taken in
};

// Starts a frame's record with nothing taken and the overlay's texts not yet scanned.
void hud_taken_clear(Hud_Taken& taken);
void hud_taken_add(Hud_Taken& taken, const Ui_Box& box);
// Takes in the inked boxes of the overlay's texts added since the last scan
// (a line of glyphs as one box).
void hud_taken_scan(Hud_Taken& taken, const Overlay_Batch& overlay);
// Whether `box` shares any point with a taken area.
bool hud_taken_hits(const Hud_Taken& taken, const Ui_Box& box);

// A text line of a block: its top-left offset from the block's pen and its size.
struct Hud_Line_Box {
  float dx = 0, dy = 0, width = 0, height = 0;
};

// How far a block may step from its place to find a free one.
struct Hud_Steps {
  float step = 22;     // px a step
  int up = 0;          // steps upward at most
  int down = 0;        // steps downward at most
  bool down_first = false;  // at equal distance, down before up
};

// The pen y of a block of lines: `y` when every line is inside the canvas and
// clear of `taken`; else the nearest such pen stepping up or down; none when
// there is no such place within the steps.
std::optional<float> hud_free_y(const Hud_Taken& taken, std::span<const Hud_Line_Box> lines, float x, float y,
                                const Hud_Steps& steps);

// The box a text line of `bytes` bytes at scale `scale` inks with its pen at
// (dx, dy): a line's height from half a pixel a scale above the pen, where
// the tallest glyphs reach (those above a capital's height: a "k", a "(", a
// "`").
Hud_Line_Box hud_line_box(float dx, float dy, float scale, size_t bytes);
