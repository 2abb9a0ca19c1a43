// Writes the game's .glb models into the folder given as the only argument:
// simple hand-made shapes (boxes, prisms, spheres) in a few materials. The
// ships carry named mount nodes for the fitting bay, the test prop an "idle"
// clip, and the console body an embedded PNG texture.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gltf_writer.h"

using glb_writer::Builder;
using glb_writer::Material;
using glb_writer::Node;
using glb_writer::Primitive;

namespace {

struct V3 {
  float x, y, z;
};

// Appends one flat quad (a, b, c, d counter-clockwise seen from outside).
void quad(Primitive& p, V3 a, V3 b, V3 c, V3 d) {
  // The normal is the cross product of the edges a-b and a-d, so it points outward for the stated
  // winding. The corner c plays no part in it: the four points must lie in one plane, and a, b and
  // d must not be on one line, or the length below is zero and the division spoils the normal.
  const V3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{d.x - a.x, d.y - a.y, d.z - a.z};
  V3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  n = {n.x / len, n.y / len, n.z / len};
  // Positions hold three floats per vertex, so this is the number of the next vertex. Offsetting
  // the indices by it lets many shapes share one primitive.
  const uint32_t base = uint32_t(p.positions.size() / 3);
  const V3 corners[4] = {a, b, c, d};
  // Image rows run downwards in glTF, so the edge a-b gets v = 1, the bottom of the picture, and
  // d-c gets v = 0, the top.
  const float uv[8] = {0, 1, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    p.positions.insert(p.positions.end(), {corners[i].x, corners[i].y, corners[i].z});
    p.normals.insert(p.normals.end(), {n.x, n.y, n.z});
    p.uvs.insert(p.uvs.end(), {uv[2 * i], uv[2 * i + 1]});
  }
  p.indices.insert(p.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Appends one flat triangle, counter-clockwise seen from outside, under the same rules as quad().
// Its corners share the texture point (0.5, 0.5), so a textured material would show as a single
// colour on it.
void tri(Primitive& p, V3 a, V3 b, V3 c) {
  const V3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
  V3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  n = {n.x / len, n.y / len, n.z / len};
  const uint32_t base = uint32_t(p.positions.size() / 3);
  for (V3 q : {a, b, c}) {
    p.positions.insert(p.positions.end(), {q.x, q.y, q.z});
    p.normals.insert(p.normals.end(), {n.x, n.y, n.z});
    p.uvs.insert(p.uvs.end(), {0.5f, 0.5f});
  }
  p.indices.insert(p.indices.end(), {base, base + 1, base + 2});
}

// An axis-aligned box centred at c with full sizes s.
void box(Primitive& p, V3 c, V3 s) {
  // Sizes must be positive, since a negative one swaps two sides and turns faces inwards. A centre
  // y of 0.4 with height 0.8 spans 0 to 0.8, which is how the console parts are set down on y = 0.
  const float x0 = c.x - s.x / 2, x1 = c.x + s.x / 2, y0 = c.y - s.y / 2, y1 = c.y + s.y / 2;
  const float z0 = c.z - s.z / 2, z1 = c.z + s.z / 2;
  // Each face brings its own four vertices (24 per box), because a corner shared between faces
  // could hold one normal only and the edges would be shaded round.
  quad(p, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1});  // +z
  quad(p, {x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0});  // -z
  quad(p, {x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1});  // +x
  quad(p, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0});  // -x
  quad(p, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0});  // +y
  quad(p, {x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1});  // -y
}

// A UV sphere of radius r at c (smooth normals).
void sphere(Primitive& p, V3 c, float r, int segments, int rings) {
  const uint32_t base = uint32_t(p.positions.size() / 3);
  // Both loops include their end value. The last column repeats the positions of the first so that
  // u can reach 1 there instead of jumping back to 0; 16 segments and 8 rings give 17 x 9 = 153
  // vertices.
  for (int i = 0; i <= rings; ++i) {
    const float v = float(i) / float(rings), th = v * 3.14159265f;
    for (int j = 0; j <= segments; ++j) {
      const float u = float(j) / float(segments), ph = u * 2 * 3.14159265f;
      const V3 n{std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
      p.positions.insert(p.positions.end(), {c.x + r * n.x, c.y + r * n.y, c.z + r * n.z});
      p.normals.insert(p.normals.end(), {n.x, n.y, n.z});
      p.uvs.insert(p.uvs.end(), {u, v});
    }
  }
  // One ring holds segments + 1 vertices, so adding this to an index steps to the same column one
  // ring lower.
  const uint32_t row = uint32_t(segments + 1);
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      const uint32_t a = base + uint32_t(i) * row + uint32_t(j), b = a + row;
      // Both triangles wind counter-clockwise from outside. At the poles a whole ring falls on one
      // point, so one triangle of each pair there has no area.
      p.indices.insert(p.indices.end(), {a, a + 1, b, a + 1, b + 1, b});
    }
  }
}

