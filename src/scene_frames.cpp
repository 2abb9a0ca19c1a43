/*
 * Names scene bodies by short codes such as p3 or m3.1 and places the ship from a pose that may be
 * relative to such a body. A pose without a code is applied at once; one with a code waits in a
 * Pending_Spawn until spawn_pending_due sees another clock generation or the deadline.
 * spawn_resolve then takes the record out, finds the body and returns the world pose, with rest
 * data for a landed ship. body_frame_code writes the format that spawn_frame_find reads, so the
 * two must change together.
 */
#include "scene_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core_log.h"
#include "text_format.h"
#include "scene_surface.h"
#include "scene_system.h"
#include "scene_terrain.h"

namespace {

// A whole decimal integer and nothing else.
bool parse_whole(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  // from_chars accepts a minus sign but no plus sign or leading space, and reports overflow in ec.
  // The end check refuses trailing text, so 3x fails.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string body_frame_code(const Scene_Body& body) {
  switch (body.frame) {
    case Body_Frame::Planet: return "p" + std::to_string(body.index);
    case Body_Frame::Moon: return "m" + std::to_string(body.index) + "." + std::to_string(body.moon);
    case Body_Frame::Station: return "s" + std::to_string(body.index);
    case Body_Frame::Facility: return "f" + std::to_string(body.index);
    default: return {};
  }
}

int64_t spawn_frame_find(const System_Scene& scene, std::string_view code) {
  if (code.size() < 2) return -1;
  const char letter = code[0];
  int64_t number = 0, moon = 0;
  Body_Frame frame;
  if (letter == 'm') {
    // For m3.1 the dot is at 2, so planet 3 and moon 1 are read; a second dot would fail in
    // parse_whole.
    size_t dot = code.find('.', 1);
    if (dot == std::string_view::npos) return -1;
    if (!parse_whole(code.substr(1, dot - 1), number) || !parse_whole(code.substr(dot + 1), moon)) return -1;
    frame = Body_Frame::Moon;
  } else {
    if (!parse_whole(code.substr(1), number)) return -1;
    switch (letter) {
      case 'p': frame = Body_Frame::Planet; break;
      case 's': frame = Body_Frame::Station; break;
      case 'f': frame = Body_Frame::Facility; break;
      default: return -1;
    }
  }
  for (size_t i = 0; i < scene.bodies.size(); ++i) {
    const Scene_Body& b = scene.bodies[i];
    if (b.index == number && b.frame == frame && (frame != Body_Frame::Moon || b.moon == moon)) return int64_t(i);
  }
  return -1;
}

int64_t scene_body_index(const System_Scene& scene, int64_t planet, int64_t moon) {
  // Each planet's body is followed by its moons' bodies, in moon order.
  if (planet < 0 || planet >= int64_t(scene.planet_bodies.size())) return -1;
  if (planet >= int64_t(scene.manifest.planets.size())) return -1;
  const int64_t at = scene.planet_bodies[size_t(planet)];
  if (moon <= 0) return at;
  if (moon > int64_t(scene.manifest.planets[size_t(planet)].moons.size())) return -1;
  // Moons count from 1: with the planet's body at 5, its moon 2 is at 7.
  return at + moon;
}

Vec3i default_spawn_point(const System_Scene& scene) {
  for (const Scene_Body& b : scene.bodies)
    if (b.kind == Body_Kind::Station) return scene_place(b.position, Vec3d{0, 300, 2500});
  // Tested before the line below, which reads bodies[0] and needs at least one body.
  if (scene.bodies.empty()) return scene_place(scene.star_position, Vec3d{0, 200, 2500});
  return scene_place(scene.bodies[0].position, Vec3d{0, 200, 2500});
}

Quat spawn_rotation(Quat q) {
  const double len = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
  // Negated so that a NaN length fails too; dividing by a length near zero would give a
  // meaningless rotation.
  if (!(len > 0.5) || !std::isfinite(len)) return Quat{};
  return Quat{float(q.x / len), float(q.y / len), float(q.z / len), float(q.w / len)};
}

Spawn_Now spawn_take_server_pose(bool has_spawn, Vec3d p, Quat q, std::string& frame, bool landed,
                                 int64_t clock_gen, double now, Pending_Spawn& pending) {
  Spawn_Now r;
  if (!has_spawn) return r;
  const Quat rot = spawn_rotation(q);
  if (frame.empty()) {
    r.apply = true;
    r.position = mm_from_m(p);
    r.rotation = rot;
    return r;
  }
  pending = Pending_Spawn{true, p, rot, std::move(frame), landed, clock_gen, now + 2.0};
  // A moved-from string has no guaranteed content, and a code left here could queue the same spawn
  // again.
  frame.clear();
  return r;
}

bool spawn_pending_due(const Pending_Spawn& pending, int64_t clock_gen, double now) {
  return pending.active && (clock_gen != pending.clock_gen || now >= pending.deadline);
}

Spawn_Resolved spawn_resolve(const System_Scene& scene, Pending_Spawn& pending) {
  Pending_Spawn p = std::move(pending);
  // Emptied before the lookup, so a spawn is tried once even when its body is not found.
  pending = Pending_Spawn{};
  Spawn_Resolved r;
  const int64_t i = spawn_frame_find(scene, p.frame);
  if (i < 0) {
    LOG_WARN("spawn: frame {} not in this scene; keeping the default spawn", quoted_text(p.frame));
    return r;
  }
  const Scene_Body& body = scene.bodies[size_t(i)];
  const World_Pose w = body_pose_to_world(body, p.position_m, p.rotation);
  r.found = true;
  r.body = i;
  r.position = w.position;
  r.rotation = w.rotation;
  const double len = length(p.position_m);
  if (p.landed && (body.kind == Body_Kind::Planet || body.kind == Body_Kind::Moon) && len > 1.0) {
    const Vec3d u = p.position_m / len;
    r.landed = true;
    r.up_body = u;
    if (terrain_params_for(scene, body).has_terrain) {
      // Rounding can leave u.y just above 1, where asin gives NaN.
      const double lat = std::asin(std::clamp(u.y, -1.0, 1.0));
      const double lon = std::atan2(u.z, u.x);
      // With radius 1000 and ground 20 the ship rests at 1028.05; without terrain the distance
      // sent with the pose is kept.
      r.rest_radius = double(body.radius) + scene_rest_ground(scene, body, lat, lon) + 8.05;
    } else {
      r.rest_radius = len;
    }
  }
  LOG_INFO("spawn: body-frame pose resolved against {}{}", body.name, p.landed ? " (landed)" : "");
  return r;
}
