// The race's sounds in the frame loop: the countdown beeps, the start signal
// and the ring chime, played after the link's cues (step 13).
#pragma once

#include <cstdint>

#include "core/core_math.h"
#include "session/session_race.h"

struct Audio;

// The countdown beeps, the start signal and the ring chime (positioned at
// the last ring passed, relative to `camera`), then the frame state.
void race_frame_cues(Race_Frame& rf, Audio& audio, Vec3i camera);

// After the link's cues (with the link ok): the race's sounds of this frame.
void game_race_cues(Race_Frame& rf, Audio& audio, Vec3i camera, bool link_ok);
bool game_race_active(const Race_Frame& rf);
