#include "terrain/terrain_height.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "terrain/terrain_features.h"

namespace {

constexpr uint64_t kStepPhi = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kStepPsi = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kLatticeY = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kLatticeZ = 0x165667b19e3779f9ULL;

inline double fade(double t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }
inline double lerp(double a, double b, double t) { return a + (b - a) * t; }

// floor() of x, bit for bit (the sign of zero included), and the lattice
// index i64_trunc_sat(floor(x)), together and without a branch on the value:
// below 2^52 the truncation is exact, and anything larger is integral already.
// A floor has the sign of its argument, so the sign bit is copied over.
struct Lattice_Floor {
  double fl;
  int64_t index;
};
inline Lattice_Floor lattice_split(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) [[unlikely]] {  // integral, infinite or NaN
    return {x, std::fabs(x) < 9.2e18 ? int64_t(x) : i64_trunc_sat(x)};
  }
  const int64_t i = int64_t(x);
  const int64_t index = i - int64_t(double(i) > x);
  return {std::copysign(double(index), x), index};
}

// The hashed values of the eight corners of lattice cell (ix, iy, iz), at
// [k * 4 + j * 2 + i] for corner (ix + i, iy + j, iz + k). Corner hashes
// share their x and y steps: 2 + 4 + 8 derivations, not 24; written out so
// that the eight chains run side by side.
[[gnu::always_inline]] inline void lattice_corners(uint64_t seed, uint64_t ix, uint64_t iy, uint64_t iz, double c[8]) {
  const uint64_t y0 = iy * kLatticeY, y1 = (iy + 1) * kLatticeY;
  const uint64_t z0 = iz * kLatticeZ, z1 = (iz + 1) * kLatticeZ;
  const uint64_t hx0 = seed_derive(seed, ix * kStepPhi);
  const uint64_t hx1 = seed_derive(seed, (ix + 1) * kStepPhi);
  const uint64_t h00 = seed_derive(hx0, y0), h10 = seed_derive(hx1, y0);
  const uint64_t h01 = seed_derive(hx0, y1), h11 = seed_derive(hx1, y1);
  c[0] = hash_unit(seed_derive(h00, z0));
  c[1] = hash_unit(seed_derive(h10, z0));
  c[2] = hash_unit(seed_derive(h01, z0));
  c[3] = hash_unit(seed_derive(h11, z0));
  c[4] = hash_unit(seed_derive(h00, z1));
  c[5] = hash_unit(seed_derive(h10, z1));
  c[6] = hash_unit(seed_derive(h01, z1));
  c[7] = hash_unit(seed_derive(h11, z1));
}

// Quintic-faded trilinear blend of the corner values, mapped to [-1, 1).
inline double lattice_blend(const double c[8], double sx, double sy, double sz) {
  const double x00 = lerp(c[0], c[1], sx);
  const double x10 = lerp(c[2], c[3], sx);
  const double x01 = lerp(c[4], c[5], sx);
  const double x11 = lerp(c[6], c[7], sx);
  const double y0 = lerp(x00, x10, sy);
  const double y1 = lerp(x01, x11, sy);
  return 2.0 * lerp(y0, y1, sz) - 1.0;
}

// The last lattice cell an octave fell in and its corner values: a sample
// near the previous one mostly falls in the same cell. `cell` holds ix, iy,
// iz (wrapping as unsigned 64-bit) and 1 once filled, so that the lanes can
// compare it in one step.
struct alignas(32) Lattice_Slot {
  uint64_t cell[4] = {0, 0, 0, 0};
  double c[8] = {};
};

// One octave's noise at (x, y, z) through its slot. Lattice indices wrap as
// unsigned 64-bit; a NaN or huge coordinate never reaches an undefined
// conversion.
[[gnu::always_inline]] inline double octave_scalar(uint64_t seed, double x, double y, double z, Lattice_Slot& s) {
  const Lattice_Floor fx = lattice_split(x), fy = lattice_split(y), fz = lattice_split(z);
  const uint64_t ix = uint64_t(fx.index), iy = uint64_t(fy.index), iz = uint64_t(fz.index);
  const double sx = fade(x - fx.fl), sy = fade(y - fy.fl), sz = fade(z - fz.fl);
  if (s.cell[3] == 0 || s.cell[0] != ix || s.cell[1] != iy || s.cell[2] != iz) {
    lattice_corners(seed, ix, iy, iz, s.c);
    s.cell[0] = ix;
    s.cell[1] = iy;
    s.cell[2] = iz;
    s.cell[3] = 1;
  }
  return lattice_blend(s.c, sx, sy, sz);
}

// Octaves to evaluate: octave i is the noise of seed[i] at freq[i] x (x[i],
// y[i], z[i]), through its slot. Each field in its own row, so that the
// lanes load four octaves' values at once; the rows have room for a last
// group of four filled up with copies.
constexpr int kMaxOctaveJobs = 32;
struct Octave_Jobs {
  alignas(32) double x[kMaxOctaveJobs];
  alignas(32) double y[kMaxOctaveJobs];
  alignas(32) double z[kMaxOctaveJobs];
  alignas(32) double freq[kMaxOctaveJobs];
  alignas(32) uint64_t seed[kMaxOctaveJobs];
  Lattice_Slot* slot[kMaxOctaveJobs];
  int n = 0;
};

void octaves_scalar(const Octave_Jobs& jobs, double* out) {
  for (int i = 0; i < jobs.n; ++i) {
    out[i] = octave_scalar(jobs.seed[i], jobs.freq[i] * jobs.x[i], jobs.freq[i] * jobs.y[i], jobs.freq[i] * jobs.z[i],
                           *jobs.slot[i]);
  }
}

#if defined(__x86_64__)

// The same octaves four 64-bit lanes at a time, for processors with AVX2
// (compiled for them alone; the rest of the program runs anywhere). Every
// step is the scalar one: integer steps wrap alike, the floating-point ones
// are the same operations in the same order (never fused), and the one
// conversion of a hash, a 53-bit value, is exact. The values are the same bits.

// a x k, wrapping, in each lane, k_swap = k with its 32-bit halves swapped.
// AVX2 has no 64-bit multiply: a x k = lo(a) lo(k) + (hi(a) lo(k) +
// lo(a) hi(k)) << 32 (the hi x hi term falls off the top); the two cross
// products need only their low 32 bits, which one 32-bit multiply gives side
// by side. Wide lanes (processors with AVX-512 DQ and VL) multiply in one
// instruction, written as assembly so that all the rest stays AVX2 code.
template <bool kWide>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanes_mul(__m256i a, __m256i k, __m256i k_swap) {
  if constexpr (kWide) {
    __m256i r;
    asm("vpmullq %2, %1, %0" : "=x"(r) : "x"(a), "x"(k));
    return r;
  } else {
    const __m256i cross = _mm256_mullo_epi32(a, k_swap);  // lo(a) hi(k), hi(a) lo(k)
    const __m256i sum = _mm256_add_epi32(cross, _mm256_shuffle_epi32(cross, 0xb1));
    return _mm256_add_epi64(_mm256_mul_epu32(a, k), _mm256_slli_epi64(sum, 32));
  }
}
template <bool kWide>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanes_mul(__m256i a, uint64_t k) {
  return lanes_mul<kWide>(a, _mm256_set1_epi64x(int64_t(k)), _mm256_set1_epi64x(int64_t(k << 32 | k >> 32)));
}

// seed_derive in each lane.
template <bool kWide>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanes_derive(__m256i s, __m256i k) {
  __m256i z = _mm256_add_epi64(_mm256_xor_si256(s, k), _mm256_set1_epi64x(int64_t(kGolden64)));
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 30));
  z = lanes_mul<kWide>(z, 0xbf58476d1ce4e5b9ULL);
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 27));
  z = lanes_mul<kWide>(z, 0x94d049bb133111ebULL);
  return _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
}

// hash_unit in each lane. AVX2 has no 64-bit integer conversion: with
// x = g >> 11 = hi 2^32 + lo (below 2^53), the double of 2^31 + hi 2^-21
// (hi in the mantissa) less 2^31 + 2^-1 is exact, and adding the double of
// 2^-1 + lo 2^-53 gives x 2^-53 exactly, as the scalar conversion and scaling do.
// Wide lanes convert x itself, exactly, and scale it as the scalar way does.
template <bool kWide>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d lanes_unit(__m256i g) {
  const __m256i x = _mm256_srli_epi64(g, 11);
  if constexpr (kWide) {
    __m256d v;
    asm("vcvtuqq2pd %1, %0" : "=x"(v) : "x"(x));
    return _mm256_mul_pd(v, _mm256_set1_pd(1.0 / 9007199254740992.0));
  } else {
    const __m256i hi = _mm256_or_si256(_mm256_srli_epi64(x, 32), _mm256_castpd_si256(_mm256_set1_pd(0x1p31)));
    const __m256i lo = _mm256_blend_epi32(x, _mm256_castpd_si256(_mm256_set1_pd(0x1p-1)), 0xaa);
    return _mm256_add_pd(_mm256_sub_pd(_mm256_castsi256_pd(hi), _mm256_set1_pd(0x1p31 + 0x1p-1)),
                         _mm256_castsi256_pd(lo));
  }
}

