/*
 * Builds each widget as nested layout elements that are opened, configured, filled and closed in
 * that order, with hover tested while the element is still open. A click is acted on after the
 * widget's own text has been declared, so a new focus, volume or key capture shows the next time
 * the widget is declared. Text is made to fit before it reaches the layout: bytes_fitting turns a
 * width into a count of bytes, and the cutting and breaking functions work in those bytes. What a
 * click changes lies with the caller, in Shell_State or behind the volume pointer.
 */
#include "ui/ui_widgets.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "core/input_bindings.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "ui/shell.h"

namespace {

constexpr Ui_Colour kBright{225, 232, 245, 255};
constexpr Ui_Colour kDim{140, 152, 172, 255};
constexpr Ui_Colour kFieldBorder{70, 88, 118, 255};

// A login field's box and its text; a binding row's button and its text.
constexpr float kFieldWidth = 240;
constexpr uint16_t kFieldPaddingX = 8;
// The text is measured by bytes_fitting and drawn at this same size; were the two to differ, the
// cut would not match the box. kBindTextSize has the same double use.
constexpr uint16_t kFieldTextSize = 16;
constexpr float kBindWidth = 120;
constexpr uint16_t kBindPaddingX = 5;
constexpr uint16_t kBindTextSize = 12;

struct Button_Colours {
  Ui_Colour background, hovered, border;
};

Button_Colours button_colours(Ui_Style style, bool selected, bool disabled) {
  // Rest and hovered colours are equal, so ui_button can pick by hover alone and a disabled button
  // does not change under the pointer.
  if (disabled) return {{28, 32, 42, 200}, {28, 32, 42, 200}, {60, 70, 90, 200}};
  if (style == Ui_Style::Menu) {
    if (selected) return {{78, 40, 126, 235}, {108, 56, 172, 245}, {110, 86, 160, 255}};
    return {{34, 30, 50, 235}, {50, 44, 74, 245}, {110, 86, 160, 255}};
  }
  if (selected) return {{120, 60, 40, 235}, {160, 80, 50, 245}, {90, 110, 140, 255}};
  return {{36, 44, 60, 235}, {52, 64, 86, 245}, {90, 110, 140, 255}};
}

// Leaves the row open: what the caller declares next lands inside it, and the caller must finish
// with one more ui_close_element.
void open_row(std::string_view id, uint16_t gap) {
  ui_open_element(ui_id(id));
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  d.layout.child_gap = gap;
  d.layout.align_y = Ui_Align_Y::Center;
  ui_configure_element(d);
}

// The bytes of a line of text at font `size` that fit `width`: the interface
// font is monospaced, so a byte's advance tells. (The layout allows a line a
// thousandth of a unit over its width.) Everything fits when nothing
// measures.
size_t bytes_fitting(float width, uint16_t size) {
  const float advance = ui_measure_text("0", {{}, size}).width;
  if (!(advance > 0)) return SIZE_MAX;
  // The small addition keeps a width that is an exact multiple of the advance from losing a byte
  // to rounding: 80 over 8 must give 10, not 9.
  return width > 0 ? size_t(width / advance + 1e-4f) : 0;
}

}  // namespace

std::string ui_cut_text(std::string_view text, uint16_t size, float width) {
  return ui_field_shown(text, false, bytes_fitting(width, size));
}

std::string ui_break_text(std::string_view text, uint16_t size, float width, size_t& lines) {
  const size_t fitting = bytes_fitting(width, size);
  const size_t fit = fitting == SIZE_MAX ? 1 : std::max<size_t>(1, fitting);
  std::string out;
  out.reserve(text.size() + text.size() / fit + 1);
  lines = 1;
  size_t line = 0;  // bytes on the line being filled
  const auto next_line = [&] {
    out += '\n';
    ++lines;
    line = 0;
  };
  // Each round takes one line break, or a run of blanks with the word after it, so `at` moves
  // forward every time. With room for 4 bytes, "ab cdefgh" becomes "ab", "cdef" and "gh", and
  // `lines` ends at 3.
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\n') {
      next_line();
      ++at;
      continue;
    }
    const size_t word_at = std::min(text.find_first_not_of(' ', at), text.size());
    const size_t end = std::min(text.find_first_of(" \n", word_at), text.size());
    const size_t blanks = word_at - at;
    std::string_view word = text.substr(word_at, end - word_at);
    at = end;
    if (word.empty()) continue;  // blanks that close the text or a line
    // With room for 10, a line of 5, one blank and a word of 6 make 12, so the word opens a new
    // line. On an empty line a break would gain nothing, and a long word is split below instead.
    if (line > 0 && line + blanks + word.size() > fit) {
      next_line();  // in place of the blanks
    } else if (line > 0 || lines == 1) {
      // (Blanks that open the text are kept; those after a break are not.)
      const size_t kept = std::min(blanks, fit - std::min(fit, line));
      // The limit to the room left matters only for blanks that open the text: 6 of them on a line
      // of 4 leave 4, and the word then starts the next line.
      out.append(kept, ' ');
      line += kept;
    }
    while (!word.empty()) {
      // Tested before bytes are added, not after, so a word that exactly fills a line does not
      // open an empty one behind it.
      if (line >= fit) next_line();
      const size_t take = std::min(word.size(), fit - line);
      out += word.substr(0, take);
      line += take;
      word.remove_prefix(take);
    }
  }
  return out;
}

