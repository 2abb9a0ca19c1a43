#include "ui/text_fit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kCanvasWidth = 1280;
constexpr float kBytePixels = 6 * kHudTextScale;  // a glyph's advance at scale 2
constexpr float kRowPixels = 11 * kHudTextScale;   // a line's height at scale 2

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Where a row of `s` (longer than `max` bytes) ends: before the last run of
// two blanks within the first max + 1 bytes when that fills a third of the row,
// else before the last blank, else at `max`.
size_t row_end(std::string_view s, size_t max) {
  const std::string_view head = s.substr(0, max + 1);
  const auto usable = [&](size_t at) { return at != std::string_view::npos && !trim_end(s.substr(0, at)).empty(); };
  const size_t items = head.rfind("  ");
  if (usable(items) && items >= max / 3) return items;
  const size_t blank = head.rfind(' ');
  if (usable(blank)) return blank;
  return usable(items) ? items : max;
}

void draw_rows(Hud_Canvas& canvas, float x, float y, uint32_t colour, const std::vector<std::string>& rows) {
  for (const std::string& row : rows) {
    hud_text(canvas, x, y, colour, "%s", row.c_str());
    y += kFitRowStep;
  }
}

}  // namespace

size_t text_fit_bytes(float x) {
  if (!(x < kCanvasWidth)) return 1;
  return std::max<size_t>(1, size_t(std::floor((kCanvasWidth - std::max(x, 0.0f)) / kBytePixels)));
}

std::vector<std::string> text_wrap(std::string_view text, size_t max_bytes, size_t max_rows) {
  max_bytes = std::max<size_t>(max_bytes, 4);  // room for a byte and "..."
  max_rows = std::max<size_t>(max_rows, 1);
  std::vector<std::string> rows;
  std::string_view rest = text;
  while (rows.size() < max_rows) {
    if (rest.size() <= max_bytes) {
      rows.emplace_back(rest);
      return rows;
    }
    if (rows.size() + 1 == max_rows) {
      rows.push_back(std::string(trim_end(rest.substr(0, max_bytes - 3))) + "...");
      return rows;
    }
    const size_t end = row_end(rest, max_bytes);
    rows.emplace_back(trim_end(rest.substr(0, end)));
    rest = trim_start(rest.substr(end));
  }
  return rows;
}

std::vector<std::string> text_fit_rows(std::string_view text, size_t max_bytes, size_t max_rows) {
  if (text.size() <= max_bytes) return {std::string(text)};
  std::string squeezed;
  for (char c : text)
    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
  if (squeezed.size() <= max_bytes) return {squeezed};
  // Wrapped from the text as written: its double blanks mark where the
  // items of a help line may part.
  return text_wrap(text, max_bytes, max_rows);
}

std::vector<float> fit_lines_down(Hud_Canvas& canvas, float x, std::span<const Fit_Line> lines) {
  const size_t fit = text_fit_bytes(x);
  std::vector<float> firsts;
  float next = -1e9f;  // the lowest place the next line may start
  for (const Fit_Line& l : lines) {
    const std::vector<std::string> rows = text_fit_rows(l.text, fit, kFitRowsMax);
    const float y = std::max(l.y, next);
    draw_rows(canvas, x, y, l.colour, rows);
    firsts.push_back(y);
    next = y + kFitRowStep * float(rows.size());
  }
  return firsts;
}

void fit_lines_up(Hud_Canvas& canvas, float x, std::span<const Fit_Line> lines) {
  const size_t fit = text_fit_bytes(x);
  float above = 1e9f;  // the first row of the line below
  std::vector<std::pair<float, std::vector<std::string>>> placed(lines.size());
  for (size_t i = lines.size(); i-- > 0;) {
    std::vector<std::string> rows = text_fit_rows(lines[i].text, fit, kFitRowsMax);
    const float last = std::min(lines[i].y, above - kFitRowStep);
    const float first = last - kFitRowStep * float(rows.size() - 1);
    placed[i] = {first, std::move(rows)};
    above = first;
  }
  // Drawn top to bottom, in the lines' own order.
  for (size_t i = 0; i < lines.size(); ++i) draw_rows(canvas, x, placed[i].first, lines[i].colour, placed[i].second);
}

namespace {

std::string label_row(std::string_view text) { return text_fit_rows(text, text_fit_bytes(0), 1).front(); }

Ui_Box label_box(float x, float y, const std::string& row) {
  const float width = kBytePixels * float(row.size());
  return {std::max(std::min(x, kCanvasWidth - width), 0.0f), y, width, kRowPixels};
}

}  // namespace

Ui_Box fit_label_box(float x, float y, std::string_view text) { return label_box(x, y, label_row(text)); }

bool fit_label(Hud_Canvas& canvas, float x, float y, uint32_t colour, std::string_view text, const Ui_Box* keep_off) {
  const std::string row = label_row(text);
  const Ui_Box b = label_box(x, y, row);
  if (keep_off && hud_box_overlaps(b.x, b.y, b.width, b.height, *keep_off)) return false;
  hud_text(canvas, b.x, b.y, colour, "%s", row.c_str());
  return true;
}
