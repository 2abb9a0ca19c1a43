// The game's sound on OpenAL: eleven synthesised effect clips played through
// twelve voices, the looping engine hum, the three interface sounds and the
// start-up sound read from WAV files, scaled by the two volume settings.
//
// The main loop owns the one `Audio` record; a process-wide pointer to it
// lets the interface widgets play interface sounds. When no device opens the
// game runs silent and every call here does nothing.
//
// Main thread only. OpenAL keeps one current context per process, so only
// one record is initialised at a time.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "core/core_sound.h"

enum class Ui_Sound : uint8_t { Hover, Click, Back };
constexpr int kUiSoundCount = 3;

// Where an effect plays: metres relative to the camera (the listener), and
// whether it is placed there (1) or played without spatialisation (0).
struct Sfx_Pos {
  float x = 0, y = 0, z = 0;
  int32_t positional = 0;
};

constexpr int kAudioRate = 48000;  // every synthesised clip
constexpr int kAudioVoices = 12;

// Samples of a clip of `seconds`: the product taken in 32-bit float, truncated.
uint32_t audio_clip_samples(float seconds);
// The effect clip `sfx` (mono, 48000 Hz) and the hum's 48000 samples, as
// audio_init builds them.
std::vector<float> synth_sfx(Sfx sfx);
std::vector<float> synth_hum();

// Where the hum loops back to once it has played through: the hum's tail is
// cross-faded into its first 4800 samples, so it continues from there.
constexpr int kHumLoopStart = 4800;

// The hum's gain and pitch for thrust level `thrust` (0..1.4, as
// hum_thrust_level in flight/flight_ship.h gives it) and air factor
// `air` (0..1); values outside are clamped and NaN counts as 0.
struct Hum_Setting {
  float gain = 0;
  float pitch = 1;
};
Hum_Setting hum_setting(float thrust, float air, float vol_sfx);

// A WAV file decoded whole to mono 32-bit float.
struct Audio_Wav {
  std::vector<float> samples;
  int rate = 0;
};
// Far beyond any sound we ship; a bigger file is refused rather than held.
constexpr size_t kAudioWavMaxBytes = 64u << 20;
// Decodes the bytes of a WAV file (any layout SDL reads, down-mixed to mono).
// A truncated file, one whose chunk sizes run past its end, one without
// samples, an oversized one or anything that is not a WAV fails with the
// reason in `error`.
bool audio_wav_decode(std::string_view bytes, Audio_Wav& out, std::string& error);

struct Audio_Clip {
  std::vector<float> samples;
  ALuint buffer = 0;  // the samples uploaded once; 0 when the clip is empty or failed
};

struct Audio_Voice {
  ALuint source = 0;
  bool busy = false;
};

struct Audio_Hum {
  std::vector<float> samples;
  ALuint buffer = 0;
  ALuint source = 0;
  bool ready = false;
};

struct Audio_Startup {
  ALuint buffer = 0;
  ALuint source = 0;
  bool loaded = false;
  bool faded = false;
  bool fading = false;      // the gain ramp is running
  double fade_start = 0;    // seconds, the caller's clock
  float fade_from = 0;      // the gain when the fade began
};

struct Audio_Ui {
  ALuint buffer = 0;
  ALuint source = 0;
  bool loaded = false;
};

// Tests render on a loopback device (mono, 32-bit float, 48000 Hz) instead of
// the default playback device.
enum class Audio_Output { Device, Loopback };

struct Audio {
  bool enabled = false;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  bool loopback = false;
  std::array<Audio_Clip, kSfxCount> clips;
  std::array<Audio_Voice, kAudioVoices> voices;
  int next_voice = 0;
  Audio_Hum hum;
  Audio_Startup startup;
  std::array<Audio_Ui, kUiSoundCount> ui;
  float vol_ui = 1.0f;
  float vol_sfx = 1.0f;

  Audio() = default;
  // The process-wide pointer refers to the record: it never moves.
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;
};

// Opens the device, builds the clips and the hum, loads the interface sounds
// from the asset root, sets the process-wide pointer, then applies the two
// volumes. A device that cannot open logs one warning and leaves the record
// disabled.
void audio_init(Audio& audio, float vol_ui, float vol_sfx, Audio_Output output = Audio_Output::Device);

// Plays the start-up sound once, when the menu shell opens at start-up.
void audio_startup_sting(Audio& audio);
// The player launched: a playing start-up sound fades out over 700 ms from
// `now` (seconds), ramped by audio_fade_step.
void audio_startup_fade(Audio& audio, double now);
// Every frame: moves the start-up sound's fade on to `now` (the clock that
// audio_startup_fade was given); stops it at 700 ms.
void audio_fade_step(Audio& audio, double now);

// Plays one effect clip on the next voice, at `volume` x vol_sfx. A voice
// still playing is cut.
void audio_play_sfx(Audio& audio, Sfx sfx, Sfx_Pos pos, float volume);
// The frame's queued sounds (as the link and the flight code raise them),
// each without position; a value outside `Sfx` (from the link) is ignored.
void audio_play_sounds(Audio& audio, std::span<const Flight_Sound> sounds);

// Through the process-wide pointer: restarts interface sound `sound` when
// audio runs and the sound was loaded.
void audio_ui_play(Ui_Sound sound);

// Clamps both to 0..1 (NaN gives 0); on a change, re-applies the interface
// and start-up gains. Effects and the hum read vol_sfx as they play.
void audio_set_volumes(Audio& audio, float vol_ui, float vol_sfx);

// Once per frame after the camera: the listener at the origin facing the
// camera's way, and the hum's gain and pitch from the thrust level and the
// air factor.
void audio_listener_hum(Audio& audio, Quat camera_orientation, float thrust, float air);

// Shutdown: every source, then every buffer, then the device.
void audio_destroy(Audio& audio);

// Loopback only: mixes the next `out.size()` mono frames into `out`.
void audio_render(Audio& audio, std::span<float> out);
