// The activities and the other players' ships in the world pass: which view
// the frame shows, the other ships, and the race's rings, rocks and racers.
#pragma once

#include <span>

#include "core/core_math.h"

struct Camera;
struct Race;
struct Race_Ship;
struct Remote_Pose;
struct Renderer;
struct Render_Frame;
struct Ship_Def;
struct System_Scene;
struct Scene_Gpu;

// What the world pass shows after the bay and the maps: a running dive's
// interior, the ghost run's level from inside, or the normal world.
enum class Activity_View { Normal, Dive, Ghost };
Activity_View activity_view_choose(bool dive_active, bool ghost_inside, bool scene_loaded);

// How far behind the newest samples the racers are drawn.
constexpr double kRacerDelay = 1.0 / 30.0;

// A racer's pose `kRacerDelay` before `now`, between its two last samples
// (the current one when they arrived within 0.5 ms of each other): metres
// from the race origin and the rotation.
struct Racer_Pose {
  Vec3d position;
  Quat rotation;
};
Racer_Pose racer_pose(const Race_Ship& ship, double now);

// The race in the normal world: every ring as twelve spheres (passed, next
// and later ones apart), the rocks, and every other racer as boxes.
void race_draw(const Race& race, Renderer& renderer, Render_Frame& frame, const Camera& camera,
               const Scene_Gpu& scene, const Ship_Def& racer_hull, double now);

// The other players' ships at this frame's poses, as boxes of `hull`; while
// `race` runs, its roster's players are left to the race.
void remote_ships_draw(Renderer& renderer, Render_Frame& frame, const Camera& camera,
                       std::span<const Remote_Pose> ships, const Race& race, const Ship_Def& hull,
                       const Scene_Gpu& scene);
