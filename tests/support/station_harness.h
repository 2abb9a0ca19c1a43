// Drives the docked station window frame by frame without a window: the
// pointer step, `dock_modal` inside a begun layout, and the painter. A click
// is two frames: one lays the window out under the pointer, one clicks.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/net_link.h"
#include "ui/station_window.h"
#include "ui/status_panel.h"
#include "ui_frame_harness.h"

namespace station_test {

struct Station_Harness : ui_test::Ui_Frame_Harness {
  Link link;
  Ui_Frame_Input in;
  Ui_Actions act;  // the last frame's

  Station_Harness() {
    link.system.docked = true;
    in.link_up = true;
    in.link = &link;
  }

  // One frame with the pointer at canvas (x, y); `click` releases the left
  // button in this frame's events.
  const Ui_Actions& frame(float x = -1, float y = -1, bool click = false) {
    run_frame(x, y, click, true, [&] {
      ui_actions_clear(act);
      dock_modal(in, act);
    });
    return act;
  }

  bool has(std::string_view id) const { return find_box(id).has_value(); }
  // The background of the element (a button's fill tells selected apart).
  std::optional<Ui_Colour> fill(std::string_view id) const {
    for (const Ui_Render_Command& c : commands) {
      if (c.id == ui_id(id) && c.type == Ui_Command_Type::Rectangle) return c.colour;
    }
    return std::nullopt;
  }

  // Points at the centre of a box for a frame, then clicks there.
  const Ui_Actions& click_at(Ui_Box b) {
    const float x = b.x + b.width / 2, y = b.y + b.height / 2;
    frame(x, y, false);
    return frame(x, y, true);
  }
  const Ui_Actions& click(std::string_view id) {
    if (commands.empty()) frame();
    const std::optional<Ui_Box> b = find_box(id);
    if (!b) {
      ADD_FAILURE() << "no element " << id;
      return act;
    }
    return click_at(*b);
  }
};

inline bool same(Ui_Colour a, Ui_Colour b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// The colour a text was drawn in; fails when the text is absent.
inline Ui_Colour text_colour(const Station_Harness& h, std::string_view t) {
  auto c = h.text_command(t);
  if (!c) {
    ADD_FAILURE() << "no text \"" << t << "\"";
    return {};
  }
  return c->colour;
}

}  // namespace station_test
