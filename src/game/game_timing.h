// Frame timing of the windowed game: the frame clock with its clamp, the
// frame-rate readout and the 16 ms pacing. (The fixed 1/60 s steps are counted by the
// flight model's accumulator.)
#pragma once

#include <cstdint>
#include <functional>

// Where the loop reads time and sleeps; tests hand in a fake one.
struct Loop_Clock {
  std::function<uint64_t()> ticks_ms;
  std::function<void(uint32_t)> delay_ms;
};
// SDL's tick count and SDL_Delay.
Loop_Clock loop_clock_sdl();

constexpr float kMaxSimStep = 0.1f;
constexpr uint32_t kFramePeriodMs = 16;

struct Loop_Timing {
  uint64_t frame_start_tick = 0;
  uint64_t prev_frame_start_tick = 0;
  double frame_time = 0;  // seconds; the clock of scripts, toasts and animations
  float frame_dt = 0;     // unclamped
  float sim_step = 0;     // frame_dt clamped to 0.1 s
  float fps = 60;         // frames drawn per second of wall time
  // The window the readout counts over: its first frame's start tick and the
  // frames drawn since (none counted before the first fps update).
  uint64_t fps_window_start = 0;
  uint32_t fps_frames_drawn = 0;
  bool fps_window_open = false;
  bool fps_measured = false;  // a whole window was counted: until then `fps` is only its start value
};

// The span of wall time the readout counts drawn frames over.
constexpr uint64_t kFpsWindowMs = 1000;

// Frame head: reads the tick and derives the frame's times (also the global
// frame_dt).
void timing_frame_head(Loop_Timing& t, uint64_t tick);
// The readout: once a window of at least a second has passed since it began,
// fps = the frames drawn in it over its length on the wall clock (not the
// clamped step, so a slow machine reads below 10); then a new window begins.
void timing_fps_update(Loop_Timing& t);
// Milliseconds still to wait so that a frame lasts at least 16 ms.
uint32_t timing_pacing_wait(const Loop_Timing& t, uint64_t now_tick);
// The end of a drawn frame: waits out the 16 ms, counts the frame for the
// readout, then this frame becomes the previous one.
void timing_pace(Loop_Timing& t, const Loop_Clock& clock);
// The end of a frame that could not be drawn: no wait.
void timing_frame_skip(Loop_Timing& t);
