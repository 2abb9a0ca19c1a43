// When an input event happened, on the frame clock's line (ms of
// SDL_GetTicks64). SDL stamps an event when the frame's event step reads it
// from the window system, so every event of one slow frame bears nearly one
// time; the window system's own record of a button event carries the time
// the button moved, and that is the one taken where it is told.
#pragma once

#include <cstdint>

union SDL_Event;

struct Event_Clock {
  // The window system's clock against the frame clock: fixed at its first
  // time seen, so that the gap between two of its events is theirs exactly.
  bool anchored = false;
  int64_t native_last = 0;  // the last window-system time seen, widened to 64 bits
  int64_t offset = 0;       // frame-clock ms minus window-system ms
  // The window system's time of the button event that SDL's next button
  // event reports (SDL queues its record just before it).
  bool pending = false;
  int64_t pending_ms = 0;
};

// Asks SDL for the window system's own records of its events.
void event_clock_enable();

// SDL's 32-bit millisecond stamp widened to the frame clock read at `now_ms`
// (the stamp lies within 24 days of it either way).
int64_t event_stamp_ms(uint32_t stamp, uint64_t now_ms);

// A window-system record (SDL_SYSWMEVENT): its time, when it has one, keeps
// the clock; a button press or release's is held for the SDL button event
// that follows it.
void event_clock_native(Event_Clock& c, const SDL_Event& e, uint64_t now_ms);

// The time (ms, frame clock) of an SDL mouse button event: the window
// system's when it told it, else SDL's stamp.
int64_t event_clock_button(Event_Clock& c, const SDL_Event& e, uint64_t now_ms);
