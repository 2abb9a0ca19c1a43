// Paints the launcher's two pictures as PNG files:
//   plating.png     384 x 384, a tileable pattern of riveted hull plates
//                   (light strokes on transparency, drawn over the panels)
//   background.png  720 x 468, a dark nebula with stars (stretched over the
//                   whole window)
//
//   gen_launcher_images <plating.png> <background.png>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

struct Canvas {
  int w, h;
  std::vector<Rgba> px;
  Canvas(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_)) {}
  Rgba& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
  bool save(const char* path) const {
    std::vector<uint8_t> bytes(px.size() * 4);
    for (size_t i = 0; i < px.size(); ++i) {
      const Rgba& p = px[i];
      bytes[i * 4 + 0] = uint8_t(std::clamp(p.r, 0.0f, 1.0f) * 255.0f + 0.5f);
      bytes[i * 4 + 1] = uint8_t(std::clamp(p.g, 0.0f, 1.0f) * 255.0f + 0.5f);
      bytes[i * 4 + 2] = uint8_t(std::clamp(p.b, 0.0f, 1.0f) * 255.0f + 0.5f);
      bytes[i * 4 + 3] = uint8_t(std::clamp(p.a, 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    return stbi_write_png(path, w, h, 4, bytes.data(), w * 4) != 0;
  }
};

// A small deterministic hash in 0..1.
float hash01(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return float(h & 0xFFFFFFu) / float(0xFFFFFF);
}

// Smooth value noise that wraps with period `period` cells.
float value_noise(float x, float y, int period, uint32_t seed) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - float(x0), fy = y - float(y0);
  auto corner = [&](int cx, int cy) {
    const int wx = ((cx % period) + period) % period, wy = ((cy % period) + period) % period;
    return hash01(uint32_t(wx), uint32_t(wy), seed);
  };
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = corner(x0, y0) + (corner(x0 + 1, y0) - corner(x0, y0)) * sx;
  const float b = corner(x0, y0 + 1) + (corner(x0 + 1, y0 + 1) - corner(x0, y0 + 1)) * sx;
  return a + (b - a) * sy;
}

// Plates in a staggered brick layout, seams and rivets; all light strokes on
// a transparent ground so the panel colour shows through. Seams sit on the
// tile border, so the pattern tiles without a visible edge.
Canvas plating() {
  constexpr int kSize = 384;
  Canvas c(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int row = y / 96;
      const int shift = (row % 2) * 64;
      const int lx = (x + shift) % 128, ly = y % 96;
      const int edge = std::min(std::min(lx, 127 - lx), std::min(ly, 95 - ly));
      float a = 0.0f;
      if (edge == 0) a = 0.34f;       // seam
      else if (edge == 1) a = 0.12f;  // seam shoulder
      // Rivets 6 pixels in from each plate corner.
      for (int cy : {6, 89})
        for (int cx : {6, 121}) {
          const float d = std::hypot(float(lx - cx), float(ly - cy));
          if (d < 2.2f) a = std::max(a, 0.45f * (1.0f - d / 2.2f) + 0.15f);
        }
      // A faint brushed grain inside each plate.
      const float grain = value_noise(float(x) / 4.0f, float(y) / 48.0f, kSize / 4, 7u);
      a = std::max(a, 0.05f * grain);
      Rgba& p = c.at(x, y);
      p = {0.78f, 0.72f, 0.92f, a};
    }
  }
  return c;
}

Canvas background() {
  constexpr int kW = 720, kH = 468;
  Canvas c(kW, kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float n = 0.0f, amp = 0.5f, freq = 1.0f / 96.0f;
      for (int o = 0; o < 5; ++o) {
        n += amp * value_noise(float(x) * freq, float(y) * freq, 1 << 20, 11u + uint32_t(o));
        amp *= 0.5f;
        freq *= 2.0f;
      }
      const float band = std::exp(-std::pow((float(y) - 0.35f * float(x) - 120.0f) / 150.0f, 2.0f));
      const float cloud = std::clamp((n - 0.35f) * 1.8f, 0.0f, 1.0f) * (0.35f + 0.65f * band);
      Rgba& p = c.at(x, y);
      p.r = 0.047f + 0.20f * cloud;
      p.g = 0.043f + 0.07f * cloud;
      p.b = 0.078f + 0.30f * cloud;
      p.a = 1.0f;
      const float s = hash01(uint32_t(x), uint32_t(y), 3u);
      if (s > 0.9985f) {
        const float b = 0.45f + 0.55f * hash01(uint32_t(x), uint32_t(y), 5u);
        p.r += b;
        p.g += b;
        p.b += b;
      }
    }
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen_launcher_images <plating.png> <background.png>\n");
    return 2;
  }
  if (!plating().save(argv[1]) || !background().save(argv[2])) {
    std::fprintf(stderr, "gen_launcher_images: cannot write the pictures\n");
    return 1;
  }
  return 0;
}
