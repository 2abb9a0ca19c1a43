#include "ui/ui_clay.h"

#include <algorithm>
#include <cmath>

#include "core/core_colour.h"
#include "render/overlay_text.h"
#include "render/text_font.h"

bool clay_ready = false;
bool ui_clicked = false;
std::string hover_id;
std::string hover_prev;
void (*ui_cue_sink)(Ui_Cue cue) = nullptr;

void ui_play_cue(Ui_Cue cue) {
  if (ui_cue_sink) ui_cue_sink(cue);
}

void clay_ui_init() {
  ui_layout_init(kCanvasW, kCanvasH);
  ui_set_measure_text(ui_measure_text, nullptr);
  clay_ready = true;
}

void clay_ui_destroy() {
  ui_layout_destroy();
  clay_ready = false;
  ui_clicked = false;
  hover_id.clear();
  hover_prev.clear();
}

Ui_Dimensions ui_measure_text(std::string_view text, const Ui_Text_Config& config, void*) {
  const float size = float(config.font_size);
  return {float(text.size()) * 6.0f * (size / 11.0f), size * 1.3f};
}

void ui_mouse_frame_reset(Ui_Mouse& m) {
  m.left_click = false;
  m.click_count = 0;
  m.wheel = 0;
  m.dx = m.dy = 0;
  m.held_dx = m.held_dy = 0;
}

void ui_mouse_release(Ui_Mouse& m, int x, int y, double time) {
  m.left_down = false;
  m.left_click = true;
  m.release_x = x;
  m.release_y = y;
  if (m.click_count == m.clicks.size()) {
    std::move(m.clicks.begin() + 1, m.clicks.end(), m.clicks.begin());
    --m.click_count;
  }
  m.clicks[m.click_count++] = Ui_Click{time, m.drag_distance};
}

void ui_canvas_point(float mx, float my, int drawn_w, int drawn_h, float& cx, float& cy) {
  // Through the region the canvas is drawn in: the whole of a 16:9 frame,
  // else its centred 16:9 part between bars.
  const Canvas_Region r = canvas_region(drawn_w < 2 ? 1 : drawn_w, drawn_h < 2 ? 1 : drawn_h);
  cx = (mx - float(r.x)) * kCanvasW / float(r.width);
  cy = (my - float(r.y)) * kCanvasH / float(r.height);
}

Ui_Drawn_Point ui_drawn_point(float mx, float my, const Ui_Window_Sizes& s) {
  Ui_Drawn_Point p;
  const bool drawn = s.drawn_w > 0 && s.drawn_h > 0;
  p.w = drawn ? s.drawn_w : s.drawable_w;
  p.h = drawn ? s.drawn_h : s.drawable_h;
  // Pointer units to pixels: SDL's ratio of the two sizes it reports (1 but
  // on a high-density display). Both are SDL's own figures, so a size the
  // window manager did not grant skews neither.
  const auto scale = [](int pixels, int units) {
    return pixels > 0 && units > 0 ? float(pixels) / float(units) : 1.0f;
  };
  p.x = mx * scale(s.drawable_w, s.window_w);
  p.y = my * scale(s.drawable_h, s.window_h);
  return p;
}

Ui_Pointer_Result ui_pointer_frame(Ui_Pointer_State& st, const Ui_Pointer_Input& in, const Ui_Mouse& mouse) {
  Ui_Pointer_Result r;
  const bool hidden = !in.shown;
  if (hidden != st.hidden) {
    r.apply_relative = true;
    r.relative_on = hidden;
    st.hidden = hidden;
  }
  // The flight sees the mouse only while the pointer is hidden, whatever
  // relative mode the window system actually granted.
  if (hidden) {
    r.motion_dx = mouse.dx;
    r.motion_dy = mouse.dy;
  }
  // A script click is given on the canvas already.
  if (in.script_click) {
    r.canvas_x = in.click_x;
    r.canvas_y = in.click_y;
  } else {
    ui_canvas_point(in.mouse_x, in.mouse_y, in.drawn_w, in.drawn_h, r.canvas_x, r.canvas_y);
  }
  ui_set_layout_dimensions(kCanvasW, kCanvasH);
  if (in.shown) ui_set_pointer_state(r.canvas_x, r.canvas_y, mouse.left_down);
  else ui_set_pointer_state(-100.0f, -100.0f, false);
  ui_clicked = in.shown && mouse.left_click;
  if (!hover_id.empty() && hover_id != hover_prev) ui_play_cue(Ui_Cue::Hover);
  hover_prev = hover_id;
  hover_id.clear();
  return r;
}

