// The other players' ships as one frame shows them: worked out once per
// frame, and read by everything that places, draws or hits them.
#pragma once

#include <string>

#include "core/core_math.h"

struct Remote_Pose {
  std::string id;
  std::string name;
  Vec3i position;  // world mm
  Quat rotation;
  bool docked = false;
};