// The rows of a 4 x 4 block of 64-bit values swapped with its columns:
// value l of row r becomes value r of row l.
[[gnu::target("avx2"), gnu::always_inline]] inline void lanes_transpose(__m256d& a, __m256d& b, __m256d& c,
                                                                       __m256d& d) {
  const __m256d t0 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
  const __m256d t1 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
  const __m256d t2 = _mm256_unpacklo_pd(c, d);  // c0 d0 c2 d2
  const __m256d t3 = _mm256_unpackhi_pd(c, d);  // c1 d1 c3 d3
  a = _mm256_permute2f128_pd(t0, t2, 0x20);
  b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31);
  d = _mm256_permute2f128_pd(t1, t3, 0x31);
}
[[gnu::target("avx2"), gnu::always_inline]] inline void lanes_transpose(__m256i& a, __m256i& b, __m256i& c,
                                                                       __m256i& d) {
  __m256d w = _mm256_castsi256_pd(a), x = _mm256_castsi256_pd(b), y = _mm256_castsi256_pd(c),
          z = _mm256_castsi256_pd(d);
  lanes_transpose(w, x, y, z);
  a = _mm256_castpd_si256(w);
  b = _mm256_castpd_si256(x);
  c = _mm256_castpd_si256(y);
  d = _mm256_castpd_si256(z);
}

// The quintic fade of t in each lane, as fade() does it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d lanes_fade(__m256d t) {
  return _mm256_mul_pd(
      _mm256_mul_pd(_mm256_mul_pd(t, t), t),
      _mm256_add_pd(_mm256_mul_pd(t, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(6.0), t), _mm256_set1_pd(15.0))),
                    _mm256_set1_pd(10.0)));
}

// a + (b - a) t in each lane, as lerp() does it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d lanes_lerp(__m256d a, __m256d b, __m256d t) {
  return _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), t));
}

// octaves_scalar in lanes, in groups of four octaves (a lane each) but for
// the corner hashes. A corner hash is three derivations in a row, each
// longer in lanes than in scalar: so the work goes in stages over all the
// octaves, and every stage has independent work to overlap.
//  1. Per group: the points, their floor, fraction and fade; the cells,
//     compared with the slots' four at a time. A group with a coordinate
//     outside the 32-bit range, or NaN, takes the scalar way. For each
//     octave on a new cell, the lattice steps of its axes and the slot's
//     new cell.
//  2-4. Per new cell, lattice_corners: the x step gives (hx0, hx1) (two
//     cells to a vector), spread to (hx0, hx1, hx0, hx1), the y step
//     (h00, h10, h01, h11) and the two z steps the eight corners in order.
//  5. Per group, lattice_blend of the four slots' corners.
// The last group is filled up with copies of the last octave, which find
// the same cell and are never taken for new ones.
template <bool kWide>
[[gnu::target("avx2")]] void octaves_lanes(Octave_Jobs& jobs, double* out) {
  const int n = jobs.n;
  if (n == 0) return;
  const int groups = (n + 3) / 4;
  for (int i = n; i < 4 * groups; ++i) {
    jobs.x[i] = jobs.x[n - 1];
    jobs.y[i] = jobs.y[n - 1];
    jobs.z[i] = jobs.z[n - 1];
    jobs.freq[i] = jobs.freq[n - 1];
    jobs.seed[i] = jobs.seed[n - 1];
    jobs.slot[i] = jobs.slot[n - 1];
  }
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d limit = _mm256_set1_pd(2147483648.0);
  const __m256i one = _mm256_set1_epi64x(1);
  constexpr int kMaxGroups = kMaxOctaveJobs / 4;
  __m256d fx[kMaxGroups], fy[kMaxGroups], fz[kMaxGroups];
  bool in_lanes[kMaxGroups];
  __m256i xz[kMaxOctaveJobs], yy[kMaxOctaveJobs], h[kMaxOctaveJobs];
  uint64_t seed[kMaxOctaveJobs];
  Lattice_Slot* fresh[kMaxOctaveJobs];
  int misses = 0;
  for (int g = 0; g < groups; ++g) {
    const int i = 4 * g;
    const __m256d f = _mm256_load_pd(jobs.freq + i);
    const __m256d x = _mm256_mul_pd(f, _mm256_load_pd(jobs.x + i));
    const __m256d y = _mm256_mul_pd(f, _mm256_load_pd(jobs.y + i));
    const __m256d z = _mm256_mul_pd(f, _mm256_load_pd(jobs.z + i));
    const __m256d big = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(x, abs_mask), limit, _CMP_NLT_UQ),
                     _mm256_cmp_pd(_mm256_and_pd(y, abs_mask), limit, _CMP_NLT_UQ)),
        _mm256_cmp_pd(_mm256_and_pd(z, abs_mask), limit, _CMP_NLT_UQ));
    in_lanes[g] = _mm256_movemask_pd(big) == 0;
    if (!in_lanes[g]) [[unlikely]] {
      for (int l = i; l < std::min(i + 4, n); ++l) {
        out[l] = octave_scalar(jobs.seed[l], jobs.freq[l] * jobs.x[l], jobs.freq[l] * jobs.y[l],
                               jobs.freq[l] * jobs.z[l], *jobs.slot[l]);
      }
      continue;
    }
    const __m256d flx = _mm256_floor_pd(x), fly = _mm256_floor_pd(y), flz = _mm256_floor_pd(z);
    fx[g] = lanes_fade(_mm256_sub_pd(x, flx));
    fy[g] = lanes_fade(_mm256_sub_pd(y, fly));
    fz[g] = lanes_fade(_mm256_sub_pd(z, flz));
    const __m256i ix = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(flx));
    const __m256i iy = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(fly));
    const __m256i iz = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(flz));
    // The slots' cells (ix, iy, iz, 1 once filled), a row each, turned to
    // the rows of their x, y, z and fill marks.
    __m256i sx = _mm256_load_si256(reinterpret_cast<const __m256i*>(jobs.slot[i]->cell));
    __m256i sy = _mm256_load_si256(reinterpret_cast<const __m256i*>(jobs.slot[i + 1]->cell));
    __m256i sz = _mm256_load_si256(reinterpret_cast<const __m256i*>(jobs.slot[i + 2]->cell));
    __m256i sf = _mm256_load_si256(reinterpret_cast<const __m256i*>(jobs.slot[i + 3]->cell));
    lanes_transpose(sx, sy, sz, sf);
    const __m256i same = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi64(ix, sx), _mm256_cmpeq_epi64(iy, sy)),
                                          _mm256_and_si256(_mm256_cmpeq_epi64(iz, sz), _mm256_cmpeq_epi64(sf, one)));
    const int copies = 4 * (g + 1) - n;  // the last lanes of the last group
    const int valid = copies > 0 ? 0xf >> copies : 0xf;
    const int fresh_lanes = ~_mm256_movemask_pd(_mm256_castsi256_pd(same)) & valid;
    if (fresh_lanes == 0) continue;
    // Per lane: (x0, x1, z0, z1), (y0, y1) and the new cell (ix, iy, iz, 1).
    // The lattice steps of the three axes; (i + 1) k = i k + k, wrapping.
    __m256i x0 = lanes_mul<kWide>(ix, kStepPhi);
    __m256i x1 = _mm256_add_epi64(x0, _mm256_set1_epi64x(int64_t(kStepPhi)));
    __m256i z0 = lanes_mul<kWide>(iz, kLatticeZ);
    __m256i z1 = _mm256_add_epi64(z0, _mm256_set1_epi64x(int64_t(kLatticeZ)));
    const __m256i y0 = lanes_mul<kWide>(iy, kLatticeY);
    const __m256i y1 = _mm256_add_epi64(y0, _mm256_set1_epi64x(int64_t(kLatticeY)));
    lanes_transpose(x0, x1, z0, z1);
    const __m256i lane_xz[4] = {x0, x1, z0, z1};
    const __m256i y_even = _mm256_unpacklo_epi64(y0, y1);  // lanes 0 and 2
    const __m256i y_odd = _mm256_unpackhi_epi64(y0, y1);   // lanes 1 and 3
    const __m256i lane_yy[4] = {y_even, y_odd, _mm256_permute2x128_si256(y_even, y_even, 0x11),
                                _mm256_permute2x128_si256(y_odd, y_odd, 0x11)};
    __m256i cx = ix, cy = iy, cz = iz, cf = one;
    lanes_transpose(cx, cy, cz, cf);
    const __m256i lane_cell[4] = {cx, cy, cz, cf};
    for (int m = fresh_lanes; m != 0; m &= m - 1) {
      const int l = std::countr_zero(unsigned(m));
      Lattice_Slot* s = jobs.slot[i + l];
      _mm256_store_si256(reinterpret_cast<__m256i*>(s->cell), lane_cell[l]);
      xz[misses] = lane_xz[l];
      yy[misses] = lane_yy[l];
      seed[misses] = jobs.seed[i + l];
      fresh[misses++] = s;
    }
  }
  // The x steps of two cells share a vector: (hx0, hx1) of one, then of the next.
  for (int k = 0; k < misses; k += 2) {
    const int next = std::min(k + 1, misses - 1);
    const int64_t s0 = int64_t(seed[k]), s1 = int64_t(seed[next]);
    const __m256i hx =
        lanes_derive<kWide>(_mm256_setr_epi64x(s0, s0, s1, s1), _mm256_permute2x128_si256(xz[k], xz[next], 0x20));
    h[k] = _mm256_permute4x64_epi64(hx, 0x44);
    h[next] = _mm256_permute4x64_epi64(hx, 0xee);
  }
  for (int k = 0; k < misses; ++k) h[k] = lanes_derive<kWide>(h[k], _mm256_permute4x64_epi64(yy[k], 0x50));
  for (int k = 0; k < misses; ++k) {
    double* c = fresh[k]->c;
    _mm256_store_pd(c, lanes_unit<kWide>(lanes_derive<kWide>(h[k], _mm256_permute4x64_epi64(xz[k], 0xaa))));
    _mm256_store_pd(c + 4, lanes_unit<kWide>(lanes_derive<kWide>(h[k], _mm256_permute4x64_epi64(xz[k], 0xff))));
  }
  // The corners of four slots, a row each, turned to rows of one corner
  // each; then the blends side by side.
  for (int g = 0; g < groups; ++g) {
    if (!in_lanes[g]) continue;
    const int i = 4 * g;
    const double* c0 = jobs.slot[i]->c;
    const double* c1 = jobs.slot[i + 1]->c;
    const double* c2 = jobs.slot[i + 2]->c;
    const double* c3 = jobs.slot[i + 3]->c;
    __m256d a0 = _mm256_load_pd(c0), a1 = _mm256_load_pd(c1), a2 = _mm256_load_pd(c2), a3 = _mm256_load_pd(c3);
    __m256d b0 = _mm256_load_pd(c0 + 4), b1 = _mm256_load_pd(c1 + 4), b2 = _mm256_load_pd(c2 + 4),
            b3 = _mm256_load_pd(c3 + 4);
    lanes_transpose(a0, a1, a2, a3);
    lanes_transpose(b0, b1, b2, b3);
    const __m256d x00 = lanes_lerp(a0, a1, fx[g]);
    const __m256d x10 = lanes_lerp(a2, a3, fx[g]);
    const __m256d x01 = lanes_lerp(b0, b1, fx[g]);
    const __m256d x11 = lanes_lerp(b2, b3, fx[g]);
    const __m256d y0 = lanes_lerp(x00, x10, fy[g]);
    const __m256d y1 = lanes_lerp(x01, x11, fy[g]);
    _mm256_store_pd(out + i, _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), lanes_lerp(y0, y1, fz[g])),
                                           _mm256_set1_pd(1.0)));
  }
}

