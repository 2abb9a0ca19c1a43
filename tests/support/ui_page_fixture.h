// A page shaped like the menu's settings page (the largest one), built with
// the layout alone: the same elements, sizes and texts the menu declares, so
// the layout tests and the benchmark measure the real shape. Header only, so
// the benchmark can take it too.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <string_view>

#include "core/input_actions.h"
#include "ui/ui_layout.h"

namespace ui_fixture {

// The interface's measure: a monospaced 6 units per byte at size 11, lines
// 1.3 times the size.
inline Ui_Dimensions measure(std::string_view text, const Ui_Text_Config& config, void*) {
  // Width counts bytes, not characters, so a multi-byte character measures wider than one. Making
  // the size a float first keeps 18 / 11 from truncating to 1: "SAVE" at size 18 is 4 * 6 * 18/11,
  // about 39.3 units wide, and 23.4 tall.
  float size = float(config.font_size);
  return {float(text.size()) * 6.0f * (size / 11.0f), size * 1.3f};
}

inline Ui_Text_Config text(uint16_t size) { return {{225, 232, 245, 255}, size}; }

// The id of `prefix` + `name` + `suffix`, joined on the stack.
inline Ui_Id id_of(std::string_view prefix, std::string_view name, std::string_view suffix = {}) {
  // Joined text stops at 128 bytes: each part is cut to the room left, so ids that differ only
  // past that point would be the same. id_of("", "VolUi", "Row") gives the id of "VolUiRow".
  char buf[128];
  size_t n = 0;
  for (std::string_view part : {prefix, name, suffix}) {
    size_t take = std::min(part.size(), sizeof buf - n);
    // An empty part may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (take > 0) std::memcpy(buf + n, part.data(), take);
    n += take;
  }
  return ui_id(std::string_view(buf, n));
}

inline Ui_Sizing_Axis width_or_grow(float width) { return width > 0 ? ui_fixed(width) : ui_grow(); }

// A bordered button; width 0 grows. Gives whether it was hovered.
inline bool button(Ui_Id id, std::string_view label, bool small, float width) {
  ui_open_element(id);
  // Asked while the button is the open element and before it is configured, since the background
  // chosen below depends on the answer.
  bool hot = ui_hovered();
  Ui_Element_Decl d;
  d.layout.sizing = {width_or_grow(width), ui_fit()};
  uint16_t pad = small ? 4 : 10;
  d.layout.padding = {pad, pad, pad, pad};
  d.layout.align_x = Ui_Align_X::Center;
  d.background = hot ? Ui_Colour{50, 44, 74, 245} : Ui_Colour{34, 30, 50, 235};
  d.border = {{110, 86, 160, 255}, {1, 1, 1, 1}};
  ui_configure_element(d);
  ui_text(label, text(small ? 13 : 18));
  ui_close_element();
  return hot;
}

// An empty element that takes the width left over in a row, pushing whatever is declared after it
// to the right edge.
inline void spacer() {
  ui_open_element();
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  ui_configure_element(d);
  ui_close_element();
}

// Leaves the row open so the caller can add children; the caller must close it with
// ui_close_element.
inline void open_row(Ui_Id id, uint16_t gap) {
  ui_open_element(id);
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  d.layout.child_gap = gap;
  d.layout.align_y = Ui_Align_Y::Center;
  ui_configure_element(d);
}

inline void option_row(const char* row, std::string_view label, std::initializer_list<std::pair<const char*, const char*>> buttons) {
  open_row(ui_id(row), 8);
  ui_text(label, text(14));
  spacer();
  for (const auto& [id, caption] : buttons) button(ui_id(id), caption, true, 96);
  ui_close_element();
}

inline void volume_row(std::string_view id, std::string_view label, float value) {
  open_row(id_of("", id, "Row"), 8);
  char buf[64];
  // The label is a view that need not end in a zero byte, hence the explicit length. The value is
  // a fraction shown as a rounded percentage: 0.65 gives "EFFECTS VOLUME  65%".
  int n = std::snprintf(buf, sizeof buf, "%.*s  %.0f%%", int(label.size()), label.data(), double(value * 100));
  ui_text(std::string_view(buf, size_t(n)), text(14));
  spacer();
  ui_open_element(id_of("", id, "Track"));
  Ui_Element_Decl track;
  track.layout.sizing = {ui_fixed(140), ui_fixed(8)};
  track.background = {30, 26, 46, 235};
  track.border = {{96, 76, 140, 255}, {1, 1, 1, 1}};
  ui_configure_element(track);
  // At about zero the fill is left out altogether, so a muted row has one element fewer. Otherwise
  // its width is the same fraction of the 140-unit track: 0.8 gives 112.
  if (value > 0.001f) {
    ui_open_element(id_of("", id, "Fill"));
    Ui_Element_Decl fill;
    fill.layout.sizing = {ui_fixed(value * 140), ui_grow()};
    fill.background = {168, 92, 255, 255};
    ui_configure_element(fill);
    ui_close_element();
  }
  // Closes the track, so the two buttons become children of the row and not of the track.
  ui_close_element();
  button(id_of("", id, "Down"), "-", true, 96);
  button(id_of("", id, "Up"), "+", true, 96);
  ui_close_element();
}

inline void bind_row(Action a) {
  std::string_view name = action_name(a);
  open_row(id_of("BindRow", name), 8);
  ui_text(name, text(12));
  spacer();
  ui_open_element(id_of("BindBtn", name));
  Ui_Element_Decl d;
  d.layout.sizing = {ui_fixed(120), ui_fit()};
  d.layout.padding = {5, 5, 1, 1};
  d.background = {26, 34, 52, 255};
  d.border = {{70, 88, 118, 255}, {1, 1, 1, 1}};
  ui_configure_element(d);
  // The same caption for every action, so row sizes don't depend on real bindings: 8 bytes at size
  // 12 measure about 52 units, well inside the 120-unit button.
  ui_text("Space J0", {{140, 220, 150, 255}, 12});
  ui_close_element();
  ui_close_element();
}

// Stacks or lines up its children as `direction` says, so it serves for horizontal groups too.
// Like open_row, it leaves the element open for the caller to close.
inline void open_column(const char* id, Ui_Sizing sizing, uint16_t gap, Ui_Direction direction) {
  ui_open_element(ui_id(id));
  Ui_Element_Decl d;
  d.layout.sizing = sizing;
  d.layout.child_gap = gap;
  d.layout.direction = direction;
  ui_configure_element(d);
}

// The settings page inside the full-canvas shell root, with the panel
// `panel_height` tall. Between ui_begin_layout and ui_end_layout.
inline void settings_page(float panel_height) {
  ui_open_element(ui_id("ShellRoot"));
  Ui_Element_Decl root;
  root.layout.sizing = {ui_grow(), ui_grow()};
  root.layout.align_x = Ui_Align_X::Center;
  root.layout.align_y = Ui_Align_Y::Center;
  root.layout.direction = Ui_Direction::Top_To_Bottom;
  root.layout.child_gap = 14;
  ui_configure_element(root);

  ui_open_element(ui_id("SettingsPanel"));
  Ui_Element_Decl panel;
  // The padding leaves 760 - 24 = 736 units of width for the rows. The two key columns share that
  // less their gap of 22, so 357 each when their contents fit.
  panel.layout.sizing = {ui_fixed(760), ui_fixed(panel_height)};
  panel.layout.padding = {12, 12, 12, 12};
  panel.layout.child_gap = 2;
  panel.layout.direction = Ui_Direction::Top_To_Bottom;
  panel.background = {22, 19, 34, 225};
  panel.border = {{168, 92, 255, 255}, {2, 2, 2, 2}};
  ui_configure_element(panel);

  ui_text("SETTINGS - CONTROLS", text(22));
  option_row("JoyRow", "JOYSTICK  ON  DZ 0.10",
             {{"JoyToggle", "ON/OFF"}, {"JoyInvert", "PITCH STD"}, {"JoyDzDown", "-"}, {"JoyDzUp", "+"}});
  option_row("MouseRow", "MOUSE SENS  0.0080", {{"SensDown", "-"}, {"SensUp", "+"}});
  option_row("InvertRow", "INVERT MOUSE Y  OFF", {{"InvertToggle", "TOGGLE"}});
  option_row("UpdRow", "CHECK FOR UPDATES  [X]", {{"UpdToggle", "TOGGLE"}});
  option_row("GearRow", "AUTO LANDING GEAR  [ ]", {{"GearToggle", "TOGGLE"}});
  option_row("FullRow", "FULLSCREEN  [ ]", {{"FullToggle", "TOGGLE"}});
  volume_row("VolUi", "INTERFACE VOLUME", 0.8f);
  volume_row("VolSfx", "EFFECTS VOLUME", 0.65f);
  ui_text("KEY BINDINGS - click a key, then press the new one   (gear is manual)", {{255, 170, 70, 255}, 13});

  open_column("BindColumns", {ui_grow(), ui_fit()}, 22, Ui_Direction::Left_To_Right);
  for (int column = 0; column < 2; ++column) {
    open_column(column == 0 ? "BindColL" : "BindColR", {ui_grow(), ui_fit()}, 2, Ui_Direction::Top_To_Bottom);
    // Column 0 takes the first half of the actions and column 1 the second: with 10 actions, 0 to
    // 4 and 5 to 9.
    for (int i = 0; i < kActionCount / 2; ++i) bind_row(Action(column * (kActionCount / 2) + i));
    ui_close_element();
  }
  ui_close_element();

  // Grows in height only, taking what the fixed panel height leaves over, so the action buttons
  // sit at the panel's bottom. A taller panel_height widens this gap and moves no row above it.
  open_column("BindSpacer", {ui_fit(), ui_grow()}, 0, Ui_Direction::Left_To_Right);
  ui_close_element();

  open_column("SettingsActions", {ui_grow(), ui_fit()}, 8, Ui_Direction::Left_To_Right);
  // Width 0 makes the three buttons grow to fill the row between them.
  button(ui_id("BtnDefaults"), "DEFAULTS", false, 0);
  button(ui_id("BtnSave"), "SAVE", false, 0);
  button(ui_id("BtnBack"), "BACK", false, 0);
  ui_close_element();

  // Closes the panel, then the shell root; each element opened on this page must be closed before
  // ui_end_layout.
  ui_close_element();
  ui_close_element();
}

}  // namespace ui_fixture
