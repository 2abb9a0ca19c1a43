/*
 * Puts mouse button events on the frame clock by one of two routes. Under X11, event_clock_native
 * widens a record's time and holds a button's until event_clock_button takes it. With nothing
 * held, SDL's own stamp is widened instead. Records must therefore be fed in queue order, each
 * before its button event.
 */
#include "game/game_event_time.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace {

// The window system's 32-bit millisecond time widened against the last one
// seen (it wraps every 49 days).
int64_t widen(const Event_Clock& c, uint32_t ms) {
  if (!c.anchored) return int64_t(ms);
  // The wrapped difference is read as signed: after 0xFFFFFFF0, a time of 0x10 counts as 32 ms
  // later, and a slightly older time steps back.
  return c.native_last + int64_t(int32_t(ms - uint32_t(c.native_last)));
}

void note_native(Event_Clock& c, uint32_t ms, bool button, uint64_t now_ms) {
  const int64_t t = widen(c, ms);
  if (!c.anchored) {
    c.anchored = true;
    c.offset = int64_t(now_ms) - t;
  }
  c.native_last = t;
  if (button) {
    c.pending = true;
    c.pending_ms = t + c.offset;
  }
}

}  // namespace

void event_clock_enable() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

int64_t event_stamp_ms(uint32_t stamp, uint64_t now_ms) {
  return int64_t(now_ms) - int64_t(int32_t(uint32_t(now_ms) - stamp));
}

void event_clock_native(Event_Clock& c, const SDL_Event& e, uint64_t now_ms) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg) return;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (e.syswm.msg->subsystem != SDL_SYSWM_X11) return;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  switch (x.type) {
    case ButtonPress:
    case ButtonRelease: note_native(c, uint32_t(x.xbutton.time), true, now_ms); break;
    case MotionNotify: note_native(c, uint32_t(x.xmotion.time), false, now_ms); break;
    case KeyPress:
    case KeyRelease: note_native(c, uint32_t(x.xkey.time), false, now_ms); break;
    default: break;
  }
#else
  (void)c;
  (void)now_ms;
#endif
}

int64_t event_clock_button(Event_Clock& c, const SDL_Event& e, uint64_t now_ms) {
  if (c.pending) {
    // Each held time serves one button event.
    c.pending = false;
    return c.pending_ms;
  }
  return event_stamp_ms(e.button.timestamp, now_ms);
}
