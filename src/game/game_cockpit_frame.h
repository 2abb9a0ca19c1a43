// The cockpit console's record of the run, kept by the game beside its other
// records; the draw side (game_draw.h) fills and reads it.
#pragma once

#include "view/cockpit.h"

// The cockpit's record of the run: the view handed to the console each frame
// (kept so its texts reuse their storage) and the speed of the last cockpit
// frame, for the acceleration (< 0 before the first).
struct Cockpit_Frame {
  Cockpit_View view;
  double last_speed = -1;
};
