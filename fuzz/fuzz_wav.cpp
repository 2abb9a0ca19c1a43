// WAV files: any bytes must decode without a fault, and what decodes is
// mono samples within full scale at a usable rate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "audio/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Audio_Wav wav;
  std::string error;
  const bool ok = audio_wav_decode(std::string_view(reinterpret_cast<const char*>(data), size), wav, error);
  if (!ok) {
    if (error.empty() || !wav.samples.empty()) std::abort();
    return 0;
  }
  if (wav.samples.empty() || wav.rate < 1 || wav.rate > 384000) std::abort();
  for (float v : wav.samples)
    if (!std::isfinite(v) || std::fabs(v) > 1.0f) std::abort();
  return 0;
}