bool lanes_supported() {
  // The processor's features may not be read in yet when a static
  // initialiser is the first to sample the terrain.
  static const bool have = [] {
    __builtin_cpu_init();
    return bool(__builtin_cpu_supports("avx2"));
  }();
  return have;
}

bool wide_lanes_supported() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  }();
  return have;
}

#else

template <bool kWide>
void octaves_lanes(Octave_Jobs& jobs, double* out) {
  octaves_scalar(jobs, out);
}
bool lanes_supported() { return false; }
bool wide_lanes_supported() { return false; }

#endif

std::atomic<bool> g_lanes_allowed{true};
std::atomic<bool> g_wide_lanes_allowed{true};

// How lattice corners are hashed: scalar, in lanes, or in wide lanes.
enum Hashing_Way : uint8_t { kHashScalar, kHashLanes, kHashWideLanes };

// octaves_scalar or, where the processor has them, the same in lanes.
inline void octaves(Hashing_Way way, Octave_Jobs& jobs, double* out) {
  if (way == kHashWideLanes) {
    octaves_lanes<true>(jobs, out);
  } else if (way == kHashLanes) {
    octaves_lanes<false>(jobs, out);
  } else {
    octaves_scalar(jobs, out);
  }
}

// One noise layer: octave i samples N(s_i, freq x 2^i x p) with weight 2^-i,
// s_0 = seed_derive(base, key) and the seeds chained by seed_derive with the
// layer's step; the weighted sum is divided by the normaliser. A ridged
// octave contributes (1 - |N|)^2.
struct Noise_Layer {
  uint64_t key;
  uint64_t step;
  int octaves;
  double freq;
  double norm;
  bool ridged;
};

// Keys apply to the terrain seed, except warp Y and Z, which derive from the
// first seed of warp X.
enum Layer_Id {
  kWarpX,
  kWarpY,
  kWarpZ,
  kContinents,
  kRidges,
  kMountainMask,
  kMountains,
  kDetail1,
  kDetail2,
  kDetail3,
  kRivers,
  kGullies,
  kLayerCount
};
constexpr Noise_Layer kLayers[kLayerCount] = {
    {0x2545f4914f6cdd1dULL, kStepPhi, 3, 2.0, 1.75, false},        // warp X
    {0xc2b2ae3d27d4eb4fULL, kStepPhi, 3, 2.0, 1.75, false},        // warp Y
    {0x165667b19e3779f9ULL, kStepPhi, 3, 2.0, 1.75, false},        // warp Z
    {0xc2b2ae3d27d4eb4fULL, kStepPhi, 4, 3.0, 1.875, false},       // continents
    {0x165667b19e3779f9ULL, kStepPsi, 5, 9.0, 1.9375, true},       // ridges
    {0x94d049bb133111ebULL, kStepPhi, 3, 2.5, 1.75, false},        // mountain mask
    {0xbf58476d1ce4e5b9ULL, kStepPsi, 9, 14.0, 1.99609375, true},  // mountains
    {0x9e3779b97f4a7c15ULL, kStepPhi, 4, 40.0, 1.875, false},      // detail 1
    {0x6a09e667f3bcc908ULL, kStepPhi, 6, 400.0, 1.96875, false},   // detail 2
    {0xbb67ae8584caa73bULL, kStepPhi, 2, 25.0, 1.5, false},        // detail 3
    {0x452821e638d01377ULL, kStepPhi, 3, 8.0, 1.75, false},        // rivers
    {0xbe5466cf34e90c6cULL, kStepPhi, 3, 30.0, 1.75, false},       // gullies
};

// Index of each layer's first octave in the per-octave tables.
constexpr std::array<int, kLayerCount + 1> kFirstOctave = [] {
  std::array<int, kLayerCount + 1> first{};
  for (int i = 0; i < kLayerCount; ++i) first[size_t(i) + 1] = first[size_t(i)] + kLayers[i].octaves;
  return first;
}();
constexpr int kOctaveCount = kFirstOctave[kLayerCount];
static_assert(kOctaveCount == 48);

// ---- Crater and basin fields

constexpr uint64_t kPhi = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kPsi = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kZeta = 0x165667b19e3779f9ULL;

// Whether a cell lies near the unit sphere, f = 1 / cell size: its centre o
// (in cells) within half a cell of radius f, ||o| - f| <= 0.5. The square
// oo = |o|^2 settles all but a thin shell at the two limits, where the
// square root decides as ever.
struct Near_Shell {
  double f, in_lo, in_hi, out_lo, out_hi;
  constexpr explicit Near_Shell(double cell) : f(1.0 / cell), in_lo(0), in_hi(0), out_lo(0), out_hi(0) {
    const double lo = std::max(f - 0.5, 0.0), hi = f + 0.5;
    in_lo = lo * lo * (1.0 + 1e-9);
    in_hi = hi * hi * (1.0 - 1e-9);
    out_lo = lo * lo * (1.0 - 1e-9);
    out_hi = hi * hi * (1.0 + 1e-9);
  }
  // The test itself, oo = ox * ox + oy * oy + oz * oz in this order.
  bool near_exact(double oo) const { return std::fabs(std::sqrt(oo) - f) <= 0.5; }
};

struct Jitter_Class {
  uint64_t key;
  double cell;         // cell size c on the unit sphere
  double probability;  // chance that a cell holds a feature
  Near_Shell shell;    // which cells lie near the sphere (f = 1 / c)
  constexpr Jitter_Class(uint64_t k, double c, double p) : key(k), cell(c), probability(p), shell(c) {}
};

struct Jitter_Feature {
  Vec3d centre;     // unit direction
  uint64_t j4, j5;  // the last two hashes of the cell's chain
};

// The cell of a direction in a class's grid.
struct Cell {
  int64_t x, y, z;
  bool operator==(const Cell&) const = default;
};
inline Cell cell_of(const Jitter_Class& cls, Vec3d d) {
  const double f = cls.shell.f;
  return {lattice_split(d.x * f).index, lattice_split(d.y * f).index, lattice_split(d.z * f).index};
}

constexpr int kBlockCells = 27;

// Cell i of the 3 x 3 x 3 block around c (Z outermost, X innermost: offset
// (i % 3 - 1, i / 3 % 3 - 1, i / 9 - 1)). Cell indices wrap as unsigned
// 64-bit (only NaN or absurd directions come near the ends of the range).
struct Block_Cell {
  uint64_t x, y, z;
};
struct Block_Offset {
  int8_t x, y, z;
};
constexpr std::array<Block_Offset, kBlockCells> kBlockOffsets = [] {
  std::array<Block_Offset, kBlockCells> k{};
  for (int i = 0; i < kBlockCells; ++i) k[size_t(i)] = {int8_t(i % 3 - 1), int8_t(i / 3 % 3 - 1), int8_t(i / 9 - 1)};
  return k;
}();

// A cell's hash: a cell near the sphere holds a feature when its unit value
// is below the class's probability, and the feature's place and size come
// from the hashes chained on it. A feature depends on its cell alone, never
// on the direction that led to it.
inline uint64_t cell_hash(uint64_t class_seed, Block_Cell u) {
  return seed_derive(seed_derive(seed_derive(class_seed, u.x * kPhi), u.y * kPsi), u.z * kZeta);
}

