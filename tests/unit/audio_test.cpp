// The game's sound: the synthesised clips measured as samples, and what the
// mixer makes of them rendered on an OpenAL loopback device (mono, 32-bit
// float, 48000 Hz), so no sound card is needed.
#include <gtest/gtest.h>
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "core/core_assets.h"
#include "flight/flight_ship.h"
#include "platform/fs.h"
#include "test_support.h"
#include "wav_write.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace audio_test {

using testing_support::Log_Capture;
using testing_support::Temp_Dir;

namespace {

constexpr double kRate = 48000.0;

// Windowed spectral power of `s` at `freq` Hz.
double tone_power(std::span<const float> s, double freq) {
  double re = 0, im = 0;
  const double n = static_cast<double>(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1));
    const double ph = 2 * M_PI * freq * static_cast<double>(i) / kRate;
    re += w * s[i] * std::cos(ph);
    im -= w * s[i] * std::sin(ph);
  }
  return re * re + im * im;
}

// The frequency in lo..hi Hz where `s` is strongest (to about 0.01 Hz).
double peak_frequency(std::span<const float> s, double lo, double hi) {
  double best = lo, best_p = -1;
  for (double f = lo; f <= hi; f += 0.5) {
    const double p = tone_power(s, f);
    if (p > best_p) best_p = p, best = f;
  }
  const double centre = best;
  for (double f = centre - 0.5; f <= centre + 0.5; f += 0.01) {
    const double p = tone_power(s, f);
    if (p > best_p) best_p = p, best = f;
  }
  return best;
}

float peak(std::span<const float> s) {
  float m = 0;
  for (float v : s) m = std::max(m, std::fabs(v));
  return m;
}

float max_step(std::span<const float> s) {
  float m = 0;
  for (size_t i = 1; i < s.size(); ++i) m = std::max(m, std::fabs(s[i] - s[i - 1]));
  return m;
}

std::vector<float> sine(double freq, double seconds, float amp) {
  std::vector<float> s(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < s.size(); ++i) s[i] = amp * static_cast<float>(std::sin(2 * M_PI * freq * i / kRate));
  return s;
}

// The samples a 16-bit WAV of `s` decodes to.
std::vector<float> as_pcm16(std::span<const float> s) {
  std::vector<float> out(s.size());
  for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<float>(std::lround(s[i] * 32767.0f)) / 32768.0f;
  return out;
}

// Asset root pointed at a folder of the test's own; restored afterwards.
class Asset_Root {
 public:
  explicit Asset_Root(const std::string& root) : saved_(assets_root) { assets_root = root; }
  ~Asset_Root() { assets_root = saved_; }

 private:
  std::string saved_;
};

// A loopback audio record for one test.
struct Loopback {
  Audio audio;
  explicit Loopback(float vol_ui = 1.0f, float vol_sfx = 1.0f) {
    audio_init(audio, vol_ui, vol_sfx, Audio_Output::Loopback);
  }
  ~Loopback() { audio_destroy(audio); }
  std::vector<float> render(size_t frames) {
    std::vector<float> out(frames);
    audio_render(audio, out);
    return out;
  }
};

// Interface sound fixtures: distinct tones, so each is recognised.
const std::vector<float> kHoverTone = sine(1000, 0.1, 0.5f);
const std::vector<float> kClickTone = sine(1500, 0.1, 0.5f);
const std::vector<float> kBackTone = sine(2000, 0.1, 0.5f);
const std::vector<float> kStartupTone = sine(440, 2.0, 0.5f);

std::string ui_file(const Temp_Dir& dir, const char* name) { return dir.file(std::string("assets/audio/ui/") + name); }

void write_sound(const Temp_Dir& dir, const char* name, std::span<const float> s) {
  dir.write(std::string("assets/audio/ui/") + name, wav_pcm16(s, 48000));
}

// Rendered output divided by the clip it should hold, fitted over the clip.
float gain_of(std::span<const float> out, std::span<const float> ref) {
  double num = 0, den = 0;
  for (size_t i = 0; i < std::min(out.size(), ref.size()); ++i) num += double(out[i]) * ref[i], den += double(ref[i]) * ref[i];
  return den > 0 ? static_cast<float>(num / den) : 0.0f;
}

}  // namespace

// ---- the clips

