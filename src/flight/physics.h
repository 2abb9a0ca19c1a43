// The rigid-body world of a race: the race's rocks as static spheres, the
// ship as one dynamic box, zero gravity. While it exists the race step moves
// the ship in place of ship_step.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/core_math.h"
#include "flight/flight_alloc.h"
#include "flight/flight_ship.h"

struct Physics_World;  // the library's objects, owned through Race_Physics

// One race rock: centre in metres relative to the race origin, and radius.
struct Physics_Rock {
  Vec3d pos_m;
  double radius_m = 0;
};

struct Race_Physics {
  std::unique_ptr<Physics_World> world;  // none when no race world exists
  int64_t ship_body = 0;                 // the ship's body id, 0 when none
  float force_scale = 0;                 // box volume x 1000 / hull mass
  bool ready = false;                    // the world exists and the race flies through it
  Race_Physics();
  ~Race_Physics();
  Race_Physics(Race_Physics&&) noexcept;
  Race_Physics& operator=(Race_Physics&&) noexcept;
};

// World limits.
constexpr int64_t kPhysicsMaxBodies = 1024;

// One-time set-up of the library for the process (first race). True once it
// has succeeded; after a failure the next race tries again.
bool physics_global_init();

// Builds the world for a race that has just been joined: destroys any world
// left from an earlier race, then adds every rock and the ship. False (with
// one warning line) when the world could not be made; the race then flies
// with the normal ship step.
bool race_physics_init(Race_Physics& rp, const Ship_Def& def, const Ship_State& ship, Vec3i origin_mm,
                       std::span<const Physics_Rock> rocks);

// One fixed step of 1/60 s: thrust from allocate_thrust with the given
// tuning (the dive set), applied as world force and torque, one world step,
// and the box's pose and velocities copied back into the ship.
void race_physics_step(Race_Physics& rp, Ship_Def& def, Ship_State& ship, const Flight_Tuning& tuning,
                       const Flight_Input& input, Vec3i origin_mm);

// Destroys the world; every field back to zero. Safe when there is none.
void race_physics_destroy(Race_Physics& rp);

// Number of bodies in the world (rocks and ship), 0 without one.
int64_t race_physics_body_count(const Race_Physics& rp);

// Tests only: makes the next set-up fail at one of the two places the
// library can refuse. Cleared by the failure it causes.
enum class Physics_Fault { None, Global_Init, World_Create };
extern Physics_Fault physics_fault_for_tests;