// The feature of a cell with hash h that holds one.
[[gnu::always_inline]] inline Jitter_Feature cell_feature(uint64_t h, Block_Cell u) {
  const double X = double(int64_t(u.x)), Y = double(int64_t(u.y)), Z = double(int64_t(u.z));
  const uint64_t j1 = seed_derive(h, kPhi);
  const uint64_t j2 = seed_derive(j1, kPsi);
  const uint64_t j3 = seed_derive(j2, kZeta);
  const uint64_t j4 = seed_derive(j3, kPhi);
  const uint64_t j5 = seed_derive(j4, kPsi);
  const Vec3d p{X + 0.25 + 0.5 * hash_unit(j1), Y + 0.25 + 0.5 * hash_unit(j2), Z + 0.25 + 0.5 * hash_unit(j3)};
  // Every component of p lies at least 0.25 from zero and far below the
  // overflow range, so normalize_or never falls back: divide.
  return Jitter_Feature{p / length(p), j4, j5};
}

// For the box of a cell with centre o (in cells) and the line through the
// origin along d (inv_dd = 1 / d.d): a lower bound of the distance between
// them, less `margin`, with slack for rounding; positive when the box lies
// further than margin from the line. With q the offset of o from the line,
// square to it, and w = q / |q|, every p in the box has dist(p, line) >= w.p
// >= |q| - 0.25 (|w.x| + |w.y| + |w.z|). The slack covers the rounding of
// these steps and of the feature positions for any cell near the sphere.
inline double reach_bound(Vec3d o, Vec3d d, double inv_dd, double margin) {
  const Vec3d q = o - d * (dot(o, d) * inv_dd);
  const double ql = length(q);
  const double slack = 1e-9 * (1.0 + dot(o, o));
  return ql - 0.2500001 * ((std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z)) / ql) - slack - margin;
}

// The features of a cell block that are needed so far: every cell that
// may hold one within reach of a direction asked about is in, the others
// are left out until a direction comes near them. `probe` and `clearance`
// spare the test while directions stay close: every cell left out lies
// further than reach + clearance from the probe.
template <typename Item>
struct Feature_Block {
  Cell cell{};
  bool valid = false;
  bool asked = false;  // tested once: measure the clearance on the next test
  uint32_t known = 0;  // cells whose feature, or its absence, is in
  uint32_t holds = 0;  // those that hold one, in items[cell]
  Vec3d probe{};
  double clearance = -1.0;
  Item items[kBlockCells];
};
constexpr uint32_t kAllCells = (1u << kBlockCells) - 1;

// A block's cells seen from a direction: per axis the three cell-centre
// coordinates o (in cells), their squares and their products with d, and
// the limits of the cheap tests.
struct Block_View {
  alignas(32) double oo[3][4];  // the fourth entry pads the rows for the lanes
  alignas(32) double od[3][4];
  double o[3][3];
  const Near_Shell* shell;  // the near-sphere limits of |o|^2
  double inv_dd;          // 1 / d.d
  double wide2;           // the square of reach + the box's half diagonal, with slack
};

// Every cell's cheap tests, free of branches: whether it may lie near the
// sphere (the square of its centre's distance, with a margin: `shell`),
// whether it does for sure (`sure`: the square, summed in the order of the
// exact test, inside the inner limits), and whether its centre lies within
// reach + the box's half diagonal of the line (|q|^2 = |o|^2 - (o.d)^2 / d.d:
// `close`).
struct Block_Tests {
  uint32_t shell, sure, close;
};
Block_Tests block_tests_scalar(const Block_View& v) {
  uint32_t shell = 0, sure = 0, close = 0;
#pragma GCC unroll 27
  for (int i = 0; i < kBlockCells; ++i) {
    const int kx = i % 3, ky = i / 3 % 3, kz = i / 9;
    const double r2 = v.oo[0][kx] + v.oo[1][ky] + v.oo[2][kz];
    const double od_c = v.od[0][kx] + v.od[1][ky] + v.od[2][kz];
    shell |= uint32_t(!(r2 < v.shell->out_lo) & !(r2 > v.shell->out_hi)) << i;
    sure |= uint32_t((r2 > v.shell->in_lo) & (r2 < v.shell->in_hi)) << i;
    close |= uint32_t(!(r2 - od_c * od_c * v.inv_dd >= v.wide2)) << i;
  }
  return {shell, sure, close};
}

#if defined(__x86_64__)

// The cells 4 k .. 4 k + 3 of a block (the 28th, past the block, repeats
// cell 0): each lane's x index runs 0 1 2 0 1 2 ..., so the x values come in
// three orders, one vpermpd each; within four cells the y and z indices take
// at most two values, a blend of two broadcasts.
struct Cell_Group {
  int x_order;  // 0: x0 x1 x2 x0, 1: x1 x2 x0 x1, 2: x2 x0 x1 x2
  int ya, yb, y_mask;  // y index ya, or yb in the lanes of the mask
  int za, zb, z_mask;
};
constexpr Cell_Group kCellGroups[7] = {
    {0, 0, 1, 0b1000, 0, 0, 0b0000}, {1, 1, 2, 0b1100, 0, 0, 0b0000}, {2, 2, 0, 0b1110, 0, 1, 0b1110},
    {0, 1, 2, 0b1000, 1, 1, 0b0000}, {1, 2, 0, 0b1100, 1, 2, 0b1100}, {2, 0, 1, 0b1110, 2, 2, 0b0000},
    {0, 2, 0, 0b1000, 2, 0, 0b1000},
};

// One axis row's values over cell group k: y or z (a blend of broadcasts).
template <int kMask>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d lanes_pick(const double* row, int a, int b) {
  if constexpr (kMask == 0) {
    return _mm256_broadcast_sd(row + a);
  } else {
    return _mm256_blend_pd(_mm256_broadcast_sd(row + a), _mm256_broadcast_sd(row + b), kMask);
  }
}

// block_tests_scalar four cells at a time: the same operations in the same
// order on each cell.
template <int k>
[[gnu::target("avx2"), gnu::always_inline]] inline void lanes_cell_group(const Block_View& v, const __m256d x_oo[3],
                                                                        const __m256d x_od[3], Block_Tests& t) {
  constexpr Cell_Group g = kCellGroups[k];
  const __m256d r2 = _mm256_add_pd(_mm256_add_pd(x_oo[g.x_order], lanes_pick<g.y_mask>(v.oo[1], g.ya, g.yb)),
                                   lanes_pick<g.z_mask>(v.oo[2], g.za, g.zb));
  const __m256d od_c = _mm256_add_pd(_mm256_add_pd(x_od[g.x_order], lanes_pick<g.y_mask>(v.od[1], g.ya, g.yb)),
                                     lanes_pick<g.z_mask>(v.od[2], g.za, g.zb));
  const Near_Shell& s = *v.shell;
  const __m256d in_shell = _mm256_and_pd(_mm256_cmp_pd(r2, _mm256_set1_pd(s.out_lo), _CMP_NLT_UQ),
                                         _mm256_cmp_pd(r2, _mm256_set1_pd(s.out_hi), _CMP_NGT_UQ));
  const __m256d in_sure = _mm256_and_pd(_mm256_cmp_pd(r2, _mm256_set1_pd(s.in_lo), _CMP_GT_OQ),
                                        _mm256_cmp_pd(r2, _mm256_set1_pd(s.in_hi), _CMP_LT_OQ));
  const __m256d q2 = _mm256_sub_pd(r2, _mm256_mul_pd(_mm256_mul_pd(od_c, od_c), _mm256_set1_pd(v.inv_dd)));
  t.shell |= uint32_t(_mm256_movemask_pd(in_shell)) << (4 * k);
  t.sure |= uint32_t(_mm256_movemask_pd(in_sure)) << (4 * k);
  t.close |= uint32_t(_mm256_movemask_pd(_mm256_cmp_pd(q2, _mm256_set1_pd(v.wide2), _CMP_NGE_UQ))) << (4 * k);
}

[[gnu::target("avx2")]] Block_Tests block_tests_lanes(const Block_View& v) {
  const __m256d oo = _mm256_load_pd(v.oo[0]), od = _mm256_load_pd(v.od[0]);
  const __m256d x_oo[3] = {_mm256_permute4x64_pd(oo, 0x24), _mm256_permute4x64_pd(oo, 0x49),
                           _mm256_permute4x64_pd(oo, 0x92)};
  const __m256d x_od[3] = {_mm256_permute4x64_pd(od, 0x24), _mm256_permute4x64_pd(od, 0x49),
                           _mm256_permute4x64_pd(od, 0x92)};
  Block_Tests t{0, 0, 0};
  lanes_cell_group<0>(v, x_oo, x_od, t);
  lanes_cell_group<1>(v, x_oo, x_od, t);
  lanes_cell_group<2>(v, x_oo, x_od, t);
  lanes_cell_group<3>(v, x_oo, x_od, t);
  lanes_cell_group<4>(v, x_oo, x_od, t);
  lanes_cell_group<5>(v, x_oo, x_od, t);
  lanes_cell_group<6>(v, x_oo, x_od, t);
  return {t.shell & kAllCells, t.sure & kAllCells, t.close & kAllCells};
}

#else

Block_Tests block_tests_lanes(const Block_View& v) { return block_tests_scalar(v); }

#endif

// Cell i of the block around c.
inline Block_Cell block_cell(Cell c, int i) {
  const Block_Offset& k = kBlockOffsets[i];
  return Block_Cell{uint64_t(c.x) + uint64_t(int64_t(k.x)), uint64_t(c.y) + uint64_t(int64_t(k.y)),
                    uint64_t(c.z) + uint64_t(int64_t(k.z))};
}

