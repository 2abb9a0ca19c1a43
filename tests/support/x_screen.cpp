#include "x_screen.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>

namespace testing_support {

namespace {

constexpr const char* kTitle = "qiv-talvor";

// Xlib's default handler ends the whole process on an error reply, as a
// request about a window that has just gone or is not shown yet draws: the
// test would die inside the call, its program and peers left running. The
// errors are counted instead, from the start of every test program that
// uses these helpers (each call here runs on its own connection, so on the
// thread that made it), and the call that met one fails.
thread_local int x_errors = 0;

int count_x_error(::Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

[[maybe_unused]] const bool x_errors_counted = (XSetErrorHandler(count_x_error), true);

// The game window's top left on the root window and its size.
struct Placed {
  Window win = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool found = false;
};

Placed place_of(::Display* dpy) {
  Placed p;
  const Window root = DefaultRootWindow(dpy);
  const Window w = find_game_window(dpy, root);
  if (!w) return p;
  XWindowAttributes wa;
  const int errors = x_errors;
  // Only a window on the screen takes the focus or can be read back.
  if (!XGetWindowAttributes(dpy, w, &wa) || wa.map_state != IsViewable) return p;
  Window child;
  if (!XTranslateCoordinates(dpy, w, root, 0, 0, &p.x, &p.y, &child) || x_errors != errors) return p;
  p.win = w;
  p.w = wa.width;
  p.h = wa.height;
  p.found = true;
  return p;
}

// The test extension, loaded at run time: the library ships without its
// header here, and only these three calls are needed.
struct Xtst {
  using Key = int (*)(::Display*, unsigned, int, unsigned long);
  using Button = int (*)(::Display*, unsigned, int, unsigned long);
  using Motion = int (*)(::Display*, int, int, int, unsigned long);
  Key key = nullptr;
  Button button = nullptr;
  Motion motion = nullptr;
  bool ok() const { return key && button && motion; }
};

const Xtst& xtst() {
  static const Xtst t = [] {
    Xtst x;
    void* lib = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return x;
    x.key = reinterpret_cast<Xtst::Key>(dlsym(lib, "XTestFakeKeyEvent"));
    x.button = reinterpret_cast<Xtst::Button>(dlsym(lib, "XTestFakeButtonEvent"));
    x.motion = reinterpret_cast<Xtst::Motion>(dlsym(lib, "XTestFakeMotionEvent"));
    return x;
  }();
  return t;
}

// Opens the display, moves the pointer to (x, y) of the game window (and
// lets the game run a few frames when it had to move), gives
// it the keyboard (there is no window manager to) and hands the display to
// `fn`.
template <class Fn>
bool with_pointer_in_window(int x, int y, Fn fn) {
  if (!xtst().ok()) return false;
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const int errors = x_errors;
  const Placed p = place_of(dpy);
  bool done = false;
  if (p.found) {
    const int to_x = p.x + std::clamp(x, 0, p.w - 1), to_y = p.y + std::clamp(y, 0, p.h - 1);
    Window root_w, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root_w, &child, &rx, &ry, &wx, &wy, &mask);
    XSetInputFocus(dpy, p.win, RevertToPointerRoot, CurrentTime);
    if (rx != to_x || ry != to_y) {
      xtst().motion(dpy, -1, to_x, to_y, 0);
      XSync(dpy, False);
      // Frames of their own for the move: summed into the frame of a press
      // it would count as a drag.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    XSync(dpy, False);
    fn(dpy);
    XSync(dpy, False);
    done = x_errors == errors;
  }
  XCloseDisplay(dpy);
  return done;
}

// As with_pointer_in_window, with the pointer in the middle of the window.
template <class Fn>
bool with_pointer_in_middle(Fn fn) {
  ::Display* probe = XOpenDisplay(nullptr);
  if (!probe) return false;
  const Placed p = place_of(probe);
  XCloseDisplay(probe);
  if (!p.found) return false;
  return with_pointer_in_window(p.w / 2, p.h / 2, fn);
}

// A key's press, release or both (30 ms apart), sent to the game window.
bool key_events(const char* keysym_name, bool press, bool release) {
  return with_pointer_in_middle([&](::Display* dpy) {
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name));
    if (press) xtst().key(dpy, code, True, 0);
    if (release) xtst().key(dpy, code, False, press ? 30 : 0);
  });
}

}  // namespace

