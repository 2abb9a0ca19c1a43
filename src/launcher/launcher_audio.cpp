/*
 * Plays the launcher's short sounds through SDL, with one audio device and one WAV buffer per
 * voice. audio_start loads the files, opens the devices and publishes the state that play_ui_sound
 * uses; audio_shutdown fades or drains what is still playing and releases everything. An open
 * device runs all the time: its callback copies scaled samples from the voice's position and then
 * silence, so starting a sound is only a matter of setting that position to 0. The position is
 * shared with the audio thread under the device lock, while the gain is atomic and can change
 * during playback.
 */
#include "launcher/launcher_audio.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/core_log.h"
#include "core/settings.h"

namespace {

// Borrowed from the caller of audio_start, so that object must stay alive until audio_shutdown
// clears this. While null, play_ui_sound does nothing.
Launcher_Audio* g_audio = nullptr;

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// Goes through memcpy because the byte buffers need not be aligned for T. Integer samples are
// rounded and clamped, so an int16 30000 at gain 1.5 gives 32767 instead of an out-of-range 45000;
// floats are not clamped. Bytes after the last whole sample are left unwritten.
template <typename T>
void scale_samples(uint8_t* dst, const uint8_t* src, uint32_t len, float gain) {
  const uint32_t n = len / sizeof(T);
  for (uint32_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, src + i * sizeof(T), sizeof(T));
    double scaled = double(v) * double(gain);
    if constexpr (std::is_integral_v<T>) {
      scaled = std::clamp(std::round(scaled), double(std::numeric_limits<T>::min()), double(std::numeric_limits<T>::max()));
    }
    const T out = T(scaled);
    std::memcpy(dst + i * sizeof(T), &out, sizeof(T));
  }
}

// Runs on SDL's audio thread with the device lock held, so `pos` needs no lock here. The whole
// stream must be filled: with 4096 bytes wanted and 1000 left, 1000 are mixed and 3096 set to
// silence. `pos` stops at `length`.
void SDLCALL voice_callback(void* userdata, Uint8* stream, int len) {
  auto* v = static_cast<Sound_Voice*>(userdata);
  const uint32_t want = uint32_t(len);
  const uint32_t left = v->pos < v->length ? v->length - v->pos : 0;
  const uint32_t n = std::min(want, left);
  if (n > 0) mix_with_gain(stream, v->wav + v->pos, n, v->spec.format, v->gain.load(std::memory_order_relaxed));
  std::memset(stream + n, v->spec.silence, want - n);
  v->pos += n;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Opens a device for a loaded WAV; false (buffer kept) when there is none.
bool open_voice(Sound_Voice& v, float gain) {
  SDL_AudioSpec want = v.spec;
  want.callback = voice_callback;
  // The device keeps this address, so the voice must not move while it is open.
  want.userdata = &v;
  if (want.samples == 0) want.samples = 1024;
  v.gain.store(gain);
  v.pos = v.length;  // nothing to play until it is started
  // Allowing no changes makes SDL convert for the hardware, so the callback keeps working in the
  // WAV's own format. `v.spec` receives the obtained spec, including the silence value.
  v.device = SDL_OpenAudioDevice(nullptr, 0, &want, &v.spec, 0);
  if (v.device == 0) return false;
  SDL_PauseAudioDevice(v.device, 0);
  return true;
}

// Loads "<dir>/<name>"; logs and returns false when absent or unreadable.
// `absent` is the Info line for a missing file (one "{}" for the path or name).
bool load_wav(Sound_Voice& v, const std::string& path, bool& missing) {
  // An absent file is only flagged here and left for the caller to log; an unreadable one is
  // warned about below.
  missing = !file_exists(path);
  if (missing) return false;
  Uint8* buf = nullptr;
  Uint32 len = 0;
  if (!SDL_LoadWAV(path.c_str(), &v.spec, &buf, &len)) {
    LOG_WARN("could not read {}: {}", path, SDL_GetError());
    return false;
  }
  v.wav = buf;
  v.length = len;
  return true;
}

void free_wav(Sound_Voice& v) {
  if (v.wav) SDL_FreeWAV(v.wav);
  v.wav = nullptr;
  v.length = 0;
}

}  // namespace

// Counts bytes the callback has not taken yet; what it already handed over may still be sounding
// when this reaches 0.
uint32_t Sound_Voice::queued() {
  if (device == 0) return 0;
  SDL_LockAudioDevice(device);
  const uint32_t left = pos < length ? length - pos : 0;
  SDL_UnlockAudioDevice(device);
  return left;
}

// A sound still playing is cut and begins again, since a voice has only one position.
void Sound_Voice::restart() {
  if (device == 0) return;
  SDL_LockAudioDevice(device);
  pos = 0;
  SDL_UnlockAudioDevice(device);
}

// The device goes first: closing it ends the callback, which reads the WAV buffer freed next. A
// second call finds nothing left to release.
void Sound_Voice::close() {
  if (device != 0) SDL_CloseAudioDevice(device);
  device = 0;
  free_wav(*this);
  loaded = false;
}

