// The developer script: timed synthetic input replayed into the windowed game
// (keys, clicks, wheel, typed text, turns, aiming, quit).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"

struct Script_Entry {
  double time = 0;      // seconds after loading
  std::string command;  // the command word as written
  uint32_t a = 0;       // keycode; click x; wheel amount or turn yaw (f32 bits)
  uint32_t b = 0;       // scancode; click y; turn pitch (f32 bits)
  std::string text;     // aim target or the characters to type
};

constexpr int kScriptHeldKeys = 512;
// The mouse id on the script's button events: no device has it.
constexpr uint32_t kScriptMouseId = 0xfffffff0u;

struct Dev_Script {
  std::vector<Script_Entry> entries;
  int64_t next = 0;
  double start_time = 0;
  bool held[kScriptHeldKeys] = {};
  bool loaded = false;
  bool aim_pending = false;
  std::string aim_target;
  float click_pos[2] = {0, 0};  // on the 1280 x 720 canvas
  int64_t click_frames = 0;
  int64_t release_frames = 0;
  double click_time = 0;  // the scheduled time of the click whose button is down (s, frame clock)
  // The scheduled times of the button releases pushed in this tick, in
  // order: what the event step takes as each click's time.
  std::vector<double> released;
  bool turn_pending = false;
  float turn_yaw = 0, turn_pitch = 0;  // degrees
};

// SDL scancode and keycode of a script key name; false for names outside the table.
bool script_key_lookup(std::string_view name, uint32_t& scancode, int32_t& keycode);

// Builds the entries from a script text (appending to `ds.entries`); bad
// lines are dropped, unknown key names reported on standard error.
void script_parse(Dev_Script& ds, std::string_view text);

// Reads and parses the file. On failure reports on standard error and
// returns false; the caller then forgets the path so nothing retries.
bool script_load(Dev_Script& ds, const std::string& path, double now);

// Runs the entries that are due at `now` (pushing their SDL events) and the
// click countdown. A click due while the last one's button is still down
// releases that first, so every click is a whole one however many come due
// in a frame. Returns false when a `quit` came due.
bool script_tick(Dev_Script& ds, double now);

// A pending `turn`: the orientation turned by yaw about its own Y axis, then
// pitch about its own X axis; the rotation rate stopped. True when applied.
bool script_apply_turn(Dev_Script& ds, Quat& orientation, Vec3& angular_velocity);

// The orientation that points the nose (0, 0, -1) along `dir` (unit): the
// shortest arc, or a half turn about X when `dir` points straight back.
Quat script_aim_orientation(Vec3 dir);

// The time of a script button release read by the event step: the click's
// scheduled time (released in the order pushed); `fallback` when none is
// left.
double script_release_time(Dev_Script& ds, double fallback);

void script_free(Dev_Script& ds);
