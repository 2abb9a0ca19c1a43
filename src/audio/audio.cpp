/*
 * Turns effects, interface clicks, a hum and a start-up sound into OpenAL sources, and keeps their
 * gains in step with two volume settings. audio_init opens a device and context, synthesises the
 * clips, uploads them, loads the WAV files and then publishes g_audio; the other calls depend on
 * the enabled flag it sets. Effects borrow voices in rotation, while the hum, the start-up sound
 * and the interface sounds each own a source. WAV bytes pass a chunk check, SDL decoding and
 * conversion to mono float before the shared upload helper takes them. Errors are collected with
 * alGetError, which is drained before a step so that a code read afterwards belongs to that step.
 */
#include "audio/audio.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/core_assets.h"
#include "core/core_log.h"
#include "core/core_rand.h"
#include "platform/fs.h"

namespace {

Audio* g_audio = nullptr;  // for the interface widgets

// One interface sound: `gain` is its level at full interface volume, and the source's real gain is
// this times vol_ui.
struct Ui_Sound_File {
  const char* name;
  float gain;
};
// Indexed by the integer value of Ui_Sound, so the rows must stay in the order Hover, Click, Back.
constexpr Ui_Sound_File kUiFiles[kUiSoundCount] = {
    {"hover.wav", 0.2295f}, {"click.wav", 0.4208f}, {"back.wav", 0.4208f}};
constexpr const char* kStartupPath = "assets/audio/ui/client_startup.wav";
constexpr float kStartupGain = 0.2348f;
constexpr double kStartupFadeSeconds = 0.7;

const char* al_error_name(ALenum e) {
  switch (e) {
    case AL_NO_ERROR: return "AL_NO_ERROR";
    case AL_INVALID_NAME: return "AL_INVALID_NAME";
    case AL_INVALID_ENUM: return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE: return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION: return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY: return "AL_OUT_OF_MEMORY";
    default: return "AL error";
  }
}

const char* alc_error_name(ALCenum e) {
  switch (e) {
    case ALC_NO_ERROR: return "ALC_NO_ERROR";
    case ALC_INVALID_DEVICE: return "ALC_INVALID_DEVICE";
    case ALC_INVALID_CONTEXT: return "ALC_INVALID_CONTEXT";
    case ALC_INVALID_ENUM: return "ALC_INVALID_ENUM";
    case ALC_INVALID_VALUE: return "ALC_INVALID_VALUE";
    case ALC_OUT_OF_MEMORY: return "ALC_OUT_OF_MEMORY";
    default: return "ALC error";
  }
}

float clamp01(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }  // NaN fails both tests: 0
// The comparison must stay in this form: NaN fails `v >= 0`, so it ends as 0 instead of reaching
// std::min.
float clamp_nan(float v, float hi) { return v >= 0.0f ? std::min(v, hi) : 0.0f; }

// Time is derived from the index instead of being summed up, so rounding errors do not build up
// along a clip.
float clip_time(uint32_t i) { return static_cast<float>(i) / static_cast<float>(kAudioRate); }
constexpr float kTwoPi = 2.0f * kPiF;

// The noise of the clunks and the hum: (output >> 8) / 2^24 spread to -1..1.
float pcg_noise(Pcg32& rng) { return 2.0f * static_cast<float>(rng.next() >> 8) / 16777216.0f - 1.0f; }

// Calls `sample_at` once per sample in rising time order. The noise generators depend on that,
// because their lambdas carry filter and random state from one sample to the next.
template <class F>
std::vector<float> synth(float seconds, F&& sample_at) {
  std::vector<float> s(audio_clip_samples(seconds));
  for (uint32_t i = 0; i < s.size(); ++i) s[i] = sample_at(clip_time(i));
  return s;
}

// Alternates two tones: the fractional part of rate * t picks f1 in the first half of each cycle
// and f2 in the second. With rate 12 a cycle is 4000 samples, so each tone lasts 2000. The sine's
// phase comes from the clip's own time, not from the moment of the switch.
std::vector<float> synth_dual(float f1, float f2, float seconds, float rate) {
  return synth(seconds, [&](float t) {
    const float x = rate * t;
    const float f = (x - std::floor(x)) < 0.5f ? f1 : f2;
    return 0.45f * std::sin(kTwoPi * f * t);
  });
}

// Low-passed noise under a decaying envelope. The fixed seed makes a clip come out the same on
// each build, and changing the seed or the number of draws changes the waveform.
std::vector<float> synth_clunk(float seconds, float cutoff, uint64_t seed) {
  Pcg32 rng = seeded_pcg32(seed);
  rng.step();
  // Coefficient of a one-pole low-pass: a cutoff of 300 gives about 0.039, so `low` moves 3.9% of
  // the way to each new noise value. The cap at 1 keeps the filter from overshooting its input,
  // and would take effect above roughly 7640 Hz.
  const float a = std::min(1.0f, kTwoPi * cutoff / static_cast<float>(kAudioRate));
  float low = 0.0f;
  return synth(seconds, [&](float t) {
    low = low + (pcg_noise(rng) - low) * a;
    return 2.2f * low * std::exp(-18.0f * t);
  });
}

// ---- WAV files

// The whole file read and decoded; `missing` tells a file that is not there
// from one that cannot be used.
bool wav_load(const std::string& path, Audio_Wav& out, std::string& error, bool& missing) {
  missing = false;
  int read_error = 0;
  // Asks for one byte more than the decoder accepts, so an oversized file cannot arrive looking
  // like one that just fits.
  std::optional<std::string> bytes = fs_util::read_file(path, kAudioWavMaxBytes + 1, &read_error);
  if (!bytes) {
    // Just ENOENT counts as missing; a permission or decoding failure leaves the flag false, and
    // the callers then log a warning instead of an info line.
    missing = read_error == ENOENT;
    error = fs_util::read_error_text(read_error);
    return false;
  }
  return audio_wav_decode(*bytes, out, error);
}

// ---- OpenAL pieces

// A mono float buffer holding `samples`; 0 with the error in `err` on failure.
ALuint upload(std::span<const float> samples, int rate, ALenum& err) {
  // OpenAL holds an error until it is read, so an old one is discarded here; otherwise it would be
  // blamed on this upload.
  alGetError();
  ALuint b = 0;
  alGenBuffers(1, &b);
  if ((err = alGetError()) != AL_NO_ERROR) return 0;
  // OpenAL copies the data, so `samples` may be freed afterwards; load_sound relies on this with
  // its local Audio_Wav.
  alBufferData(b, AL_FORMAT_MONO_FLOAT32, samples.data(), static_cast<ALsizei>(samples.size_bytes()), rate);
  if ((err = alGetError()) != AL_NO_ERROR) {
    // The buffer name already exists at this point and would leak if it were not deleted before
    // returning 0.
    alDeleteBuffers(1, &b);
    return 0;
  }
  return b;
}

// Source-relative at the origin: heard without spatialisation.
void make_unspatialised(ALuint src) {
  alSourcei(src, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(src, AL_POSITION, 0.0f, 0.0f, 0.0f);
}

// A stopped source playing `buffer` once at `gain`, heard without
// spatialisation; 0 with the error in `err` on failure.
ALuint make_source(ALuint buffer, float gain, ALenum& err) {
  alGetError();
  ALuint s = 0;
  alGenSources(1, &s);
  if ((err = alGetError()) != AL_NO_ERROR) return 0;
  make_unspatialised(s);
  alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcef(s, AL_GAIN, gain);
  // One check covers all the settings above, since the first error stays recorded until it is
  // read.
  if ((err = alGetError()) != AL_NO_ERROR) {
    alDeleteSources(1, &s);
    return 0;
  }
  return s;
}

// Zeroes the caller's handle, so a second call does nothing and the `if (source)` style tests
// elsewhere stay truthful.
void delete_source(ALuint& s) {
  if (!s) return;
  alSourceStop(s);
  alDeleteSources(1, &s);
  s = 0;
}

void delete_buffer(ALuint& b) {
  if (b) alDeleteBuffers(1, &b);
  b = 0;
}

// Releases the context and the device (whatever of them exists).
void close_engine(Audio& a) {
  // The order matters: the context is released as current before it is destroyed, and destroyed
  // before its device is closed.
  alcMakeContextCurrent(nullptr);
  if (a.context) alcDestroyContext(a.context);
  if (a.device) alcCloseDevice(a.device);
  a.context = nullptr;
  a.device = nullptr;
  a.loopback = false;
}

// The sound libraries print their own error lines for every device they
// cannot open (on a machine without a sound device, at every start); the
// game says it once, in its own warning. OpenAL reads its log level from the
// environment once, at its first device; a level the user set is kept.
ALCdevice* open_device_quietly(Audio_Output output) {
  quiet_sound_library();
  const bool set_level = std::getenv("ALSOFT_LOGLEVEL") == nullptr;
  if (set_level) ::setenv("ALSOFT_LOGLEVEL", "0", 1);
  ALCdevice* device = output == Audio_Output::Loopback ? alcLoopbackOpenDeviceSOFT(nullptr) : alcOpenDevice(nullptr);
  // Removed again right after the open, so the environment is left as it was found.
  if (set_level) ::unsetenv("ALSOFT_LOGLEVEL");
  return device;
}

// Returns true with a current context and the listener at the origin. On false, device and context
// are both null, so audio_init can simply return.
bool open_engine(Audio& a, Audio_Output output) {
  ALCenum err = ALC_NO_ERROR;
  a.device = open_device_quietly(output);
  if (!a.device) {
    // There is no device to ask, so the error is read from the null device.
    err = alcGetError(nullptr);
    // The library reports a machine without a sound device (or without a
    // driver for one) with whatever code its driver gave, often "out of
    // memory": the player is told what it means.
    const char* why = output == Audio_Output::Device
                          ? "no sound device"
                          : alc_error_name(err == ALC_NO_ERROR ? ALC_INVALID_DEVICE : err);
    LOG_WARN("audio: engine init failed ({}) — sound disabled", why);
    return false;
  }
  a.loopback = output == Audio_Output::Loopback;
  // Loopback renders exactly what a test measures: mono float at the clips'
  // rate, no HRTF, no limiter.
  const ALCint loopback_attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_MONO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                   ALC_FREQUENCY, kAudioRate, ALC_HRTF_SOFT, ALC_FALSE,
                                   ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
  // The attribute list ends with the 0 entry; a real device gets null and so keeps the library's
  // and the user's defaults.
  a.context = alcCreateContext(a.device, a.loopback ? loopback_attrs : nullptr);
  if (!a.context || !alcMakeContextCurrent(a.context)) {
    // Read before close_engine, which closes the device that holds the error.
    err = alcGetError(a.device);
    LOG_WARN("audio: engine init failed ({}) — sound disabled", alc_error_name(err == ALC_NO_ERROR ? ALC_INVALID_CONTEXT : err));
    close_engine(a);
    return false;
  }
  // upload passes AL_FORMAT_MONO_FLOAT32, which exists only with this extension, so without it no
  // sound could be uploaded.
  if (!alIsExtensionPresent("AL_EXT_FLOAT32")) {
    LOG_WARN("audio: engine init failed ({}) — sound disabled", "no AL_EXT_FLOAT32");
    close_engine(a);
    return false;
  }
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
  return true;
}

// A failure here does not disable audio: a clip without a buffer or a voice without a source stays
// 0, and audio_play_sfx returns when it meets one.
void build_clips(Audio& a) {
  for (int i = 0; i < kSfxCount; ++i) {
    Audio_Clip& c = a.clips[i];
    c.samples = synth_sfx(static_cast<Sfx>(i));
    if (c.samples.empty()) continue;
    ALenum err = AL_NO_ERROR;
    c.buffer = upload(c.samples, kAudioRate, err);
    if (!c.buffer) LOG_WARN("audio: cannot create effect clip {} ({})", i, al_error_name(err));
  }
  alGetError();
  for (Audio_Voice& v : a.voices) {
    alGenSources(1, &v.source);
    if (ALenum err = alGetError(); err != AL_NO_ERROR) {
      v.source = 0;
      LOG_WARN("audio: cannot create an effect voice ({})", al_error_name(err));
      // The remaining voices keep source 0 and no further creation is tried, so the log gets one
      // warning instead of one per voice.
      break;
    }
    // With the inverse clamped model these values give a gain of 1 / distance beyond one metre and
    // full gain within it: 4 m away plays at 0.25.
    alSourcef(v.source, AL_REFERENCE_DISTANCE, 1.0f);
    alSourcef(v.source, AL_ROLLOFF_FACTOR, 1.0f);
  }
}

void build_hum(Audio& a) {
  a.hum.samples = synth_hum();
  ALenum err = AL_NO_ERROR;
  a.hum.buffer = upload(a.hum.samples, kAudioRate, err);
  if (a.hum.buffer) {
    // The tail was cross-faded into the first 4800 samples, so the loop
    // continues from there without a step.
    const ALint points[2] = {kHumLoopStart, static_cast<ALint>(a.hum.samples.size())};
    // Set before make_source attaches the buffer, because OpenAL refuses to change loop points on
    // a buffer in use.
    alBufferiv(a.hum.buffer, AL_LOOP_POINTS_SOFT, points);
    // Starts at gain 0, so the hum runs unheard until audio_listener_hum sets its first real
    // level.
    a.hum.source = make_source(a.hum.buffer, 0.0f, err);
  }
  // Catches both failures, since a failed upload leaves the source at 0 too; `err` holds the code
  // of whichever step failed.
  if (!a.hum.source) {
    LOG_WARN("audio: cannot create the engine hum ({})", al_error_name(err));
    delete_buffer(a.hum.buffer);
    return;
  }
  alSourcei(a.hum.source, AL_LOOPING, AL_TRUE);
  alSourcePlay(a.hum.source);
  a.hum.ready = true;
}

// Reads a WAV under the asset root into a buffer with its own source.
// Missing: `missing` set, nothing logged here.
bool load_sound(const std::string& path, float gain, ALuint& buffer, ALuint& source, std::string& error, bool& missing) {
  Audio_Wav wav;
  if (!wav_load(path, wav, error, missing)) return false;
  ALenum err = AL_NO_ERROR;
  buffer = upload(wav.samples, wav.rate, err);
  if (buffer) source = make_source(buffer, gain, err);
  // Tests the source alone, so `source` must be 0 on entry: after a failed upload it is never
  // assigned. On this path the buffer is released and zeroed, and the caller is left holding
  // nothing.
  if (!source) {
    delete_buffer(buffer);
    error = al_error_name(err);
    return false;
  }
  return true;
}

// Each sound loads on its own, so one absent or broken file silences just itself.
void audio_ui_load(Audio& a) {
  for (int i = 0; i < kUiSoundCount; ++i) {
    const std::string path = asset_path(std::string("assets/audio/ui/") + kUiFiles[i].name);
    Audio_Ui& u = a.ui[i];
    std::string error;
    bool missing = false;
    if (load_sound(path, kUiFiles[i].gain * a.vol_ui, u.buffer, u.source, error, missing)) u.loaded = true;
    else if (missing) LOG_INFO("no {} (that sound stays silent)", path);
    else LOG_WARN("audio: cannot open {} ({})", path, error);
  }
}

// SDL allocates a chunk's declared size before reading it, so a tiny file
// claiming gigabytes would be a huge allocation: every chunk must fit in the
// file. SDL also reads chunks that follow a bare "WAVE" without the RIFF
// header; anything else it refuses with its own word.
bool wav_chunks_fit(std::string_view bytes) {
  size_t at = 0;
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE") at = 12;
  else if (bytes.size() >= 4 && bytes.substr(0, 4) == "WAVE") at = 4;
  else return true;
  // Walks chunk by chunk, each an 8-byte header plus its data; fewer than 8 bytes left over cannot
  // hold a header and are ignored.
  while (bytes.size() - at >= 8) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
    // Chunk sizes are little-endian, put together byte by byte so that host byte order and
    // alignment do not matter.
    const size_t size = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8 | static_cast<size_t>(p[2]) << 16 |
                        static_cast<size_t>(p[3]) << 24;
    // Compares against the space left instead of adding to `at`. In a 100-byte file whose first
    // chunk starts at 12, the largest size accepted is 80.
    if (size > bytes.size() - at - 8) return false;
    // Chunks are padded to an even length: a size of 5 advances 14 bytes.
    at += 8 + size + (size & 1);
    // If the last odd chunk lacks its pad byte, `at` ends one past the size, and the unsigned
    // subtraction in the loop condition would wrap to a huge number.
    if (at >= bytes.size()) break;
  }
  return true;
}

}  // namespace

