// The effect clips by name, and a clip queued without a position: the flight
// code and the link raise them, the audio engine plays them.
#pragma once

#include <cstdint>

// The effect clips of the audio code; the link's sound cues carry these
// values.
enum class Sfx : uint8_t { Ok, Deny, Dock, Undock, Alarm, Beep, Go, Chime, Laser, Boom, Clank };
constexpr int kSfxCount = 11;

// An effect clip to play without a position.
struct Flight_Sound {
  Sfx sfx = Sfx::Ok;
  float volume = 0;
};
