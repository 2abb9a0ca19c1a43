/*
 * Turns one quadtree cell of a cube face into a ground mesh with a hanging skirt and, where some
 * sample lies under water, a matching water mesh. terrain_patch_geometry samples a grid one ring
 * wider than the cell, then builds vertices relative to the centre sample, then the triangles.
 * Ground and water share one vertex layout, so one index list fits both. Sampling must finish
 * before the vertex pass, because normals read neighbours on both sides.
 */
#include "terrain/terrain_patch.h"

#include <algorithm>
#include <cmath>

#include "core/app_globals.h"
#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"

int terrain_patch_cells() { return software_profile ? kTerrainCellsSoftware : kTerrainCells; }

namespace {

// Longitude fraction of a direction, in [0, 1).
double lon_fraction(double lon) {
  double a = lon < 0 ? lon + 2.0 * kPi : lon;
  // A tiny negative longitude such as -1e-20 plus 2 pi rounds to 2 pi itself; folding it to 0
  // keeps the result below 1.
  if (a >= 2.0 * kPi) a = 0.0;
  return a / (2.0 * kPi);
}

// Per-thread scratch of the sample grid; kept between patches so a worker
// allocates only when the patch size grows.
struct Patch_Scratch {
  std::vector<Terrain_Patch_Sample> samples;
  std::vector<float> shade;     // a quarter of the crater shading range
  std::vector<double> water_r;  // water surface radius per sample
};

}  // namespace

// Index a runs with u and s, b with v and t; -1 and cells + 1 reach one step outside the cell. For
// level 1, u = 1, cells = 4, a = 2: step is 0.125 and s = 2 (0.5 + 0.25) - 1 = 0.5. The fractions
// are exact only when cells is a power of two.
Terrain_Patch_Sample terrain_patch_sample(const Terrain_Params& params, int64_t face, int64_t level, int64_t v,
                                          int64_t u, int cells, int64_t a, int64_t b) {
  // Every term is a dyadic fraction held exactly, so neighbouring cells
  // compute bit-identical directions along their shared edge.
  const int lv = int(level);
  const double step = std::ldexp(1.0 / double(cells), -lv);
  const double s = 2.0 * (std::ldexp(double(u), -lv) + double(a) * step) - 1.0;
  const double t = 2.0 * (std::ldexp(double(v), -lv) + double(b) * step) - 1.0;
  Terrain_Patch_Sample out;
  out.dir = normalize_or(face_point(int(face), s, t), Vec3d{0, 1, 0});
  out.lat = std::asin(std::clamp(out.dir.y, -1.0, 1.0));
  out.lon = std::atan2(out.dir.z, out.dir.x);
  // This call also writes out.height, so it must come before the position.
  out.shade = terrain_shade_at(params, out.lat, out.lon, out.height);
  out.position = out.dir * (params.radius_m + out.height);
  return out;
}

// Both windings split the quad along the same diagonal, b to c.
void terrain_emit_quad(std::vector<uint32_t>& indices, uint32_t k, uint32_t stride, bool flip) {
  const uint32_t b = k + 1, c = k + stride, d = k + stride + 1;
  if (flip) {
    indices.insert(indices.end(), {k, c, b, b, c, d});
  } else {
    indices.insert(indices.end(), {k, b, c, b, d, c});
  }
}

