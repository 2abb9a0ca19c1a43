// The named core of the galaxy around home and the labels every map shows
// for a star: the current system's name, a core name, or a catalogue
// designation built from the star's cell and index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "world/galaxy.h"

constexpr int kCoreNameCount = 130;

struct Core_Star {
  std::string_view name;  // points into the built-in name table
  Galaxy_Star star;
};

struct Core_Find {
  int64_t index = 0;
  bool found = false;
};

// The cached core list (at most 130 stars, position = name index), built on
// first use. Main thread only: the cache has no lock.
const std::vector<Core_Star>& galaxy_core();

// The star's position in the core list; not found (index 0) for any star
// farther than 60 ly from home, without building the list.
Core_Find galaxy_core_find(const Galaxy_Star& star);

// Core name number `index` (0..129); empty for any other index.
std::string_view galaxy_label(int64_t index);

// Ordering of core candidates: distance from home times the class weight,
// ties broken by the byte order of the star identifiers.
bool core_star_less(const Galaxy_Star& a, const Galaxy_Star& b);

// "AAA-000a G": three letters from the cell, three digits, the index in
// bijective base 24, then the class name.
std::string galaxy_designation(const Galaxy_Star& star);

// The display name of a star: `system_name` when the star's identifier equals
// `galactic_id` (both non-empty), else its core name, else its designation.
std::string galaxy_star_label(std::string_view galactic_id, std::string_view system_name, const Galaxy_Star& star);

struct Manifest;
// The label every map shows for a star: the current system's name when the
// star is that system (the manifest's galactic_id and name), else as above.
std::string map3d_star_label(const Manifest& manifest, const Galaxy_Star& star);
