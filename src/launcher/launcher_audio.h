// The launcher's sounds: the start-up sound and the two interface clips, each
// on an SDL playback device of its own. Our mixing callback applies the gain
// to every sample, so a gain change (the closing fade) takes effect at once.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class Ui_Sound { Hover = 0, Click = 1 };

// Gains relative to the interface volume.
constexpr float kStartupGain = 0.2348f;
constexpr float kHoverGain = 0.2295f;
constexpr float kClickGain = 0.4208f;

// One sound with its device. `pos` is the next byte to play; the callback
// reads it under the device's lock.
struct Sound_Voice {
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec spec{};
  uint8_t* wav = nullptr;
  uint32_t length = 0;
  uint32_t pos = 0;
  std::atomic<float> gain{1.0f};
  bool loaded = false;
  // Bytes still to be played.
  uint32_t queued();
  // From the start again (a sound restarts rather than overlaps).
  void restart();
  void close();
};

struct Launcher_Audio {
  Sound_Voice startup;
  bool startup_playing = false;
  Sound_Voice clips[2];
  float vol_ui = 1.0f;
};

// vol_ui from a settings text: the first "vol_ui = value" line decides
// (clamped to 0..1, 0 when the value is not a decimal number); 1 without one.
float ui_volume_from_text(std::string_view text);
// The same from the game's settings file (settings_path()), read as the game
// reads it; 1 when it cannot be read.
float ui_volume_from_settings();

// Multiplies `len` bytes of samples in `format` by `gain` from `src` into `dst`.
void mix_with_gain(uint8_t* dst, const uint8_t* src, uint32_t len, SDL_AudioFormat format, float gain);

// Loads and starts the sounds under "<prefix>assets/audio/ui/" and makes them
// the process-wide sounds the widgets play.
void audio_start(Launcher_Audio& audio, const std::string& asset_prefix, float vol_ui);
// Fades a still playing start-up sound, waits briefly for the clips, closes
// every device and forgets the process-wide sounds.
void audio_shutdown(Launcher_Audio& audio);

// Plays a clip from its start when it is loaded; nothing otherwise.
void play_ui_sound(Ui_Sound sound);
