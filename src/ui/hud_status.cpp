#include "ui/hud_status.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/input_actions.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "flight/flight_ship.h"
#include "net/net_link.h"
#include "terrain/surface_features.h"

namespace {

constexpr float kLeft = 12;
constexpr uint32_t kDamageColour = 0xff5078ff;
constexpr uint32_t kDimColour = 0xc8aa968c;
constexpr uint32_t kPromptTitle = 0xffaaff78;
constexpr uint32_t kPromptName = 0xf5fff0e1;
constexpr uint32_t kPromptHint = 0xdcbea596;
constexpr uint32_t kBannerShadow = 0xc8000000;
constexpr uint32_t kBannerHeader = 0xff5ac8ff;
constexpr uint32_t kBannerText = 0xfff5f5f5;

constexpr float kToastTop = 600, kToastStep = 22;
constexpr float kRowStep = 22;  // px from one line to the next at scale 2
constexpr float kBannerTextY = 108;
constexpr float kCanvasWidth = 1280, kAdvance = 6;  // px a byte at scale 1
constexpr float kLineHeight = 11;                    // px a line at scale 1

// The naming prompt: the title at scale 3, then the typed text and the hint
// these many px below it.
constexpr float kPromptTitleScale = 3;
constexpr float kPromptNameDown = 40, kPromptHintDown = 68;
constexpr const char* kPromptHintText = "2-28 chars: letters digits space ' -   ENTER confirm  ESC cancel";

// The keys of the online help, in the order the line names them.
constexpr Action kHelpActions[] = {Action::Nav_Cycle, Action::Cruise, Action::Jump,   Action::Dock,
                                   Action::Attack,    Action::Map,    Action::Assist, Action::Brake,
                                   Action::View,      Action::Sensor};

}  // namespace

void hud_damage_line(Hud_Canvas& canvas, std::span<const Thruster> thrusters) {
  std::string names;
  for (const Thruster& t : thrusters) {
    // Not above 0 is out of order, as thrusters_toggle treats it (NaN too).
    if (t.condition > 0) continue;
    names += ' ';
    names += t.name;
  }
  if (!names.empty()) hud_text(canvas, kLeft, 508, kDamageColour, "DAMAGE:%s", names.c_str());
}

void hud_flight_readout(Hud_Canvas& canvas, const Hud_Status& in) {
  if (!in.outside_view && !in.ghost_riding) return;
  const Vec3& w = in.angular_velocity;
  hud_text(canvas, kLeft, 530, kDimColour, "THR %3.0f%%  RATES p%+5.2f y%+5.2f r%+5.2f rad/s%s%s",
           double(in.throttle) * 100, double(w.x), double(w.y), double(w.z), in.boost_held ? "  BOOST" : "",
           in.brake_held ? "  BRAKE" : "");
  const Vec3i& p = in.ship_position;
  hud_text(canvas, kLeft, 552, kDimColour, "POS %+0.9f %+0.9f %+0.9f AU", double(p.x) / kMmPerAu,
           double(p.y) / kMmPerAu, double(p.z) / kMmPerAu);
}

void hud_key_help(Hud_Canvas& canvas, const Hud_Status& in) {
  if (!in.link_up) {
    // F1-F3 toggle the thrusters; 1-5 are the throttle keys. A fixed key
    // that a binding has taken over is not offered.
    const Key_Hints& k = in.keys;
    std::string help = strprintf("mouse steer  %s  %s roll  %s assist  %s brake  %s view", k.move.c_str(),
                                 k.roll.c_str(), k.assist.c_str(), k.brake.c_str(), k.view.c_str());
    if (in.scene_loaded) {
      help += strprintf("  %s map", k.map.c_str());
      if (k.tour) help += "  T tour";
    }
    if (k.damage) help += "  F1-F3 damage";
    hud_text(canvas, kLeft, 690, kDimColour, "%s", help.c_str());
    return;
  }
  const Settings s = in.settings ? *in.settings : settings_defaults();
  std::string k[std::size(kHelpActions)];
  for (size_t i = 0; i < std::size(kHelpActions); ++i) k[i] = action_key_name(s, kHelpActions[i]);
  hud_text(canvas, kLeft, 690, kDimColour,
           "%s nav  %s cruise  %s jump  %s dock  %s attack  %s map  %s assist  %s brake  %s view  %s sensor%s",
           k[0].c_str(), k[1].c_str(), k[2].c_str(), k[3].c_str(), k[4].c_str(), k[5].c_str(), k[6].c_str(),
           k[7].c_str(), k[8].c_str(), k[9].c_str(), in.keys.menu ? "  ESC menu" : "");
}