unsigned long find_game_window(_XDisplay* dpy, unsigned long w) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool same = std::strcmp(name, kTitle) == 0;
    XFree(name);
    if (same) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_game_window(dpy, kids[i]);
  if (kids) XFree(kids);
  return found;
}

Window_Shot shoot_game_window() {
  Window_Shot shot;
  ::Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return shot;
  const Placed p = place_of(dpy);
  if (p.found && p.w > 0 && p.h > 0) {
    // (A window reaching past the screen's edge cannot be read: an error.)
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), p.x, p.y, unsigned(p.w), unsigned(p.h), AllPlanes, ZPixmap);
    if (img) {
      shot.w = p.w;
      shot.h = p.h;
      shot.px.resize(size_t(p.w) * size_t(p.h));
      for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
          shot.px[size_t(y) * size_t(p.w) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) & 0xffffffu;
      XDestroyImage(img);
    }
  }
  XCloseDisplay(dpy);
  return shot;
}

bool save_shot(const Window_Shot& shot, const std::string& path) {
  if (!shot.ok()) return false;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, shot.w, shot.h, 32, SDL_PIXELFORMAT_RGB888);
  if (!s) return false;
  for (int y = 0; y < shot.h; ++y)
    std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch, &shot.px[size_t(y) * size_t(shot.w)],
                size_t(shot.w) * 4);
  const bool saved = SDL_SaveBMP(s, path.c_str()) == 0;
  SDL_FreeSurface(s);
  return saved;
}

int count_colour(const Window_Shot& shot, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b, int tol) {
  int n = 0;
  const int x1 = std::min(shot.w, x + w), y1 = std::min(shot.h, y + h);
  for (int yy = std::max(0, y); yy < y1; ++yy) {
    for (int xx = std::max(0, x); xx < x1; ++xx) {
      const uint32_t c = shot.at(xx, yy);
      const int cr = int(c >> 16 & 0xff), cg = int(c >> 8 & 0xff), cb = int(c & 0xff);
      if (std::abs(cr - r) <= tol && std::abs(cg - g) <= tol && std::abs(cb - b) <= tol) ++n;
    }
  }
  return n;
}

bool x_key_tap(const char* keysym_name) { return key_events(keysym_name, true, true); }

bool x_key_down(const char* keysym_name) { return key_events(keysym_name, true, false); }

bool x_key_up(const char* keysym_name) { return key_events(keysym_name, false, true); }

bool x_click(int x, int y) {
  return with_pointer_in_window(x, y, [&](::Display* dpy) {
    xtst().button(dpy, 1, True, 0);
    xtst().button(dpy, 1, False, 60);
  });
}

bool x_move(int x, int y) {
  return with_pointer_in_window(x, y, [](::Display*) {});
}

bool x_wheel(int steps) {
  // Buttons 4 and 5 are the wheel's two ways.
  const unsigned button = steps > 0 ? 4 : 5;
  return with_pointer_in_middle([&](::Display* dpy) {
    for (int i = 0; i < std::abs(steps); ++i) {
      xtst().button(dpy, button, True, 0);
      xtst().button(dpy, button, False, 0);
    }
  });
}

bool x_double_click(int x, int y, int gap_ms) {
  constexpr int kHeld = 40;
  return with_pointer_in_window(x, y, [&](::Display* dpy) {
    xtst().button(dpy, 1, True, 0);
    xtst().button(dpy, 1, False, kHeld);
    xtst().button(dpy, 1, True, static_cast<unsigned long>(std::max(gap_ms - kHeld, 1)));
    xtst().button(dpy, 1, False, kHeld);
  });
}

}  // namespace testing_support
