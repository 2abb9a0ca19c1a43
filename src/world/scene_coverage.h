// The scene's survey coverage: one record per planet or moon touched, the
// game server's registry folded in, and the frame's scan of the ground under
// the ship.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/core_math.h"
#include "terrain/surface_coverage.h"

struct System_Scene;

// One body's list from the registry: its frame code and its values (cells,
// or the whole-body mark).
struct Coverage_Registry_Entry {
  std::string body;
  std::vector<uint64_t> cells;
};

// The record of body `body` (an index into the scene's bodies), created
// when absent; null when the index is outside the list or the body is not a
// planet or moon.
Coverage* coverage_for(System_Scene& scene, int64_t body);

// The body a record belongs to: the first planet or moon with that key, or
// -1.
int64_t coverage_body_of(const System_Scene& scene, Body_Key key);

// Folds the registry's lists into the records. An entry whose code names no
// planet or moon of the scene is skipped, and so is a value that is neither
// a cell that exists nor the whole-body mark.
void coverage_fold_registry(System_Scene& scene, std::span<const Coverage_Registry_Entry> entries);

// The frame's scan for a ship at `ship_mm` over body `body`: nothing when
// the body has no record to give, is probed as a whole, or the ship is
// outside the scan's reach. Returns the number of marks made.
int coverage_scan_ship(System_Scene& scene, int64_t body, Vec3i ship_mm);

// Frees every record and the map; called by system_scene_destroy.
void coverage_destroy(System_Scene& scene);