void hud_toasts(Hud_Canvas& canvas, const Hud_Status& in) {
  if (in.architect) return;
  float y = kToastTop;
  for (const Toast& t : in.toasts) {
    hud_text(canvas, kLeft, y, t.colour, "%s", t.text.c_str());
    y += kToastStep;
  }
}

float hud_announce_scale(size_t bytes) {
  if (bytes == 0) return 3;
  return std::min(float(1240.0 / (kAdvance * double(bytes))), 3.0f);
}

void hud_announcement(Hud_Canvas& canvas, const Hud_Status& in) {
  // Measured as drawn: a NUL from the server ends the text for both.
  const std::string text(in.announce_text.substr(0, in.announce_text.find('\0')));
  if (text.empty() || !(in.now < in.announce_until)) return;
  hud_text(canvas, 570, 82, kBannerShadow, "ANNOUNCEMENT");
  hud_text(canvas, 568, 80, kBannerHeader, "ANNOUNCEMENT");
  const float scale = hud_announce_scale(text.size());
  const float x = (kCanvasWidth - kAdvance * float(text.size()) * scale) / 2;
  hud_text_scaled(canvas, x, kBannerTextY, scale, kBannerText, "%s", text.c_str());
}

void hud_naming_lines(Hud_Canvas& canvas, float x, float y, std::string_view title, std::string_view text) {
  const std::string head(title);
  const std::string name(text.substr(0, kNameMaxBytes));
  hud_text_scaled(canvas, x, y, kPromptTitleScale, kPromptTitle, "%s", head.c_str());
  hud_text(canvas, x, y + kPromptNameDown, kPromptName, "> %s_", name.c_str());
  hud_text(canvas, x, y + kPromptHintDown, kPromptHint, "%s", kPromptHintText);
}

Ui_Box hud_naming_box(float x, float y, std::string_view title, std::string_view text) {
  const size_t name = std::min(text.size(), kNameMaxBytes) + 3;  // "> " and "_"
  const float title_w = kAdvance * kPromptTitleScale * float(title.size());
  const float line_w = kAdvance * kHudTextScale * float(std::max(name, std::string_view(kPromptHintText).size()));
  return {x, y, std::max(title_w, line_w), kPromptHintDown + kLineHeight * kHudTextScale};
}

void hud_naming_prompt(Hud_Canvas& canvas, const Hud_Status& in) {
  if (!in.naming_open) return;
  hud_naming_lines(canvas, 400, 300, "NAME THIS SYSTEM", in.naming_text);
}

