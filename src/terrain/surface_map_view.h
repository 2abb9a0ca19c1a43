// The planet surface map's view: which body it charts, where it looks, how
// far out and turned, the waypoint the pilot set on it, and what lies under
// the mouse. One per run, owned by the frame loop.
#pragma once

#include <cstdint>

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
};

// pi/2 less 1e-4: the centre never reaches a pole, where north is undefined.
constexpr double kSurfaceMapLatLimit = 1.5706963267948966;