bool audio_wav_decode(std::string_view bytes, Audio_Wav& out, std::string& error) {
  out = Audio_Wav{};
  // Checked first, which also keeps the size within the int that SDL_RWFromConstMem takes below.
  if (bytes.size() > kAudioWavMaxBytes) {
    error = "larger than " + std::to_string(kAudioWavMaxBytes) + " bytes";
    return false;
  }
  if (!wav_chunks_fit(bytes)) {
    error = "a chunk runs past the end of the file";
    return false;
  }
  // SDL otherwise plays what it finds of a truncated file.
  const char* old_hint = SDL_GetHint(SDL_HINT_WAVE_TRUNCATION);
  // Copied because setting the hint can free the string that `old_hint` points to.
  const std::string saved = old_hint ? old_hint : "";
  SDL_SetHint(SDL_HINT_WAVE_TRUNCATION, "strict");
  SDL_AudioSpec spec{};
  Uint8* data = nullptr;
  Uint32 len = 0;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  // The 1 makes SDL close `rw` in success and failure alike, so it must not be closed again here.
  const bool loaded = rw && SDL_LoadWAV_RW(rw, 1, &spec, &data, &len) != nullptr;
  // The hint is process-wide, so it is put back before any return, for the sake of other SDL
  // users.
  if (old_hint) SDL_SetHint(SDL_HINT_WAVE_TRUNCATION, saved.c_str());
  else SDL_ResetHint(SDL_HINT_WAVE_TRUNCATION);
  if (!loaded) {
    error = SDL_GetError();
    return false;
  }
  // Bytes in one sample across all channels: 16-bit stereo gives 16 / 8 * 2 = 4.
  const int frame_bytes = SDL_AUDIO_BITSIZE(spec.format) / 8 * spec.channels;
  if (frame_bytes <= 0 || len < static_cast<Uint32>(frame_bytes)) {
    SDL_FreeWAV(data);
    error = "no samples";
    return false;
  }
  if (spec.freq < 1 || spec.freq > 384000) {
    SDL_FreeWAV(data);
    error = "unsupported sample rate";
    return false;
  }
  SDL_AudioCVT cvt;
  // Converts format and channel count only: source and target rates are equal, so nothing is
  // resampled and spec.freq remains the right rate for the result.
  if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 1, spec.freq) < 0) {
    SDL_FreeWAV(data);
    error = SDL_GetError();
    return false;
  }
  // Drops a partial last frame: 1003 bytes of 4-byte frames become 1000.
  const Uint32 whole = len - len % static_cast<Uint32>(frame_bytes);
  // SDL converts in place, so the buffer needs room for the data at its largest, which is len_mult
  // times the input. The max keeps at least the input's own size.
  std::vector<Uint8> work(static_cast<size_t>(whole) * static_cast<size_t>(std::max(cvt.len_mult, 1)));
  std::copy(data, data + whole, work.begin());
  SDL_FreeWAV(data);
  cvt.buf = work.data();
  cvt.len = static_cast<int>(whole);
  if (cvt.needed && SDL_ConvertAudio(&cvt) < 0) {
    error = SDL_GetError();
    return false;
  }
  // len_cvt is meaningful only after a conversion; input that is already mono float keeps its own
  // length.
  const int out_len = cvt.needed ? cvt.len_cvt : cvt.len;
  out.samples.resize(static_cast<size_t>(out_len) / sizeof(float));
  std::copy_n(work.data(), out.samples.size() * sizeof(float), reinterpret_cast<Uint8*>(out.samples.data()));
  // A float file may hold anything: keep it within full scale, no NaN.
  for (float& v : out.samples) v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
  out.rate = spec.freq;
  if (out.samples.empty()) {
    error = "no samples";
    return false;
  }
  return true;
}

