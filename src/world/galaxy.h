// The procedural galaxy: a density field, 10 ly star cells and the stars each
// cell generates. Nothing is stored; every star is regenerated on demand from
// its cell, and the game server names systems by the same identifiers, so
// every formula here must give the server's bits.
//
// Galaxy coordinates are light years, the galactic centre at the origin, the
// disc in the x-z plane.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"

struct Galaxy_Cell {
  int32_t x = 0, y = 0, z = 0;
};
inline bool operator==(Galaxy_Cell a, Galaxy_Cell b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// One generated star (64 bytes, copied freely).
struct Galaxy_Star {
  int32_t cell_x = 0, cell_y = 0, cell_z = 0;
  int64_t index = 0;  // position in its cell's generation order
  double x = 0, y = 0, z = 0;  // ly, inside the cell
  uint8_t star_class = 0;  // 0..9, see galaxy_class_name
  uint8_t flag = 0;  // 0 when generated
  float extra = 0;  // 0 when generated
  uint64_t seed = 0;  // per-star seed for whatever is derived from one star
};
static_assert(sizeof(Galaxy_Star) == 64);

constexpr int kGalaxyClassCount = 10;
// "M", "K", "G", "F", "A", "B", "O", "WD", "NS", "BH"; "" for anything else.
std::string_view galaxy_class_name(uint8_t star_class);

// Stars per cubic light year at a point; 0 outside the galaxy.
double galaxy_density(double x, double y, double z);

// Angle (radians, 0..pi) from the point's direction in the disc to the nearest
// of the four spiral arms; the density's arm factor is built on it. Meaningful
// outside the bulge (more than 3500 ly from the axis).
double galaxy_arm_distance(double x, double z);

// The cell holding a point (floor of each coordinate / 10). NaN gives 0 and
// coordinates past the 32-bit range saturate, never undefined behaviour.
Galaxy_Cell galaxy_cell_of(double x, double y, double z);

// The cell's 64-bit hash: the seed of its stream and of the sampling pick.
uint64_t galaxy_cell_hash(Galaxy_Cell cell);

// Appends the stars of one cell, in index order (the list is not cleared).
void galaxy_stars_into(Galaxy_Cell cell, std::vector<Galaxy_Star>& list);

// Every star at most `radius` ly from the centre, cells in x, y, z order.
// A radius that is negative or not finite holds no star.
std::vector<Galaxy_Star> galaxy_within(Vec3d centre, double radius);

// The stars within the radius where a stride above 1 generates only one
// picked cell of each stride^3 block of cells. Radius 0 or less: empty.
std::vector<Galaxy_Star> galaxy_sample(Vec3d centre, double radius, int64_t stride);

// The smallest stride whose sample of the sphere stays near the budget.
int64_t galaxy_sample_stride(Vec3d centre, double radius, int64_t budget);

// "mw:<cell_x>,<cell_y>,<cell_z>:<index>"
std::string galaxy_star_id(const Galaxy_Star& star);
