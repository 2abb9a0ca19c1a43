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
#include "ui/shell.h"
#include "ui_frame_harness.h"

namespace shell_test {

inline std::vector<Ui_Cue>& cues() {
  static std::vector<Ui_Cue> list;
  return list;
}
inline void record_cue(Ui_Cue c) { cues().push_back(c); }

struct Shell_Harness : ui_test::Ui_Frame_Harness {
  Shell_State sh;
  Settings s = settings_defaults();
  Shell_Env env{false, false, "v0.183.4"};
  Shell_Requests req;  // the last frame's
  bool shown = true;   // whether the pointer is shown

  Shell_Harness() {
    cues().clear();
    ui_cue_sink = record_cue;
    sh.open = true;
  }
  ~Shell_Harness() { ui_cue_sink = nullptr; }

  // One frame with the pointer at canvas (x, y); `click` releases the left
  // button in this frame's events.
  Shell_Requests frame(float x = -1, float y = -1, bool click = false) {
    run_frame(x, y, click, shown, [&] { req = sh.open ? shell_layout(sh, s, env) : Shell_Requests{}; });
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
    if (const std::optional<Ui_Box> b = find_box(id)) return *b;
    ADD_FAILURE() << "no element " << id;
    return {};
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