// Zero, negative and NaN durations give 0. Float arithmetic matters here: 0.11f is slightly below
// 0.11, yet its float product rounds to 5280, while a product taken in double would truncate to
// 5279.
uint32_t audio_clip_samples(float seconds) {
  const float n = seconds * static_cast<float>(kAudioRate);
  return n > 0.0f ? static_cast<uint32_t>(n) : 0u;
}

// Builds a clip from scratch at each call. The exponentials fade the tones out: Ok falls to about
// 7% of its starting level by the end of its 0.12 s.
std::vector<float> synth_sfx(Sfx sfx) {
  switch (sfx) {
    case Sfx::Ok:
      return synth(0.12f, [](float t) { return 0.5f * std::sin(kTwoPi * 880.0f * t) * std::exp(-22.0f * t); });
    case Sfx::Deny: return synth_dual(220.0f, 185.0f, 0.22f, 12.0f);
    case Sfx::Dock: return synth_clunk(0.18f, 300.0f, 53444);
    case Sfx::Undock: return synth_clunk(0.14f, 700.0f, 255);
    case Sfx::Alarm: return synth_dual(620.0f, 930.0f, 0.5f, 6.0f);
    case Sfx::Beep:
      return synth(0.14f, [](float t) { return 0.5f * std::sin(kTwoPi * 440.0f * t) * std::exp(-18.0f * t); });
    case Sfx::Go:
      return synth(0.35f, [](float t) {
        return 0.5f * std::exp(-7.0f * t) *
               (std::sin(kTwoPi * 880.0f * t) + 0.3f * std::sin(kTwoPi * 1760.0f * t) +
                0.15f * std::sin(kTwoPi * 2640.0f * t));
      });
    case Sfx::Chime:
      return synth(0.3f, [](float t) {
        // The three partials weigh 1.75 together, so with the 0.5 factor the peak cannot exceed
        // 0.875.
        return 0.5f * std::exp(-9.0f * t) *
               (std::sin(kTwoPi * 1320.0f * t) + 0.5f * std::sin(kTwoPi * 2640.0f * t) +
                0.25f * std::sin(kTwoPi * 3960.0f * t));
      });
    case Sfx::Laser:
      // The bracket falls from 1500 to 600 across the clip.
      return synth(0.11f, [](float t) {
        // The bracket multiplies t inside the sine, so the frequency heard is the derivative of
        // the phase, 1500 - 1800 * t / 0.11, which falls twice as fast as the bracket. Halfway
        // through, at 0.055 s, the bracket is 1050 but the tone is at 600 Hz.
        return 0.4f * std::sin(kTwoPi * t * (1500.0f - 900.0f * t / 0.11f)) * std::exp(-25.0f * t);
      });
    case Sfx::Boom: return synth_clunk(0.45f, 140.0f, 45067);
    case Sfx::Clank: return synth_clunk(0.08f, 1400.0f, 49572);
  }
  // Reached by a value outside the enum; build_clips skips an empty clip and leaves its buffer at
  // 0.
  return {};
}

