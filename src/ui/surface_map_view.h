// The planet surface map's view: which body it charts, where it looks, how
// far out and turned, the waypoint the pilot set on it, and what lies under
// the mouse. One per run, owned by the frame loop.
#pragma once

#include <cstdint>
#include <vector>

// The ground heights under the chart's grid lines as last sampled. The chart
// is drawn every frame and its lines only move when the view crosses a grid
// step or zooms, so a frame usually reuses them all.
struct Surface_Grid_Heights {
  bool valid = false;
  const void* scene = nullptr;
  int64_t body = -1;
  double radius = 0;
  double lat0 = 0, lon0 = 0, lat_step = 0, lon_step = 0, lat_half = 0, lon_half = 0;
  int64_t parallels = 0, meridians = 0;
  std::vector<double> heights;  // m; parallels first, then meridians, every line point
};

struct Surface_Map_View {
  bool open = false;
  int64_t body = -1;      // scene body index
  double lat = 0;         // centre, rad, within +/- kSurfaceMapLatLimit
  double lon = 0;         // centre, rad, within (-pi, pi]
  double distance = 0;    // view distance, m
  float heading = 0;      // view rotation, rad, 0 = north up, kept in [0, 2 pi)
  bool waypoint_set = false;
  int64_t waypoint_body = -1;
  double waypoint_lat = 0;     // rad
  double waypoint_lon = 0;     // rad
  double waypoint_height = 0;  // ground height there, m above the radius
  int64_t selected_feature = -1;  // index into the body's surface features, -1 none
  bool hover_valid = false;       // the mouse is over the ground this frame
  double hover_lat = 0;           // rad
  double hover_lon = 0;           // rad
  double hover_height = 0;        // m; 0 for bodies without terrain
  mutable Surface_Grid_Heights grid;  // drawing's cache; emptied when the map opens
};

// pi/2 less 1e-4: the centre never reaches a pole, where north is undefined.
constexpr double kSurfaceMapLatLimit = 1.5706963267948966;
