// The point of view of a frame, as the simulation places it and the
// renderer draws from it.
#pragma once

#include "core/core_math.h"

// Every draw subtracts `position` in integers before going to floats, so the
// view matrix holds the rotation only.
struct Camera {
  Vec3i position;     // millimetres, world axes
  Quat orientation;   // camera to world; looks along -z, +y up, +x right
  float fov_deg = 0;  // vertical field of view
  float near = 0;     // metres
};