std::vector<float> synth_hum() {
  // Fixed generator state, so the hum is the same at each start.
  Pcg32 rng{0xA8D9A3257377EDE9ULL, 0x2ADCDD55AEBCAFF3ULL};
  float low = 0.0f;
  std::vector<float> s = synth(1.0f, [&](float t) {
    // The same low-pass as in synth_clunk; a coefficient of 0.02 corresponds to a cutoff of about
    // 153 Hz at 48000 Hz.
    low = low + (pcg_noise(rng) - low) * 0.02f;
    return 0.35f * std::sin(kTwoPi * 55.0f * t) + 0.2f * std::sin(kTwoPi * 110.0f * t) + 0.9f * low;
  });
  // Must equal kHumLoopStart: the loop resumes at the sample that follows the blended stretch.
  constexpr int kFade = 4800;
  const size_t tail = s.size() - kFade;
  for (int k = 0; k < kFade; ++k) {
    const float w = static_cast<float>(k) / static_cast<float>(kFade);
    // Blends samples 43200..47999 into 0..4799, which do not overlap, so s[k] is still the
    // original. At k = 2400 the two count equally; at the last step the result is almost entirely
    // s[4799], and playback goes on at s[4800].
    s[tail + k] = s[tail + k] * (1.0f - w) + s[k] * w;
  }
  return s;
}

