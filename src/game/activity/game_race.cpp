/*
 * Plays race sounds by comparing the race with what the previous call stored in Race_Frame, so
 * each cue sounds on a change and not on every frame.
 */
#include "game/activity/game_race.h"

#include "audio/audio.h"

void race_frame_cues(Race_Frame& rf, Audio& audio, Vec3i camera) {
  const Race& race = rf.race;
  // Resetting the memory lets the next race beep on its first count and chime from its first ring.
  if (!race.active) {
    rf.last_countdown = -1;
    rf.last_rings = 0;
    rf.last_phase = Race_Phase::Waiting;
    return;
  }
  if (race.phase == Race_Phase::Countdown && int64_t(race.countdown) != rf.last_countdown) {
    audio_play_sfx(audio, Sfx::Beep, Sfx_Pos{}, 0.5f);
    rf.last_countdown = int64_t(race.countdown);
  } else if (race.phase == Race_Phase::Running && rf.last_phase == Race_Phase::Countdown) {
    audio_play_sfx(audio, Sfx::Go, Sfx_Pos{}, 0.7f);
  }
  const int64_t r = race_own_rings(race);
  // A count past the ring list (a server byte) has no ring to sound at.
  const int64_t rings = int64_t(race.rings.size());
  // Several rings passed between two calls give one chime, at the newest: going from 2 to 4 sounds
  // at rings[3].
  if (r > rf.last_rings && rf.last_rings < rings && r <= rings) {
    const Vec3i centre = mm_from_m(race.rings[size_t(r - 1)].c) + race.origin;
    const Vec3 rel = to_f32(m_between(camera, centre));
    audio_play_sfx(audio, Sfx::Chime, Sfx_Pos{rel.x, rel.y, rel.z, 1}, 0.9f);
  }
  rf.last_phase = race.phase;
  rf.last_rings = r;
}

bool game_race_active(const Race_Frame& rf) { return rf.race.active; }

void game_race_cues(Race_Frame& rf, Audio& audio, Vec3i camera, bool link_ok) {
  // The stored state is left alone too, so the next call with the link ok compares against the
  // last one heard.
  if (!link_ok) return;
  race_frame_cues(rf, audio, camera);
}
