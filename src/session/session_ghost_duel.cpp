// The signal duel's steps and its text lines: the second half of
// session_ghost.h.
#include "session/session_ghost.h"

#include <algorithm>

#include "flight/flight_ship.h"

namespace {

constexpr float kStep = 1.0f / 60.0f;
constexpr int kTrackCells = 41;
constexpr int64_t kMaxPips = 16;

// An index outside the machines gives level 0, which the formulas below still accept: 3 pulses
// needed and a window 0.3 wide.
int64_t target_level(const Ghost_Run& run) {
  const int64_t t = run.duel.target;
  if (t < 0 || t >= int64_t(run.machines.size())) return 0;
  return run.machines[size_t(t)].level;
}

// The centre runs from 0.6 w to 1 - 0.6 w, so the lit window keeps at least 0.1 w clear of both
// track ends. At level 1, w is 0.27 and the centre falls between 0.162 and 0.838.
void draw_window(Ghost_Run& run) {
  const float w = duel_window_width(target_level(run));
  const float centre = 0.6f * w + (1.0f - 1.2f * w) * run.generator.unit();
  run.duel.window_low = centre - w / 2.0f;
  run.duel.window_high = centre + w / 2.0f;
}

// A score of 2 out of 5 gives "##..."; a score past the count just fills the row.
std::string pips(int64_t score, int64_t needed) {
  const int64_t n = std::clamp<int64_t>(needed, 0, kMaxPips);
  std::string row(size_t(n), '.');
  for (int64_t i = 0; i < n; ++i)
    if (score > i) row[size_t(i)] = '#';
  return row;
}

}  // namespace

// From level 1 to level 6 the count rises from 4 to 9 and the speed from 1.2 to 2.7, while the
// window narrows from 0.27 to 0.12 and the period from 2.22 to 1.32 s. The width would reach zero
// at level 10.
int64_t duel_needed(int64_t level) { return level + 3; }
float duel_speed(int64_t level) { return 0.9f + 0.3f * float(level); }
float duel_window_width(int64_t level) { return 0.3f - 0.03f * float(level); }
float duel_pulse_period(int64_t level) { return 2.4f - 0.18f * float(level); }

void duel_start(Ghost_Run& run, int64_t target) {
  Ghost_Duel& d = run.duel;
  d = Ghost_Duel{};
  d.active = true;
  // Set before target_level and draw_window, which both read the level through it.
  d.target = target;
  const int64_t level = target_level(run);
  d.needed = duel_needed(level);
  d.carrier = 0.0f;
  d.carrier_direction = 1.0f;
  d.carrier_speed = duel_speed(level);
  d.pulse_period = d.pulse_timer = duel_pulse_period(level);
  draw_window(run);
}

Duel_Result duel_step(Ghost_Run& run, bool pulse, Flight_Events& events) {
  Ghost_Duel& d = run.duel;
  // The step that ends a duel clears the flag, so Won or Lost is returned once and later calls
  // give Running.
  if (!d.active) return Duel_Result::Running;

  d.carrier += d.carrier_direction * d.carrier_speed / 60.0f;
  // The overshoot is folded back: at level 1 a step is 0.02, so 0.99 goes to 1.01 and lands on
  // 0.99 heading down. One fold is enough while a step is shorter than the track.
  if (d.carrier > 1.0f) {
    d.carrier = 2.0f - d.carrier;
    d.carrier_direction = -1.0f;
  }
  if (d.carrier < 0.0f) {
    d.carrier = -d.carrier;
    d.carrier_direction = 1.0f;
  }

  if (pulse) {
    if (d.window_low <= d.carrier && d.carrier <= d.window_high) {
      d.hits += 1;
      events.sound(Sfx::Beep, 0.6f);
    } else {
      d.misses += 1;
      events.sound(Sfx::Deny, 0.4f);
    }
    draw_window(run);
  }

  // Runs whether or not a pulse came, so one step can add two misses. With no pulses at all, a
  // level 1 duel is lost after four periods, about 8.9 s.
  d.pulse_timer -= kStep;
  if (d.pulse_timer <= 0.0f) {
    d.pulse_timer = d.pulse_period;
    d.misses += 1;
  }

  if (d.hits >= d.needed) {
    d.active = false;
    return Duel_Result::Won;
  }
  if (d.misses >= d.needed) {
    d.active = false;
    return Duel_Result::Lost;
  }
  return Duel_Result::Running;
}

std::array<std::string, 4> duel_lines(const Ghost_Run& run, std::string_view fire_key) {
  const Ghost_Duel& d = run.duel;
  // 41 cells at steps of 1/40 give both 0 and 1 a cell of their own.
  std::string track(kTrackCells, '-');
  for (int i = 0; i < kTrackCells; ++i) {
    const float at = float(i) / 40.0f;
    if (d.window_low <= at && at <= d.window_high) track[size_t(i)] = '=';
  }
  // The carrier's cell; a position outside 0..1 (or not a number) stays on the track.
  const float cell = d.carrier * 40.0f;
  const int index = cell >= 40.0f ? 40 : cell > 0.0f ? int(cell) : 0;
  track[size_t(index)] = '|';
  return {std::string("SIGNAL DUEL vs ") + ghost_host_name(target_level(run)), "[" + track + "]",
          "YOU " + pips(d.hits, d.needed) + "   MURMUR " + pips(d.misses, d.needed),
          std::string(fire_key) + " - pulse when the carrier rides the window"};
}

