#include "world/scene_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/core_log.h"
#include "core/text_format.h"
#include "world/scene_surface.h"
#include "world/scene_system.h"
#include "world/scene_terrain.h"

namespace {

// A whole decimal integer and nothing else.
bool parse_whole(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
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
  return at + moon;
}

namespace {

constexpr double kSpawnClearance = 2500.0;  // m
// A star drawn from closer than this many radii fills the whole view with
// its glowing disc: the ship keeps out of that sphere (the distance the tour
// key stands off a body).
constexpr double kStarClearRadii = 4.0;

bool spawn_body(const Scene_Body& b) {
  return (b.kind == Body_Kind::Star || b.kind == Body_Kind::Planet || b.kind == Body_Kind::Moon) &&
         b.radius > 0 && std::isfinite(b.radius);
}

// The sphere the ship must start outside of: a planet or moon's own, a
// star's as far out as it fills the view.
double spawn_keep_out(const Scene_Body& b) {
  return b.kind == Body_Kind::Star ? kStarClearRadii * double(b.radius) : double(b.radius);
}

// `p` moved along +z until it lies inside no star, planet or moon (a star
// counted out to four radii): out of each sphere that holds it to 2.5 km
// beyond its far side. The spheres are swept in order along the line, so
// this is one pass however they overlap.
Vec3i spawn_clear_of_bodies(const System_Scene& scene, Vec3i p) {
  struct Span {
    double from, to;  // metres along +z from p where the line is inside a body
  };
  std::vector<Span> spans;
  for (const Scene_Body& b : scene.bodies) {
    if (!spawn_body(b)) continue;
    const Vec3d c = m_between(p, b.position);
    const double R = spawn_keep_out(b);
    const double side2 = c.x * c.x + c.y * c.y;
    if (!(side2 < R * R)) continue;
    const double h = std::sqrt(R * R - side2);
    if (c.z + h > 0) spans.push_back({c.z - h, c.z + h});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  double z = 0;
  for (const Span& s : spans) {
    if (s.from >= z) break;  // this one and every later one start beyond the point
    if (s.to > z) z = s.to + kSpawnClearance;
  }
  return z > 0 ? scene_place(p, Vec3d{0, 0, z}) : p;
}

}  // namespace

Vec3i default_spawn_point(const System_Scene& scene) {
  for (const Scene_Body& b : scene.bodies)
    if (b.kind == Body_Kind::Station) return scene_place(b.position, Vec3d{0, 300, 2500});
  const Vec3i star = scene.bodies.empty() ? scene.star_position : scene.bodies[0].position;
  Vec3i p = scene_place(star, Vec3d{0, 200, kSpawnClearance});
  if (spawn_clear_of_bodies(scene, p) == p) return p;  // a star too small to hold it
  // Inside the star as it is seen: start beside the first planet instead,
  // 2.5 km above its ground on its +z side (the side the star rule uses),
  // facing it.
  if (!scene.planet_bodies.empty() && scene_body_valid(scene, scene.planet_bodies[0])) {
    const Scene_Body& planet = scene.bodies[size_t(scene.planet_bodies[0])];
    if (spawn_body(planet)) {
      double lat = 0;
      const double lon = body_lat_lon(planet, planet.position + Vec3i{0, 0, 1000000}, lat);
      const double ground = scene_ground_height(scene, planet, lat, lon);
      p = scene_place(planet.position, Vec3d{0, 200, double(planet.radius) + ground + kSpawnClearance});
    }
  }
  // No planet: out where the star shows as a disc ahead. Either way never
  // inside a body.
  return spawn_clear_of_bodies(scene, p);
}

Quat spawn_rotation(Quat q) {
  const double len = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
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
  frame.clear();
  return r;
}

bool spawn_pending_due(const Pending_Spawn& pending, int64_t clock_gen, double now) {
  return pending.active && (clock_gen != pending.clock_gen || now >= pending.deadline);
}

Spawn_Resolved spawn_resolve(const System_Scene& scene, Pending_Spawn& pending) {
  Pending_Spawn p = std::move(pending);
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
      const double lat = std::asin(std::clamp(u.y, -1.0, 1.0));
      const double lon = std::atan2(u.z, u.x);
      r.rest_radius = double(body.radius) + scene_rest_ground(scene, body, lat, lon) + 8.05;
    } else {
      r.rest_radius = len;
    }
  }
  LOG_INFO("spawn: body-frame pose resolved against {}{}", body.name, p.landed ? " (landed)" : "");
  return r;
}
