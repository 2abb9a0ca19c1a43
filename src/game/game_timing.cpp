/*
 * Derives the frame's times from a millisecond tick, measures the drawn frame rate and waits out
 * short frames. Each frame opens with timing_frame_head and ends with timing_pace if drawn, else
 * timing_frame_skip; both endings store the tick the next head subtracts. Only timing_pace counts
 * a frame for timing_fps_update.
 */
#include "game/game_timing.h"

#include <SDL.h>

#include "core/app_globals.h"

Loop_Clock loop_clock_sdl() {
  return Loop_Clock{[] { return static_cast<uint64_t>(SDL_GetTicks64()); }, [](uint32_t ms) { SDL_Delay(ms); }};
}

void timing_frame_head(Loop_Timing& t, uint64_t tick) {
  t.frame_start_tick = tick;
  t.frame_time = static_cast<double>(tick) / 1000.0;
  // The tick count is monotonic; should it ever step back, the frame counts
  // as taking no time rather than an enormous one.
  uint64_t d = tick >= t.prev_frame_start_tick ? tick - t.prev_frame_start_tick : 0;
  t.frame_dt = static_cast<float>(static_cast<double>(d) / 1000.0);
  // A frame of 250 ms gives a frame_dt of 0.25 but a step of 0.1.
  t.sim_step = t.frame_dt <= kMaxSimStep ? t.frame_dt : kMaxSimStep;
  frame_dt = t.frame_dt;
  run_seconds = t.frame_time;
}

void timing_fps_update(Loop_Timing& t) {
  const uint64_t now = t.frame_start_tick;
  if (t.fps_window_open && now >= t.fps_window_start) {
    const uint64_t span = now - t.fps_window_start;
    if (span < kFpsWindowMs) return;
    // 50 frames over a window of 1250 ms read as 40.
    t.fps = static_cast<float>(double(t.fps_frames_drawn) * 1000.0 / double(span));
    t.fps_measured = true;
  }
  // (A tick that stepped back starts the window again.)
  t.fps_window_start = now;
  t.fps_frames_drawn = 0;
  t.fps_window_open = true;
}

uint32_t timing_pacing_wait(const Loop_Timing& t, uint64_t now_tick) {
  uint64_t spent = now_tick >= t.frame_start_tick ? now_tick - t.frame_start_tick : 0;
  // 5 ms spent leaves 11 to wait; the test keeps the unsigned subtraction from wrapping on a long
  // frame.
  return spent < kFramePeriodMs ? static_cast<uint32_t>(kFramePeriodMs - spent) : 0;
}

void timing_pace(Loop_Timing& t, const Loop_Clock& clock) {
  uint32_t wait = timing_pacing_wait(t, clock.ticks_ms());
  if (wait > 0) clock.delay_ms(wait);
  ++t.fps_frames_drawn;
  t.prev_frame_start_tick = t.frame_start_tick;
}

void timing_frame_skip(Loop_Timing& t) { t.prev_frame_start_tick = t.frame_start_tick; }