Hum_Setting hum_setting(float thrust, float air, float vol_sfx) {
  const float m = clamp_nan(air, 1.0f);
  const float t = clamp_nan(thrust, 1.4f);
  return {(1.0f - 0.7f * m) * (0.05f + 0.4f * t) * vol_sfx, (1.0f - 0.15f * m) * (0.9f + 0.5f * t)};
}

void audio_init(Audio& a, float vol_ui, float vol_sfx, Audio_Output output) {
  if (a.enabled) audio_destroy(a);
  a.next_voice = 0;
  // Interface sounds are loaded at volume 1, and audio_set_volumes at the end rescales them. If
  // both requested volumes are 1 it returns early, and the gains are already right.
  a.vol_ui = a.vol_sfx = 1.0f;
  // `enabled` stays false on failure, which is what turns the later calls into no-ops.
  if (!open_engine(a, output)) return;
  a.enabled = true;
  build_clips(a);
  build_hum(a);
  audio_ui_load(a);
  g_audio = &a;
  audio_set_volumes(a, vol_ui, vol_sfx);
}

// Once `loaded` is set, further calls return at once until audio_destroy resets the record; after
// a failed load a later call tries the file again.
void audio_startup_sting(Audio& a) {
  if (!a.enabled || a.startup.loaded) return;
  const std::string path = asset_path(kStartupPath);
  Audio_Startup& st = a.startup;
  std::string error;
  bool missing = false;
  if (!load_sound(path, a.vol_ui * kStartupGain, st.buffer, st.source, error, missing)) {
    if (missing) LOG_INFO("no startup sound at {} (starting silent)", path);
    else LOG_WARN("audio: cannot open {} ({}) — starting silent", path, error);
    return;
  }
  st.loaded = true;
  alGetError();
  alSourcePlay(st.source);
  if (ALenum err = alGetError(); err != AL_NO_ERROR) LOG_WARN("audio: cannot play the startup sound ({})", al_error_name(err));
  else LOG_INFO("startup sound: {}", path);
}

