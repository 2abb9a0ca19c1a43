// The flight controller: pilot demand -> demanded accelerations -> one
// throttle in [0, 1] per thruster, by bounded least squares.
#pragma once

#include "core/core_math.h"
#include "flight/flight_ship.h"

// The pilot's demand for one frame.
struct Flight_Input {
  Vec3 translation;     // ship x (+1 right), y (+1 up), z (+1 backward, -1 forward), each -1..1
  Vec3 rotation;        // about ship x (pitch), y (yaw), z (roll), each -1..1
  bool brake = false;   // hold still: velocity and turn-rate targets are zero
  bool boost = false;   // boosted thrusters are multiplied by the boost factor
  bool assist = false;  // flight assist on
  Vec3 external_accel;  // world frame, m/s²: gravity of the reference body
};

struct Flight_Tuning {
  float max_speed;          // m/s; assist speed target at full axis
  float pitch_rate;         // rad/s at full axis
  float yaw_rate;           // rad/s at full axis
  float roll_rate;          // rad/s at full axis
  float max_accel;          // m/s²; bound of the linear demand, its gain with assist off
  float reverse_fraction;   // a backward speed target is at most this fraction of max speed
  float side_speed_cap;     // m/s; bound of the sideways and vertical speed targets
  float max_angular_accel;  // rad/s²; bound of the angular demand and the rate integral
  float velocity_gain;      // 1/s
  float rate_gain;          // 1/s
  float integral_gain;      // 1/s
  float boost_factor;       // multiplier of boosted thrusters while boost is held
};

// Normal flight: 450 m/s. The dive and the race fly the same set at 180 m/s.
Flight_Tuning flight_tuning_normal();
Flight_Tuning flight_tuning_dive();

// Turn rates the cruise drive steers with, and the normal ones it restores.
constexpr float kCruisePitchRate = 0.4f, kCruiseYawRate = 0.35f, kCruiseRollRate = 0.55f;
constexpr float kNormalPitchRate = 1.6f, kNormalYawRate = 1.4f, kNormalRollRate = 2.2f;

struct Thrust_Sum {
  Vec3 force;   // N, ship frame
  Vec3 torque;  // N m, ship frame
};

// Writes every thruster's throttle into `def`, updates the state's rate
// integral and returns the total force and torque.
Thrust_Sum allocate_thrust(Ship_Def& def, Ship_State& state, const Flight_Tuning& tuning, const Flight_Input& input);
