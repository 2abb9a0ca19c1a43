// Bakes the real font into the global state and marks it ready (no GPU:
// the atlas texture stays null), restoring the empty state afterwards, so
// texts reach the overlay's glyph list in tests without a device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/text_font.h"

class Baked_Font : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> pixels;
    ASSERT_GE(font_bake(font_atlas, pixels), 1);
    font_atlas.ready = true;
  }
  void TearDown() override { font_atlas = Font_Atlas{}; }
  static const Font_Glyph& glyph(char c) { return font_atlas.glyphs[c - 32]; }
};