namespace {

uint8_t channel(float v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 255) return 255;
  return uint8_t(v);
}

uint32_t pack(const Ui_Colour& c) { return rgba_pack(channel(c.r), channel(c.g), channel(c.b), channel(c.a)); }

bool is_glow(const Ui_Colour& c) {
  return c.r == kGlowColour.r && c.g == kGlowColour.g && c.b == kGlowColour.b && c.a == kGlowColour.a;
}

// The panels' border: 24 fading rings outside the box, the box's own outline
// with cut corners, and the four corner bevels drawn again, thicker.
void paint_glow(Overlay_Batch& batch, const Ui_Box& b) {
  const float x = b.x, y = b.y, w = b.width, h = b.height;
  for (int i = 1; i <= 24; ++i) {
    const float e = 0.75f * float(i);
    const float k = 1.0f - float(i) / 24.0f;
    const uint8_t alpha = uint8_t(int(255.0f * 0.5f * k * k));
    const float ring[8][2] = {{x + 12, y - e},     {x + w - 12, y - e}, {x + w + e, y + 12},
                              {x + w + e, y + h - 12}, {x + w - 12, y + h + e}, {x + 12, y + h + e},
                              {x - e, y + h - 12}, {x - e, y + 12}};
    ui_outline8(batch, ring, 0.9f, rgba_pack(168, 92, 255, alpha));
  }
  const uint32_t full = rgba_pack(168, 92, 255, 255);
  const float box[8][2] = {{x + 12, y},     {x + w - 12, y}, {x + w, y + 12}, {x + w, y + h - 12},
                           {x + w - 12, y + h}, {x + 12, y + h}, {x, y + h - 12}, {x, y + 12}};
  ui_outline8(batch, box, 1.5f, full);
  ui_quad(batch, x + w - 12, y, x + w, y + 12, 3.0f, full);
  ui_quad(batch, x + w, y + h - 12, x + w - 12, y + h, 3.0f, full);
  ui_quad(batch, x + 12, y + h, x, y + h - 12, 3.0f, full);
  ui_quad(batch, x, y + 12, x + 12, y, 3.0f, full);
}

void paint_sides(Overlay_Batch& batch, const Ui_Render_Command& c) {
  const Ui_Box& b = c.box;
  const uint32_t col = pack(c.colour);
  const Ui_Border_Width& bw = c.border;
  if (bw.left) ui_rect(batch, b.x, b.y, bw.left, b.height, col);
  if (bw.right) ui_rect(batch, b.x + b.width - bw.right, b.y, bw.right, b.height, col);
  if (bw.top) ui_rect(batch, b.x, b.y, b.width, bw.top, col);
  if (bw.bottom) ui_rect(batch, b.x, b.y + b.height - bw.bottom, b.width, bw.bottom, col);
}

}  // namespace

void clay_ui_render(std::span<const Ui_Render_Command> commands, Overlay_Batch& batch) {
  for (const Ui_Render_Command& c : commands) {
    switch (c.type) {
      case Ui_Command_Type::Rectangle:
        ui_rect(batch, c.box.x, c.box.y, c.box.width, c.box.height, pack(c.colour));
        break;
      case Ui_Command_Type::Border:
        if (is_glow(c.colour)) paint_glow(batch, c.box);
        else paint_sides(batch, c);
        break;
      case Ui_Command_Type::Text: {
        const uint32_t col = pack(c.colour);
        const float scale = float(c.font_size) / 11.0f;
        float x = c.box.x;
        // (Cut as every overlay text is: one long text never drops the rest.)
        for (char ch : std::string_view(c.text).substr(0, kTextGlyphsMax)) {
          const uint8_t byte = uint8_t(ch);
          x = font_push_glyph(batch, byte >= 32 && byte <= 126 ? byte : uint8_t('-'), x, c.box.y, scale, col);
        }
        break;
      }
    }
  }
}
