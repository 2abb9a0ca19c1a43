// The glue between the layout and the rest of the game: set-up, the text
// measure, the per-frame pointer step (pointer shown or hidden, canvas
// position, clicks, the hover sound) and the painter that turns the layout's
// render commands into the overlay's interface and text vertices.
//
// A frame (main thread only):
//   ui_pointer_frame(...)            once, after the events and map input
//   ui_begin_layout(); ...pages...   exactly one layout: menu or in-flight
//   clay_ui_render(ui_end_layout(), overlay)   painted at once
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/ui_layout.h"

struct Overlay_Batch;

// The interface sounds a widget or the pointer step asks for.
enum class Ui_Cue : uint8_t { Hover, Click, Back };

// The interface's process-wide state.
extern bool clay_ready;
extern bool ui_clicked;       // left button released this frame, pointer shown
extern std::string hover_id;  // the button under the pointer in this frame's layout
extern std::string hover_prev;
// Where interface sounds go (the game's audio); null plays nothing.
extern void (*ui_cue_sink)(Ui_Cue cue);
void ui_play_cue(Ui_Cue cue);

// The canvas the interface is laid out on.
constexpr float kCanvasW = 1280.0f;
constexpr float kCanvasH = 720.0f;

void clay_ui_init();
void clay_ui_destroy();

// Monospaced: 6 units a byte at size 11, lines 1.3 times the size.
Ui_Dimensions ui_measure_text(std::string_view text, const Ui_Text_Config& config, void* user = nullptr);

// A left click of this frame's events: when its button went up, on the
// frame clock's line (s) but taken from the event itself, not from the frame
// that read it, and how far the pointer had moved while it was down.
struct Ui_Click {
  double time = 0;
  float drag = 0;
};
// The clicks a frame keeps, the last of its events: a slow frame can read
// both clicks of a double click at once.
constexpr size_t kUiFrameClicks = 4;

// The mouse kept by the frame loop, from this frame's events.
struct Ui_Mouse {
  bool left_down = false, middle_down = false, right_down = false;
  bool left_click = false;  // released in this frame's events (reset each frame)
  // Where the left button was last released (window units): a click is taken
  // there, not where the pointer has moved since in the same frame's events.
  int release_x = 0, release_y = 0;
  float drag_distance = 0;  // motion since the left button went down
  float wheel = 0;          // this frame's wheel sum
  float dx = 0, dy = 0;     // this frame's relative motion
  // The part of it made with a button held: what drags. (A move just before
  // a press, summed into the press's frame, must not turn the view.)
  float held_dx = 0, held_dy = 0;
  std::array<Ui_Click, kUiFrameClicks> clicks{};  // this frame's, oldest first
  size_t click_count = 0;
  std::span<const Ui_Click> frame_clicks() const { return {clicks.data(), click_count}; }
};
// Called before the first event of a frame: the per-frame sums and the clicks.
void ui_mouse_frame_reset(Ui_Mouse& m);
// The left button went up at window point (x, y), at `time` (s): a click of
// this frame (the oldest one kept gives way when the frame has more).
void ui_mouse_release(Ui_Mouse& m, int x, int y, double time);

// What the pointer step reads.
struct Ui_Pointer_Input {
  bool shown = false;        // menu open, system map open, or docked online
  float mouse_x = 0, mouse_y = 0;  // in the pixels of the frame as drawn (ui_drawn_point)...
  int drawn_w = 0, drawn_h = 0;    // ...and that frame's size
  bool script_click = false;       // a developer-script click holds the pointer
  float click_x = 0, click_y = 0;  // already canvas units
};
// The pointer step's memory between frames.
struct Ui_Pointer_State {
  bool hidden = true;  // the state last applied (relative mouse mode on)
};
struct Ui_Pointer_Result {
  bool apply_relative = false;  // relative mouse mode must be switched...
  bool relative_on = false;     // ...to this
  float canvas_x = 0, canvas_y = 0;
  float motion_dx = 0, motion_dy = 0;  // handed to the flight input
};

// A point of a drawn frame (pixels) on the canvas, through the canvas's
// region of the frame (canvas_region; a size below 2 counts as 1).
void ui_canvas_point(float mx, float my, int drawn_w, int drawn_h, float& cx, float& cy);

// The sizes the pointer is mapped through. A window manager may refuse the
// size the game asked for (fullscreen without one), resize or scale the
// window, while SDL goes on reporting the size asked for; the frame is drawn
// at the size the window really has, and that is what is on the screen.
struct Ui_Window_Sizes {
  int window_w = 0, window_h = 0;      // the window as SDL reports it (pointer units)
  int drawable_w = 0, drawable_h = 0;  // its drawable as SDL reports it (pixels)
  int drawn_w = 0, drawn_h = 0;        // the last frame's target (pixels); 0 before the first frame
};
struct Ui_Drawn_Point {
  float x = 0, y = 0;  // the pointer in the frame's pixels
  int w = 0, h = 0;    // the frame's size
};
// The pointer's window position in the pixels of the frame last drawn (of
// the drawable SDL reports, before the first frame).
Ui_Drawn_Point ui_drawn_point(float mx, float my, const Ui_Window_Sizes& sizes);

// The per-frame pointer step: relative mode, the motion for the flight, the
// layout's pointer (-100, -100 while hidden), `ui_clicked`, and the hover
// sound when this frame's hovered button differs from the last one.
Ui_Pointer_Result ui_pointer_frame(Ui_Pointer_State& st, const Ui_Pointer_Input& in, const Ui_Mouse& mouse);

// Paints the commands into the overlay's interface and text lists.
void clay_ui_render(std::span<const Ui_Render_Command> commands, Overlay_Batch& batch);

// The panels' glow border colour: drawn as a soft glow, not as sides.
constexpr Ui_Colour kGlowColour{168, 92, 255, 255};