void mix_with_gain(uint8_t* dst, const uint8_t* src, uint32_t len, SDL_AudioFormat format, float gain) {
  switch (format) {
    case AUDIO_S16SYS: scale_samples<int16_t>(dst, src, len, gain); break;
    case AUDIO_S32SYS: scale_samples<int32_t>(dst, src, len, gain); break;
    case AUDIO_F32SYS: scale_samples<float>(dst, src, len, gain); break;
    case AUDIO_S8: scale_samples<int8_t>(dst, src, len, gain); break;
    case AUDIO_U8:
      for (uint32_t i = 0; i < len; ++i) {
        // Unsigned 8-bit silence is 128, so the gain applies to the distance from it: 228 at gain
        // 0.5 gives 100 * 0.5 + 128 = 178.
        const double v = (double(src[i]) - 128.0) * double(gain) + 128.0;
        dst[i] = uint8_t(std::clamp(std::round(v), 0.0, 255.0));
      }
      break;
    default:
      // Formats our WAVs never have (the other byte order, unsigned 16-bit):
      // silence rather than noise.
      std::memset(dst, 0, len);
      break;
  }
}

// The first "vol_ui" line decides and later ones are ignored. Without one the volume is full; a
// value that is no number gives 0, and others are clamped, so "vol_ui = 1.7" gives 1.0.
float ui_volume_from_text(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim(line.substr(0, eq)) != "vol_ui") continue;
    double v = 0;
    if (!settings_number(trim(line.substr(eq + 1)), v) || std::isnan(v)) return 0.0f;
    return float(std::clamp(v, 0.0, 1.0));
  }
  return 1.0f;
}

float ui_volume_from_settings() {
  // Only a regular file is read, and no more of it than the game reads: a
  // FIFO or a device there must not hold the start-up.
  const std::optional<std::string> text = settings_file_text(settings_path());
  if (!text) return 1.0f;
  return ui_volume_from_text(*text);
}

void audio_start(Launcher_Audio& a, const std::string& prefix, float vol_ui) {
  a.vol_ui = vol_ui;
  quiet_sound_library();
  const std::string dir = prefix + "assets/audio/ui/";
  // Once a device cannot be opened the others are not tried: one warning
  // says the launcher runs silent.
  bool no_device = false;

  const std::string startup = dir + "launch_startup.wav";
  bool missing = false;
  if (load_wav(a.startup, startup, missing)) {
    if (!open_voice(a.startup, vol_ui * kStartupGain)) {
      LOG_WARN("no audio device: {}", SDL_GetError());
      free_wav(a.startup);
      no_device = true;
    } else {
      a.startup.loaded = true;
      a.startup.restart();
      a.startup_playing = true;
      LOG_INFO("startup sound: {} bytes queued, {} Hz {} ch", a.startup.length, a.startup.spec.freq,
               int(a.startup.spec.channels));
    }
  } else if (missing) {
    LOG_INFO("no startup sound at {} (running silent)", startup);
  }

  const struct {
    const char* name;
    float gain;
  } clips[2] = {{"hover.wav", kHoverGain}, {"click.wav", kClickGain}};
  for (int i = 0; i < 2; ++i) {
    Sound_Voice& v = a.clips[i];
    const std::string path = dir + clips[i].name;
    if (!load_wav(v, path, missing)) {
      if (missing) LOG_INFO("no {} (that sound stays silent)", clips[i].name);
      continue;
    }
    // A file that loaded but got no device is freed at once and `loaded` stays unset, which keeps
    // play_ui_sound away from it.
    if (no_device || !open_voice(v, vol_ui * clips[i].gain)) {
      if (!no_device) LOG_WARN("no audio device for {}: {}", clips[i].name, SDL_GetError());
      free_wav(v);
      no_device = true;
      continue;
    }
    v.loaded = true;
  }
  g_audio = &a;
}

void play_ui_sound(Ui_Sound sound) {
  if (!g_audio) return;
  // The enum value is the index, so its order must match the clips table in audio_start.
  Sound_Voice& v = g_audio->clips[int(sound)];
  if (v.loaded) v.restart();
}

void audio_shutdown(Launcher_Audio& a) {
  if (a.startup_playing && a.startup.queued() > 0) {
    // Thirteen steps of 20 ms, about 260 ms in all, take the gain from full down to 1/13, so the
    // startup sound does not stop abruptly.
    for (int j = 0; j <= 12; ++j) {
      a.startup.gain.store(a.vol_ui * kStartupGain * (1.0f - float(j) / 13.0f));
      SDL_Delay(20);
    }
  }
  // Lets a click that has just started finish, but waits at most 14 * 25 = 350 ms so exit is not
  // held up.
  for (int k = 0; k < 14; ++k) {
    bool busy = false;
    for (Sound_Voice& v : a.clips)
      if (v.loaded && v.queued() > 0) busy = true;
    if (!busy) break;
    SDL_Delay(25);
  }
  a.startup.close();
  a.startup_playing = false;
  for (Sound_Voice& v : a.clips) v.close();
  g_audio = nullptr;
}