void audio_startup_fade(Audio& a, double now) {
  Audio_Startup& st = a.startup;
  if (!a.enabled || !st.loaded || st.faded) return;
  // Stays true after the ramp ends, unlike `fading`: it blocks a second fade and keeps
  // audio_set_volumes away from this source.
  st.faded = true;
  st.fading = true;
  st.fade_start = now;
  // Starts from the gain in force now, so the ramp begins without a jump whatever the volume
  // setting is.
  alGetSourcef(st.source, AL_GAIN, &st.fade_from);
}

void audio_fade_step(Audio& a, double now) {
  Audio_Startup& st = a.startup;
  if (!a.enabled || !st.fading) return;
  // Progress through the fade: started at 10.0 s, a call at 10.35 s gives 0.5 and so half of
  // fade_from.
  const double f = (now - st.fade_start) / kStartupFadeSeconds;
  if (f >= 1.0) {
    alSourceStop(st.source);
    st.fading = false;
    return;
  }
  // A `now` before the start would make f negative and lift the gain above fade_from; the max
  // holds it at the starting level.
  alSourcef(st.source, AL_GAIN, st.fade_from * static_cast<float>(1.0 - std::max(f, 0.0)));
}

void audio_play_sfx(Audio& a, Sfx sfx, Sfx_Pos pos, float volume) {
  const int index = static_cast<int>(sfx);
  if (!a.enabled || index < 0 || index >= kSfxCount) return;
  Audio_Voice& v = a.voices[a.next_voice];
  // Strict rotation with no search for an idle voice: the thirteenth sound takes the first one's
  // voice. The index advances before the checks below, so a skipped sound also uses up its turn.
  a.next_voice = (a.next_voice + 1) % kAudioVoices;
  if (!v.source) return;
  // `busy` means that a sound was started here, not that it is still running; stopping a finished
  // source does no harm. The stop is needed because the buffer of a playing source cannot be
  // changed.
  if (v.busy) {
    alSourceStop(v.source);
    v.busy = false;
  }
  const ALuint buffer = a.clips[index].buffer;
  if (!buffer) return;
  alSourcei(v.source, AL_BUFFER, static_cast<ALint>(buffer));
  if (pos.positional == 1) {
    // Not source-relative although the position is an offset from the camera: audio_listener_hum
    // holds the listener at the origin and turns it, so the offset is along world axes and OpenAL
    // works out the panning.
    alSourcei(v.source, AL_SOURCE_RELATIVE, AL_FALSE);
    alSource3f(v.source, AL_POSITION, pos.x, pos.y, pos.z);
  } else {
    // Voices are reused, so the position left by an earlier placed sound has to be overwritten.
    make_unspatialised(v.source);
  }
  // vol_sfx is read once, at the start; a later volume change does not reach a sound already
  // playing.
  alSourcef(v.source, AL_GAIN, clamp_nan(volume, 1.0f) * a.vol_sfx);
  alSourcePlay(v.source);
  v.busy = true;
}

