// The signal duel: the timing contest by which the ghost run's host seizes
// another machine. A carrier bounces along a track from 0 to 1, a window of
// the track is lit, and the player pulses to score while the carrier rides
// the window; the other side scores on a fixed period and on every missed
// pulse. The first to the needed count wins. Stepped in the ride's fixed
// 1/60 s steps in place of the ride itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Ghost_Run;
struct Flight_Events;

struct Ghost_Duel {
  bool active = false;
  int64_t target = 0;  // index into the run's machines
  int64_t needed = 0;  // pulses needed, on either side
  int64_t hits = 0;
  int64_t misses = 0;
  float carrier = 0;            // 0..1
  float carrier_direction = 0;  // +1 or -1
  float carrier_speed = 0;      // track lengths per second
  float window_low = 0, window_high = 0;
  float pulse_timer = 0, pulse_period = 0;  // s
};

enum class Duel_Result : uint8_t { Running, Won, Lost };

// The duel's values for a machine of `level`.
int64_t duel_needed(int64_t level);
float duel_speed(int64_t level);
float duel_window_width(int64_t level);
float duel_pulse_period(int64_t level);

// Starts a duel against machine `target` (its level sets the values) with a
// first window drawn from the run's generator.
void duel_start(Ghost_Run& run, int64_t target);

// One fixed step: the carrier moves and reflects at both ends, a pulse (one
// per step however often it was asked for) scores a hit inside the window
// (edges included) or a miss and draws a new window, the period timer scores
// a miss when it runs out. Won when the hits reach the count (checked before
// the misses, so a win in the same step beats a loss), Lost when the misses
// do; either ends the duel. The caller applies the result to the run.
Duel_Result duel_step(Ghost_Run& run, bool pulse, Flight_Events& events);

// The four text lines of the duel display; the last names the Fire key.
std::array<std::string, 4> duel_lines(const Ghost_Run& run, std::string_view fire_key = "SPACE");
