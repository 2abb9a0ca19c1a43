// The star-system manifest: one JSON document describing a system's star,
// planets with moons, belts, stations, facilities, machine sites, pads and
// gates. Read from a file, from the demo asset or from the server's messages.
//
// Every JSON key is the field name, except the planet's `kind`, which is read
// from "type". Unknown keys are skipped; an absent key leaves the field zero,
// and null, as any value of the wrong type, fails the read. Positions and
// orbits are metres relative to the star, y up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"

struct Man_Star {
  std::string class_;  // JSON "class" (a C++ keyword): spectral class text
  double radius_m = 0;
  Vec3 color;  // linear RGB 0..1; also the sunlight's colour
  double temp_k = 0;
};

struct Man_Moon {
  std::string name;
  double orbit_m = 0;  // radius of its circular orbit about the planet
  double phase_rad = 0;
  double period_s = 0;  // <= 0 keeps it at phase_rad
  double radius_m = 0;
  Vec3 color;
  uint64_t terrain_seed = 0;  // 0: no terrain, no surface texture
};

struct Man_Planet {
  std::string name;
  std::string kind;  // JSON "type": "gas", "ice", "rock" or anything else
  double orbit_m = 0;
  double phase_rad = 0;
  double ecc = 0;
  double incl_rad = 0;
  double argp_rad = 0;
  double node_rad = 0;
  double period_s = 0;
  double rot_hours = 0;
  bool tidal_lock = false;
  double radius_m = 0;
  Vec3 color;
  bool rings = false;
  std::vector<Man_Moon> moons;
  uint64_t terrain_seed = 0;
  double atmo_density = 0;
  Vec3 atmo_tint;
  double sea_m = 0;
  double tilt_rad = 0;
  double tilt_lon_rad = 0;
};

struct Man_Belt {
  double orbit_m = 0;
  double width_m = 0;
  uint64_t seed = 0;
  int64_t count = 0;  // at most 400 rocks are made
};

// A point that follows a planet (stations and facilities).
struct Man_Anchor {
  bool set = false;
  int64_t planet = 0;
  bool track = false;  // run on the planet's orbit offset by nu_off; else sit at its centre
  double nu_off = 0;
  double y_off = 0;
};

struct Man_Station {
  std::string id;
  std::string name;
  Vec3d pos_m;
  Man_Anchor anchor;
  double orbit_m = 0;
  double phase_rad = 0;
  double period_s = 0;
};

struct Man_Gate {
  std::string to_system;
  std::string to_name;
  Vec3d pos_m;
};

struct Man_Facility {
  std::string id;
  std::string name;
  std::string kind;
  Vec3d pos_m;
  Man_Anchor anchor;
  bool compromised = false;
  bool sealed = false;
  uint64_t seed = 0;
  std::string pad;  // id of the pad it stands beside
};

struct Man_Pad {
  std::string id;
  std::string name;
  int64_t planet = 0;
  int64_t moon = 0;  // <= 0: the planet itself; k >= 1: its k-th moon
  double lat_rad = 0;
  double lon_rad = 0;
  double radius_m = 0;
  std::string house;
};

struct Man_MachineSite {
  std::string id;
  std::string kind;
  int64_t tier = 0;
  Vec3d pos_m;
  std::string state;
  int64_t gen = 0;
};

struct Manifest {
  Vec3d galactic;  // light years; all zero means the home point
  std::string discovered_by;
  std::string discovered_at;
  std::string galactic_id;
  bool uncharted = false;
  int64_t schema = 0;
  std::string system_id;
  std::string name;
  uint64_t seed = 0;
  double base_security = 0;
  Man_Star star;
  std::vector<Man_Planet> planets;
  std::vector<Man_Belt> belts;
  std::vector<Man_Station> stations;
  std::vector<Man_Facility> facilities;
  std::vector<Man_MachineSite> machine_sites;
  std::vector<Man_Pad> pads;
  std::vector<Man_Gate> gates;
};

// The galaxy position a manifest's "galactic" stands for: all three exactly
// zero means the home point (26000, 0, 0).
Vec3d manifest_galactic(const Manifest& m);

// The largest document read: what one server frame can carry. Every entry of
// a list becomes a body, so a bigger file could exhaust memory.
constexpr size_t kManifestMaxBytes = 4194304;

// The most entries a document may list of each kind: planets, moons (of all
// planets together), belts, stations, facilities, machine sites, pads and
// gates. Every entry becomes a body that is placed or drawn every frame; real
// systems hold a few dozen, and no more than this keeps a scene's build,
// memory and per-frame work bounded.
constexpr int64_t kManifestListMax = 4096;

// The values a document may give, far beyond any real system, so that
// everything the scene and the flight derive from them stays finite: every
// position inside the world's millimetres, every orbit, spin and gravity a
// number. Outside them the document is refused.
// Distances from the star or a parent: orbits, positions, lifts, belt widths.
constexpr double kManifestMaxDistance_m = 1e15;
// Radii of stars, planets, moons and pads, and sea levels.
constexpr double kManifestMaxRadius_m = 1e12;
constexpr double kManifestMaxAngle_rad = 1e9;
// An orbit or a turn (period_s, rot_hours) that moves at all takes this long
// at least.
constexpr double kManifestMinPeriod_s = 1;
constexpr double kManifestMaxAtmoDensity = 1000;
// Colour components, linear (1 is full; more for a glow).
constexpr double kManifestMaxColour = 1000;

// Reads the document into `out` (reset first). On malformed JSON, a value of
// the wrong JSON type, a document over kManifestMaxBytes, a list over
// kManifestListMax or a value outside the bounds above returns false and
// puts a description into `error`. Does not look at the schema.
bool manifest_parse(std::string_view bytes, Manifest& out, std::string& error);

// Parse plus the schema rule, in this order: the read (size, lists, syntax,
// types), the schema, the values' bounds; prints "ERROR: manifest parse: ...",
// "ERROR: manifest: N pads (at most 4096)" (for whichever list is too long),
// "ERROR: manifest: planets[0].radius_m 1e+30 out of range (...)" (for the
// first value outside its bound) or "ERROR: manifest schema N (want 1)" to
// standard error on failure. `source` is the file the bytes came from, named
// (quoted) in all but the last; empty for a document that came from the
// server.
bool manifest_read(std::string_view bytes, Manifest& out, std::string_view source = {});