// A double pyramid: `sides` around, tips at +-h on y, radius r.
void bipyramid(Primitive& p, V3 c, float r, float h, int sides) {
  for (int i = 0; i < sides; ++i) {
    // The end angle of one side is computed like the start angle of the next, so neighbouring
    // sides share their edge points.
    const float a0 = 2 * 3.14159265f * float(i) / float(sides), a1 = 2 * 3.14159265f * float(i + 1) / float(sides);
    const V3 e0{c.x + r * std::cos(a0), c.y, c.z + r * std::sin(a0)}, e1{c.x + r * std::cos(a1), c.y, c.z + r * std::sin(a1)};
    // The rim corners swap places between the upper and the lower triangle; with the same order in
    // both, one half would face inwards.
    tri(p, e0, {c.x, c.y + h, c.z}, e1);
    tri(p, e1, {c.x, c.y - h, c.z}, e0);
  }
}

// Makes a plain material. The alpha factor, emission and texture keep the defaults of Material.
Material colour(float r, float g, float b, float metallic, float roughness) {
  Material m;
  m.base_color[0] = r, m.base_color[1] = g, m.base_color[2] = b;
  m.metallic = metallic;
  m.roughness = roughness;
  return m;
}

// Makes a non-metallic material that emits its own base colour. The emissive factor stays within
// 0..1 as glTF demands, and brightness beyond that goes into the separate strength.
Material glow(float r, float g, float b, float strength) {
  Material m = colour(r, g, b, 0, 0.4f);
  m.emissive[0] = r, m.emissive[1] = g, m.emissive[2] = b;
  m.emissive_strength = strength;
  return m;
}

// Makes a node that is only moved, not turned or scaled. A mesh of -1 gives a node without a mesh,
// as add_node() writes the index only from 0 up.
Node node_at(const std::string& name, int64_t mesh, V3 t) {
  Node n;
  n.name = name;
  n.mesh = mesh;
  n.translation[0] = t.x, n.translation[1] = t.y, n.translation[2] = t.z;
  return n;
}

// A panel texture: dark tiles with lighter seams, 64 x 64 RGB.
std::string panel_png() {
  const int size = 64;
  std::vector<uint8_t> px(size * size * 3);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Seams lie on the first row and column of each 16-pixel tile, not on the last, so a
      // repeated texture shows single seams at its borders as well.
      const bool seam = x % 16 == 0 || y % 16 == 0;
      // Tiles alternate between 90 and 110 like a chessboard: pixel (20, 5) is in tile (1, 0),
      // whose sum is odd, so it gets 110, and 120 in blue.
      const uint8_t v = seam ? 200 : uint8_t(90 + ((x / 16 + y / 16) % 2) * 20);
      px[size_t(y * size + x) * 3 + 0] = v;
      px[size_t(y * size + x) * 3 + 1] = v;
      px[size_t(y * size + x) * 3 + 2] = uint8_t(v + 10 > 255 ? 255 : v + 10);
    }
  }
  return glb_writer::png_encode(px.data(), size, size, 3);
}

// A six-sided glowing crystal, 2.4 high and centred on the origin. The material is set before
// add_mesh(), which copies the index into the mesh description.
std::string crystal() {
  Builder b;
  Primitive p;
  bipyramid(p, {0, 0, 0}, 0.5f, 1.2f, 6);
  p.material = b.add_material(glow(0.35f, 0.7f, 1.0f, 3));
  const int64_t mesh = b.add_mesh({p});
  b.set_scene({b.add_node(node_at("crystal", mesh, {0, 0, 0}))});
  return b.finish();
}

// A desk with a raised back ledge between two side plates. Desk and frame are separate primitives
// because each primitive carries one material.
std::string console_body() {
  Builder b;
  // White, because glTF multiplies the texture by the base colour and any other value would tint
  // the panel picture.
  Material panel = colour(1, 1, 1, 0.3f, 0.6f);
  panel.png = panel_png();
  Primitive desk, frame;
  desk.material = b.add_material(panel);
  box(desk, {0, 0.4f, 0}, {1.6f, 0.8f, 0.6f});
  box(desk, {0, 0.85f, -0.15f}, {1.6f, 0.1f, 0.3f});
  frame.material = b.add_material(colour(0.25f, 0.27f, 0.3f, 0.8f, 0.35f));
  // The plates start at x = 0.80, flush with the desk's sides, rise to 0.9 like the ledge, and
  // stand out 0.02 at front and back.
  box(frame, {-0.82f, 0.45f, 0}, {0.04f, 0.9f, 0.64f});
  box(frame, {0.82f, 0.45f, 0}, {0.04f, 0.9f, 0.64f});
  const int64_t mesh = b.add_mesh({desk, frame});
  b.set_scene({b.add_node(node_at("console_body", mesh, {0, 0, 0}))});
  return b.finish();
}

