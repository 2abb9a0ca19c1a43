// The pad hull "mule": four grip pads of six thrusters each, and the choice
// between it and the default hull.
#pragma once

#include <string_view>

#include "flight/flight_ship.h"

// "mule": 14000 kg, 4 x 3 x 10 m, 24 thrusters (pad by pad; names repeat).
Ship_Def ship_def_mule();

// Rebuilds the player's hull when the wanted one differs from the current:
// the mule exactly when the loadout names "mule" (no loadout: the default).
// `is_mule` is the run's flag of the current hull. True when the hull was
// rebuilt, so the caller resets the pad effects.
bool ship_hull_select(Ship_Def& def, bool& is_mule, bool has_loadout, std::string_view loadout_hull);
