// Body-fixed frames of planets and moons and the conversions between them and
// the world: +Y is the north pole (spin axis), longitude 0 is body +X,
// lat = asin(y), lon = atan2(z, x) of a unit body-frame direction. A
// body-frame vector v maps to the world as Rq(Ry(spin) v), Rq the tilt.
#pragma once

#include <cstdint>

#include "core/core_math.h"

struct Scene_Body;
struct System_Scene;

// Body frame to world (to_body false) or world to body frame (true).
Vec3d body_frame_rotate(const Scene_Body& body, Vec3d v, bool to_body);

// Latitude (written) and longitude (returned) of a world position over the
// body; both 0 within 1 m of its centre.
double body_lat_lon(const Scene_Body& body, Vec3i world_mm, double& lat);

// A world position taken against the body as it stood before the latest
// scene update (prev_position, prev_spin_angle), moved to the same place
// against the body as it stands now: carried along its orbit and turned with
// its spin.
Vec3i body_carry(const Scene_Body& body, Vec3i world_mm);

// The body's world orientation: tilt x spin.
Quatd body_orientation(const Scene_Body& body);

struct World_Pose {
  Vec3i position;  // mm
  Quat rotation;
};

// A pose given in the body's frame (metres, rotation) as a world pose.
World_Pose body_pose_to_world(const Scene_Body& body, Vec3d position_m, Quat rotation);


// World position `altitude_m` above the ground at (lat, lon) of body
// `body_index` (which must be valid).
Vec3i surface_point(const System_Scene& scene, int64_t body_index, double lat_rad, double lon_rad, double altitude_m);
// The same over a ground height already known (metres above the radius).
Vec3i surface_point_over(const Scene_Body& body, double lat_rad, double lon_rad, double ground_m, double altitude_m);

struct Camera;

// The camera of the surface map view over body `body_index` (valid): looking
// straight down on (lat, lon) with `heading` (radians from north toward east)
// at the top, high enough that `width_m` fills the vertical field of view.
Camera surface_pose(const System_Scene& scene, int64_t body_index, double lat_rad, double lon_rad, double width_m,
                    double heading, float fov_deg);
