// What the menu and station harnesses share: one interface frame without a
// window (the pointer step, a layout the harness supplies, the painter) and
// look-ups into the last frame's commands.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/overlay_text.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

namespace ui_test {

struct Ui_Frame_Harness {
  Ui_Pointer_State pointer;
  Ui_Mouse mouse;
  Overlay_Batch batch;
  std::vector<Ui_Render_Command> commands;
  std::vector<std::string> texts;  // the last frame's, in order

  Ui_Frame_Harness() { clay_ui_init(); }
  ~Ui_Frame_Harness() { clay_ui_destroy(); }

  // One frame on the 1280 x 720 canvas with the pointer at (x, y), shown or
  // not; `click` releases the left button in this frame's events. `layout`
  // declares the page's elements inside the begun layout.
  template <class Layout>
  void run_frame(float x, float y, bool click, bool shown, Layout&& layout) {
    ui_mouse_frame_reset(mouse);
    mouse.left_click = click;
    Ui_Pointer_Input in;
    in.shown = shown;
    in.mouse_x = x;
    in.mouse_y = y;
    in.drawn_w = 1280;
    in.drawn_h = 720;
    ui_pointer_frame(pointer, in, mouse);
    ui_begin_layout();
    layout();
    std::span<const Ui_Render_Command> list = ui_end_layout();
    batch = Overlay_Batch{};
    clay_ui_render(list, batch);
    commands.assign(list.begin(), list.end());
    texts.clear();
    for (const Ui_Render_Command& c : list) {
      if (c.type == Ui_Command_Type::Text) texts.emplace_back(c.text);
    }
  }

  // The element's box in the last frame (its background or border).
  std::optional<Ui_Box> find_box(std::string_view id) const {
    for (const Ui_Render_Command& c : commands) {
      if (c.id == ui_id(id) && c.type != Ui_Command_Type::Text) return c.box;
    }
    return std::nullopt;
  }
  bool has_text(std::string_view t) const { return text_command(t).has_value(); }
  std::optional<Ui_Render_Command> text_command(std::string_view t) const {
    for (const Ui_Render_Command& c : commands) {
      if (c.type == Ui_Command_Type::Text && c.text == t) return c;
    }
    return std::nullopt;
  }
};

}  // namespace ui_test