// Bringing a block up to d brings in every feature that may lie within
// `reach` (unit-sphere units) of d. A feature left out lies further away
// than reach, by a wide margin for rounding, so it could never pass the
// caller's distance test.
//
// The bound: d lies on the line through the origin along d, so for a centre
// n = p / |p|, |d - n| >= dist(n, line) = dist(p, line) / |p|, where p is
// anywhere in the cell's box [X + 0.25, X + 0.75] x ... (in cells), at most
// the half diagonal from the cell centre o, and |p| is at most f + 1 for a
// cell near the sphere. The clearance takes the finer bound of reach_bound.
//
// The first half: marks in `b` the cells d settles and returns those of
// them to hash (near the line and near the sphere). Cells far from the
// sphere hold nothing, whatever d; a cell in the thin shells at the two
// limits takes the square root.
template <typename Item>
uint32_t block_plan(Feature_Block<Item>& b, const Jitter_Class& cls, Vec3d d, double inv_dd, double reach,
                    bool lanes) {
  // (A clearance not yet measured is negative, and no distance is below it.)
  if (b.known == kAllCells || (b.clearance > 0.0 && length(d - b.probe) < b.clearance)) return 0;
  const Near_Shell& shell = cls.shell;
  const bool measure = b.asked;
  b.asked = true;
  Block_View v;
  v.inv_dd = inv_dd;
  const double reach_cells = reach * (shell.f + 1.0);
  const int64_t base[3] = {b.cell.x, b.cell.y, b.cell.z};
  const double dv[3] = {d.x, d.y, d.z};
  for (int a = 0; a < 3; ++a) {
    for (int k = 0; k < 3; ++k) {
      v.o[a][k] = double(int64_t(uint64_t(base[a]) + uint64_t(k - 1))) + 0.5;
      v.oo[a][k] = v.o[a][k] * v.o[a][k];
      v.od[a][k] = v.o[a][k] * dv[a];
    }
    v.oo[a][3] = v.od[a][3] = 0.0;
  }
  const double slack_max = 1e-9 * (1.0 + shell.out_hi);
  const double wide = reach_cells + 0.4331 + slack_max;
  v.shell = &shell;
  v.wide2 = wide * wide;
  const Block_Tests tests = lanes ? block_tests_lanes(v) : block_tests_scalar(v);
  const uint32_t fresh = ~b.known & kAllCells;
  const uint32_t near_line = fresh & tests.shell & tests.close;
  uint32_t wanted = near_line & tests.sure;
  for (uint32_t m = near_line & ~tests.sure; m != 0; m &= m - 1) {  // the thin shells at the limits
    const int i = std::countr_zero(m);
    const Block_Offset& k = kBlockOffsets[i];
    if (shell.near_exact(v.oo[0][k.x + 1] + v.oo[1][k.y + 1] + v.oo[2][k.z + 1])) wanted |= 1u << i;
  }
  b.known |= (fresh & ~tests.shell) | near_line;
  if (measure) {
    // How far the next direction may move before a cell left out could
    // reach it: |d' - n| >= |d - n| - |d' - d|.
    double clear = INFINITY;
    for (uint32_t m = ~b.known & kAllCells; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      const Block_Offset& k = kBlockOffsets[i];
      const Vec3d o{v.o[0][k.x + 1], v.o[1][k.y + 1], v.o[2][k.z + 1]};
      clear = std::min(clear, reach_bound(o, d, inv_dd, 0.0) / (shell.f + 1.0) - reach);
    }
    b.probe = d;
    b.clearance = clear * (1.0 - 1e-9) - 1e-12;
  }
  return wanted;
}

// The second half, for several blocks at once: the wanted cells of blocks
// 0 .. n - 1 hashed side by side (independent chains that overlap), then
// the features of those that hold one; make(k, feature) turns a feature of
// block k into an item.
template <typename Item, typename Make>
void blocks_fill(Feature_Block<Item>* const blocks[], const Jitter_Class* const cls[], const uint64_t seeds[],
                 const uint32_t wanted[], int n, Make&& make) {
  constexpr int kMax = 3 * kBlockCells;
  // Each wanted cell's block and place, stored together: stored apart, the
  // block numbers would be written as runs of a mask's bit count, counted by a
  // library call where the processor may lack the instruction.
  struct Wanted_Cell {
    uint8_t block, index;
  };
  Wanted_Cell cells[kMax];
  int count = 0;
  for (int k = 0; k < n; ++k) {
    for (uint32_t m = wanted[k]; m != 0; m &= m - 1) cells[count++] = {uint8_t(k), uint8_t(std::countr_zero(m))};
  }
  uint64_t h[kMax];
  int held[kMax];
  int holds = 0;
  for (int j = 0; j < count; ++j) {
    const int k = cells[j].block;
    h[j] = cell_hash(seeds[k], block_cell(blocks[k]->cell, cells[j].index));
    held[holds] = j;
    holds += int(hash_unit(h[j]) < cls[k]->probability);
  }
  for (int e = 0; e < holds; ++e) {
    const int j = held[e], k = cells[j].block, i = cells[j].index;
    Feature_Block<Item>& b = *blocks[k];
    b.holds |= 1u << i;
    b.items[i] = make(k, cell_feature(h[j], block_cell(b.cell, i)));
  }
}

// The distances the caller tests, with a margin for the rounding of its own
// steps: features reach 1.6 (craters) and 1.3 (basins) times their radius,
// at most 0.35 cell.
constexpr double kCraterReach = 1.6 * 0.35 * (1.0 + 1e-6);
constexpr double kBasinReach = 1.3 * 0.35 * (1.0 + 1e-6);

struct Crater_Class {
  Jitter_Class cells;
  double depth_ratio;
};
constexpr int kCraterClassCount = 3;
constexpr Crater_Class kCraterClasses[kCraterClassCount] = {
    {{0x7f4a7c15a2b39d11ULL, 0.35, 0.15}, 0.03},   // large
    {{0x3c6ef372fe94f82bULL, 0.045, 0.5}, 0.1},    // medium
    {{0xd1b54a32d192ed03ULL, 0.007, 0.6}, 0.2},    // small
};

struct Basin_Grid {
  Jitter_Class cells;
  double depth_factor;
  double mask_limit;  // no basin where the continent mask is above this
};
constexpr int kBasinGridCount = 2;
constexpr Basin_Grid kBasinGrids[kBasinGridCount] = {
    {{0x1f83d9abfb41bd6bULL, 0.02, 0.3}, 0.004, 0.6},
    {{0x5be0cd19137e2179ULL, 0.003, 0.12}, 0.0012, 0.9},
};

// The square of a feature's reach with a margin for rounding: a direction
// further than this (squared) from the centre lies beyond reach for sure,
// and one nearer takes the exact test.
inline double reach_square(double reach) { return reach * reach * (1.0 + 1e-6); }

// A crater of a class: centre, radius r and depth D on the body, and the
// square of its reach (1.6 r).
struct Crater {
  Vec3d centre;
  double r, D;
  double reach2;
};

// The crater of a feature.
inline Crater make_crater(const Crater_Class& cls, const Jitter_Feature& f, double radius_m, double relief) {
  const double r = (0.2 + 0.15 * hash_unit(f.j4)) * cls.cells.cell;
  const double D = std::min((1.0 - 0.6 * hash_unit(f.j5)) * r * cls.depth_ratio * radius_m, relief);
  return Crater{f.centre, r, D, reach_square(1.6 * r)};
}

// s plus the relief of the craters at d, in order.
double crater_add(double s, Vec3d d, const Feature_Block<Crater>& b) {
  for (uint32_t m = b.holds; m != 0; m &= m - 1) {
    const Crater& f = b.items[std::countr_zero(m)];
    const Vec3d e = d - f.centre;
    const double ee = dot(e, e);
    if (ee > f.reach2) continue;
    const double t = std::sqrt(ee) / f.r;
    if (t < 1.6) {
      const double D = f.D;
      double bowl, w;
      if (t < 1.0) {
        bowl = -(1.0 - t * t);
        w = 4.0 * (1.0 - t);
      } else {
        bowl = 0.0;
        w = (t - 1.0) / 0.6;
      }
      const double rim = terrain_smooth(terrain_clamp01(1.0 - w));
      s += D * bowl + 0.35 * D * rim;
    }
  }
  return s;
}

inline double crater_limit(double s, double relief) { return s / (std::fabs(s) / (1.2 * relief) + 1.0); }

// The crater relief at d of the blocks of the classes around d's cells,
// brought up to d first.
double crater_sum(Feature_Block<Crater>* const blocks[kCraterClassCount], const uint64_t seeds[kCraterClassCount],
                  Vec3d d, double radius_m, double relief, bool lanes) {
  static constexpr const Jitter_Class* cls[kCraterClassCount] = {&kCraterClasses[0].cells, &kCraterClasses[1].cells,
                                                                 &kCraterClasses[2].cells};
  const double inv_dd = 1.0 / dot(d, d);
  uint32_t wanted[kCraterClassCount];
  for (int k = 0; k < kCraterClassCount; ++k) {
    wanted[k] = block_plan(*blocks[k], *cls[k], d, inv_dd, kCraterReach * cls[k]->cell, lanes);
  }
  blocks_fill(blocks, cls, seeds, wanted, kCraterClassCount, [&](int k, const Jitter_Feature& f) {
    return make_crater(kCraterClasses[k], f, radius_m, relief);
  });
  double s = 0.0;
  for (int k = 0; k < kCraterClassCount; ++k) s = crater_add(s, d, *blocks[k]);
  return crater_limit(s, relief);
}

