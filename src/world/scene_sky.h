// The baked sky of a star system: an equirectangular 2048 x 1024 glow texture
// of the galaxy seen from the system, and its 256 brightest stars as points.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_math.h"
#include "core/core_vertex.h"
#include "world/galaxy.h"

struct System_Scene;

constexpr int kSkyPointMax = 256;
constexpr int kSkyWidth = 2048;
constexpr int kSkyHeight = 1024;
constexpr int kSkyDensityCols = 256;
constexpr int kSkyDensityRows = 128;

// Bake-time record: a point plus the star's seed, its identity.
struct Sky_Candidate {
  Vec3 direction;
  float brightness = 0;
  Vec3 colour;
  uint64_t seed = 0;
};

// Bakes the sky of a scene under construction from its `galactic` position
// into sky_pixels (for a view to upload), sky_points and sky_point_count.
void sky_map_bake(System_Scene& scene);

// The per-star step: appends at most one candidate for a star seen from G.
void consider(std::vector<Sky_Candidate>& candidates, const Galaxy_Star& star, Vec3d G);

// The galaxy's integrated glow: 128 rows x 256 columns of density seen from G.
// Computed in bands of rows on up to `threads` threads (0: one per core); the
// values do not depend on the number.
std::vector<float> sky_density_map(Vec3d G, int threads = 0);
// Rows [first, end) of that map, which must already have its full size.
void sky_density_rows(Vec3d G, std::vector<float>& map, int first, int end);

// Sort order of candidates: brighter first, then the smaller seed.
bool sky_star_less(const Sky_Candidate& a, const Sky_Candidate& b);

// Sorts the candidates; the first 256 become `points` (count written), the
// rest are splatted into `accum` (2048 x 1024 x 3, reset first).
void sky_split(std::vector<Sky_Candidate>& candidates, Sky_Point* points, int64_t& count, std::vector<float>& accum);

// The whole bake short of the GPU upload: point stars and 2048 x 1024 RGBA8
// pixels of the sky seen from galaxy position G. Deterministic.
// `threads` as for sky_density_map.
void sky_map_compute(Vec3d G, Sky_Point* points, int64_t& count, std::vector<uint8_t>& pixels, int threads = 0);

// Pixel and row/column helpers of the equirectangular mapping.
int sky_column_of(Vec3 dir);
int sky_row_of(Vec3 dir);

// The RGBA8 sky pixels from the density map (128 x 256) and the star
// accumulation (2048 x 1024 x 3); `threads` as for sky_density_map.
void sky_map_build(const std::vector<float>& density, const std::vector<float>& accum, std::vector<uint8_t>& pixels,
                   int threads = 0);
// Rows [first, end) of those pixels, which must already have their full size.
void sky_map_build_rows(const std::vector<float>& density, const std::vector<float>& accum,
                        std::vector<uint8_t>& pixels, int first, int end);
