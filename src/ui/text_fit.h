// Screen texts that must stay on the 1280-pixel canvas: a text at scale 2
// advances 12 px a byte, so from x a row holds (1280 - x) / 12 bytes. A
// longer text wraps onto further rows, and a column of such lines keeps its
// rows apart (the maps' captions, card, transit screen and surface chart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/hud.h"

// Bytes of a text at scale 2 that fit between x and the canvas's right edge.
size_t text_fit_bytes(float x);

// `text` in rows of at most `max_bytes` bytes: broken at the last run of two
// blanks that fits (the separator of the help lines' items) when the row is
// then at least a third full, else at the last blank, else a word is cut where
// the row ends; the blanks at a break are dropped. At most `max_rows` rows: a text longer still ends its last row
// with "...". An empty text gives one empty row.
std::vector<std::string> text_wrap(std::string_view text, size_t max_bytes, size_t max_rows);

// The rows a screen text takes: itself when it fits; else, when that is
// enough, itself with every run of blanks shortened to one; else wrapped as
// text_wrap does.
std::vector<std::string> text_fit_rows(std::string_view text, size_t max_bytes, size_t max_rows);

// One line of a column: where it stands when nothing above (or below) it
// wrapped, its colour and its text.
struct Fit_Line {
  float y = 0;
  uint32_t colour = 0;
  std::string text;
};

constexpr float kFitRowStep = 24;  // px between the rows of a column
constexpr size_t kFitRowsMax = 3;  // rows a line may take

// Draws the lines at x, each fitted to the canvas (text_fit_rows). Downward: a line starts
// at its own y, or a row below the last row of the line before it when that
// is lower. Returns each line's first-row y.
std::vector<float> fit_lines_down(Hud_Canvas& canvas, float x, std::span<const Fit_Line> lines);
// Upward, for lines along the bottom: each line's last row stands at its own
// y, or a row above the first row of the line after it when that is higher.
void fit_lines_up(Hud_Canvas& canvas, float x, std::span<const Fit_Line> lines);

// A label beside a point, drawn from x: moved left as far as it must to end
// on the canvas (never past the left edge), and cut with "..." when it is
// wider than the whole canvas. Not drawn (false) when it would meet
// `keep_off`, a box another text holds.
bool fit_label(Hud_Canvas& canvas, float x, float y, uint32_t colour, std::string_view text,
               const Ui_Box* keep_off = nullptr);
// The box such a label takes on the canvas.
Ui_Box fit_label_box(float x, float y, std::string_view text);