// The dome is centred on the base's top face at y = 0.1, so its upper half rises to 0.3.
std::string console_radar() {
  Builder b;
  Primitive base, dome;
  base.material = b.add_material(colour(0.2f, 0.22f, 0.25f, 0.7f, 0.5f));
  box(base, {0, 0.05f, 0}, {0.5f, 0.1f, 0.5f});
  dome.material = b.add_material(glow(0.2f, 1.0f, 0.45f, 2));
  sphere(dome, {0, 0.1f, 0}, 0.2f, 16, 8);
  const int64_t mesh = b.add_mesh({base, dome});
  b.set_scene({b.add_node(node_at("console_radar", mesh, {0, 0, 0}))});
  return b.finish();
}

// Twelve buttons in two rows, grouped by colour into three primitives so that three materials are
// enough.
std::string console_buttons() {
  Builder b;
  const Material kinds[3] = {glow(1, 0.2f, 0.15f, 2), glow(0.2f, 0.9f, 0.3f, 2), glow(1, 0.8f, 0.2f, 2)};
  std::vector<Primitive> prims(3);
  for (int i = 0; i < 3; ++i) prims[size_t(i)].material = b.add_material(kinds[i]);
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 6; ++col) {
      // Six columns are a multiple of the three colours, so both rows show the same colour order.
      // Buttons 0.1 wide at a pitch of 0.15 leave gaps of 0.05.
      box(prims[size_t((row * 6 + col) % 3)], {-0.375f + 0.15f * float(col), 0.02f, -0.08f + 0.16f * float(row)},
          {0.1f, 0.04f, 0.1f});
    }
  }
  const int64_t mesh = b.add_mesh(prims);
  b.set_scene({b.add_node(node_at("console_buttons", mesh, {0, 0, 0}))});
  return b.finish();
}

std::string anim_test() {
  Builder b;
  Primitive base, top;
  base.material = b.add_material(colour(0.5f, 0.5f, 0.55f, 0.5f, 0.5f));
  box(base, {0, 0.25f, 0}, {1, 0.5f, 1});
  top.material = b.add_material(glow(1, 0.5f, 0.1f, 2));
  // Centred on its own origin, so the block spins about its middle; the node lifts it to y = 1.
  box(top, {0, 0, 0}, {0.5f, 0.5f, 0.5f});
  const int64_t base_mesh = b.add_mesh({base});
  const int64_t top_mesh = b.add_mesh({top});
  // The child goes in first because its parent and the animation channels refer to it by index.
  // The scene lists the root alone and reaches the child through it.
  const int64_t spinner = b.add_node(node_at("spinner", top_mesh, {0, 1, 0}));
  Node root = node_at("base", base_mesh, {0, 0, 0});
  root.children = {spinner};
  b.set_scene({b.add_node(root)});
  // "idle": a full turn about y in 4 s and a small bob.
  glb_writer::Channel spin{spinner, glb_writer::Path::Rotation, {0, 1, 2, 3, 4}, {}};
  for (int k = 0; k <= 4; ++k) {
    // A quaternion holds half the turning angle: key k stands at k x 90 degrees, so half is k x
    // 45. Quarter-turn steps keep the direction clear, as interpolation takes the shorter way
    // round. The last key is (0, 0, 0, -1), the same pose as the first.
    const float half = 3.14159265f * 0.5f * float(k) * 0.5f;
    spin.values.insert(spin.values.end(), {0, std::sin(half), 0, std::cos(half)});
  }
  // Animated translations replace the node's own, so the keys repeat its resting height of 1 and
  // rise to 1.25 halfway. Both channels end at 4 s in their starting pose, so the clip can loop.
  glb_writer::Channel bob{spinner, glb_writer::Path::Translation, {0, 2, 4}, {0, 1, 0, 0, 1.25f, 0, 0, 1, 0}};
  b.add_animation("idle", {spin, bob});
  return b.finish();
}

