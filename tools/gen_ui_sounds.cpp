// Writes the interface sounds into the folder given as the only argument:
// hover.wav, click.wav, back.wav, client_startup.wav and launch_startup.wav
// (the launcher's opening chime) (16-bit PCM, mono,
// 48000 Hz), all synthesised here so that nothing is copied in.
//
//   gen_ui_sounds <build>/assets/audio/ui
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "wav_write.h"

namespace {

constexpr int kRate = 48000;
constexpr double kTwoPi = 6.283185307179586;

std::vector<float> silence(double seconds) { return std::vector<float>(static_cast<size_t>(seconds * kRate), 0.0f); }

// Rises along a half cosine over `attack` seconds, then decays as exp(-decay t).
double pluck_env(double t, double attack, double decay) {
  if (t < 0) return 0;
  const double rise = t < attack ? 0.5 - 0.5 * std::cos(kTwoPi * 0.5 * t / attack) : 1.0;
  return rise * std::exp(-decay * t);
}

// Adds a note that starts at `start` s: a sine with some of its third
// harmonic for a soft, rounded tone.
void add_note(std::vector<float>& s, double start, double freq, double amp, double attack, double decay,
              double third = 0.0) {
  for (size_t i = static_cast<size_t>(start * kRate); i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate - start;
    const double ph = kTwoPi * freq * t;
    s[i] += static_cast<float>(amp * pluck_env(t, attack, decay) * (std::sin(ph) + third * std::sin(3 * ph)));
  }
}

// Ends every sound on a short fade so the last sample is silence.
void fade_tail(std::vector<float>& s, double seconds) {
  const size_t n = std::min(s.size(), static_cast<size_t>(seconds * kRate));
  for (size_t k = 0; k < n; ++k) s[s.size() - 1 - k] *= static_cast<float>(k) / static_cast<float>(n);
}

void normalise(std::vector<float>& s, float peak) {
  float m = 0;
  for (float v : s) m = std::max(m, std::fabs(v));
  if (m > 0)
    for (float& v : s) v *= peak / m;
}

// A light, high blip for the pointer passing over a button.
std::vector<float> hover() {
  std::vector<float> s = silence(0.05);
  add_note(s, 0.0, 1568.0, 0.5, 0.003, 90.0, 0.0);
  add_note(s, 0.0, 2352.0, 0.15, 0.003, 130.0, 0.0);
  fade_tail(s, 0.005);
  normalise(s, 0.45f);
  return s;
}

// A short wooden "tock": a tone falling from 1250 to 820 Hz with a tiny
// noise transient at its head.
std::vector<float> click() {
  std::vector<float> s = silence(0.09);
  double phase = 0;
  uint32_t noise = 0x12345678u;
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = 820.0 + 430.0 * std::exp(-t / 0.012);
    phase += kTwoPi * f / kRate;
    noise = noise * 1664525u + 1013904223u;
    const double n = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * std::exp(-900.0 * t);
    s[i] = static_cast<float>(pluck_env(t, 0.002, 45.0) * (std::sin(phase) + 0.25 * std::sin(2 * phase)) + 0.15 * n);
  }
  fade_tail(s, 0.008);
  normalise(s, 0.6f);
  return s;
}

// Two soft notes stepping down a fourth: going back.
std::vector<float> back() {
  std::vector<float> s = silence(0.17);
  add_note(s, 0.0, 987.77, 0.5, 0.004, 38.0, 0.2);
  add_note(s, 0.06, 739.99, 0.5, 0.004, 28.0, 0.2);
  fade_tail(s, 0.015);
  normalise(s, 0.5f);
  return s;
}

// A slow swell on D major with an added ninth, detuned in pairs so that it
// breathes, with a few bell notes over it, dying away over six seconds.
std::vector<float> startup() {
  std::vector<float> s = silence(6.0);
  const double pad[] = {73.42, 146.83, 220.0, 293.66, 369.99, 440.0, 659.26};
  const double pad_amp[] = {0.5, 0.7, 0.6, 0.5, 0.45, 0.4, 0.25};
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double swell = t < 1.6 ? 0.5 - 0.5 * std::cos(kTwoPi * 0.5 * t / 1.6) : 1.0;
    const double release = t < 3.2 ? 1.0 : 0.5 + 0.5 * std::cos(kTwoPi * 0.5 * std::min(1.0, (t - 3.2) / 2.8));
    double v = 0;
    for (size_t k = 0; k < std::size(pad); ++k) {
      const double vib = 0.0015 * std::sin(kTwoPi * (0.21 + 0.07 * k) * t);
      v += pad_amp[k] * (std::sin(kTwoPi * pad[k] * (1.0 + vib) * t) +
                         std::sin(kTwoPi * pad[k] * 1.0017 * t + 0.7 * k));
    }
    s[i] = static_cast<float>(v * swell * release);
  }
  const double bells[][2] = {{0.9, 1174.66}, {1.35, 880.0}, {1.8, 1479.98}, {2.25, 1318.51}, {2.9, 1760.0}};
  for (const auto& b : bells) add_note(s, b[0], b[1], 1.6, 0.005, 3.5, 0.08);
  fade_tail(s, 0.05);
  normalise(s, 0.7f);
  return s;
}

// The launcher's opening: a rising arpeggio over a low fifth that settles
// into one held chord, about two and a half seconds long.
std::vector<float> launch_startup() {
  std::vector<float> s = silence(2.6);
  add_note(s, 0.0, 110.0, 0.6, 0.25, 1.1, 0.1);
  add_note(s, 0.0, 164.81, 0.45, 0.25, 1.2, 0.1);
  const double steps[] = {440.0, 554.37, 659.26, 880.0};
  for (size_t k = 0; k < std::size(steps); ++k) add_note(s, 0.12 * static_cast<double>(k), steps[k], 0.5, 0.004, 3.0, 0.15);
  add_note(s, 0.55, 1108.73, 0.35, 0.01, 2.2, 0.05);
  fade_tail(s, 0.04);
  normalise(s, 0.7f);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_ui_sounds <output folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct Out {
    const char* name;
    std::vector<float> samples;
  } outs[] = {{"hover.wav", hover()}, {"click.wav", click()}, {"back.wav", back()}, {"client_startup.wav", startup()},
              {"launch_startup.wav", launch_startup()}};
  for (const Out& o : outs) {
    const std::string path = (dir / o.name).string();
    if (!wav_write_pcm16(path, o.samples, kRate)) {
      std::fprintf(stderr, "gen_ui_sounds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
