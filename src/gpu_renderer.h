// Forward renderer state. (Filled in by the renderer module.)
#pragma once

#include "core_math.h"

struct Renderer {};

// The point of view of a frame. Every draw subtracts `position` in integers
// before going to floats, so the view matrix holds the rotation only.
struct Camera {
  Vec3i position;   // millimetres, world axes
  Quat orientation; // camera to world; looks along -z, +y up, +x right
  float fov_deg = 0; // vertical field of view
  float near = 0;    // metres
};
