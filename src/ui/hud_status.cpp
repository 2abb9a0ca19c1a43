#include "ui/hud_status.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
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

// Where a block of lines goes: its first line's pen y moved to `y`, or the
// nearest free place from there (up first), or `y` when there is none.
float free_block_y(Hud_Canvas& canvas, const std::vector<Hud_Text>& lines, float y, const Hud_Steps& steps) {
  if (!canvas.taken || lines.empty()) return y;
  if (canvas.overlay) hud_taken_scan(*canvas.taken, *canvas.overlay);
  const float x = lines[0].x;
  std::vector<Hud_Line_Box> boxes;
  for (const Hud_Text& t : lines) boxes.push_back(line_box(t, x, lines[0].y));
  return hud_free_y(*canvas.taken, boxes, x, y, steps).value_or(y);
}

// The blocks at the bottom (each a text of the damage line, the readout, the
// toasts and the key help, in that order down the screen), from the lowest
// up: each at its own place, or lifted to stand above the block under it,
// then moved off whatever is taken, up first.
void draw_bottom_blocks(Hud_Canvas& canvas, const std::vector<std::vector<Hud_Text>>& blocks) {
  std::optional<float> above;  // the top of the block placed last
  for (size_t i = blocks.size(); i-- > 0;) {
    const std::vector<Hud_Text>& b = blocks[i];
    if (b.empty()) continue;
    // One row after another (a broken toast's second line pushes the next toast down).
    std::vector<Hud_Text> rows = b;
    const float top = rows.front().y;
    for (size_t k = 0; k < rows.size(); ++k) rows[k].y = top + kRowStep * float(k);
    const float height = kRowStep * float(rows.size());
    float y = above ? std::min(top, *above - height) : top;
    y = free_block_y(canvas, rows, y, Hud_Steps{kRowStep, 32, 32, false});
    for (const Hud_Text& t : rows) draw_at(canvas, t, 0, y - top);
    above = y;
  }
}

// A block of lines kept together, moved the least way up or down off what is taken.
void draw_block(Hud_Canvas& canvas, const std::vector<Hud_Text>& lines) {
  if (lines.empty()) return;
  const float y = lines[0].y;
  const float dy = free_block_y(canvas, lines, y, Hud_Steps{kRowStep, 16, 16, true}) - y;
  for (const Hud_Text& t : lines) draw_at(canvas, t, 0, dy);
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
  std::vector<std::vector<Hud_Text>> bottom;
  if (in.hud) {
    bottom.push_back(recorded([&](Hud_Canvas& c) { hud_damage_line(c, in.thrusters); }, wrap));
    bottom.push_back(recorded([&](Hud_Canvas& c) { hud_flight_readout(c, in); }, wrap));
  }
  bottom.push_back(recorded([&](Hud_Canvas& c) { hud_toasts(c, in); }, wrap));
  if (in.hud) bottom.push_back(recorded([&](Hud_Canvas& c) { hud_key_help(c, in); }, wrap));
  draw_bottom_blocks(canvas, bottom);
}
