// Procedural random numbers and hashes shared by every generator.
//
// PCG32: 64-bit state, odd 64-bit increment, multiplier 0x5851F42D4C957F2D,
// XSH-RR 32-bit output. SplitMix64's finaliser mixes seeds. Each generator
// states its own seeding and draw order; these are the pieces they build on.
// Everything is unsigned 64-bit wrapping arithmetic.
#pragma once

#include <cstdint>
#include <string_view>

constexpr uint64_t kPcgMult = 0x5851F42D4C957F2DULL;
constexpr uint64_t kGolden64 = 0x9E3779B97F4A7C15ULL;

// The SplitMix64 finaliser (the mixing step alone).
constexpr uint64_t splitmix64_fin(uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ULL;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return z;
}

// One output of the SplitMix64 generator started from state v: fin(v + golden).
constexpr uint64_t splitmix64(uint64_t v) { return splitmix64_fin(v + kGolden64); }

// PCG32 XSH-RR output function of a state.
constexpr uint32_t pcg32_output(uint64_t s) {
  uint32_t x = static_cast<uint32_t>(((s >> 18) ^ s) >> 27);
  uint32_t r = static_cast<uint32_t>(s >> 59);
  return (x >> r) | (x << ((32u - r) & 31u));
}

// Uniform in [0, 1) from a 32-bit output: (output >> 8) x 2^-24, a 32-bit float.
constexpr float pcg32_unit(uint32_t out) { return static_cast<float>(out >> 8) * (1.0f / 16777216.0f); }

struct Pcg32 {
  uint64_t state = 0;
  uint64_t inc = 1;  // always odd

  void step() { state = state * kPcgMult + inc; }
  // The usual order: output of the current state, then advance.
  uint32_t next() {
    uint64_t old = state;
    step();
    return pcg32_output(old);
  }
  // Advance first, then output of the new state (some generators draw this way).
  uint32_t next_advance_first() {
    step();
    return pcg32_output(state);
  }
  float unit() { return pcg32_unit(next()); }
  float unit_advance_first() { return pcg32_unit(next_advance_first()); }
};

// The generator most seeded streams use: state = splitmix64(s), increment =
// 2 x splitmix64(s + 1) + 1. Draw with the advance-first calls.
constexpr Pcg32 seeded_pcg32(uint64_t s) { return Pcg32{splitmix64(s), 2 * splitmix64(s + 1) + 1}; }

// FNV-1a 64: offset 0xCBF29CE484222325, prime 0x100000001B3.
constexpr uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

// Fills `out` with bytes from the operating system's secure random source.
// False when the source could not deliver them.
bool secure_random_bytes(void* out, size_t size);
