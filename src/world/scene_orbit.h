// Orbits, spin and the per-frame scene update. Every position is a pure
// function of the manifest and the game time, so clients sharing the clock
// see the same system.
//
// Game time t is Unix seconds; orbits and spin have their epoch at
// kSceneEpoch (x = t - kSceneEpoch). Orbit vectors are metres relative to the
// star, y up; inclination 0 lies in the x-z plane.
#pragma once

#include <vector>

#include "core/core_math.h"
#include "world/scene_manifest.h"

struct System_Scene;

constexpr double kSceneEpoch = 1767225600.0;

// Every eccentricity inside (-1, 1) is an ellipse and is taken as it is (a
// negative one puts the near point half a turn round). At -1, 1 or beyond
// there is no closed orbit: the manifest refuses such a value, and wherever
// an orbit is evaluated it is clamped to the nearest value inside, NaN to 0.
constexpr double kMaxOrbitEcc = 1.0 - 0x1p-53;  // the largest double below 1
double orbit_ecc(double e);

// True anomaly for mean anomaly M and eccentricity e: ten Newton steps, and
// more (at most 64) only where those leave Kepler's equation unsolved.
double kepler_true_anomaly(double M, double e);

// A planet's orbit position at true anomaly nu, metres relative to the star.
Vec3d orbit_point(const Man_Planet& planet, double nu);
// The same with the orbit's eccentricity (orbit_ecc) and the sines and cosines
// of its inclination and node worked out once, for many points of one orbit.
struct Orbit_Plane {
  double e, ci, si, cO, sO;
};
Orbit_Plane orbit_plane(const Man_Planet& planet);
Vec3d orbit_point(const Man_Planet& planet, const Orbit_Plane& plane, double nu);

// The planet's mean anomaly at x seconds after the epoch (+ extra).
double planet_mean_anomaly(const Man_Planet& planet, double x, double extra = 0);

// Angle of a circular orbit: 2 pi x / period + phase, or phase when the
// period is not positive (or the angle is not finite).
double circular_orbit_angle(double x, double period_s, double phase_rad);

// Point of an anchor at time t; false (p zero) when the anchor is not set or
// its planet index is outside `planets`.
bool anchor_position(const Man_Anchor& anchor, const std::vector<Man_Planet>& planets, double t, Vec3d& p);

// Advances every body to time t (prev_position and prev_spin_angle keep the
// previous values).
void system_scene_update(System_Scene& scene, double t);

// World position of a prop riding on planet `parent_planet` (counted from 1)
// with offset `pos_m` (system frame, metres) at time t. False when the parent
// is not a planet of the scene (the prop keeps its own position).
bool prop_world_position(const System_Scene& scene, int64_t parent_planet, Vec3d pos_m, double t, Vec3i& out);
