// Building .glb files and PNG images for the model tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gltf_writer.h"
#include "render/gltf.h"

namespace gltf_fixture {

// The bytes of a value, for hand-made binary chunks.
template <class T>
std::string raw(const std::vector<T>& v) {
  std::string out(v.size() * sizeof(T), '\0');
  if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// A triangle with normals (+z) and texture coordinates, optionally indexed.
inline glb_writer::Primitive triangle(int64_t material = -1, float z = 0) {
  glb_writer::Primitive p;
  p.positions = {0, 0, z, 1, 0, z, 0, 1, z};
  p.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  p.uvs = {0, 0, 1, 0, 0, 1};
  p.indices = {0, 1, 2};
  p.material = material;
  return p;
}

inline uint32_t crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

inline void put_be32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, uint32_t(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, crc32(body));
}

// A PNG with the given header whose image data is `scanlines` (filter bytes
// included) in stored deflate blocks; with empty scanlines no IDAT is written
// (a header-only file, enough for a size probe).
inline std::string png_raw(uint32_t width, uint32_t height, int bit_depth, int colour_type, const std::string& scanlines) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr += char(bit_depth);
  ihdr += char(colour_type);
  ihdr += std::string(3, '\0');
  png_chunk(out, "IHDR", ihdr);
  if (!scanlines.empty()) {
    std::string z = "\x78\x01";
    z += char(1);  // final stored block
    const uint16_t len = uint16_t(scanlines.size()), nlen = uint16_t(~len);
    z += char(len & 0xFF), z += char(len >> 8), z += char(nlen & 0xFF), z += char(nlen >> 8);
    z += scanlines;
    uint32_t a = 1, b = 0;
    for (unsigned char c : scanlines) a = (a + c) % 65521, b = (b + a) % 65521;
    put_be32(z, (b << 16) | a);
    png_chunk(out, "IDAT", z);
  }
  png_chunk(out, "IEND", "");
  return out;
}

// A large model as an installation might hold one: `parts` nodes, each with
// a mesh of its own (a flat 8 x 8 vertex patch of 1 m, facing +z), laid
// edge to edge 40 to a row into one panel centred on the origin; one
// textured material glowing orange; with `idle`, a clip of that name that
// turns the first part. About 4.6 MB at 1180 parts.
inline std::string large_model(int parts = 1180, bool idle = false) {
  glb_writer::Builder b;
  std::vector<uint8_t> texels(64 * 64 * 4);
  for (size_t i = 0; i < texels.size(); i += 4) {
    texels[i] = 255, texels[i + 1] = uint8_t(120 + (i / 4) % 64), texels[i + 2] = 40, texels[i + 3] = 255;
  }
  glb_writer::Material m;
  m.base_color[0] = 1.0f, m.base_color[1] = 0.6f, m.base_color[2] = 0.2f;
  m.emissive[0] = 1.0f, m.emissive[1] = 0.5f, m.emissive[2] = 0.1f;
  m.emissive_strength = 2.0f;
  m.png = glb_writer::png_encode(texels.data(), 64, 64, 4);
  const int64_t material = b.add_material(m);
  const int side = 8, row = 40;
  const int rows = (parts + row - 1) / row;
  std::vector<int64_t> roots;
  for (int n = 0; n < parts; ++n) {
    glb_writer::Primitive p;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const float u = float(x) / (side - 1), v = float(y) / (side - 1);
        p.positions.insert(p.positions.end(), {u, v, 0});
        p.normals.insert(p.normals.end(), {0, 0, 1});
        p.uvs.insert(p.uvs.end(), {u, 1 - v});
      }
    }
    for (int y = 0; y + 1 < side; ++y) {
      for (int x = 0; x + 1 < side; ++x) {
        const uint32_t a = uint32_t(y * side + x), c = a + uint32_t(side);
        p.indices.insert(p.indices.end(), {a, a + 1, c, a + 1, c + 1, c});
      }
    }
    p.material = material;
    glb_writer::Node node;
    node.mesh = b.add_mesh({p});
    node.translation[0] = float(n % row) - row / 2.0f;
    node.translation[1] = float(n / row) - rows / 2.0f;
    roots.push_back(b.add_node(node));
  }
  b.set_scene(roots);
  if (idle) b.add_animation("idle", {{0, glb_writer::Path::Rotation, {0, 1}, {0, 0, 0, 1, 0, 0, 0.7071068f, 0.7071068f}}});
  return b.finish();
}

}  // namespace gltf_fixture