// A lake basin candidate: centre and radius, and once judged whether it
// holds water and at which level.
struct Basin_Candidate {
  Vec3d centre;
  double b = 0;
  double reach2 = 0;  // the square of its reach (1.3 b)
  double level = 0;
  int state = 0;  // 0 not judged yet, 1 holds water, 2 does not
};

// 8. Sea shaping of a height h about sea level s (both in relief units).
// Except on a frozen sea, the shaped height rises with h (never falls):
// every branch does, and they meet at their bounds.
inline double sea_shaped(double h, double s, bool ice, double D2) {
  const double e = h - s;
  if (e >= 0.0) return s + (0.7 * terrain_smooth(terrain_clamp01(e / 0.06)) + 0.3) * e;  // coastal plain
  if (ice) return s + terrain_smooth(terrain_clamp01(e / -0.01)) * D2 * 0.0015;         // frozen sea: level ice
  if (e >= -0.04) return s + 0.2 * e;                                                      // shelf
  if (e >= -0.2) return s - 0.008 - 0.292 * terrain_smooth(terrain_clamp01((-0.04 - e) / 0.16));  // slope
  return s + (e + 0.2) * 0.1 - 0.3;                                                        // abyss
}

// 4. The ridges' share of the height, and 5. the weight of the mountain
// chains, from the mountain mask field's size M.
inline double ridge_share(double ridged, double m, double k) { return (ridged - 0.45) * 0.45 * m * k; }
inline double mountain_weight(double M, double m, double k) {
  return (1.0 - terrain_smooth(terrain_clamp01((M - 0.05) / 0.13))) * m * k;
}

// A small direct-mapped cache of cell blocks.
template <typename Item, int Ways>
struct Block_Cache {
  Feature_Block<Item> blocks[Ways];
  // The block of cell c, emptied when it held another cell.
  Feature_Block<Item>& slot(Cell c) {
    const uint64_t h = uint64_t(c.x) * 0x9e3779b97f4a7c15ULL ^ uint64_t(c.y) * 0xc2b2ae3d27d4eb4fULL ^
                       uint64_t(c.z) * 0x165667b19e3779f9ULL;
    Feature_Block<Item>& b = blocks[(h >> 32) % Ways];
    if (!b.valid || !(b.cell == c)) {
      b.cell = c;
      b.valid = true;
      b.asked = false;
      b.known = 0;
      b.holds = 0;
      b.clearance = -1.0;
    }
    return b;
  }
  void clear() {
    for (Feature_Block<Item>& b : blocks) b.valid = false;
  }
};

}  // namespace

// The working state behind the ground function on one thread: values derived
// once per body (relief, layer seeds, pad directions and centre heights) and
// caches of the work neighbouring samples share (each octave's last lattice
// cell, the crater and basin candidates of recent cell neighbourhoods,
// whether a basin candidate holds water). The caches only keep results of
// the same code, so a sample gives the same bits however it is reached.
class Terrain_Sampler {
 public:
  bool bound_to(const Terrain_Params& p, double relief) const;
  void bind(const Terrain_Params& p, double relief);

  double sample(Vec3d d, int64_t detail, double* crater_out, double& height_out);
  int basins_near(Vec3d d, Terrain_Basin out[kMaxBasins]);

  bool lanes = false;                 // hash lattice corners and test block cells in vector lanes
  Hashing_Way hashing = kHashScalar;  // how lattice corners are hashed

 private:
  struct Core {
    Vec3d w;             // the warped direction
    double C = 0;        // continents
    double m = 0;        // continent mask
    bool known = false;  // C and m are in; else finish() evaluates them with its own layers
    double crater = 0;   // the crater value at the direction ...
    bool crater_known = false;  // ... when it is in; else finish() evaluates it
  };
  // Octaves of several layers evaluated together: they are independent of
  // one another, and many at once keep the lanes busy.
  struct Batch {
    Octave_Jobs jobs;
    alignas(32) double out[kMaxOctaveJobs];
    int first[kLayerCount] = {};  // each added layer's first job
  };
  template <int id>
  void add(Batch& b, Vec3d p);
  void run(Batch& b) { octaves(hashing, b.jobs, b.out); }
  template <int id>
  double sum(const Batch& b) const;
  Core warp(Vec3d d);
  Core core(Vec3d d);
  static void mask(Core& c, double C);
  double finish(const Core& known, Vec3d d, int64_t detail, double* crater_out, double& height_out);
  double craters(Vec3d d);
  // A lake's level sits at least 0.01 relief above the sea; the depth of a
  // grid's lakes.
  double lake_lowest() const { return P_.sea_m + 0.01 * relief_; }
  double lake_depth(const Basin_Grid& grid) const { return P_.air * grid.depth_factor * relief_; }
  double noise_top(const Core& c) const;
  double layers_top(const Core& c);
  bool surely_below(double height, double crater_lift, double limit) const;
  void judge_basin(const Basin_Grid& grid, Basin_Candidate& b);

  Terrain_Params P_;
  double relief_ = 0;
  bool ice_ = false;
  double lake_floor_ = -INFINITY;  // no lake lowers the ground below this
  uint64_t seeds_[kOctaveCount] = {};
  Lattice_Slot slots_[kOctaveCount];
  Block_Cache<Crater, 8> crater_cache_[kCraterClassCount];
  Block_Cache<Basin_Candidate, 8> basin_cache_[kBasinGridCount];
  uint64_t crater_seeds_[kCraterClassCount] = {};
  uint64_t basin_seeds_[kBasinGridCount] = {};
  Vec3d flat_dir_[4];
  double flat_height_[4] = {};
  bool flat_known_[4] = {};
};

namespace {

inline bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

}  // namespace

bool Terrain_Sampler::bound_to(const Terrain_Params& p, double relief) const {
  if (!same_bits(relief, relief_) || p.seed != P_.seed || !same_bits(p.radius_m, P_.radius_m) ||
      !same_bits(p.crater_strength, P_.crater_strength) || !same_bits(p.air, P_.air) ||
      !same_bits(p.sea_m, P_.sea_m) || p.flat_count != P_.flat_count || p.material != P_.material) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    if (!same_bits(p.flats[i].lat_rad, P_.flats[i].lat_rad) || !same_bits(p.flats[i].lon_rad, P_.flats[i].lon_rad) ||
        !same_bits(p.flats[i].radius_m, P_.flats[i].radius_m)) {
      return false;
    }
  }
  return true;
}

void Terrain_Sampler::bind(const Terrain_Params& p, double relief) {
  P_ = p;
  relief_ = relief;
  ice_ = p.material == "ice";
  // On a body with a sea, a lake's level sits at least 0.01 relief above the
  // sea (judge_basin), and a lake lowers the ground by at most its depth
  // below its level (finish): ground below the lowest such floor keeps its
  // height, whatever lakes lie near. The margin of a millionth of the relief
  // and the sea covers every rounding of these few steps.
  lake_floor_ = -INFINITY;
  if (p.sea_m != 0.0 && p.air > 0.0) {
    double deepest = 0.0;
    for (const Basin_Grid& g : kBasinGrids) deepest = std::max(deepest, lake_depth(g));
    lake_floor_ = lake_lowest() - deepest - 1e-6 * (relief + std::fabs(p.sea_m) + deepest);
  }
  const uint64_t warp_base = seed_derive(p.seed, kLayers[kWarpX].key);
  for (int id = 0; id < kLayerCount; ++id) {
    const Noise_Layer& L = kLayers[id];
    const uint64_t base = (id == kWarpY || id == kWarpZ) ? warp_base : p.seed;
    uint64_t s = seed_derive(base, L.key);
    for (int i = 0; i < L.octaves; ++i) {
      seeds_[kFirstOctave[size_t(id)] + i] = s;
      s = seed_derive(s, L.step);
    }
  }
  for (Lattice_Slot& s : slots_) s.cell[3] = 0;
  for (int i = 0; i < kCraterClassCount; ++i) crater_seeds_[i] = seed_derive(p.seed, kCraterClasses[i].cells.key);
  for (int i = 0; i < kBasinGridCount; ++i) basin_seeds_[i] = seed_derive(p.seed, kBasinGrids[i].cells.key);
  for (auto& c : crater_cache_) c.clear();
  for (auto& c : basin_cache_) c.clear();
  for (int i = 0; i < 4; ++i) {
    flat_dir_[i] = terrain_dir(p.flats[i].lat_rad, p.flats[i].lon_rad);
    flat_known_[i] = false;
  }
}

template <int id>
void Terrain_Sampler::add(Batch& b, Vec3d p) {
  constexpr Noise_Layer L = kLayers[id];
  constexpr int first = kFirstOctave[size_t(id)];
  Octave_Jobs& j = b.jobs;
  b.first[id] = j.n;
  double freq = L.freq;
  for (int i = 0; i < L.octaves; ++i) {
    j.x[j.n] = p.x;
    j.y[j.n] = p.y;
    j.z[j.n] = p.z;
    j.freq[j.n] = freq;
    j.seed[j.n] = seeds_[first + i];
    j.slot[j.n++] = &slots_[first + i];
    freq *= 2.0;
  }
}

template <int id>
double Terrain_Sampler::sum(const Batch& b) const {
  constexpr Noise_Layer L = kLayers[id];
  const double* octave = b.out + b.first[id];
  double sum = 0.0;
  double weight = 1.0;
  for (int i = 0; i < L.octaves; ++i) {
    double n = octave[i];
    if (L.ridged) {
      const double r = 1.0 - std::fabs(n);
      n = r * r;
    }
    sum += weight * n;
    weight *= 0.5;
  }
  return sum / L.norm;
}

