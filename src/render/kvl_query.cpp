// Collision and containment queries over KVL volumes.
#include "render/kvl_query.h"

#include <algorithm>
#include <cmath>

namespace {

Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// Bits 0, 1 and 2 of the index choose the positive side of x, y and z: corner 5 is (0.5, -0.5,
// 0.5).
Vec3 corner_sign(int corner) {
  return {(corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f, (corner & 4) ? 0.5f : -0.5f};
}

// Point in the volume's own frame.
Vec3 to_local(const Kvl_Volume& v, Vec3 p) { return rotate(conjugate(v.rotation), p - v.position); }

// If several volumes carry the same id, the first in the level's order is found.
const Kvl_Volume* find_volume(const Kvl& level, uint32_t id) {
  for (const Kvl_Volume& v : level.volumes)
    if (v.id == id) return &v;
  return nullptr;
}

// The volume a link leads to, or nullptr when the link names no face on
// either side or no volume of the level.
const Kvl_Volume* link_target(const Kvl& level, const Kvl_Face_Link& link) {
  if (!kvl_face_valid(link.face) || !kvl_face_valid(link.other_face)) return nullptr;
  return find_volume(level, link.other_id);
}

bool has_open_link(const Kvl& level, const Kvl_Volume& v, Kvl_Face face) {
  for (const Kvl_Face_Link& link : v.links)
    if (link.open && link.face == face && link_target(level, link)) return true;
  return false;
}

void world_corners(const Kvl_Volume& v, Vec3 out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = kvl_volume_corner(v, i);
}

}  // namespace

bool kvl_volume_is_deformed(const Kvl_Volume& volume) {
  // The negated comparison makes a NaN offset count as deformed too.
  for (const Vec3& c : volume.corners)
    if (!(c.x == 0.0f) || !(c.y == 0.0f) || !(c.z == 0.0f)) return true;
  return false;
}

Vec3 kvl_volume_corner(const Kvl_Volume& volume, int corner) {
  if (corner < 0 || corner > 7) return volume.position;
  // Corner offsets are fractions of the size, added before scaling: with size.x = 10, an offset of
  // 0.1 at corner 1 puts it at local x = 6 instead of 5.
  Vec3 local = mul(corner_sign(corner) + volume.corners[corner], volume.size);
  return volume.position + rotate(volume.rotation, local);
}

bool kvl_volume_contains(const Kvl_Volume& volume, Vec3 point) {
  if (volume.kind != 0) return false;
  if (!kvl_volume_is_deformed(volume)) {
    Vec3 l = to_local(volume, point);
    return std::fabs(l.x) <= volume.size.x * 0.5f && std::fabs(l.y) <= volume.size.y * 0.5f &&
           std::fabs(l.z) <= volume.size.z * 0.5f;
  }
  Vec3 c[8];
  world_corners(volume, c);
  for (int f = 0; f < kKvlFaceCount; ++f) {
    const int* q = kvl_face_axes(Kvl_Face(f))->quad;
    Vec3 c0 = c[q[0]], e1 = c[q[1]] - c0, e2 = c[q[2]] - c0, e3 = c[q[3]] - c0, d = point - c0;
    // The two products are the outward normals of the face's triangles 0-1-2 and 0-2-3. The point
    // has to lie behind or on both planes for all six faces; as in the box test, the surface
    // counts as inside.
    if (dot(cross(e1, e2), d) > 0 || dot(cross(e2, e3), d) > 0) return false;
  }
  return true;
}

// Built from position, rotation and size only; corner offsets do not enter. An invalid face gives
// a default frame.
Kvl_Face_Frame kvl_face_frame(const Kvl_Volume& volume, Kvl_Face face) {
  Kvl_Face_Frame frame;
  const Kvl_Face_Axes* axes = kvl_face_axes(face);
  if (!axes) return frame;
  Vec3 scaled = mul(axes->normal, volume.size);
  frame.normal = normalize(rotate(volume.rotation, scaled));
  frame.u = normalize(rotate(volume.rotation, axes->u));
  frame.v = normalize(rotate(volume.rotation, axes->v));
  frame.centre = volume.position + rotate(volume.rotation, scaled * 0.5f);
  // Squaring the axis components removes their sign, so a half size is the same for u and -u. With
  // u = (0, 0, -1) and size (4, 3, 6), half_u is 3.
  Vec3 tu = mul(axes->u, axes->u), tv = mul(axes->v, axes->v);
  frame.half_u = 0.5f * std::fabs(dot(tu, volume.size));
  frame.half_v = 0.5f * std::fabs(dot(tv, volume.size));
  return frame;
}

// Returns the part of this face that the linked face covers, in metres from the face centre along
// u and v. The first open link with a usable overlap decides; links after it are not considered.
bool kvl_face_opening(const Kvl& level, const Kvl_Volume& volume, Kvl_Face face, Kvl_Opening& out) {
  out = Kvl_Opening{};
  if (!kvl_face_valid(face)) return false;
  bool have_a = false;
  Kvl_Face_Frame fa;
  for (const Kvl_Face_Link& link : volume.links) {
    if (link.face != face || !link.open) continue;
    const Kvl_Volume* other = link_target(level, link);
    if (!other) continue;
    if (!have_a) {
      fa = kvl_face_frame(volume, face);
      have_a = true;
    }
    Kvl_Face_Frame fb = kvl_face_frame(*other, link.other_face);
    Vec3 gap = fb.centre - fa.centre;
    // The faces must be nearly opposite and at most 0.6 metres apart. Written as negated
    // conditions so that NaN values are rejected as well.
    if (!(dot(fa.normal, fb.normal) <= -0.98f) || !(std::fabs(dot(fa.normal, gap)) <= 0.6f)) continue;
    float du = dot(gap, fa.u), dv = dot(gap, fa.v);
    float hu = std::fabs(dot(fb.u, fa.u)) * fb.half_u + std::fabs(dot(fb.v, fa.u)) * fb.half_v;
    float hv = std::fabs(dot(fb.u, fa.v)) * fb.half_u + std::fabs(dot(fb.v, fa.v)) * fb.half_v;
    // The neighbour's extent is clipped to this face: with half_u = 3, du = 2 and hu = 2 the range
    // 0..4 becomes 0..3.
    Kvl_Opening r{std::max(-fa.half_u, du - hu), std::max(-fa.half_v, dv - hv), std::min(fa.half_u, du + hu),
                  std::min(fa.half_v, dv + hv)};
    if (r.u_max - r.u_min > 0.01f && r.v_max - r.v_min > 0.01f) {
      out = r;
      return true;
    }
  }
  return false;
}
