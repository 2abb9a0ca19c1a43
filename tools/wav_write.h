// A minimal WAV writer: 16-bit PCM, little-endian, one "fmt " and one "data"
// chunk. Builds the interface sounds at build time and the tests' fixtures.
#pragma once

#include <span>
#include <string>

// The bytes of a WAV file holding `samples` (interleaved when channels > 1),
// each clamped to -1..1 and rounded to 16 bits.
std::string wav_pcm16(std::span<const float> samples, int rate, int channels = 1);

// Writes wav_pcm16(...) to `path`; false when the file cannot be written.
bool wav_write_pcm16(const std::string& path, std::span<const float> samples, int rate, int channels = 1);