void audio_play_sounds(Audio& a, std::span<const Flight_Sound> sounds) {
  for (const Flight_Sound& s : sounds) audio_play_sfx(a, s.sfx, Sfx_Pos{}, s.volume);
}

void audio_ui_play(Ui_Sound sound) {
  const int i = static_cast<int>(sound);
  Audio* a = g_audio;
  // g_audio is null until audio_init has finished and again after audio_destroy, so widgets may
  // call this at any time on the main thread.
  if (!a || !a->enabled || i < 0 || i >= kUiSoundCount || !a->ui[i].loaded) return;
  alSourceRewind(a->ui[i].source);
  alSourcePlay(a->ui[i].source);
}

void audio_set_volumes(Audio& a, float vol_ui, float vol_sfx) {
  // Clamped before the comparison below: a NaN never equals anything, so left as it is it would
  // defeat the early return on each call.
  vol_ui = clamp01(vol_ui);
  vol_sfx = clamp01(vol_sfx);
  if (vol_ui == a.vol_ui && vol_sfx == a.vol_sfx) return;
  a.vol_ui = vol_ui;
  a.vol_sfx = vol_sfx;
  if (!a.enabled) return;
  for (int i = 0; i < kUiSoundCount; ++i)
    if (a.ui[i].loaded) alSourcef(a.ui[i].source, AL_GAIN, kUiFiles[i].gain * vol_ui);
  // Left alone once a fade has begun, since a new gain here would break into the ramp that
  // audio_fade_step computes from fade_from.
  if (a.startup.loaded && !a.startup.faded) alSourcef(a.startup.source, AL_GAIN, vol_ui * kStartupGain);
}

