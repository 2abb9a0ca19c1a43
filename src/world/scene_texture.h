// Surface textures of planets and moons: the painter, its value noise, and
// the background bake jobs that paint the large versions.
//
// Each scene paints its large textures on at most kTexBakeThreads painter
// threads; further jobs wait their turn in the scene's queue, so a system
// with many textured bodies never starts many threads. Destroying the scene
// cancels every job and joins its painters.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "terrain/terrain_params.h"

struct System_Scene;

constexpr int kTexBakeThreads = 3;

// One bake job; heap-allocated, owned by the scene's `tex_bakes` list.
struct Tex_Bake {
  int64_t body = 0;  // index in bodies
  std::string material;
  uint64_t seed = 0;  // FNV-1a hash of the body's name
  Terrain_Params params;
  int64_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4, made zero when painting starts
  std::atomic<bool> done{false};  // set (release) once the pixels are final
  std::atomic<bool> cancel{false};
};

// The painter threads of one scene and the jobs waiting for them.
struct Tex_Bake_Pool {
  std::mutex mutex;
  std::deque<Tex_Bake*> waiting;  // jobs not yet taken by a painter
  std::vector<std::thread> threads;
  int64_t running = 0;  // painters that have not yet left their loop
};

// Value noise over a cx x cy lattice stretched over a W x H image, wrapping
// horizontally; in [0, 1).
float tile_noise(uint64_t seed, int64_t x, int64_t y, int64_t cx, int64_t cy, int64_t W, int64_t H);

// Fills the W x H RGBA8 image from the material, the name-hash seed and (for
// bodies with terrain) the terrain itself. Stops at the next row once
// `cancel` is set. Returns false, painting nothing, when `pixels` holds fewer
// than W x H x 4 bytes.
bool planet_texture_pixels(std::string_view material, uint64_t seed, const Terrain_Params& params, int64_t W,
                           int64_t H, std::span<uint8_t> pixels, const std::atomic<bool>* cancel);

// Queues a large-texture job for body `body` and makes sure a painter serves
// it. False (and no job) when no painter thread could be started for it.
bool tex_bake_start(System_Scene& scene, int64_t body, const Terrain_Params& params, uint64_t seed);

// The painting of one job (what a painter thread runs for it).
void tex_bake_main(Tex_Bake& job);

// Once per frame (through the view, which uploads them): moves finished jobs
// into `done`, last queued first, at most `max` of them, and joins the
// painters once no job is left.
void tex_bakes_take(System_Scene& scene, std::vector<std::unique_ptr<Tex_Bake>>& done, size_t max = SIZE_MAX);

// Frees one collected job (its painter no longer refers to it).
void tex_bake_free(std::unique_ptr<Tex_Bake>& job);

// Cancels every job, joins the painters and frees the jobs.
void tex_bakes_destroy(System_Scene& scene);