namespace {

// The texts a status function draws, recorded at their own places (a text
// past `wrap_right` broken into lines below it, when that is set).
std::vector<Hud_Text> recorded(const std::function<void(Hud_Canvas&)>& draw, float wrap_right = 0) {
  std::vector<Hud_Text> texts;
  Hud_Canvas record;
  record.record = &texts;
  record.wrap_right = wrap_right;
  draw(record);
  return texts;
}

Hud_Line_Box line_box(const Hud_Text& t, float x, float y) {
  return hud_line_box(t.x - x, t.y - y, t.scale, t.text.size());
}

// A recorded line drawn for real, moved by (dx, dy); it is broken already.
void draw_at(const Hud_Canvas& canvas, const Hud_Text& t, float dx, float dy) {
  Hud_Canvas line = canvas;
  line.wrap_right = 0;
  hud_text_scaled(line, t.x + dx, t.y + dy, t.scale, t.colour, "%s", t.text.c_str());
}

// Where a block of lines goes, moved right by `dx`: its first line's pen y
// moved to `y`, or the nearest free place from there; none when there is no
// free place within the steps.
std::optional<float> free_place_y(Hud_Canvas& canvas, const std::vector<Hud_Text>& lines, float dx, float y,
                                  const Hud_Steps& steps) {
  if (!canvas.taken || lines.empty()) return y;
  if (canvas.overlay) hud_taken_scan(*canvas.taken, *canvas.overlay);
  const float x = lines[0].x;
  std::vector<Hud_Line_Box> boxes;
  for (const Hud_Text& t : lines) boxes.push_back(line_box(t, x, lines[0].y));
  return hud_free_y(*canvas.taken, boxes, x + dx, y, steps);
}

// Where a block of lines goes: moved the least way from `y` in its own
// column; where the column has no room (an open window fills the canvas
// below the status panel), the same beside the status panel (`keep_out`).
// The move right and the pen y; none when neither has room.
std::optional<std::pair<float, float>> found_place(Hud_Canvas& canvas, const std::vector<Hud_Text>& lines, float y,
                                                   const Hud_Steps& steps) {
  if (const std::optional<float> at = free_place_y(canvas, lines, 0, y, steps)) return std::pair{0.0f, *at};
  if (canvas.keep_out && !lines.empty()) {
    float left = lines[0].x;
    for (const Hud_Text& t : lines) left = std::min(left, t.x);
    const float beside = canvas.keep_out->x + canvas.keep_out->width + 10 - left;
    if (beside > 0) {
      if (const std::optional<float> at = free_place_y(canvas, lines, beside, y, steps)) return std::pair{beside, *at};
    }
  }
  return std::nullopt;
}

// The same, or `y` in its column when there is no room.
std::pair<float, float> free_place(Hud_Canvas& canvas, const std::vector<Hud_Text>& lines, float y,
                                   const Hud_Steps& steps) {
  return found_place(canvas, lines, y, steps).value_or(std::pair{0.0f, y});
}

// A bottom block: its texts' lines, each text a part of its own (a toast),
// as they stand and broken to the canvas's narrow column.
struct Bottom_Block {
  std::vector<std::vector<Hud_Text>> parts, narrow;
};

// A block's parts from `first` on, one row after another (a broken toast's
// second line pushes the next toast down), standing at their own place or,
// when that is lower, just above `above`: the rows at their pen y before the
// move, and where the move takes the first one.
struct Placed_Rows {
  std::vector<Hud_Text> rows;
  float dx = 0, top = 0, y = 0;
};
Placed_Rows stacked_rows(const std::vector<std::vector<Hud_Text>>& parts, size_t first, std::optional<float> above) {
  Placed_Rows p;
  for (size_t i = first; i < parts.size(); ++i) p.rows.insert(p.rows.end(), parts[i].begin(), parts[i].end());
  if (p.rows.empty()) return p;
  p.top = p.rows.front().y;
  for (size_t k = 0; k < p.rows.size(); ++k) p.rows[k].y = p.top + kRowStep * float(k);
  p.y = above ? std::min(p.top, *above - kRowStep * float(p.rows.size())) : p.top;
  return p;
}

// The same moved off whatever is taken, up first; none without room.
std::optional<Placed_Rows> placed_rows(Hud_Canvas& canvas, const std::vector<std::vector<Hud_Text>>& parts,
                                       size_t first, std::optional<float> above) {
  Placed_Rows p = stacked_rows(parts, first, above);
  if (p.rows.empty()) return std::nullopt;
  const std::optional<std::pair<float, float>> at = found_place(canvas, p.rows, p.y, Hud_Steps{kRowStep, 32, 32, false});
  if (!at) return std::nullopt;
  std::tie(p.dx, p.y) = *at;
  return p;
}

// The blocks at the bottom (the damage line, the readout, the toasts and the
// key help, in that order down the screen), from the lowest up: each at its
// own place, or lifted to stand above the block under it, then moved off
// whatever is taken, up first; with no room, broken to the narrow column.
// A block of several texts (the toasts) with no room either way leaves out
// its first ones, the oldest, until the rest find room; the last one left
// stands where it was lifted to.
void draw_bottom_blocks(Hud_Canvas& canvas, const std::vector<Bottom_Block>& blocks) {
  std::optional<float> above;  // the top of the block placed last
  for (size_t i = blocks.size(); i-- > 0;) {
    const Bottom_Block& b = blocks[i];
    for (size_t first = 0; first < b.parts.size(); ++first) {
      std::optional<Placed_Rows> p = placed_rows(canvas, b.parts, first, above);
      if (!p && canvas.narrow_right > 0) p = placed_rows(canvas, b.narrow, first, above);
      if (!p && first + 1 < b.parts.size()) continue;
      if (!p) p = stacked_rows(b.parts, first, above);
      if (p->rows.empty()) break;
      for (const Hud_Text& t : p->rows) draw_at(canvas, t, p->dx, p->y - p->top);
      above = p->y;
      break;
    }
  }
}

// A block of lines kept together, moved the least way up or down off what is taken.
void draw_block(Hud_Canvas& canvas, const std::vector<Hud_Text>& lines) {
  if (lines.empty()) return;
  const float y = lines[0].y;
  const auto [dx, at] = free_place(canvas, lines, y, Hud_Steps{kRowStep, 16, 16, true});
  for (const Hud_Text& t : lines) draw_at(canvas, t, dx, at - y);
}

}  // namespace

