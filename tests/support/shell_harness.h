// Drives the menu shell frame by frame without a window: the pointer step,
// the page's layout and the painter, as the frame loop runs them. A click is
// two frames: one that lays the page out under the pointer, one that clicks.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "render/ui_text.h"
#include "ui/shell.h"
#include "ui/ui_clay.h"
#include "ui/ui_layout.h"

namespace shell_test {

inline std::vector<Ui_Cue>& cues() {
  static std::vector<Ui_Cue> list;
  return list;
}
inline void record_cue(Ui_Cue c) { cues().push_back(c); }

struct Shell_Harness {
  Shell_State sh;
  Settings s = settings_defaults();
  Shell_Env env{false, false, "v0.183.4"};
  Ui_Pointer_State pointer;
  Ui_Mouse mouse;
  Overlay_Batch batch;
  Shell_Requests req;  // the last frame's
  std::vector<Ui_Render_Command> commands;
  std::vector<std::string> texts;  // the last frame's, in order
  bool shown = true;               // whether the pointer is shown

  Shell_Harness() {
    clay_ui_init();
    cues().clear();
    ui_cue_sink = record_cue;
    sh.open = true;
  }
  ~Shell_Harness() {
    ui_cue_sink = nullptr;
    clay_ui_destroy();
  }

  // One frame with the pointer at canvas (x, y); `click` releases the left
  // button in this frame's events.
  Shell_Requests frame(float x = -1, float y = -1, bool click = false) {
    ui_mouse_frame_reset(mouse);
    mouse.left_click = click;
    Ui_Pointer_Input in;
    in.shown = shown;
    in.mouse_x = x;
    in.mouse_y = y;
    in.window_w = 1280;
    in.window_h = 720;
    ui_pointer_frame(pointer, in, mouse);
    ui_begin_layout();
    req = sh.open ? shell_layout(sh, s, env) : Shell_Requests{};
    std::span<const Ui_Render_Command> list = ui_end_layout();
    batch = Overlay_Batch{};
    clay_ui_render(list, batch);
    commands.assign(list.begin(), list.end());
    texts.clear();
    for (const Ui_Render_Command& c : list) {
      if (c.type == Ui_Command_Type::Text) texts.emplace_back(c.text);
    }
    return req;
  }

  // The last frame's first command of the element, when there was one.
  std::optional<Ui_Render_Command> command(std::string_view id, Ui_Command_Type type) const {
    for (const Ui_Render_Command& c : commands) {
      if (c.id == ui_id(id) && c.type == type) return c;
    }
    return std::nullopt;
  }
  // The element's box in the last frame (its background or border).
  Ui_Box box(std::string_view id) const {
    for (const Ui_Render_Command& c : commands) {
      if (c.id == ui_id(id) && c.type != Ui_Command_Type::Text) return c.box;
    }
    ADD_FAILURE() << "no element " << id;
    return {};
  }
  bool has_text(std::string_view t) const {
    for (const std::string& x : texts) {
      if (x == t) return true;
    }
    return false;
  }
  std::optional<Ui_Render_Command> text_command(std::string_view t) const {
    for (const Ui_Render_Command& c : commands) {
      if (c.type == Ui_Command_Type::Text && c.text == t) return c;
    }
    return std::nullopt;
  }

  // Points at the element's centre for a frame, then clicks there.
  Shell_Requests click(std::string_view id) {
    if (commands.empty()) frame();
    const Ui_Box b = box(id);
    const float x = b.x + b.width / 2, y = b.y + b.height / 2;
    frame(x, y, false);
    return frame(x, y, true);
  }
};

}  // namespace shell_test
