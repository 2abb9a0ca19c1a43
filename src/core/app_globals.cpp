/*
 * Holds the globals' one definition, constant-initialised before any dynamic initialiser runs.
 */
#include "core/app_globals.h"

bool software_profile = false;
float frame_dt = 0.0f;
double run_seconds = 0.0;
bool headless_mode = false;