void hud_status_draw(Hud_Canvas& canvas, const Hud_Status& in) {
  if (!canvas.taken) {
    hud_naming_prompt(canvas, in);
    if (in.hud) {
      hud_damage_line(canvas, in.thrusters);
      hud_flight_readout(canvas, in);
      hud_key_help(canvas, in);
    }
    hud_toasts(canvas, in);
    if (in.hud) hud_announcement(canvas, in);
    return;
  }
  // The prompt and the banner first: the bottom lines, which may climb far
  // over the console, make way for them.
  draw_block(canvas, recorded([&](Hud_Canvas& c) { hud_naming_prompt(c, in); }));
  if (in.hud) {
    std::vector<Hud_Text> banner = recorded([&](Hud_Canvas& c) { hud_announcement(c, in); });
    if (banner.size() == 3 && canvas.keep_out) {
      // The text narrows, and moves right, to stand beside the status panel.
      Hud_Text& text = banner[2];
      const Ui_Box& panel = *canvas.keep_out;
      const float height = 11.0f * text.scale;
      if (text.y < panel.y + panel.height && panel.y < text.y + height) {
        const float left = panel.x + panel.width + 8, right = kCanvasWidth - 10;
        const float bytes = float(text.text.size());
        text.scale = std::min(text.scale, (right - left) / (kAdvance * bytes));
        text.x = std::max((kCanvasWidth - kAdvance * bytes * text.scale) / 2, left);
      }
    }
    draw_block(canvas, banner);
  }
  // The blocks at the bottom in their order down the screen.
  const float wrap = canvas.wrap_right;
  const float narrow = canvas.narrow_right > 0 && wrap > 0 ? std::min(wrap, canvas.narrow_right) : canvas.narrow_right;
  const auto block = [&](const std::function<void(Hud_Canvas&)>& draw) {
    Bottom_Block b;
    b.parts.push_back(recorded(draw, wrap));
    if (narrow > 0) b.narrow.push_back(recorded(draw, narrow));
    return b;
  };
  std::vector<Bottom_Block> bottom;
  if (in.hud) {
    bottom.push_back(block([&](Hud_Canvas& c) { hud_damage_line(c, in.thrusters); }));
    bottom.push_back(block([&](Hud_Canvas& c) { hud_flight_readout(c, in); }));
  }
  // The toasts one part each, the oldest first, each on its own row.
  Bottom_Block toasts;
  for (size_t i = 0; i < in.toasts.size(); ++i) {
    Hud_Status one = in;
    one.toasts = in.toasts.subspan(i, 1);
    Bottom_Block t = block([&](Hud_Canvas& c) { hud_toasts(c, one); });
    const auto lower = [&](std::vector<std::vector<Hud_Text>>& from, std::vector<std::vector<Hud_Text>>& to) {
      for (std::vector<Hud_Text>& part : from) {
        for (Hud_Text& line : part) line.y += kToastStep * float(i);
        to.push_back(std::move(part));
      }
    };
    lower(t.parts, toasts.parts);
    lower(t.narrow, toasts.narrow);
  }
  bottom.push_back(std::move(toasts));
  if (in.hud) bottom.push_back(block([&](Hud_Canvas& c) { hud_key_help(c, in); }));
  draw_bottom_blocks(canvas, bottom);
}