TEST(AudioClips, LengthsTakenIn32BitFloat) {
  // In double 0.12 s would give 5759 samples and 0.45 s 21599.
  const struct {
    Sfx sfx;
    size_t samples;
  } cases[] = {{Sfx::Ok, 5760},     {Sfx::Deny, 10560}, {Sfx::Dock, 8640},   {Sfx::Undock, 6720},
               {Sfx::Alarm, 24000}, {Sfx::Beep, 6720},  {Sfx::Go, 16800},    {Sfx::Chime, 14400},
               {Sfx::Laser, 5280},  {Sfx::Boom, 21600}, {Sfx::Clank, 3840}};
  for (const auto& c : cases) EXPECT_EQ(synth_sfx(c.sfx).size(), c.samples) << int(c.sfx);
  EXPECT_EQ(synth_hum().size(), 48000u);
}

TEST(AudioClips, TonesAndDualsAtTheirFrequencies) {
  const struct {
    Sfx sfx;
    size_t from, to;
    double hz;
  } cases[] = {
      {Sfx::Deny, 0, 2000, 220},     // the first 1/24 s
      {Sfx::Deny, 2000, 4000, 185},  // then the second tone
      {Sfx::Deny, 4000, 6000, 220},
      {Sfx::Alarm, 0, 4000, 620},
      {Sfx::Alarm, 4000, 8000, 930},
      {Sfx::Ok, 0, 5760, 880},
      {Sfx::Beep, 0, 6720, 440},
  };
  for (const auto& c : cases) {
    const std::vector<float> s = synth_sfx(c.sfx);
    const std::span<const float> part(s.data() + c.from, c.to - c.from);
    EXPECT_NEAR(peak_frequency(part, c.hz - 60, c.hz + 60), c.hz, 1.0) << int(c.sfx) << " from " << c.from;
  }
  // Deny and Alarm hold 0.45 peaks; the decaying tones start from 0.5.
  EXPECT_NEAR(peak(synth_sfx(Sfx::Deny)), 0.45f, 1e-3f);
  EXPECT_LE(peak(synth_sfx(Sfx::Ok)), 0.5f);
}

TEST(AudioClips, ClunksRepeatableBoundedAndFilteredByTheirCutoff) {
  const Sfx clunks[] = {Sfx::Dock, Sfx::Undock, Sfx::Boom, Sfx::Clank};
  // Roughness: mean step between samples against the level; a higher cutoff
  // lets more of the noise's fast changes through.
  auto roughness = [](const std::vector<float>& s) {
    double steps = 0, level = 0;
    for (size_t i = 1; i < s.size(); ++i) steps += std::fabs(s[i] - s[i - 1]), level += std::fabs(s[i]);
    return steps / level;
  };
  for (Sfx c : clunks) {
    const std::vector<float> a = synth_sfx(c), b = synth_sfx(c);
    EXPECT_EQ(a, b) << int(c);
    const float p = peak(a);
    EXPECT_GT(p, 0.01f) << int(c);
    EXPECT_LE(p, 1.0f) << int(c);
    // Decaying: the last fifth is far quieter than the first.
    const size_t fifth = a.size() / 5;
    EXPECT_LT(peak(std::span<const float>(a).last(fifth)), 0.5f * peak(std::span<const float>(a).first(fifth)));
  }
  EXPECT_NE(synth_sfx(Sfx::Dock), synth_sfx(Sfx::Undock));
  // Boom 140 Hz < Dock 300 < Undock 700 < Clank 1400.
  EXPECT_LT(roughness(synth_sfx(Sfx::Boom)), roughness(synth_sfx(Sfx::Dock)));
  EXPECT_LT(roughness(synth_sfx(Sfx::Dock)), roughness(synth_sfx(Sfx::Undock)));
  EXPECT_LT(roughness(synth_sfx(Sfx::Undock)), roughness(synth_sfx(Sfx::Clank)));
}

TEST(AudioHum, GainAndPitchTable) {
  const struct {
    float thrust, air;
    float gain, pitch;
  } cases[] = {
      {0.0f, 0.0f, 0.05f, 0.9f},    // at rest outside air
      {1.0f, 0.0f, 0.45f, 1.4f},    // boosted thrusters full, others idle
      {1.4f, 0.0f, 0.61f, 1.6f},    // every thruster full
      {3.0f, 0.0f, 0.61f, 1.6f},    // clamped to 1.4
      {1.0f, 0.6f, 0.45f * 0.58f, 1.4f * 0.91f},  // sea-level air: 42 % quieter, 9 % lower
      {0.0f, 2.0f, 0.05f * 0.3f, 0.9f * 0.85f},   // air clamped to 1
      {NAN, NAN, 0.05f, 0.9f},
      {-1.0f, -1.0f, 0.05f, 0.9f},
  };
  for (const auto& c : cases) {
    const Hum_Setting h = hum_setting(c.thrust, c.air, 1.0f);
    EXPECT_NEAR(h.gain, c.gain, 1e-6f) << c.thrust << " " << c.air;
    EXPECT_NEAR(h.pitch, c.pitch, 1e-6f) << c.thrust << " " << c.air;
    EXPECT_NEAR(hum_setting(c.thrust, c.air, 0.5f).gain, 0.5f * c.gain, 1e-6f);
    EXPECT_EQ(hum_setting(c.thrust, c.air, 0.0f).gain, 0.0f);
  }
}

