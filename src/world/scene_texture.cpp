/*
 * Paints planet and moon surface images from seeded value noise, shaded by terrain height and
 * craters where there is relief, and runs the painting on background threads. A started job is
 * owned by the scene's list and queued by raw pointer; a painter takes it, fills its buffer and
 * sets its done flag, and the per-frame collection then moves it out. The pool's mutex guards the
 * queue, the thread list and the running count. A job may be freed only once done is seen or the
 * painters are joined.
 */
#include "world/scene_texture.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/core_math.h"
#include "core/core_rand.h"
#include "platform/threads.h"
#include "world/scene_system.h"
#include "terrain/terrain_features.h"
#include "terrain/terrain_height.h"

namespace {

// The value depends only on seed and cell, so a stored grid and a direct call agree. Cell numbers
// stay distinct while i is within 0 to 1023.
float lattice_value(uint64_t seed, int64_t i, int64_t j) {
  // Unsigned, wrapping: the gas bands reach a little past the first and last rows.
  const uint64_t cell = 0xD98B1E90FD653435ULL + 1024u * uint64_t(j) + uint64_t(i);
  Pcg32 rng = seeded_pcg32(splitmix64(seed ^ splitmix64(cell)));
  return rng.unit_advance_first();
}

int64_t mod_nonneg(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

float lerpf(float a, float b, float s) { return a * (1 - s) + b * s; }

uint8_t colour_byte(double c) { return uint8_t(i32_trunc_sat(std::min(std::clamp(c, 0.3, 1.55) * 176.0, 255.0))); }

}  // namespace

namespace {

// The noise formula with the lattice values taken from `lattice(i, j)`.
template <class Lattice>
float tile_noise_with(const Lattice& lattice, int64_t x, int64_t y, int64_t cx, int64_t cy, int64_t W, int64_t H) {
  const float gx = float(cx) * float(x) / float(W);
  const float gy = float(cy) * float(y) / float(H);
  const int64_t ix = i64_trunc_sat(gx), iy = i64_trunc_sat(gy);
  const float fx = gx - float(ix), fy = gy - float(iy);
  const float sx = (3 - 2 * fx) * fx * fx;
  const float sy = (3 - 2 * fy) * fy * fy;
  const int64_t x0 = mod_nonneg(ix, cx);
  // The column after the last is column 0, so the left and right image edges join. With cx = 1
  // both columns are the same and x has no effect.
  const int64_t x1 = mod_nonneg(x0 + 1, cx);
  const int64_t y0 = iy;
  const int64_t y1 = std::min(iy + 1, cy);
  const float top = lerpf(lattice(x0, y0), lattice(x1, y0), sx);
  const float bottom = lerpf(lattice(x0, y1), lattice(x1, y1), sx);
  return lerpf(top, bottom, sy);
}

// tile_noise for one seed and lattice over a whole image, with the lattice
// values worked out once (a few hundred) instead of four per pixel.
class Noise_Grid {
 public:
  Noise_Grid(uint64_t seed, int64_t cx, int64_t cy, int64_t W, int64_t H)
      : seed_(seed), cx_(cx), cy_(cy), W_(W), H_(H), values_(size_t(cx) * size_t(cy + 1)) {
    for (int64_t j = 0; j <= cy; ++j)
      for (int64_t i = 0; i < cx; ++i) values_[size_t(j * cx + i)] = lattice_value(seed, i, j);
  }
  float operator()(int64_t x, int64_t y) const {
    auto lattice = [this](int64_t i, int64_t j) {
      // Only rows need the test, since columns arrive wrapped. A gas band at H = 64, y = -7 gives
      // gy = 18 * -7 / 64 = -1.97, so row -1 is hashed directly.
      return j >= 0 && j <= cy_ ? values_[size_t(j * cx_ + i)] : lattice_value(seed_, i, j);
    };
    return tile_noise_with(lattice, x, y, cx_, cy_, W_, H_);
  }

