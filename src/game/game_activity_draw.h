// The activities and the other players' ships in the world pass: which view
// the frame shows, the other ships, and the race's rings, rocks and racers.
#pragma once

#include <string_view>

#include "core/core_math.h"

struct Camera;
struct Game;
struct Race;
struct Race_Ship;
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

// Whether `name` is a player of the running race's roster (its ship is then
// drawn as a racer, not as a remote ship).
bool race_roster_has(const Race& race, std::string_view name);

// The race in the normal world: every ring as twelve spheres (passed, next
// and later ones apart), the rocks, and every other racer as boxes.
void race_draw(const Race& race, Renderer& renderer, Render_Frame& frame, const Camera& camera,
               const Scene_Gpu& scene, const Ship_Def& racer_hull, double now);

// The other players' ships in the normal world, at their poses; during a
// race the roster's players are left to the race.
void activity_remote_ships_draw(Game& g, Renderer& renderer, Render_Frame& frame, const Camera& camera);

// The activities' part of the normal world: the other ships, then the race.
void game_activity_draw(Game& g, Renderer& renderer, Render_Frame& frame, const Camera& camera);