Terrain_Sampler::Core Terrain_Sampler::warp(Vec3d d) {
  // 1. Domain warp.
  Batch warp;
  add<kWarpX>(warp, d);
  add<kWarpY>(warp, d);
  add<kWarpZ>(warp, d);
  run(warp);
  const double wx = sum<kWarpX>(warp);
  const double wy = sum<kWarpY>(warp);
  const double wz = sum<kWarpZ>(warp);
  Core c;
  c.w = Vec3d{d.x + 0.3 * wx, d.y + 0.3 * wy, d.z + 0.3 * wz};
  return c;
}

// 2. Continents and their mask.
void Terrain_Sampler::mask(Core& c, double C) {
  c.C = C;
  c.m = terrain_smooth(terrain_clamp01((C + 0.1) / 0.6));
  c.known = true;
}

Terrain_Sampler::Core Terrain_Sampler::core(Vec3d d) {
  Core c = warp(d);
  Batch continents;
  add<kContinents>(continents, c.w);
  run(continents);
  mask(c, sum<kContinents>(continents));
  return c;
}

double Terrain_Sampler::sample(Vec3d d, int64_t detail, double* crater_out, double& height_out) {
  return finish(warp(d), d, detail, crater_out, height_out);
}

double Terrain_Sampler::finish(const Core& known, Vec3d d, int64_t detail, double* crater_out, double& height_out) {
  const Terrain_Params& P = P_;
  const double relief = relief_;
  const Vec3d w = known.w;

  // 3. Ice bodies have gentler relief.
  const double k = ice_ ? 0.55 : 1.0;

  // The layers every sample needs, together (with the continents when they
  // are not in yet).
  static_assert(kLayers[kContinents].octaves + kLayers[kRidges].octaves + kLayers[kMountainMask].octaves +
                    kLayers[kDetail1].octaves + kLayers[kDetail2].octaves + kLayers[kDetail3].octaves +
                    kLayers[kRivers].octaves + kLayers[kGullies].octaves <=
                kMaxOctaveJobs);
  Batch b;
  if (!known.known) add<kContinents>(b, w);
  add<kRidges>(b, w);
  add<kMountainMask>(b, w);
  add<kDetail1>(b, w);
  add<kDetail2>(b, d);
  add<kDetail3>(b, w);
  if (P.air > 0.0) {
    add<kRivers>(b, w);
    add<kGullies>(b, w);
  }
  run(b);
  Core core = known;
  if (!core.known) mask(core, sum<kContinents>(b));
  const double C = core.C;
  const double m = core.m;

  // 4. Ridges.
  const double R = ridge_share(sum<kRidges>(b), m, k);
  double base = 0.55 * C + R;

  // 5. Mountain chains along the zero lines of the mask field, inside continents.
  const double mm = mountain_weight(std::fabs(sum<kMountainMask>(b)), m, k);
  if (mm > 0.0) {
    Batch mountains;
    add<kMountains>(mountains, w);
    run(mountains);
    const double peaks = sum<kMountains>(mountains);
    base += mm * 0.9 * (peaks - 0.1);
  }

  // 6. Detail.
  const double D1 = sum<kDetail1>(b);
  const double D2 = sum<kDetail2>(b);
  const double D3 = sum<kDetail3>(b);
  double det = 0.02 * D3 + k * 0.012 * D2 * (0.75 * m + 0.25) + k * 0.1 * D1 * (0.7 * m + 0.3);

  // 7. Rivers and gullies where there is air.
  if (P.air > 0.0) {
    const double g0 = (P.sea_m != 0.0) ? terrain_smooth(terrain_clamp01((base - P.sea_m / relief) / 0.02)) : 1.0;
    const double wa = P.air * g0;
    const double r = std::fabs(sum<kRivers>(b));
    const double wr = 0.0016 * (1.0 - m) + 0.0008;
    const double t1 = terrain_clamp01(r / wr);
    const double t2 = terrain_clamp01((r - wr) / (4.0 * wr));
    const double q = terrain_clamp01(std::fabs(sum<kGullies>(b)) / 0.002);
    det = det * (1.0 - 0.7 * (1.0 - terrain_smooth(t2)) * (1.0 - m) * wa);
    base = base - wa * (0.002 * (0.7 * m + 0.3) * (1.0 - terrain_smooth(q)) +
                        (0.012 * (1.0 - m) + 0.004) * (1.0 - terrain_smooth(t1)) * (0.65 * (1.0 - m) + 0.35));
  }

  // 8. Sea shaping.
  double h = base + det;
  if (P.sea_m != 0.0) h = sea_shaped(h, P.sea_m / relief, ice_, D2);

  // 9. Metres.
  double H = h * relief;

  // 10. Craters.
  if (P.crater_strength > 0.0) {
    const double c = known.crater_known ? known.crater : craters(d);
    H += (0.5 * m + 0.5) * c * P.crater_strength;
    if (crater_out) *crater_out = c;
  }

  // 11. Lake basins (none can reach a ground below lake_floor_).
  if (detail != kDetailNoise && P.air > 0.0 && !(H < lake_floor_)) {
    Terrain_Basin basins[kMaxBasins];
    const int count = basins_near(d, basins);
    for (int i = 0; i < count; ++i) {
      const double r = basins[i].t;
      double v;
      if (r < 1.0) {
        v = basins[i].level_m - (1.0 - terrain_smooth(terrain_clamp01((r - 0.6) / 0.4))) * basins[i].depth_m;
      } else {
        const double t = (r - 1.0) / 0.3;
        v = basins[i].level_m + 0.06 * relief * t / (1.0 - t);
      }
      H = std::min(H, v);
    }
  }

  // 12. Landing-pad flats: the pad-centre height within one flat radius,
  // blending out to 2.5 radii.
  if (detail != kDetailNoise && detail != kDetailBasins) {
    const int64_t flats = std::clamp<int64_t>(P.flat_count, 0, 4);
    for (int64_t i = 0; i < flats; ++i) {
      const Terrain_Flat& f = P.flats[i];
      const Vec3d p = flat_dir_[i];
      const double q = length(d - p) / (f.radius_m / P.radius_m);
      if (q < 2.5) {
        if (!flat_known_[i]) {
          double hp = 0.0;
          sample(p, kDetailBasins, nullptr, hp);
          flat_height_[i] = hp;
          flat_known_[i] = true;
        }
        const double hp = flat_height_[i];
        const double b = 1.0 - terrain_smooth(terrain_clamp01((q - 1.0) / 1.5));
        // At full weight the ground is the pad-centre height itself: H + (hp - H)
        // can miss hp by a rounding step when the two differ in sign or scale,
        // and the pad must be level to the bit.
        H = (b == 1.0) ? hp : H + (hp - H) * b;
      }
    }
  }

  height_out = H;
  return m;
}

double Terrain_Sampler::craters(Vec3d d) {
  Feature_Block<Crater>* blocks[kCraterClassCount];
  for (int k = 0; k < kCraterClassCount; ++k) blocks[k] = &crater_cache_[k].slot(cell_of(kCraterClasses[k].cells, d));
  return crater_sum(blocks, crater_seeds_, d, P_.radius_m, relief_, lanes);
}

// An upper bound on the noise height before sea shaping (relief units) from
// the continents and their mask alone. Every later layer has a fixed range:
// an octave lies in [-1, 1] and a ridged one in [0, 1], and the octave
// weights sum to the normaliser, so ridges add at most 0.55 x 0.45 m k and
// mountains 0.9 x 0.9 m k, detail is at most the sum of its weights in
// size, and the river factor on it lies between 1 - 0.7 air and 1; rivers
// and gullies only cut.
double Terrain_Sampler::noise_top(const Core& c) const {
  const double k = ice_ ? 0.55 : 1.0;
  const double m = c.m;
  const double detail = 0.02 + k * 0.012 * (0.75 * m + 0.25) + k * 0.1 * (0.7 * m + 0.3);
  const double river = P_.air > 0.0 ? std::max(1.0, 0.7 * P_.air - 1.0) : 1.0;
  return 0.55 * c.C + (0.55 * 0.45 + 0.9 * 0.9) * m * k + river * detail;
}

// A finer bound than noise_top: the ridges, the mountain mask and the
// coarse detail evaluated (their octaves stay in their slots, so that the
// full sample, if it comes, finds them hashed), the mountains (at most
// 0.9 x 0.9 of their weight), the fine detail and the rivers bounded alike.
double Terrain_Sampler::layers_top(const Core& c) {
  const double k = ice_ ? 0.55 : 1.0;
  const double m = c.m;
  Batch b;
  add<kRidges>(b, c.w);
  add<kMountainMask>(b, c.w);
  add<kDetail1>(b, c.w);
  add<kDetail3>(b, c.w);
  run(b);
  const double R = ridge_share(sum<kRidges>(b), m, k);
  const double mm = mountain_weight(std::fabs(sum<kMountainMask>(b)), m, k);
  const double base = 0.55 * c.C + R + mm * (0.9 * 0.9);
  const double coarse = 0.02 * sum<kDetail3>(b) + k * 0.1 * sum<kDetail1>(b) * (0.7 * m + 0.3);
  const double fine = k * 0.012 * (0.75 * m + 0.25);
  // The detail times the river factor, somewhere in [1 - 0.7 air, 1]: the
  // largest product is at a corner.
  const double lo = coarse - fine, hi = coarse + fine;
  const double river = P_.air > 0.0 ? 1.0 - 0.7 * P_.air : 1.0;
  return base + std::max(std::max(lo, hi), std::max(lo * river, hi * river));
}

