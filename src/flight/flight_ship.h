// Ship hulls, the player's ship state and the rigid-body ship step.
//
// Ship frame: metres, origin at the centre of the hull box, +x right, +y up,
// -z forward (the nose points along -z).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_math.h"
#include "core/core_sound.h"

struct Flight_Tuning;
struct Flight_Input;
struct System_Scene;

struct Thruster {
  std::string_view name;  // a constant text, not owned
  Vec3 position;          // where the force acts, ship frame, m
  Vec3 direction;         // unit direction of the force on the ship
  float max_force = 0;    // N at throttle 1
  float condition = 1;    // 1 intact, 0 out of order; multiplies the force
  bool boosted = false;   // multiplied by the boost factor while boost is held
  float throttle = 0;     // 0..1, written by allocate_thrust every step
};

struct Ship_Def {
  std::string_view name;  // "sparrow" or "mule"
  float mass = 0;         // kg
  Vec3 size;              // box extents x (width), y (height), z (length), m
  std::vector<Thruster> thrusters;
};

// The default hull "sparrow": 8000 kg, 3 x 2 x 8 m, 16 thrusters.
Ship_Def ship_def_default();
// Frees the thruster array; the caller zeroes the record afterwards.
void ship_def_destroy(Ship_Def& def);
// Flips the condition of every thruster whose name equals one of `names`
// exactly: above 0 becomes 0, anything else 1. Unknown names are ignored.
void thrusters_toggle(Ship_Def& def, std::span<const std::string_view> names);
// The thrust level the engine hum follows: the largest throttle among the
// boosted thrusters (1 while cruising) plus 0.4 times the largest among the
// others; 0 while docked.
float hum_thrust_level(std::span<const Thruster> thrusters, bool docked, bool cruising);

// Diagonal box inertia (m/12)(sy²+sz², sx²+sz², sx²+sy²), ship frame.
Vec3 ship_box_inertia(const Ship_Def& def);

// The player's ship. Velocity is world frame, relative to the reference body
// once the mass lock has rebased it.
struct Ship_State {
  Vec3i position;          // world, mm
  Vec3 remainder;          // sub-millimetre part of the position, [0, 1) mm
  Vec3 velocity;           // m/s
  Quat orientation;        // ship frame to world frame
  Vec3 angular_velocity;   // rad/s, ship frame
  Vec3 rate_integral;      // rad/s², ship frame; the assist's integral term
};

constexpr float kFixedStep = 1.0f / 60.0f;

// One step of 1/60 s under the thrust allocate_thrust chooses and the input's
// external acceleration.
void ship_step(Ship_Def& def, Ship_State& state, const Flight_Tuning& tuning, const Flight_Input& input);

// The attitude half of the step: w += (tau / I) dt and the orientation turned
// by w dt on the ship side (unchanged, bit for bit, when w dt is tiny).
void ship_turn(const Ship_Def& def, Ship_State& state, Vec3 torque);

// The ship's exact offset from `base` in metres, counting the remainder.
Vec3d ship_offset(const Ship_State& state, Vec3i base);
// Places the ship at `base` + `offset_m`: whole millimetres into the
// position, the sub-millimetre rest into the remainder.
void ship_place(Ship_State& state, Vec3i base, Vec3d offset_m);

// Adds the pending fixed-step time of one frame (clamped to 0.1 s, so a long
// stall runs at most six steps) to the accumulator and returns how many whole
// 1/60 s steps are due now; their time is taken out of the accumulator.
int fixed_steps_take(float& accumulator, float frame_time);

// (4/3) pi G rho for the material densities of bodies (1/s²).
constexpr double kGravGas = 3.634278157476768e-7;    // "gas" planets, 1300 kg/m³
constexpr double kGravIce = 6.988996456686092e-7;    // "ice" planets and moons, 2500 kg/m³
constexpr double kGravRock = 1.5375792204709403e-6;  // any other planet, 5500 kg/m³
constexpr double kStandardGravity = 9.80665;

// (4/3) pi G rho of a planet by its manifest type text.
double planet_grav_factor(std::string_view type);

// Acceleration toward a body of radius R and surface gravity factor k
// ((4/3) pi G rho) at `ship`: k R (R / max(d, R/2))², zero within 1 m of the
// centre or for R <= 0.
Vec3 gravity_toward(Vec3i centre, double radius_m, double grav_factor, Vec3i ship);

// The gravity of one scene body at the ship (world frame, m/s²): zero for an
// index outside the body list, a body without radius, anything but a planet
// or moon, a planet without its manifest entry, or within 1 m of the centre.
Vec3 body_gravity(const System_Scene& scene, int64_t body_index, const Ship_State& state);

// The external acceleration of the frame's flight input: the reference
// body's gravity while online, not docked, not landed and with a reference
// body; zero otherwise, and always zero while an activity (dive, ghost ride,
// race with its physics world) moves the ship. Offline play has no gravity.
struct Gravity_Context {
  bool online = false;
  bool docked = false;
  bool landed = false;
  bool activity = false;
  int64_t reference = -1;
};
Vec3 flight_gravity(const System_Scene* scene, const Gravity_Context& ctx, const Ship_State& state);

struct Surface_Gravity {
  double g = 0;  // in units of standard gravity
  bool found = false;
};
// A planet's or moon's surface gravity from its manifest radius; not found
// for other bodies and for indices outside the body or manifest lists.
Surface_Gravity surface_gravity_g(const System_Scene& scene, int64_t body_index);

// ---- what the flight modules hand back to the frame loop

// A toast for the game-wide toast list (the frame loop passes it on with its
// 6 s lifetime).
struct Flight_Toast {
  std::string text;
  uint32_t colour = 0;  // 0xAABBGGRR
};

struct Flight_Events {
  std::vector<Flight_Toast> toasts;
  std::vector<Flight_Sound> sounds;
  void toast(std::string text, uint32_t colour) { toasts.push_back({std::move(text), colour}); }
  void sound(Sfx sfx, float volume) { sounds.push_back({sfx, volume}); }
  void clear() {
    toasts.clear();
    sounds.clear();
  }
};
