/*
 * Defines the process-wide terrain switches, both false until something flips them.
 */
#include "terrain_params.h"

std::atomic<bool> terrain_craters_off{false};
std::atomic<bool> terrain_water_off{false};