TEST(AudioHum, ThrustLevelFromTheThrusters) {
  auto ship = [](float boosted, float other) {
    std::vector<Thruster> t(4);
    t[0].boosted = t[1].boosted = true;
    t[0].throttle = boosted;
    t[1].throttle = boosted / 2;
    t[2].throttle = other;
    t[3].throttle = other / 3;
    return t;
  };
  const struct {
    float boosted, other;
    bool docked, cruising;
    float level;
  } cases[] = {
      {0, 0, false, false, 0},   {1, 0, false, false, 1},    {1, 1, false, false, 1.4f},
      {0.5f, 0.5f, false, false, 0.7f}, {0, 0.25f, false, true, 1.1f}, {1, 1, true, false, 0},
      {0, 0, true, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(hum_thrust_level(ship(c.boosted, c.other), c.docked, c.cruising), c.level, 1e-6f)
        << c.boosted << " " << c.other << " " << c.docked << " " << c.cruising;
}

// ---- WAV decoding

namespace {

void put_le(std::string& out, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// A WAV file with the given format tag and layout around `data`.
std::string wav_bytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& data) {
  std::string out = "RIFF";
  put_le(out, 36 + static_cast<uint32_t>(data.size()), 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, tag, 2);
  put_le(out, channels, 2);
  put_le(out, rate, 4);
  put_le(out, rate * channels * bits / 8, 4);
  put_le(out, channels * bits / 8, 2);
  put_le(out, bits, 2);
  out += "data";
  put_le(out, static_cast<uint32_t>(data.size()), 4);
  return out + data;
}

std::string floats(std::initializer_list<float> v) {
  std::string out;
  for (float f : v) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put_le(out, u, 4);
  }
  return out;
}

}  // namespace

TEST(AudioWav, LayoutsDecodeToMonoFloatWithinFullScale) {
  std::string pcm16_stereo;
  for (int16_t v : {16384, 0, -32768, -32768, 8192, -8192}) put_le(pcm16_stereo, static_cast<uint16_t>(v), 2);
  const struct {
    const char* what;
    std::string bytes;
    int rate;
    std::vector<float> samples;
  } cases[] = {
      {"16-bit mono", wav_pcm16(std::vector<float>{0.5f, -1.0f, 0.0f}, 22050), 22050, {16384 / 32768.0f, -32767 / 32768.0f, 0}},
      {"16-bit stereo mixed down", wav_bytes(1, 2, 44100, 16, pcm16_stereo), 44100, {0.25f, -1.0f, 0}},
      {"8-bit mono", wav_bytes(1, 1, 8000, 8, std::string("\x80\xC0\x40", 3)), 8000, {0, 0.5f, -0.5f}},
      // A float file may carry anything; what it holds past full scale is cut.
      {"float out of range", wav_bytes(3, 1, 48000, 32, floats({0.25f, 2.0f, -3.0f, NAN, INFINITY})), 48000,
       {0.25f, 1.0f, -1.0f, 0, 0}},
  };
  for (const auto& c : cases) {
    Audio_Wav wav;
    std::string error;
    ASSERT_TRUE(audio_wav_decode(c.bytes, wav, error)) << c.what << ": " << error;
    EXPECT_EQ(wav.rate, c.rate) << c.what;
    ASSERT_EQ(wav.samples.size(), c.samples.size()) << c.what;
    for (size_t i = 0; i < c.samples.size(); ++i) EXPECT_NEAR(wav.samples[i], c.samples[i], 1e-4f) << c.what << " " << i;
  }
}

// ---- rendered

TEST(AudioRender, EffectGainAgainstAReferenceRender) {
  const std::vector<float> clip = synth_sfx(Sfx::Chime);
  std::vector<float> reference;
  {
    Loopback lb;
    ASSERT_TRUE(lb.audio.enabled);
    audio_play_sfx(lb.audio, Sfx::Chime, Sfx_Pos{}, 1.0f);
    reference = lb.render(clip.size() + 480);
  }
  // Unspatialised at full volume the clip comes out as it is.
  EXPECT_NEAR(gain_of(reference, clip), 1.0f, 1e-4f);
  EXPECT_EQ(peak(std::span<const float>(reference).last(480)), 0.0f);  // played once

  const struct {
    float volume, vol_sfx;
    Sfx_Pos pos;
    float gain;
  } cases[] = {
      {0.5f, 1.0f, {}, 0.5f},
      {1.0f, 0.25f, {}, 0.25f},
      {0.8f, 0.5f, {}, 0.4f},
      {1.0f, 1.0f, {0, 0, -4, 1}, 0.25f},    // inverse distance: 1 / (1 + (4 - 1))
      {1.0f, 1.0f, {3, 0, 0, 1}, 1.0f / 3},   // to the side: the same fall-off
      {1.0f, 1.0f, {0, 0, -0.5f, 1}, 1.0f},  // closer than 1 m is clamped
      {1.0f, 1.0f, {0, 0, -4, 0}, 1.0f},     // not positional: the place is ignored
      {NAN, 1.0f, {}, 0.0f},
  };
  for (const auto& c : cases) {
    Loopback lb(1.0f, c.vol_sfx);
    audio_play_sfx(lb.audio, Sfx::Chime, c.pos, c.volume);
    const std::vector<float> out = lb.render(reference.size());
    const float g = gain_of(out, reference);
    EXPECT_NEAR(g, c.gain, 2e-3f) << c.volume << " " << c.vol_sfx << " at " << c.pos.x << "," << c.pos.z;
    // Nothing but the scaled clip (one gain for every sample).
    for (size_t i = 0; i < out.size(); i += 7) ASSERT_NEAR(out[i], g * reference[i], 1e-4f) << i;
  }
}

TEST(AudioRender, ThirteenthEffectCutsTheFirst) {
  // Thirteen different effects in one frame; the first is long and loud.
  struct Play {
    Sfx sfx;
    float volume;
  };
  std::vector<Play> plays = {{Sfx::Alarm, 1.0f}};
  const Sfx others[] = {Sfx::Ok,    Sfx::Deny, Sfx::Dock, Sfx::Undock, Sfx::Beep, Sfx::Go,
                        Sfx::Chime, Sfx::Laser, Sfx::Boom, Sfx::Clank, Sfx::Ok,  Sfx::Beep};
  for (int i = 0; i < 12; ++i) plays.push_back({others[i], 0.05f + 0.005f * i});
  auto render = [](std::span<const Play> ps) {
    Loopback lb;
    for (const Play& p : ps) audio_play_sfx(lb.audio, p.sfx, Sfx_Pos{}, p.volume);
    return lb.render(24000);
  };
  const std::vector<float> all13 = render(plays);
  const std::vector<float> last12 = render(std::span<const Play>(plays).subspan(1));
  const std::vector<float> first12 = render(std::span<const Play>(plays).first(12));
  for (size_t i = 0; i < all13.size(); ++i) ASSERT_NEAR(all13[i], last12[i], 1e-6f) << i;
  // With the Alarm in it the mix is a different one.
  float diff = 0;
  for (size_t i = 0; i < all13.size(); ++i) diff = std::max(diff, std::fabs(all13[i] - first12[i]));
  EXPECT_GT(diff, 0.3f);
}

TEST(AudioRender, EffectsVolumeZeroSilencesEffectsAndHum) {
  Loopback lb(1.0f, 0.0f);
  audio_listener_hum(lb.audio, Quat{}, 1.4f, 0.0f);
  for (int i = 0; i < kSfxCount; ++i) audio_play_sfx(lb.audio, static_cast<Sfx>(i), Sfx_Pos{0, 0, -2, 1}, 1.0f);
  EXPECT_EQ(peak(lb.render(24000)), 0.0f);
  // Turned up again, the hum comes back on the next step.
  audio_set_volumes(lb.audio, 1.0f, 1.0f);
  audio_listener_hum(lb.audio, Quat{}, 1.4f, 0.0f);
  EXPECT_GT(peak(lb.render(4800)), 0.1f);
}

TEST(AudioRender, HumSilentUntilTheFirstStepThenAtItsPitch) {
  Loopback lb;
  EXPECT_EQ(peak(lb.render(4800)), 0.0f);
  // Measured on the hum's 110 Hz line: it runs a whole number of cycles
  // round the loop, while the 55 Hz one (49.5) is split by the loop into lines
  // 1.1 Hz apart. The search stays within a quarter of the expected place,
  // where no other line lies.
  auto measure = [&](float thrust, float air, float pitch) {
    audio_listener_hum(lb.audio, Quat{}, thrust, air);
    lb.render(960);  // let the change settle
    const std::vector<float> out = lb.render(48000);
    return peak_frequency(out, 110 * pitch * 0.75, 110 * pitch * 1.25);
  };
  const double ref = measure(0.2f, 0.0f, 1.0f);  // pitch (0.9 + 0.1) = 1
  EXPECT_NEAR(ref, 110.0, 0.2);
  const struct {
    float thrust, air, pitch;
  } cases[] = {{0, 0, 0.9f}, {1, 0, 1.4f}, {1.4f, 0, 1.6f}, {0, 1, 0.765f}, {1.4f, 1, 1.36f}};
  for (const auto& c : cases)
    EXPECT_NEAR(measure(c.thrust, c.air, c.pitch) / ref, c.pitch, 0.002) << c.thrust << " " << c.air;
}

TEST(AudioRender, HumLoopsWithoutASeam) {
  const std::vector<float> hum = synth_hum();
  // Looping the whole buffer would jump from its last sample to its first.
  EXPECT_GT(std::fabs(hum.back() - hum.front()), 2 * max_step(hum));

  Loopback lb;
  audio_listener_hum(lb.audio, Quat{}, 0.2f, 0.0f);  // pitch 1
  const std::vector<float> out = lb.render(48000 + 43200 + 4800);
  const float g = gain_of(std::span<const float>(out).subspan(1000, 40000), std::span<const float>(hum).subspan(1000, 40000));
  EXPECT_NEAR(g, hum_setting(0.2f, 0.0f, 1.0f).gain, 1e-3f);
  // First pass: the buffer; then on from sample 4800, twice round.
  for (size_t i = 1000; i < 48000; ++i) ASSERT_NEAR(out[i], g * hum[i], 1e-4f) << i;
  for (size_t j = 0; j < 43200 + 4800; ++j) ASSERT_NEAR(out[48000 + j], g * hum[4800 + j % 43200], 1e-4f) << j;
  const float body = max_step(std::span<const float>(out).subspan(1000, 40000));
  EXPECT_LE(max_step(std::span<const float>(out).subspan(47900, 200)), body);
  EXPECT_LE(max_step(std::span<const float>(out).subspan(48000 + 43100, 200)), body);
}

TEST(AudioRender, StartupSoundFadesToSilenceBy700Ms) {
  Temp_Dir dir;
  write_sound(dir, "client_startup.wav", kStartupTone);
  Asset_Root root(dir.path() + "/");
  Log_Capture logs;
  Loopback lb(0.5f, 1.0f);
  audio_startup_sting(lb.audio);
  EXPECT_TRUE(logs.has(spdlog::level::info, "startup sound: " + ui_file(dir, "client_startup.wav")));
  const std::vector<float> tone = as_pcm16(kStartupTone);
  const std::vector<float> head = lb.render(4800);
  EXPECT_NEAR(gain_of(head, tone), 0.5f * 0.2348f, 1e-3f);

  // Frames of 10 ms from here; the fade starts with the first.
  double now = 0.1;
  audio_startup_fade(lb.audio, now);
  std::vector<float> levels;  // peak of each 10 ms after the fade began
  for (int frame = 0; frame < 90; ++frame) {
    audio_fade_step(lb.audio, now);
    if (frame == 30) audio_set_volumes(lb.audio, 1.0f, 1.0f);  // no longer touches a fading sound
    levels.push_back(peak(lb.render(480)));
    now += 0.01;
  }
  const float full = 0.5f * 0.2348f * 0.5f;
  EXPECT_NEAR(levels[0], full, 0.05f * full);
  EXPECT_NEAR(levels[35], 0.5f * full, 0.05f * full);  // half way
  for (int f = 1; f < 70; ++f) EXPECT_LE(levels[f], levels[f - 1] + 1e-6f) << f;
  for (int f = 70; f < 90; ++f) EXPECT_EQ(levels[f], 0.0f) << f;  // from 700 ms on
  // A second fade or sting does nothing more.
  audio_startup_fade(lb.audio, now);
  audio_startup_sting(lb.audio);
  audio_fade_step(lb.audio, now + 1);
  EXPECT_EQ(peak(lb.render(4800)), 0.0f);
}

TEST(AudioRender, InterfaceSoundsAndAMissingBackWav) {
  Temp_Dir dir;
  write_sound(dir, "hover.wav", kHoverTone);
  write_sound(dir, "click.wav", kClickTone);
  Asset_Root root(dir.path() + "/");
  Log_Capture logs;
  Loopback lb;
  EXPECT_TRUE(logs.has(spdlog::level::info, "no " + ui_file(dir, "back.wav") + " (that sound stays silent)"));
  EXPECT_EQ(logs.count_containing("audio:"), 0);
  const struct {
    Ui_Sound sound;
    const std::vector<float>* tone;
    float gain;
  } cases[] = {{Ui_Sound::Hover, &kHoverTone, 0.2295f}, {Ui_Sound::Click, &kClickTone, 0.4208f}, {Ui_Sound::Back, nullptr, 0}};
  for (float vol_ui : {1.0f, 0.5f}) {
    audio_set_volumes(lb.audio, vol_ui, 1.0f);
    for (const auto& c : cases) {
      audio_ui_play(c.sound);
      const std::vector<float> out = lb.render(4800 + 480);
      if (!c.tone) {
        EXPECT_EQ(peak(out), 0.0f);
        continue;
      }
      EXPECT_NEAR(gain_of(out, as_pcm16(*c.tone)), c.gain * vol_ui, 1e-3f) << int(c.sound) << " " << vol_ui;
    }
  }
  // Played twice in a row it starts again from its first frame.
  audio_ui_play(Ui_Sound::Click);
  lb.render(2000);
  audio_ui_play(Ui_Sound::Click);
  EXPECT_NEAR(gain_of(lb.render(4800), as_pcm16(kClickTone)), 0.4208f * 0.5f, 1e-3f);
}

TEST(AudioRender, HostileWavsStaySilentWithAWarning) {
  const std::string good = wav_pcm16(kClickTone, 48000);
  auto with_u32 = [&](size_t at, uint32_t v) {
    std::string b = good;
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return b;
  };
  auto with_u16 = [&](size_t at, uint16_t v) {
    std::string b = good;
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
    return b;
  };
  // Offsets in our writer's 44-byte header: channels 22, rate 24, bits 34, data size 40.
  // `oversized`: a chunk claims more than the file holds, which is refused
  // before any memory is set aside for it.
  const struct {
    const char* what;
    std::string bytes;
    bool oversized = false;
  } cases[] = {
      {"empty", ""},
      {"not a WAV", "this is not a sound file at all\n"},
      {"header only", good.substr(0, 44)},
      {"truncated in the samples", good.substr(0, 44 + 501), true},
      {"data size past the end", with_u32(40, 0x7FFFFFF0u), true},
      {"format size past the end", with_u32(16, 0xFFFFFFF0u), true},
      {"a chunk after the samples claims 2 GiB", good + "LIST" + std::string("\0\0\0\x80", 4), true},
      {"a float file of 60 bytes claiming 2.9 GB of samples",
       wav_bytes(3, 1, 44100, 32, floats({1, 2, 3, 4})).substr(0, 40) + std::string("\x10\x00\x44\xAC", 4) +
           floats({1, 2, 3, 4}),
       true},
      {"no RIFF header, samples claiming 3 GiB", "WAVE" + good.substr(12, 28) + std::string("\0\0\0\xC0", 4) + good.substr(44),
       true},
      {"no samples", with_u32(4, 36).substr(0, 40) + std::string("\0\0\0\0", 4)},
      {"no channels", with_u16(22, 0)},
      {"no sample rate", with_u32(24, 0)},
      {"13-bit samples", with_u16(34, 13)},
      {"RIFF without WAVE", good.substr(0, 8) + "JUNK" + good.substr(12)},
  };
  for (const auto& c : cases) {
    for (const char* name : {"click.wav", "client_startup.wav"}) {
      Temp_Dir dir;
      write_sound(dir, "hover.wav", kHoverTone);
      dir.write(std::string("assets/audio/ui/") + name, c.bytes);
      Asset_Root root(dir.path() + "/");
      Log_Capture logs;
      Loopback lb;
      const bool startup = std::strcmp(name, "click.wav") != 0;
      if (startup) audio_startup_sting(lb.audio);
      const std::string path = ui_file(dir, name);
      std::string warning;
      for (const auto& e : logs.logs())
        if (e.level == spdlog::level::warn) warning += e.text + "\n";
      EXPECT_EQ(logs.count_containing("audio: cannot open " + path + " ("), 1) << c.what << " " << name << ": " << warning;
      if (c.oversized) {
        EXPECT_EQ(logs.count_containing("(a chunk runs past the end of the file)"), 1) << c.what << ": " << warning;
      }
      if (startup) {
        EXPECT_TRUE(warning.find(") — starting silent\n") != std::string::npos) << c.what << ": " << warning;
        EXPECT_FALSE(lb.audio.startup.loaded) << c.what;
      } else {
        EXPECT_FALSE(lb.audio.ui[int(Ui_Sound::Click)].loaded) << c.what;
      }
      audio_ui_play(Ui_Sound::Click);
      EXPECT_EQ(peak(lb.render(4800)), 0.0f) << c.what << " " << name;
      // The other sounds are untouched.
      audio_ui_play(Ui_Sound::Hover);
      EXPECT_GT(peak(lb.render(4800)), 0.05f) << c.what << " " << name;
    }
  }
}

TEST(AudioRender, AFifoOrAFolderInPlaceOfASoundDoesNotBlock) {
  Temp_Dir dir;
  const std::string fifo = dir.fifo("assets/audio/ui/click.wav");
  std::filesystem::create_directories(ui_file(dir, "back.wav"));
  Asset_Root root(dir.path() + "/");
  Log_Capture logs;
  bool done = testing_support::returns_despite_fifo(fifo, [] {
    Loopback lb;
    EXPECT_FALSE(lb.audio.ui[int(Ui_Sound::Click)].loaded);
    EXPECT_FALSE(lb.audio.ui[int(Ui_Sound::Back)].loaded);
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(logs.count_containing("audio: cannot open " + ui_file(dir, "click.wav") + " ("), 1);
  EXPECT_EQ(logs.count_containing("audio: cannot open " + ui_file(dir, "back.wav") + " ("), 1);
}

TEST(AudioRender, GeneratedInterfaceSoundsLoadAndPlay) {
  Asset_Root root(testing_support::build_dir() + "/");
  Log_Capture logs;
  Loopback lb;
  audio_startup_sting(lb.audio);
  EXPECT_EQ(logs.count_containing("audio:"), 0);
  EXPECT_EQ(logs.count_containing("silent"), 0);
  for (int i = 0; i < kUiSoundCount; ++i) EXPECT_TRUE(lb.audio.ui[i].loaded) << i;
  EXPECT_TRUE(lb.audio.startup.loaded);
  // Each file: 16-bit mono at 48000 Hz, short, below full scale, ending in silence.
  const struct {
    const char* name;
    double min_s, max_s;
  } files[] = {{"hover.wav", 0.02, 0.1}, {"click.wav", 0.03, 0.15}, {"back.wav", 0.08, 0.3}, {"client_startup.wav", 2, 10}};
  for (const auto& f : files) {
    SDL_AudioSpec spec{};
    Uint8* data = nullptr;
    Uint32 len = 0;
    const std::string path = asset_path(std::string("assets/audio/ui/") + f.name);
    ASSERT_NE(SDL_LoadWAV(path.c_str(), &spec, &data, &len), nullptr) << path;
    EXPECT_EQ(spec.freq, 48000);
    EXPECT_EQ(spec.channels, 1);
    EXPECT_EQ(spec.format, AUDIO_S16LSB);
    const auto* s = reinterpret_cast<const int16_t*>(data);
    const size_t n = len / 2;
    EXPECT_GE(n / 48000.0, f.min_s) << f.name;
    EXPECT_LE(n / 48000.0, f.max_s) << f.name;
    int top = 0;
    for (size_t i = 0; i < n; ++i) top = std::max(top, std::abs(int(s[i])));
    EXPECT_GT(top, 8000) << f.name;
    EXPECT_LT(top, 32000) << f.name;
    EXPECT_EQ(s[n - 1], 0) << f.name;
    SDL_FreeWAV(data);
  }
  audio_ui_play(Ui_Sound::Click);
  EXPECT_GT(peak(lb.render(4800)), 0.05f);
}

TEST(AudioRender, UnknownClipNumbersAreIgnored) {
  Loopback lb;
  const Flight_Sound sounds[] = {{Sfx(11), 1.0f}, {Sfx(255), 1.0f}, {Sfx::Beep, 0.5f}};
  audio_play_sounds(lb.audio, sounds);
  EXPECT_EQ(lb.audio.next_voice, 1);  // only the Beep took a voice
  const std::vector<float> out = lb.render(6720);
  EXPECT_NEAR(gain_of(out, synth_sfx(Sfx::Beep)), 0.5f, 1e-3f);
}

// With no usable driver (as on a machine without a sound device): one
// warning saying so, a disabled record, and every call a quiet no-op.
// Returns the number of things that went wrong.
int run_without_a_driver() {
  setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
  Log_Capture logs;
  Audio a;
  audio_init(a, 1.0f, 1.0f);
  int bad = 0;
  const auto entries = logs.logs();
  bad += entries.size() != 1 || entries[0].level != spdlog::level::warn;
  // It says there is no device, not the library's code for it.
  bad += entries.empty() || entries[0].text != "audio: engine init failed (no sound device) — sound disabled";
  bad += a.enabled;
  audio_startup_sting(a);
  audio_startup_fade(a, 0.0);
  audio_fade_step(a, 1.0);
  audio_play_sfx(a, Sfx::Go, Sfx_Pos{1, 2, 3, 1}, 1.0f);
  const Flight_Sound sounds[] = {{Sfx::Dock, 0.5f}};
  audio_play_sounds(a, sounds);
  audio_ui_play(Ui_Sound::Click);
  audio_set_volumes(a, 0.5f, 0.25f);
  audio_listener_hum(a, Quat{}, 1.0f, 0.5f);
  std::vector<float> out(100, 1.0f);
  audio_render(a, out);
  bad += peak(out) != 0.0f;
  audio_destroy(a);
  bad += logs.logs().size() != 1;
  return bad;
}

// OpenAL reads ALSOFT_DRIVERS once per process, so this runs in a fresh one.
TEST(AudioNoDevice, UnusableDriverListRunsSilentWithOneWarning) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(std::exit(run_without_a_driver()), ::testing::ExitedWithCode(0), "");
}

// A machine without a sound device, as ALSA sees it through a configuration
// that defines none, with OpenAL on ALSA alone: the libraries' own lines
// ("ALSA lib ...", "AL lib: (EE) ...") stay off the console, which holds the
// one warning of ours. The console (standard error) goes to a file for the
// engine's start and is then written back, so a failure shows it. Returns
// the number of things that went wrong.
int run_without_a_sound_device() {
  int bad = 0;
  std::string console;
  {
    Temp_Dir tmp;
    const std::string conf = tmp.write("alsa.conf", "# no devices\n");
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "alsa", 1);
    setenv("HOME", tmp.path().c_str(), 1);  // no sound settings of the user's
    unsetenv("ALSOFT_LOGLEVEL");
    const std::string file = tmp.file("console.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || fd < 0 || ::dup2(fd, 2) < 0) return 100;
    ::close(fd);
    {
      Log_Capture logs;
      Audio a;
      audio_init(a, 1.0f, 1.0f);
      bad += a.enabled;
      audio_destroy(a);
      const auto entries = logs.logs();
      bad += entries.size() != 1;
      bad += entries.empty() || entries[0].text != "audio: engine init failed (no sound device) — sound disabled";
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    console = fs_util::read_file(file).value_or("");
    // Our level is kept out of the environment children inherit.
    bad += std::getenv("ALSOFT_LOGLEVEL") != nullptr;
  }
  int lines = 0, ours = 0;
  size_t at = 0;
  while (at < console.size()) {
    size_t end = console.find('\n', at);
    if (end == std::string::npos) end = console.size();
    const std::string_view line = std::string_view(console).substr(at, end - at);
    at = end + 1;
    ++lines;
    bad += line.find("ALSA lib") != std::string_view::npos;
    bad += line.find("AL lib") != std::string_view::npos;
    ours += line.find("[Warning]") != std::string_view::npos &&
            line.find("audio: engine init failed (no sound device)") != std::string_view::npos;
  }
  bad += lines != 1 || ours != 1;
  if (bad) std::fprintf(stderr, "the console held:\n%s", console.c_str());
  return bad;
}

// OpenAL reads its drivers and log level once per process, so this runs in a fresh one.
TEST(AudioNoDevice, SoundLibrariesLinesStayOffTheConsole) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(std::exit(run_without_a_sound_device()), ::testing::ExitedWithCode(0), "");
}

}  // namespace audio_test
}  // namespace