Ui_Dimensions ui_button_size(std::string_view label, bool small) {
  // These text sizes and paddings are those of ui_button; a change must be made in both, or the
  // predicted box is wrong.
  const uint16_t size = small ? 13 : 18;
  const float pad = small ? 4 : 10;
  size_t longest = 0, lines = 1;
  for (size_t at = 0;;) {
    const size_t end = std::min(label.find('\n', at), label.size());
    longest = std::max(longest, end - at);
    if (end == label.size()) break;
    ++lines;
    at = end + 1;
  }
  const Ui_Dimensions digit = ui_measure_text("0", {{}, size});
  return {float(longest) * digit.width + 2 * pad, float(lines) * digit.height + 2 * pad};
}

void ui_spacer() {
  ui_open_element();
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  ui_configure_element(d);
  ui_close_element();
}

bool ui_button(std::string_view id, std::string_view label, bool selected, bool small, float width, bool disabled,
               Ui_Style style, Ui_Cue sound) {
  ui_open_element(ui_id(id));
  const bool hovered = ui_hovered();
  const Button_Colours c = button_colours(style, selected, disabled);
  Ui_Element_Decl d;
  d.layout.sizing = {width > 0 ? ui_fixed(width) : ui_grow(), ui_fit()};
  const uint16_t pad = small ? 4 : 10;
  d.layout.padding = {pad, pad, pad, pad};
  d.layout.align_x = Ui_Align_X::Center;
  d.background = hovered ? c.hovered : c.background;
  d.border = {c.border, {1, 1, 1, 1}};
  ui_configure_element(d);
  ui_text(label, {disabled ? Ui_Colour{110, 120, 140, 200} : kBright, uint16_t(small ? 13 : 18)});
  bool clicked = false;
  if (!disabled && hovered) {
    // Written only under an enabled button; otherwise hover_id keeps what it had.
    hover_id.assign(id);
    if (ui_clicked) {
      ui_play_cue(sound);
      clicked = true;
    }
  }
  ui_close_element();
  return clicked;
}

std::string ui_field_shown(std::string_view value, bool focused, size_t fit) {
  // A cut is marked with "..." on its side; the caret closes an edited value.
  constexpr std::string_view kCut = "...";
  const std::string_view caret = focused ? "_" : "";
  if (value.size() + caret.size() <= fit) return std::string(value).append(caret);
  // The mark and the caret take their room first. With fit 8, "abcdefghij" shows as "...ghij_"
  // while focused (4 bytes kept) and as "abcde..." otherwise (5 kept). The inner minimum stops the
  // unsigned subtraction from wrapping when fit is smaller than the mark and caret.
  const size_t keep = fit - std::min(fit, kCut.size() + caret.size());
  if (focused) return std::string(kCut).append(value.substr(value.size() - keep)).append(caret);
  return std::string(value.substr(0, keep)).append(kCut);
}

void ui_text_field(Shell_State& sh, std::string_view label, std::string_view value, int64_t field, std::string_view id) {
  open_row(id, 10);
  ui_text(label, {kDim, 16});
  ui_spacer();
  ui_open_element(ui_id(strprintf("%.*sBox", int(id.size()), id.data())));
  const bool hovered = ui_hovered();
  const bool focused = sh.focus == field;
  Ui_Element_Decl d;
  d.layout.sizing = {ui_fixed(kFieldWidth), ui_fixed(31)};
  d.layout.padding = {kFieldPaddingX, kFieldPaddingX, 6, 6};
  d.layout.align_y = Ui_Align_Y::Center;
  d.border = {kFieldBorder, {1, 1, 1, 1}};
  d.background = focused ? Ui_Colour{40, 56, 84, 255} : Ui_Colour{26, 34, 52, 255};
  ui_configure_element(d);
  // The box holds the part of the value that fits: its end, where the caret
  // is, while the field is edited, else its start.
  ui_text(ui_field_shown(value, focused, bytes_fitting(kFieldWidth - 2 * kFieldPaddingX, kFieldTextSize)),
          {kBright, kFieldTextSize});
  if (hovered && ui_clicked) sh.focus = field;
  ui_close_element();
  ui_close_element();
}

