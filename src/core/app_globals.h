// Process-wide values set at start-up or at the head of each frame.
#pragma once

// Software-rendering profile: software GPU, a small machine, or a GPU device
// retry. Set during start-up only; never cleared.
extern bool software_profile;

// Seconds of the last frame, unclamped; 0 until the first frame (and always 0
// in the headless render checks).
extern float frame_dt;

// Seconds since the program started, taken once per frame; only grows.
extern double run_seconds;

// Set by the headless render checks before they build any scene.
extern bool headless_mode;
