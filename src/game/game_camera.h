// The frame's cameras: the main camera placed from the ship (cockpit or
// external view), the menu tilt, and the orbit cameras of the maps and the
// fitting bay.
#pragma once

#include "core/core_math.h"
#include "render/renderer.h"

struct Ship_State;

constexpr float kMainFovDeg = 65.0f;
constexpr float kMainNear = 0.05f;

struct Camera_View_State {
  bool external = false;                     // the View action's toggle: false cockpit, true external
  Vec3 smoothed_offset{0.0f, 0.9f, -2.2f};  // external view's offset from the ship, world axes, m
};

// A millimetre position moved by a metre offset (truncated to whole mm).
Vec3i offset_mm(Vec3i position, Vec3 metres);

// The main camera for this frame from the ship's pose: the cockpit point, or
// the external view's smoothed chase position and orientation.
void camera_follow_ship(Camera& cam, Camera_View_State& st, Vec3i ship_position, Quat ship_orientation,
                        float sim_step);

// In the menu before launch the camera looks along a fixed tilted direction.
void camera_menu_tilt(Camera& cam);

// The camera at the ship's pose: a ship placed or respawned.
void game_camera_on_ship(Camera& cam, const Ship_State& ship);
struct Ghost_Run;
// The main camera while riding: behind and above the crawler, turned with it.
// False when no ride is on.
bool game_ghost_camera(const Ghost_Run& run, Camera& camera);

// An orbit camera around `target` (metres): q = Q_y(yaw) Q_x(pitch), placed
// at target + R(q)(0, 0, distance); fov and near from `main`.
Camera camera_orbit(float yaw, float pitch, float distance, Vec3d target, const Camera& main);
