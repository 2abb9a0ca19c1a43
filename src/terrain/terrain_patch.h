// Geometry of one terrain patch: a quadtree cell of a body turned into a grid
// of ground vertices with normals and crater shading, a skirt that hides the
// cracks between patches of different levels, and (on bodies that can hold
// water) a water surface over the same grid.
//
// Pure: it reads nothing but its arguments, so any number of worker threads
// may build patches at once. Vertices are relative to the patch's own centre
// point on the ground, so that 32-bit float positions stay exact near the
// camera.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core_math.h"
#include "core/core_vertex.h"
#include "terrain/terrain_params.h"

// Cells per patch side.
constexpr int kTerrainCells = 32;
constexpr int kTerrainCellsSoftware = 16;
// 32, or 16 in the software profile.
int terrain_patch_cells();

// The arrays of one built patch. Sample (a, b), a = -1 .. N + 1 along the
// cell's u direction, b = -1 .. N + 1 along v, is vertex (a + 1)(N + 3) + b + 1;
// samples with a and b in 0 .. N are the grid proper, the outer ring lies one
// cell outside the patch and serves for edge normals and as the skirt.
struct Terrain_Geometry {
  std::vector<Mesh_Vertex> ground_vertices;  // (N + 3)^2
  std::vector<uint32_t> indices;             // 6 (N + 2)^2: the 6 N^2 of the grid proper first, then the skirt
  std::vector<Mesh_Vertex> water_vertices;   // (N + 3)^2, or empty when no sample lies under water
  Vec3d origin;                              // ground point of the cell centre, body frame, metres
};

// One ground sample of a cell, in the body's own frame.
struct Terrain_Patch_Sample {
  Vec3d dir;         // unit direction
  double lat = 0;    // radians
  double lon = 0;    // radians, atan2(dir.z, dir.x)
  double height = 0; // metres above the body radius
  float shade = 1;   // crater shading factor of the height function
  Vec3d position;    // dir x (radius + height)
};

// Sample (a, b) of cell (face, level, v, u) with `cells` cells a side; a and b
// may lie one cell outside the patch.
Terrain_Patch_Sample terrain_patch_sample(const Terrain_Params& params, int64_t face, int64_t level, int64_t v,
                                          int64_t u, int cells, int64_t a, int64_t b);

// Fills `out` (its arrays are cleared first and keep their capacity) with the
// patch of cell (face, level, v, u) of `cells` cells a side.
void terrain_patch_geometry(const Terrain_Params& params, int64_t face, int64_t level, int64_t v, int64_t u, int cells,
                            Terrain_Geometry& out);

// Appends the six indices of the quad whose first sample is k: with
// b = k + 1, c = k + stride, d = k + stride + 1, (k, b, c, b, d, c), or
// (k, c, b, b, c, d) when flipped; both split the quad along b-c.
void terrain_emit_quad(std::vector<uint32_t>& indices, uint32_t k, uint32_t stride, bool flip);