void audio_listener_hum(Audio& a, Quat q, float thrust, float air) {
  if (!a.enabled) return;
  // The camera looks along -Z with +Y up in its own frame; the identity rotation gives (0, 0, -1)
  // and (0, 1, 0).
  const Vec3 at = rotate(q, Vec3{0.0f, 0.0f, -1.0f});
  const Vec3 up = rotate(q, Vec3{0.0f, 1.0f, 0.0f});
  const ALfloat orientation[6] = {at.x, at.y, at.z, up.x, up.y, up.z};
  alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
  alListenerfv(AL_ORIENTATION, orientation);
  if (!a.hum.ready) return;
  const Hum_Setting h = hum_setting(thrust, air, a.vol_sfx);
  // Rewritten at each call, which is how a changed vol_sfx reaches the hum without any work in
  // audio_set_volumes.
  alSourcef(a.hum.source, AL_GAIN, h.gain);
  alSourcef(a.hum.source, AL_PITCH, h.pitch);
}

void audio_destroy(Audio& a) {
  if (!a.enabled) return;
  // Sources first: a buffer still attached to one cannot be deleted.
  for (Audio_Voice& v : a.voices) {
    delete_source(v.source);
    v.busy = false;
  }
  delete_source(a.hum.source);
  delete_source(a.startup.source);
  for (Audio_Ui& u : a.ui) delete_source(u.source);
  for (Audio_Clip& c : a.clips) delete_buffer(c.buffer);
  delete_buffer(a.hum.buffer);
  delete_buffer(a.startup.buffer);
  for (Audio_Ui& u : a.ui) {
    delete_buffer(u.buffer);
    u.loaded = false;
  }
  a.hum.ready = false;
  // Comes after its source and buffer are deleted, as the reset would lose their handles. It also
  // clears `loaded` and `faded`, so the sound can play again after a new audio_init.
  a.startup = Audio_Startup{};
  if (g_audio == &a) g_audio = nullptr;
  // Has to follow the deletions above, because OpenAL calls need the current context that this
  // destroys.
  close_engine(a);
  for (Audio_Clip& c : a.clips) c.samples = {};
  a.hum.samples = {};
  a.enabled = false;
}

void audio_render(Audio& a, std::span<float> out) {
  if (!a.enabled || !a.loopback) {
    // Without a loopback device the caller still gets defined output, plain silence, instead of
    // whatever the span held.
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  // The length counts frames, which equals the number of floats only because the loopback format
  // is mono.
  alcRenderSamplesSOFT(a.device, out.data(), static_cast<ALCsizei>(out.size()));
}
