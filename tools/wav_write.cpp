/*
 * Builds a complete WAV image in memory, a 44-byte header followed by the samples, and writes it
 * to disk in one call. Both sizes in the header come from the sample count, so they are known
 * before any sample is converted.
 */
#include "wav_write.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

void put_u16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u32(std::string& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

}  // namespace

std::string wav_pcm16(std::span<const float> samples, int rate, int channels) {
  // The span counts samples over all channels, so channels does not enter here.
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  // Counts what follows this field: 4 for "WAVE", 24 for the fmt chunk and 8 for the data chunk's
  // header.
  put_u32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, static_cast<uint32_t>(channels));
  put_u32(out, static_cast<uint32_t>(rate));
  put_u32(out, static_cast<uint32_t>(rate * channels * 2));
  put_u16(out, static_cast<uint32_t>(channels * 2));
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (float s : samples) {
    const float c = std::clamp(s, -1.0f, 1.0f);  // NaN stays NaN: written as 0
    // Scaling by 32767 keeps both ends symmetric: -1 gives -32767, and 0.5 gives 16383.5, rounded
    // to 16384.
    const long v = std::isnan(c) ? 0 : std::lround(c * 32767.0f);
    put_u16(out, static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(v))));
  }
  return out;
}

bool wav_write_pcm16(const std::string& path, std::span<const float> samples, int rate, int channels) {
  const std::string bytes = wav_pcm16(samples, rate, channels);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}