// A ship: hull, wings and an engine glow, with its mount nodes (no mesh).
std::string ship(float length, float width, float height, const std::vector<std::pair<std::string, V3>>& mounts,
                 Material hull_mat) {
  // The nose points to -z and the engine to +z. Part sizes follow from the arguments, but the
  // mounts are fixed coordinates, so a ship of another size needs its mount list adjusted too.
  Builder b;
  Primitive hull, trim, engine;
  hull.material = b.add_material(hull_mat);
  box(hull, {0, 0, 0}, {width * 0.4f, height, length});
  // The last two corners coincide, which makes this a triangle sloping from the hull's upper front
  // edge to the nose tip; its second half has no area. For length 8 the tip is at z = -5.6.
  quad(hull, {-width * 0.2f, height / 2, -length / 2}, {width * 0.2f, height / 2, -length / 2},
       {0, 0, -length / 2 - length * 0.2f}, {0, 0, -length / 2 - length * 0.2f});
  trim.material = b.add_material(colour(0.2f, 0.22f, 0.26f, 0.9f, 0.3f));
  // Each wing runs from 0.2 to 0.5 of the width, starting at the hull's side, so the span equals
  // the width: for 3, from 0.6 to 1.5.
  box(trim, {-width * 0.35f, 0, length * 0.1f}, {width * 0.3f, height * 0.15f, length * 0.4f});
  box(trim, {width * 0.35f, 0, length * 0.1f}, {width * 0.3f, height * 0.15f, length * 0.4f});
  engine.material = b.add_material(glow(0.4f, 0.7f, 1, 4));
  box(engine, {0, 0, length / 2 + 0.05f}, {width * 0.3f, height * 0.5f, 0.1f});
  const int64_t mesh = b.add_mesh({hull, trim, engine});
  Node root = node_at("hull", mesh, {0, 0, 0});
  // Mounts become children of the hull node, so they move with the ship and their positions are
  // relative to it.
  for (const auto& [name, at] : mounts) root.children.push_back(b.add_node(node_at(name, -1, at)));
  b.set_scene({b.add_node(root)});
  return b.finish();
}

std::string station_anchorage() {
  Builder b;
  Primitive core, ring, lights;
  core.material = b.add_material(colour(0.6f, 0.62f, 0.65f, 0.6f, 0.5f));
  sphere(core, {0, 0, 0}, 20, 24, 12);
  // The spindle spans y = -45 to 45 and passes through the sphere of radius 20; the lights sit on
  // its two ends.
  box(core, {0, 0, 0}, {6, 90, 6});
  ring.material = b.add_material(colour(0.45f, 0.47f, 0.5f, 0.8f, 0.4f));
  for (int i = 0; i < 12; ++i) {
    const float a = 2 * 3.14159265f * float(i) / 12;
    // The blocks are not turned to follow the circle, so the ring is stepped. Neighbouring centres
    // differ by at most 30 on either axis, the size of a block, which leaves no gaps.
    box(ring, {60 * std::cos(a), 0, 60 * std::sin(a)}, {30, 8, 30});
  }
  // Two crossed beams serve as four spokes, each ending at the ring's radius of 60.
  box(ring, {0, 0, 0}, {120, 3, 4});
  box(ring, {0, 0, 0}, {4, 3, 120});
  lights.material = b.add_material(glow(1, 0.85f, 0.5f, 5));
  box(lights, {0, 46, 0}, {8, 2, 8});
  box(lights, {0, -46, 0}, {8, 2, 8});
  const int64_t mesh = b.add_mesh({core, ring, lights});
  b.set_scene({b.add_node(node_at("station", mesh, {0, 0, 0}))});
  return b.finish();
}

// Replaces an existing file, in binary mode so that no byte is translated. The folder must exist:
// a failed open leaves the stream failed, and the result is false.
bool write(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream f(dir + "/" + name + ".glb", std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_models <output folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Mount positions are in the ship's own space: -z is forward, +y up and -x left.
  const std::vector<std::pair<std::string, V3>> sparrow_mounts = {
      {"mount_nose", {0, 0, -4.6f}}, {"mount_wing_l", {-1.4f, 0, 0.8f}}, {"mount_wing_r", {1.4f, 0, 0.8f}},
      {"mount_top", {0, 1.0f, 0.5f}}, {"mount_engine", {0, 0, 4.1f}}};
  const std::vector<std::pair<std::string, V3>> mule_mounts = {
      {"mount_nose", {0, 0, -6.5f}}, {"mount_cargo_l", {-2.2f, 0, 1}}, {"mount_cargo_r", {2.2f, 0, 1}},
      {"mount_top", {0, 1.6f, 0}}, {"mount_engine", {0, 0, 6}}};
  // The models are built in memory before the first write. The first failed write ends the run
  // with status 1, and files already written stay.
  const std::pair<const char*, std::string> models[] = {
      {"crystal", crystal()},
      {"console_body", console_body()},
      {"console_radar", console_radar()},
      {"console_buttons", console_buttons()},
      {"anim_test", anim_test()},
      {"ship_sparrow", ship(8, 3, 2, sparrow_mounts, colour(0.75f, 0.78f, 0.82f, 0.7f, 0.35f))},
      {"ship_mule", ship(12, 4.5f, 3, mule_mounts, colour(0.8f, 0.6f, 0.25f, 0.5f, 0.6f))},
      {"station_anchorage", station_anchorage()},
  };
  for (const auto& [name, bytes] : models) {
    if (!write(dir, name, bytes)) {
      std::fprintf(stderr, "gen_models: cannot write %s/%s.glb\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
