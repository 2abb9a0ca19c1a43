// The recipe of a generated input: a target that builds a large structured
// input from the fuzzer's bytes reads them through this. Each call takes
// the next byte, cycling through the recipe (varied on each round) so a
// short one still shapes every part of a large input.
#pragma once

#include <cstddef>
#include <cstdint>

struct Fuzz_Recipe {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t byte() {
    if (size == 0) return 0;
    const size_t i = at++;
    return (data[i % size] ^ uint32_t(i / size * 37)) & 0xFF;
  }
  uint32_t u16() { return byte() | byte() << 8; }
};