 private:
  uint64_t seed_;
  int64_t cx_, cy_, W_, H_;
  std::vector<float> values_;
};

}  // namespace

float tile_noise(uint64_t seed, int64_t x, int64_t y, int64_t cx, int64_t cy, int64_t W, int64_t H) {
  if (cx < 1 || cy < 1 || W < 1 || H < 1) return 0;
  auto lattice = [seed](int64_t i, int64_t j) { return lattice_value(seed, i, j); };
  return tile_noise_with(lattice, x, y, cx, cy, W, H);
}

bool planet_texture_pixels(std::string_view material, uint64_t seed, const Terrain_Params& params, int64_t W,
                           int64_t H, std::span<uint8_t> pixels, const std::atomic<bool>* cancel) {
  if (W < 1 || H < 1 || W > (int64_t(1) << 20) || H > (int64_t(1) << 20)) return false;
  if (pixels.size() < size_t(W) * size_t(H) * 4) return false;
  const bool gas = material == "gas";
  const bool ice = material == "ice";
  const double relief = params.has_terrain && !gas ? terrain_relief(params.material, params.radius_m) : 0;
  const bool overlay = relief > 0;
  const double sea = params.sea_m;
  const double ca = ice ? 0.25 : 0.55, cb = ice ? 0.92 : 0.72;
  // The noise layers each material reads (seeds as in the branches below).
  const Noise_Grid gas_wave(seed ^ 0xB, 8, 6, W, H), gas_band(seed, 1, 18, W, H);
  const Noise_Grid ice_base(seed, 10, 6, W, H);
  const Noise_Grid rock_c(seed, 6, 4, W, H), rock_e(seed ^ 7, 18, 10, W, H), rock_n(seed ^ 0x1F, 40, 22, W, H);

  for (int64_t y = 0; y < H; ++y) {
    // A cancelled run also returns true, with the remaining rows untouched, so true does not mean
    // a full image.
    if (cancel && cancel->load(std::memory_order_relaxed)) return true;
    const float m = std::fabs(float(y) / float(H) - 0.5f);
    const double theta = (double(y) + 0.5) / double(H) * kPi;
    const double lat = kPi / 2 - theta;
    uint8_t* row = pixels.data() + size_t(y) * size_t(W) * 4;
    for (int64_t x = 0; x < W; ++x) {
      float v;
      if (gas) {
        const float C = gas_wave(x, y);
        // The wave noise shifts the band row by up to 7 pixels: C = 0.75 gives 3.5, cut to 3. Near
        // the top and bottom this can leave the image's row range.
        float D = gas_band(0, y + i64_trunc_sat((C - 0.5f) * 14.0f));
        D = std::clamp((D - 0.5f) * 1.8f + 0.5f, 0.0f, 1.0f);
        v = 0.8f * D + 0.55f;
      } else if (ice) {
        v = 0.45f * ice_base(x, y) + 0.7f;
        if (2 * m > 0.72f) v += (2 * m - 0.72f) * 2.2f;
      } else {
        const float C = 0.6f * rock_c(x, y);
        const float E = rock_e(x, y);
        const float N = rock_n(x, y);
        // The weights 0.6, 0.28 and 0.12 sum to 1, so middling noise stays at 0.5 through the
        // contrast stretch, and v spans 0.42 to 1.42.
        v = std::clamp((0.12f * N + 0.28f * E + C - 0.5f) * 2.4f + 0.5f, 0.0f, 1.0f) + 0.42f;
      }
      uint8_t* px = row + size_t(x) * 4;
      if (!overlay) {
        px[0] = px[1] = px[2] = colour_byte(v);
        px[3] = 255;
        continue;
      }
      const double lon = (double(x) + 0.5) / double(W) * 2 * kPi;
      const double h = terrain_height_at(params, lat, lon);
      const double w = (double(v) - 0.9) * 0.3 + 0.85;
      const double k = (h - sea) / relief;
      double c = (std::clamp(k / 0.9, 0.0, 1.0) * ca + cb) * w;
      double R, G, B;
      // A sea level of exactly 0 counts as no water, so ground below 0 is shaded as land.
      if (sea == 0 || h >= sea) {
        if (params.air > 0 && !ice) {
          const double q = std::clamp((k - 0.5) / 0.12, 0.0, 1.0);
          c = c + (1.5 - c) * 0.85 * (3 - 2 * q) * q * q;  // pale high ground under air
        }
        R = G = B = c;
      } else if (ice) {
        R = 0.92 * c, G = 0.96 * c, B = 1.06 * c;
      } else {
        // Water darkens with depth down to 5% of the relief below sea level, where the red factor
        // has fallen from 0.55 to 0.30.
        const double M = std::clamp(k / -0.05, 0.0, 1.0);
        R = (0.55 - 0.25 * M) * c, G = (0.60 - 0.24 * M) * c, B = (0.68 - 0.20 * M) * c;
      }
      if (params.crater_strength > 0) {
        const Vec3d d{std::cos(lon) * std::sin(theta), std::cos(theta), std::sin(lon) * std::sin(theta)};
        const double f = crater_field(params.seed, d, params.radius_m, relief);
        const double S = std::clamp(params.crater_strength * f * 1.6 / relief + 1, 0.55, 1.5);
        R *= S, G *= S, B *= S;
      }
      px[0] = colour_byte(R);
      px[1] = colour_byte(G);
      px[2] = colour_byte(B);
      // With terrain, alpha carries the damped noise brightness alone, without height, water or
      // craters; other images store 255.
      px[3] = uint8_t(i32_trunc_sat(std::clamp(w * 176.0, 0.0, 255.0)));
    }
  }
  return true;
}

void tex_bake_main(Tex_Bake& job) {
  // The buffer is made when painting starts, not when the job is queued, so
  // a long queue holds no pixel memory.
  job.pixels.assign(size_t(job.width) * size_t(job.height) * 4, 0);
  planet_texture_pixels(job.material, job.seed, job.params, job.width, job.height, job.pixels, &job.cancel);
  // Set after a cancelled run too. The release pairs with the acquire in tex_bakes_take, which may
  // hand the job on at once, so the painter must not touch it after this.
  job.done.store(true, std::memory_order_release);
}

namespace {

// A painter takes waiting jobs until none is left.
void painter_loop(Tex_Bake_Pool* pool) {
  thread_to_background("qiv-paint");
  for (;;) {
    Tex_Bake* job;
    {
      std::lock_guard<std::mutex> lock(pool->mutex);
      if (pool->waiting.empty()) {
        // Counted down under the same lock that saw the queue empty. Otherwise tex_bake_start
        // could count a departing painter as serving a new job and leave that job waiting.
        --pool->running;
        return;
      }
      job = pool->waiting.front();
      pool->waiting.pop_front();
    }
    tex_bake_main(*job);
  }
}

void join_painters(Tex_Bake_Pool& pool) {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    // The joins happen outside the lock, because a painter needs the mutex to find the queue empty
    // and leave.
    threads.swap(pool.threads);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace

bool tex_bake_start(System_Scene& scene, int64_t body, const Terrain_Params& params, uint64_t seed) {
  if (!scene_body_valid(scene, body)) return false;
  auto job = std::make_unique<Tex_Bake>();
  const bool moon = scene.bodies[size_t(body)].frame == Body_Frame::Moon;
  job->body = body;
  job->material = params.material;
  job->seed = seed;
  job->params = params;
  job->width = moon ? 512 : 1024;
  job->height = moon ? 256 : 512;

  Tex_Bake_Pool& pool = scene.tex_bake_pool;
  std::lock_guard<std::mutex> lock(pool.mutex);
  // The job's heap address stays the same when ownership moves to tex_bakes below, so this raw
  // pointer stays valid.
  pool.waiting.push_back(job.get());
  if (pool.running < kTexBakeThreads) {
    try {
      pool.threads.emplace_back(painter_loop, &pool);
      // The new thread blocks on the mutex held here, so it cannot count itself out before it is
      // counted in.
      ++pool.running;
    } catch (const std::system_error&) {
      // If another painter is running, the job still gets painted: that painter must take the
      // mutex before leaving and will then see it.
      if (pool.running == 0) {
        // Nobody will ever paint it: the body keeps its small texture.
        pool.waiting.pop_back();
        return false;
      }
    }
  }
  scene.tex_bakes.push_back(std::move(job));
  return true;
}

void tex_bake_free(std::unique_ptr<Tex_Bake>& job) { job.reset(); }

void tex_bakes_take(System_Scene& scene, std::vector<std::unique_ptr<Tex_Bake>>& done, size_t max) {
  auto& jobs = scene.tex_bakes;
  size_t taken = 0;
  // Walking backwards lets the last entry fill the gap: it was already examined, or is the taken
  // entry itself.
  for (size_t i = jobs.size(); i-- > 0 && taken < max;) {
    if (!jobs[i]->done.load(std::memory_order_acquire)) continue;
    done.push_back(std::move(jobs[i]));
    ++taken;
    jobs[i] = std::move(jobs.back());
    jobs.pop_back();
  }
  if (jobs.empty()) {
    bool idle;
    {
      std::lock_guard<std::mutex> lock(scene.tex_bake_pool.mutex);
      // A painter that has set done may not have left its loop yet; the join then waits for a
      // later call instead of stalling this one.
      idle = scene.tex_bake_pool.running == 0 && !scene.tex_bake_pool.threads.empty();
    }
    // Every painter has left its loop; joining returns at once.
    if (idle) join_painters(scene.tex_bake_pool);
  }
}

void tex_bakes_destroy(System_Scene& scene) {
  Tex_Bake_Pool& pool = scene.tex_bake_pool;
  for (auto& job : scene.tex_bakes) job->cancel.store(true, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    // Emptied before the join, so each painter leaves after its current job, which the cancel flag
    // ends at its next row.
    pool.waiting.clear();
  }
  // Painters write into their jobs until joined, so the jobs are freed only after this.
  join_painters(pool);
  for (auto& job : scene.tex_bakes) tex_bake_free(job);
  scene.tex_bakes.clear();
}
