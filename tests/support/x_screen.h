// The game's window on the X screen of a window test: its picture read back,
// and real pointer and key input sent to it through the X server's test
// extension (what a pilot's hands would do, for keys a developer script has
// no name for). Tests that use it link X11.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace testing_support {

// The window titled "qiv-talvor" at or under `w` (an X window), or 0.
unsigned long find_game_window(_XDisplay* dpy, unsigned long w);

// The game window's pixels (0xRRGGBB), top row first; empty when the window
// is not on the screen.
struct Window_Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  bool ok() const { return w > 0 && h > 0; }
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// The window titled "qiv-talvor", read back from the screen.
Window_Shot shoot_game_window();

// Saves a shot as a BMP for a reviewer; false when nothing was saved.
bool save_shot(const Window_Shot& shot, const std::string& path);

// Pixels of the box (x, y, w, h; clipped to the shot) within `tol` of the
// colour in each of red, green and blue.
int count_colour(const Window_Shot& shot, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b, int tol = 24);

// A key pressed and released (an X keysym name such as "y"), or a left click
// at a point of the game window, sent through the X test extension with the
// pointer moved into the window first. False when the extension, the display
// or the window is missing.
bool x_key_tap(const char* keysym_name);
bool x_click(int x, int y);

// A key pressed and held (until x_key_up), as a pilot holds Fire.
bool x_key_down(const char* keysym_name);
bool x_key_up(const char* keysym_name);

// The pointer moved to a point of the game window (no button), so that the
// game can show what is under it before a click.
bool x_move(int x, int y);

// `steps` turns of the mouse wheel over the middle of the game window, each
// as SDL reports it: a vertical amount of +1 (away from the user) or -1.
bool x_wheel(int steps);

// Two clicks at a point of the game window whose button releases are
// `gap_ms` apart, timed by the X server itself (one request stream with the
// extension's delays), so a busy test process cannot stretch the gap. The
// pointer is moved there first as x_click does.
bool x_double_click(int x, int y, int gap_ms);

}  // namespace testing_support
