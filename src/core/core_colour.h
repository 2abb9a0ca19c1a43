// Packed interface colours: 0xAABBGGRR, red in the lowest byte.
#pragma once

#include <cstdint>

constexpr uint32_t rgba_pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
}
constexpr uint8_t rgba_r(uint32_t c) { return uint8_t(c); }
constexpr uint8_t rgba_g(uint32_t c) { return uint8_t(c >> 8); }
constexpr uint8_t rgba_b(uint32_t c) { return uint8_t(c >> 16); }
constexpr uint8_t rgba_a(uint32_t c) { return uint8_t(c >> 24); }

// Toast colours used across the game.
constexpr uint32_t kColourGood = 0xFF96DC96;     // good news
constexpr uint32_t kColourHint = 0xFF5AC8FF;     // refusals and hints
constexpr uint32_t kColourFailure = 0xFF5078FF;  // collisions and failures
