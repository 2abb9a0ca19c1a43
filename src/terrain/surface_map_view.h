// The state of the planet surface map: which body it shows, where it looks
// and from how far. One per run; the camera comes from surface_pose.
#pragma once

#include <cstdint>

struct Surface_Map_View {
  bool open = false;
  int64_t body = -1;
  double lat = 0;       // centre, radians
  double lon = 0;       // centre, radians
  double distance = 0;  // view width, metres
  float heading = 0;    // radians, 0 = north up
  int64_t waypoint_body = -1;
  int64_t selected_feature = -1;
};