float volume_step(float value, float delta) {
  float x = std::clamp(value + delta, 0.0f, 1.0f);
  // Rounds to the nearest twentieth, so repeated steps do not pile up float error. From 0.52 a
  // step up gives 0.57, which is 11.4 twentieths, so the result is 0.55.
  x = std::floor(x * 20.0f + 0.5f) / 20.0f;
  return std::clamp(x, 0.0f, 1.0f);
}

bool ui_volume_row(std::string_view id, std::string_view label, float* value) {
  const std::string name(id);
  open_row(name + "Row", 8);
  ui_text(strprintf("%.*s  %.0f%%", int(label.size()), label.data(), double(*value) * 100.0), {kBright, 14});
  ui_spacer();
  ui_open_element(ui_id(name + "Track"));
  Ui_Element_Decl track;
  track.layout.sizing = {ui_fixed(140), ui_fixed(8)};
  track.background = {30, 26, 46, 235};
  track.border = {{96, 76, 140, 255}, {1, 1, 1, 1}};
  ui_configure_element(track);
  if (*value > 0.001f) {
    ui_open_element(ui_id(name + "Fill"));
    Ui_Element_Decl fill;
    fill.layout.sizing = {ui_fixed(*value * 140.0f), ui_grow()};
    fill.background = {168, 92, 255, 255};
    ui_configure_element(fill);
    ui_close_element();
  }
  ui_close_element();
  const float before = *value;
  if (ui_button(name + "Down", "-", false, true, 96, false, Ui_Style::Menu, Ui_Cue::Click)) {
    *value = volume_step(*value, -0.05f);
  }
  if (ui_button(name + "Up", "+", false, true, 96, false, Ui_Style::Menu, Ui_Cue::Click)) {
    *value = volume_step(*value, 0.05f);
  }
  ui_close_element();
  // Compares values, not clicks: "+" at 1.0 still sounds, but is clamped back to 1.0 and reports
  // no change.
  return *value != before;
}

void shell_bind_row(Shell_State& sh, const Settings& s, Action a) {
  const std::string_view member = action_name(a);
  // One number indexes action_titles, jbind and keys, so all three must follow the order of
  // Action.
  const int i = static_cast<int>(a);
  open_row(strprintf("BindRow%.*s", int(member.size()), member.data()), 8);
  ui_text(action_titles[i], {kBright, 12});
  ui_spacer();
  ui_open_element(ui_id(strprintf("BindBtn%.*s", int(member.size()), member.data())));
  const bool hovered = ui_hovered();
  Ui_Element_Decl d;
  d.layout.sizing = {ui_fixed(kBindWidth), ui_fit()};
  d.layout.padding = {kBindPaddingX, kBindPaddingX, 1, 1};
  d.background = {26, 34, 52, 255};
  d.border = {kFieldBorder, {1, 1, 1, 1}};
  ui_configure_element(d);
  if (sh.capturing && sh.capture_action == a) {
    ui_text("PRESS KEY/BTN...", {{255, 90, 70, 255}, 12});
  } else {
    // The button keeps one line: a key name too long for it is cut, the
    // joystick button after it kept whole.
    const std::string joystick = s.jbind[i] >= 0 ? strprintf(" J%d", int(s.jbind[i])) : std::string();
    const size_t fit = bytes_fitting(kBindWidth - 2 * kBindPaddingX, kBindTextSize);
    const std::string name = SDL_GetScancodeName(static_cast<SDL_Scancode>(s.keys[i]));
    // The joystick suffix takes its bytes first: with room for 18, " J12" leaves 14 for the key
    // name. The minimum holds the rest at 0 when the suffix alone is over the room.
    ui_text(ui_field_shown(name, false, fit - std::min(fit, joystick.size())) + joystick,
            {{140, 220, 150, 255}, kBindTextSize});
  }
  if (hovered && ui_clicked) {
    // Settings stay untouched here; the click only records which action is being captured, and a
    // click on another row moves the capture there.
    sh.capturing = true;
    sh.capture_action = a;
  }
  ui_close_element();
  ui_close_element();
}