// Whether a ground of at most `height` + `crater_lift` metres is below
// `limit`, with a slack of a millionth of the relief and of each value
// involved. The ground and its bound are a few dozen roundings of these
// values (a relative error of 2^-53 each), so they can differ by rounding
// only in about their 13th digit: the slack is millions of times more. A NaN
// anywhere gives false.
bool Terrain_Sampler::surely_below(double height, double crater_lift, double limit) const {
  const double slack = 1e-6 * (relief_ + std::fabs(height) + std::fabs(crater_lift) + std::fabs(limit));
  return height + crater_lift + slack < limit;
}

void Terrain_Sampler::judge_basin(const Basin_Grid& grid, Basin_Candidate& bc) {
  const Terrain_Params& P = P_;
  const double relief = relief_;
  const Vec3d n = bc.centre;
  const double b = bc.b;
  bc.state = 2;
  // The mask needs only the warp and the continents: judge it before the rest.
  Core at_centre = core(n);
  if (at_centre.m > grid.mask_limit) return;
  const double lowest = lake_lowest();  // the centre must sit above it
  if (P.sea_m != 0.0) {
    // Most candidates lie out at sea, and a bound of the centre's height
    // mostly settles that before the full sample: the bound of the noise
    // height, shaped by the sea (which never lowers a higher ground; a
    // frozen sea stays within 0.0015 of its level), with the largest crater
    // lift (the crater field stays within 1.2 relief), then with the crater
    // itself (the full sample takes it over), then the finer bound of a few
    // layers. The slack of 1e-5 added to the noise bound is millions of
    // times any rounding of its terms (each below 3 in size); surely_below
    // adds its own in metres. Only a NaN direction could make the height
    // NaN (which never fails the test); it makes the bound NaN too.
    const double s = P.sea_m / relief;
    const auto shaped_m = [&](double top) {
      double shaped = sea_shaped(top + 1e-5, s, false, 0.0);
      if (ice_) shaped = std::max(shaped, s + 0.0015);
      return shaped * relief;
    };
    const double top_m = shaped_m(noise_top(at_centre));
    const double weight = 0.5 * at_centre.m + 0.5;
    double lift = 0.0;
    if (P.crater_strength > 0.0) {
      if (surely_below(top_m, weight * (1.2 * relief) * P.crater_strength, lowest)) return;
      at_centre.crater = craters(n);
      at_centre.crater_known = true;
      lift = weight * at_centre.crater * P.crater_strength;
    }
    if (surely_below(top_m, lift, lowest)) return;
    if (surely_below(shaped_m(layers_top(at_centre)), lift, lowest)) return;
  }
  double L = 0.0;
  finish(at_centre, n, kDetailNoise, nullptr, L);
  if (P.sea_m != 0.0 && L < lowest) return;  // must sit above the sea
  // A level rim with no spill-over at four points one radius out.
  const double el = std::sqrt(n.x * n.x + n.z * n.z);
  const Vec3d e = (el < 1e-6) ? Vec3d{1, 0, 0} : Vec3d{-n.z / el, 0.0 / el, n.x / el};
  const Vec3d e2 = cross(n, e);
  const Vec3d rim[4] = {n + e * b, n - e * b, n + e2 * b, n - e2 * b};
  for (const Vec3d& p : rim) {
    double H = 0.0;
    sample(normalize_or(p, n), kDetailNoise, nullptr, H);
    const double rise = H - L;
    if (!(rise >= -0.002 * relief && rise <= 0.02 * relief)) return;
  }
  bc.level = L;
  bc.state = 1;
}

int Terrain_Sampler::basins_near(Vec3d d, Terrain_Basin out[kMaxBasins]) {
  static constexpr const Jitter_Class* cls[kBasinGridCount] = {&kBasinGrids[0].cells, &kBasinGrids[1].cells};
  const double inv_dd = 1.0 / dot(d, d);
  Feature_Block<Basin_Candidate>* blocks[kBasinGridCount];
  uint32_t wanted[kBasinGridCount];
  for (int k = 0; k < kBasinGridCount; ++k) {
    blocks[k] = &basin_cache_[k].slot(cell_of(*cls[k], d));
    wanted[k] = block_plan(*blocks[k], *cls[k], d, inv_dd, kBasinReach * cls[k]->cell, lanes);
  }
  blocks_fill(blocks, cls, basin_seeds_, wanted, kBasinGridCount, [&](int k, const Jitter_Feature& f) {
    const double b = (0.15 + 0.2 * hash_unit(f.j4)) * cls[k]->cell;
    return Basin_Candidate{f.centre, b, reach_square(1.3 * b), 0.0, 0};
  });
  int count = 0;
  for (int gi = 0; gi < kBasinGridCount; ++gi) {
    if (count >= kMaxBasins) break;
    const Basin_Grid& grid = kBasinGrids[gi];
    Feature_Block<Basin_Candidate>& block = *blocks[gi];
    // Judging a candidate samples the noise terrain only, which never
    // touches this cache: the block stays in place meanwhile.
    for (uint32_t m = block.holds; m != 0 && count < kMaxBasins; m &= m - 1) {
      Basin_Candidate& bc = block.items[std::countr_zero(m)];
      const Vec3d e = d - bc.centre;
      const double ee = dot(e, e);
      if (ee > bc.reach2) continue;
      const double t = std::sqrt(ee) / bc.b;
      if (!(t < 1.3)) continue;
      if (bc.state == 0) judge_basin(grid, bc);
      if (bc.state != 1) continue;
      out[count++] = Terrain_Basin{bc.centre, bc.b, t, bc.level, lake_depth(grid)};
    }
  }
  return count;
}

namespace {

// The calling thread's sampler, bound to the body. A switch of the hashing
// starts afresh, so that nothing one way hashed is served to the other: a
// comparison of the two sees each one's own work.
Terrain_Sampler& sampler_for(const Terrain_Params& params, double relief) {
  thread_local std::unique_ptr<Terrain_Sampler> sampler;
  const bool lanes = terrain_lanes_active();
  const Hashing_Way hashing = terrain_wide_lanes_active() ? kHashWideLanes : lanes ? kHashLanes : kHashScalar;
  if (!sampler) {
    sampler = std::make_unique<Terrain_Sampler>();
    sampler->bind(params, relief);
  } else if (sampler->hashing != hashing || !sampler->bound_to(params, relief)) {
    sampler->bind(params, relief);
  }
  sampler->lanes = lanes;
  sampler->hashing = hashing;
  return *sampler;
}

}  // namespace

bool terrain_lanes_active() { return lanes_supported() && g_lanes_allowed.load(std::memory_order_relaxed); }

void terrain_lanes_allow(bool allow) { g_lanes_allowed.store(allow, std::memory_order_relaxed); }

bool terrain_wide_lanes_active() {
  return terrain_lanes_active() && wide_lanes_supported() && g_wide_lanes_allowed.load(std::memory_order_relaxed);
}

void terrain_wide_lanes_allow(bool allow) { g_wide_lanes_allowed.store(allow, std::memory_order_relaxed); }

// A lone octave: the lanes win only over many octaves at once.
double value_noise3(uint64_t seed, double x, double y, double z) {
  Lattice_Slot slot;
  return octave_scalar(seed, x, y, z, slot);
}

double terrain_sample(const Terrain_Params& P, double relief, Vec3d d, int64_t detail, double* crater_out,
                      double& height_out) {
  return sampler_for(P, relief).sample(d, detail, crater_out, height_out);
}

int terrain_basins_near(const Terrain_Params& P, double relief, Vec3d d, Terrain_Basin out[kMaxBasins]) {
  return sampler_for(P, relief).basins_near(d, out);
}

double crater_field(uint64_t seed, Vec3d d, double radius_m, double relief) {
  Feature_Block<Crater> block[kCraterClassCount];
  Feature_Block<Crater>* blocks[kCraterClassCount];
  uint64_t seeds[kCraterClassCount];
  for (int k = 0; k < kCraterClassCount; ++k) {
    block[k].cell = cell_of(kCraterClasses[k].cells, d);
    blocks[k] = &block[k];
    seeds[k] = seed_derive(seed, kCraterClasses[k].cells.key);
  }
  return crater_sum(blocks, seeds, d, radius_m, relief, terrain_lanes_active());
}

double terrain_height_at(const Terrain_Params& params, double lat_rad, double lon_rad) {
  const double relief = terrain_relief(params.material, params.radius_m);
  if (relief == 0.0) return 0.0;
  double h = 0.0;
  terrain_sample(params, relief, terrain_dir(lat_rad, lon_rad), kDetailFull, nullptr, h);
  return h;
}

float terrain_shade_at(const Terrain_Params& params, double lat_rad, double lon_rad, double& height_out) {
  const double relief = terrain_relief(params.material, params.radius_m);
  if (relief == 0.0) {
    height_out = 0.0;
    return 1.0f;
  }
  double crater = 0.0;
  terrain_sample(params, relief, terrain_dir(lat_rad, lon_rad), kDetailFull, &crater, height_out);
  return static_cast<float>(std::clamp(1.0 + 1.6 * crater * params.crater_strength / relief, 0.55, 1.5));
}