void terrain_patch_geometry(const Terrain_Params& params, int64_t face, int64_t level, int64_t v, int64_t u, int cells,
                            Terrain_Geometry& out) {
  const int n = std::max(cells, 1);
  // n + 1 samples per side plus the ring: n = 4 gives 7 x 7.
  const int m = n + 3;
  const double radius = params.radius_m;
  const bool water_wanted = params.material == "rock" && (params.sea_m != 0.0 || params.air > 0.0);

  thread_local Patch_Scratch scratch;
  std::vector<Terrain_Patch_Sample>& smp = scratch.samples;
  std::vector<float>& shade = scratch.shade;
  std::vector<double>& water_r = scratch.water_r;
  smp.resize(size_t(m) * m);
  shade.resize(smp.size());
  water_r.resize(smp.size());

  bool has_water = false;
  for (int a = -1; a <= n + 1; ++a) {
    for (int b = -1; b <= n + 1; ++b) {
      const size_t k = size_t(a + 1) * m + size_t(b + 1);
      Terrain_Patch_Sample& s = smp[k];
      s = terrain_patch_sample(params, face, level, v, u, n, a, b);
      // The factor's range 0.55 to 1.5 shrinks to 0.8875 to 1.125.
      shade[k] = (s.shade - 1.0f) * 0.25f + 1.0f;
      // Dry samples keep a water vertex 20 m under the ground, out of sight.
      water_r[k] = radius + s.height - 20.0;
      double level_m = 0.0;
      if (water_wanted && water_level_at(params, s.lat, s.lon, level_m) && s.height < level_m) {
        water_r[k] = radius + level_m;
        has_water = true;
      }
    }
  }

  const int half = n / 2;
  const size_t kc = size_t(half + 1) * m + size_t(half + 1);
  // Subtracting the origin in double keeps vertices small; a float near 6.4e6 m resolves only 0.5
  // m.
  const Vec3d origin = smp[kc].position;
  out.origin = origin;
  // The skirt hangs 8% of the patch side plus 40 m below the patch edge.
  const double skirt = 0.08 * (kPi / 2.0) * radius / std::ldexp(1.0, int(level)) + 40.0;
  const double fc = lon_fraction(smp[kc].lon);

  // Clamping makes differences on the ring one-sided, while patch edges still get central ones.
  auto at = [&](int a, int b) -> const Vec3d& {
    a = std::clamp(a, -1, n + 1);
    b = std::clamp(b, -1, n + 1);
    return smp[size_t(a + 1) * m + size_t(b + 1)].position;
  };

  out.ground_vertices.resize(smp.size());
  out.water_vertices.clear();
  if (has_water) out.water_vertices.resize(smp.size());
  for (int a = -1; a <= n + 1; ++a) {
    for (int b = -1; b <= n + 1; ++b) {
      const size_t k = size_t(a + 1) * m + size_t(b + 1);
      const bool ring = a < 0 || b < 0 || a > n || b > n;
      // A ring sample takes its shape from the nearest grid sample.
      const size_t ks = ring ? size_t(std::clamp(a, 0, n) + 1) * m + size_t(std::clamp(b, 0, n) + 1) : k;
      const Terrain_Patch_Sample& src = smp[ks];

      const Vec3d pos = ring ? src.position - src.dir * skirt - origin : src.position - origin;

      const Vec3d ea = at(a, b + 1) - at(a, b - 1);
      const Vec3d eb = at(a + 1, b) - at(a - 1, b);
      const Vec3d c = cross(ea, eb);
      const double cl = length(c);
      Vec3d normal = cl < 1e-12 ? src.dir : c / cl;
      if (dot(normal, src.dir) < 0) normal = -normal;
      // The normal's length carries the crater shading, so it is not a unit vector.
      normal = normal * double(shade[ks]);

      const double f = lon_fraction(src.lon);
      // Keeps the patch continuous across longitude 0: with fc = 0.99 and f = 0.01, round gives -1
      // and tu becomes 1.01.
      const float tu = float(f - std::round(f - fc));
      const float tv = float(std::acos(std::clamp(src.dir.y, -1.0, 1.0)) / kPi);

      Mesh_Vertex& gv = out.ground_vertices[k];
      gv = Mesh_Vertex{{float(pos.x), float(pos.y), float(pos.z)},
                       {float(normal.x), float(normal.y), float(normal.z)},
                       {tu, tv}};
      if (has_water) {
        const Vec3d wp = (ring ? (water_r[ks] - skirt) : water_r[k]) * src.dir - origin;
        out.water_vertices[k] = Mesh_Vertex{{float(wp.x), float(wp.y), float(wp.z)},
                                            {float(src.dir.x), float(src.dir.y), float(src.dir.z)},
                                            {tu, tv}};
      }
    }
  }

  // Wind the triangles so that they face away from the body centre.
  const Vec3d pc = smp[kc].position;
  // The cube faces differ in handedness: on face 0 the cross product points outward, on face 2
  // inward, so face 2 is flipped.
  const bool flip = dot(smp[kc].dir, cross(smp[kc + 1].position - pc, smp[kc + m].position - pc)) < 0;

  const uint32_t stride = uint32_t(m);
  out.indices.clear();
  out.indices.reserve(size_t(6) * (n + 2) * (n + 2));
  // The n x n surface quads come first, so the skirt is the tail of the list; n = 4 gives 16
  // quads, then 20.
  for (int r = 1; r <= n; ++r) {
    for (int c = 1; c <= n; ++c) terrain_emit_quad(out.indices, uint32_t(r * m + c), stride, flip);
  }
  for (int r = 0; r <= n + 1; ++r) {
    terrain_emit_quad(out.indices, uint32_t(r * m), stride, flip);
    for (int c = 1; c <= n + 1; ++c) {
      if (r == 0 || r == n + 1 || c == n + 1) terrain_emit_quad(out.indices, uint32_t(r * m + c), stride, flip);
    }
  }
}
