// Collision and containment queries over KVL volumes.
#include "world/kvl_query.h"

#include <algorithm>
#include <cmath>

namespace {

Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

Vec3 corner_sign(int corner) {
  return {(corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f, (corner & 4) ? 0.5f : -0.5f};
}

// Point in the volume's own frame.
Vec3 to_local(const Kvl_Volume& v, Vec3 p) { return rotate(conjugate(v.rotation), p - v.position); }

// The first volume of the level with this id, searched in order.
struct Scan_Ids {
  const Kvl& level;
  const Kvl_Volume* operator()(uint32_t id) const {
    for (const Kvl_Volume& v : level.volumes)
      if (v.id == id) return &v;
    return nullptr;
  }
};

// The same through an index.
struct Indexed_Ids {
  const Kvl_Id_Index& index;
  const Kvl_Volume* operator()(uint32_t id) const {
    auto it = index.first.find(id);
    return it == index.first.end() ? nullptr : it->second;
  }
};

// The volume a link leads to, or nullptr when the link names no face on
// either side or no volume of the level.
template <class Find>
const Kvl_Volume* link_target(const Find& find, const Kvl_Face_Link& link) {
  if (!kvl_face_valid(link.face) || !kvl_face_valid(link.other_face)) return nullptr;
  return find(link.other_id);
}

void world_corners(const Kvl_Volume& v, Vec3 out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = kvl_volume_corner(v, i);
}

}  // namespace

bool kvl_volume_is_deformed(const Kvl_Volume& volume) {
  for (const Vec3& c : volume.corners)
    if (!(c.x == 0.0f) || !(c.y == 0.0f) || !(c.z == 0.0f)) return true;
  return false;
}

Vec3 kvl_volume_corner(const Kvl_Volume& volume, int corner) {
  if (corner < 0 || corner > 7) return volume.position;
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
    if (dot(cross(e1, e2), d) > 0 || dot(cross(e2, e3), d) > 0) return false;
  }
  return true;
}

Kvl_Face_Frame kvl_face_frame(const Kvl_Volume& volume, Kvl_Face face) {
  Kvl_Face_Frame frame;
  const Kvl_Face_Axes* axes = kvl_face_axes(face);
  if (!axes) return frame;
  Vec3 scaled = mul(axes->normal, volume.size);
  frame.normal = normalize(rotate(volume.rotation, scaled));
  frame.u = normalize(rotate(volume.rotation, axes->u));
  frame.v = normalize(rotate(volume.rotation, axes->v));
  frame.centre = volume.position + rotate(volume.rotation, scaled * 0.5f);
  Vec3 tu = mul(axes->u, axes->u), tv = mul(axes->v, axes->v);
  frame.half_u = 0.5f * std::fabs(dot(tu, volume.size));
  frame.half_v = 0.5f * std::fabs(dot(tv, volume.size));
  return frame;
}

Kvl_Id_Index kvl_id_index(const Kvl& level) {
  Kvl_Id_Index index;
  index.first.reserve(level.volumes.size());
  for (const Kvl_Volume& v : level.volumes) index.first.emplace(v.id, &v);  // keeps the first of an id
  return index;
}

namespace {

template <class Find>
bool face_opening(const Find& find, const Kvl_Volume& volume, Kvl_Face face, Kvl_Opening& out) {
  out = Kvl_Opening{};
  if (!kvl_face_valid(face)) return false;
  bool have_a = false;
  Kvl_Face_Frame fa;
  for (const Kvl_Face_Link& link : volume.links) {
    if (link.face != face || !link.open) continue;
    const Kvl_Volume* other = link_target(find, link);
    if (!other) continue;
    if (!have_a) {
      fa = kvl_face_frame(volume, face);
      have_a = true;
    }
    Kvl_Face_Frame fb = kvl_face_frame(*other, link.other_face);
    Vec3 gap = fb.centre - fa.centre;
    if (!(dot(fa.normal, fb.normal) <= -0.98f) || !(std::fabs(dot(fa.normal, gap)) <= 0.6f)) continue;
    float du = dot(gap, fa.u), dv = dot(gap, fa.v);
    float hu = std::fabs(dot(fb.u, fa.u)) * fb.half_u + std::fabs(dot(fb.v, fa.u)) * fb.half_v;
    float hv = std::fabs(dot(fb.u, fa.v)) * fb.half_u + std::fabs(dot(fb.v, fa.v)) * fb.half_v;
    Kvl_Opening r{std::max(-fa.half_u, du - hu), std::max(-fa.half_v, dv - hv), std::min(fa.half_u, du + hu),
                  std::min(fa.half_v, dv + hv)};
    if (r.u_max - r.u_min > 0.01f && r.v_max - r.v_min > 0.01f) {
      out = r;
      return true;
    }
  }
  return false;
}

}  // namespace

bool kvl_face_opening(const Kvl& level, const Kvl_Volume& volume, Kvl_Face face, Kvl_Opening& out) {
  return face_opening(Scan_Ids{level}, volume, face, out);
}

bool kvl_face_opening(const Kvl_Id_Index& ids, const Kvl_Volume& volume, Kvl_Face face, Kvl_Opening& out) {
  return face_opening(Indexed_Ids{ids}, volume, face, out);
}

namespace {

// Segment a..b against one triangle; on a hit nearer than `best_t` updates
// it and the normal (turned toward a).
void cast_triangle(Vec3 a, Vec3 b, Vec3 q0, Vec3 q1, Vec3 q2, float& best_t, Vec3& normal, bool& hit) {
  Vec3 dir = b - a;
  Vec3 e1 = q1 - q0, e2 = q2 - q0;
  Vec3 p = cross(dir, e2);
  float det = dot(e1, p);
  if (!(std::fabs(det) >= 1e-8f)) return;
  float inv = 1.0f / det;
  Vec3 s = a - q0;
  float u = dot(s, p) * inv;
  if (!(u >= 0.0f && u <= 1.0f)) return;
  Vec3 q = cross(s, e1);
  float v = dot(dir, q) * inv;
  if (!(v >= 0.0f && u + v <= 1.0f)) return;
  float t = dot(e2, q) * inv;
  if (!(t >= 0.0f && t <= 1.0f && t < best_t)) return;
  best_t = t;
  hit = true;
  Vec3 n = normalize(cross(e1, e2));
  normal = dot(n, a - q0) < 0 ? -n : n;
}

// Bound on how far the level transform moves a local offset of length 1:
// the rotation is used as stored, so it need not be a unit quaternion.
float rotation_gain(Quat q) {
  float uu = q.x * q.x + q.y * q.y + q.z * q.z;
  return std::fabs(1.0f - 2.0f * uu) + 2.0f * uu + 2.0f * std::fabs(q.w) * std::sqrt(uu);
}

// Whether the segment a..b may come within reach of a room: every face
// point lies within the returned radius of the room's position.
bool segment_may_touch(const Kvl_Volume& v, bool deformed, Vec3 a, Vec3 b) {
  float reach2 = 0;
  if (!deformed) {
    reach2 = dot(v.size, v.size) * 0.25f;
  } else {
    for (int i = 0; i < 8; ++i) {
      Vec3 l = mul(corner_sign(i) + v.corners[i], v.size);
      reach2 = std::max(reach2, dot(l, l));
    }
  }
  float reach = std::sqrt(reach2) * rotation_gain(v.rotation) * 1.001f + 0.01f;
  Vec3 d = b - a, w = v.position - a;
  float dd = dot(d, d);
  float t = dd > 0 ? std::clamp(dot(w, d) / dd, 0.0f, 1.0f) : 0.0f;
  Vec3 off = w - d * t;
  // NaN anywhere falls through to the exact test, which rejects it itself.
  return !(dot(off, off) > reach * reach);
}

bool strictly_inside(const Kvl_Opening& o, float u, float v, float margin) {
  return u > o.u_min + margin && v > o.v_min + margin && u < o.u_max - margin && v < o.v_max - margin;
}

}  // namespace

Kvl_Segment_Hit kvl_segment_cast(const Kvl& level, Vec3 a, Vec3 b) {
  float best_t = 2.0f;
  bool hit = false;
  Vec3 normal;
  for (const Kvl_Volume& room : level.volumes) {
    if (!room.is_room()) continue;
    bool deformed = kvl_volume_is_deformed(room);
    if (!segment_may_touch(room, deformed, a, b)) continue;
    Vec3 c[8];
    if (deformed) world_corners(room, c);
    for (int fi = 0; fi < kKvlFaceCount; ++fi) {
      Kvl_Face f = Kvl_Face(fi);
      if (room.covers[fi] == Kvl_Cover::OPEN) continue;
      if (deformed) {
        if (kvl_face_has_open_link(room, f)) continue;
        const int* q = kvl_face_axes(f)->quad;
        cast_triangle(a, b, c[q[0]], c[q[1]], c[q[2]], best_t, normal, hit);
        cast_triangle(a, b, c[q[0]], c[q[2]], c[q[3]], best_t, normal, hit);
        continue;
      }
      Kvl_Face_Frame F = kvl_face_frame(room, f);
      float da = dot(a - F.centre, F.normal), db = dot(b - F.centre, F.normal);
      if (!((da > 0.01f && db < -0.01f) || (da < -0.01f && db > 0.01f))) continue;
      float t = da / (da - db);
      Vec3 h = a + (b - a) * t;
      float u = dot(h - F.centre, F.u), v = dot(h - F.centre, F.v);
      if (!(std::fabs(u) <= F.half_u && std::fabs(v) <= F.half_v)) continue;
      Kvl_Opening o;
      if (kvl_face_opening(level, room, f, o) && strictly_inside(o, u, v, 0.0f)) continue;
      if (t < best_t) {
        best_t = t;
        hit = true;
        normal = da <= 0 ? -F.normal : F.normal;
      }
    }
  }
  Kvl_Segment_Hit result;
  if (hit) {
    result.hit = true;
    result.point = a + (b - a) * best_t;
    result.normal = normal;
  }
  return result;
}

namespace {

// One push of the sphere; `dir` is its direction and becomes the contact
// normal of the volume.
void push(Vec3& p, Vec3 dir, float amount, Vec3& last_dir, bool& pushed) {
  p += dir * amount;
  last_dir = dir;
  pushed = true;
}

// Cylinder along local z (kinds 2 and 3), met from outside.
void push_from_cylinder(const Kvl_Volume& v, Vec3& p, float r, Vec3& dir, bool& pushed) {
  float R = std::max(v.size.x, v.size.y) * 0.5f, H = v.size.z * 0.5f;
  Vec3 l = to_local(v, p);
  float radial = std::sqrt(l.x * l.x + l.y * l.y);
  if (radial > R || std::fabs(l.z) > H) {
    Vec3 k = l;
    if (radial > R && radial > 1e-6f) {
      k.x = l.x / radial * R;
      k.y = l.y / radial * R;
    }
    k.z = std::clamp(l.z, -H, H);
    Vec3 d = l - k;
    float dl = length(d);
    if (dl >= 1e-6f && dl < r) push(p, rotate(v.rotation, d / dl), r - dl, dir, pushed);
    return;
  }
  if (!(radial <= R && std::fabs(l.z) <= H)) return;  // NaN
  if (R - radial < H - std::fabs(l.z)) {
    Vec3 side = radial > 1e-6f ? Vec3{l.x / radial, l.y / radial, 0} : Vec3{1, 0, 0};
    push(p, rotate(v.rotation, side), (R - radial) + r, dir, pushed);
  } else {
    Vec3 cap{0, 0, l.z < 0 ? -1.0f : 1.0f};
    push(p, rotate(v.rotation, cap), (H - std::fabs(l.z)) + r, dir, pushed);
  }
}

// Any other obstacle kind: a sphere of the largest half size.
void push_from_ball(const Kvl_Volume& v, Vec3& p, float r, Vec3& dir, bool& pushed) {
  float R = std::max({v.size.x, v.size.y, v.size.z}) * 0.5f;
  Vec3 d = p - v.position;
  float dl = length(d);
  if (!(dl < R + r)) return;
  Vec3 n = dl <= 0.0001f ? Vec3{1, 0, 0} : d / dl;
  push(p, n, R + r - dl, dir, pushed);
}

// Kind 0 without the solid flag: a box met from outside.
void push_from_box(const Kvl_Volume& v, Vec3& p, float r, Vec3& dir, bool& pushed) {
  Vec3 l = to_local(v, p);
  Vec3 h = v.size * 0.5f;
  Vec3 k{std::clamp(l.x, -h.x, h.x), std::clamp(l.y, -h.y, h.y), std::clamp(l.z, -h.z, h.z)};
  Vec3 d = l - k;
  float d2 = dot(d, d);
  if (!(d2 <= r * r)) return;
  if (d2 <= 1e-8f) {
    float pen[3] = {h.x - std::fabs(l.x), h.y - std::fabs(l.y), h.z - std::fabs(l.z)};
    float lc[3] = {l.x, l.y, l.z};
    int axis = 0;
    if (pen[1] < pen[axis]) axis = 1;
    if (pen[2] < pen[axis]) axis = 2;
    float local[3] = {0, 0, 0};
    local[axis] = lc[axis] >= 0 ? 1.0f : -1.0f;
    push(p, rotate(v.rotation, Vec3{local[0], local[1], local[2]}), pen[axis] + r, dir, pushed);
    return;
  }
  float dl = std::sqrt(d2);
  push(p, rotate(v.rotation, d / dl), r - dl, dir, pushed);
}

// A room holding the centre: its walls push the sphere back inside.
void push_into_room(const Kvl& level, const Kvl_Volume& room, Vec3& p, float r, Vec3& dir, bool& pushed) {
  bool deformed = kvl_volume_is_deformed(room);
  Vec3 c[8];
  if (deformed) world_corners(room, c);
  for (int fi = 0; fi < kKvlFaceCount; ++fi) {
    Kvl_Face f = Kvl_Face(fi);
    if (room.covers[fi] == Kvl_Cover::OPEN) continue;
    if (deformed) {
      if (kvl_face_has_open_link(room, f)) continue;
      const int* q = kvl_face_axes(f)->quad;
      for (int tri = 0; tri < 2; ++tri) {
        Vec3 q0 = c[q[0]], q1 = c[q[1 + tri]], q2 = c[q[2 + tri]];
        Vec3 n = normalize(cross(q1 - q0, q2 - q0));
        float s = dot(p - q0, n);
        if (s > -r) push(p, -n, s + r, dir, pushed);
      }
      continue;
    }
    Kvl_Face_Frame F = kvl_face_frame(room, f);
    float s = dot(p - F.centre, F.normal);
    if (!(s > -r)) continue;
    Kvl_Opening o;
    bool open = kvl_face_opening(level, room, f, o);
    float u = dot(p - F.centre, F.u), v = dot(p - F.centre, F.v);
    if (!open || !strictly_inside(o, u, v, 0.0f)) {
      push(p, -F.normal, s + r, dir, pushed);
      continue;
    }
    if (strictly_inside(o, u, v, r)) continue;
    float to_u = std::min(u - o.u_min, o.u_max - u), to_v = std::min(v - o.v_min, o.v_max - v);
    float ur = u, vr = v;
    if (to_v <= to_u)
      vr = (v - o.v_min < o.v_max - v) ? o.v_min : o.v_max;
    else
      ur = (u - o.u_min < o.u_max - u) ? o.u_min : o.u_max;
    Vec3 rim = F.centre + F.u * ur + F.v * vr;
    Vec3 d = p - rim;
    float dl = length(d);
    if (dl > 0.0001f && dl < r) push(p, d / dl, r - dl, dir, pushed);
  }
}

}  // namespace

Kvl_Sphere_Push kvl_resolve_sphere(const Kvl& level, Vec3& centre, Vec3& velocity, float radius) {
  Kvl_Sphere_Push result;
  for (int pass = 0; pass < 3; ++pass) {
    bool moved = false;
    for (const Kvl_Volume& v : level.volumes) {
      bool pushed = false;
      Vec3 dir;
      if (v.kind == 2 || v.kind == 3)
        push_from_cylinder(v, centre, radius, dir, pushed);
      else if (v.kind != 0)
        push_from_ball(v, centre, radius, dir, pushed);
      else if (!v.solid())
        push_from_box(v, centre, radius, dir, pushed);
      else if (kvl_volume_contains(v, centre))
        push_into_room(level, v, centre, radius, dir, pushed);
      if (!pushed) continue;
      float into = dot(dir, velocity);
      if (-into > 0) velocity -= dir * into;
      result.pushed = true;
      result.normal = dir;
      moved = true;
    }
    if (!moved) break;
  }
  return result;
}

bool kvl_face_has_open_link(const Kvl_Volume& volume, Kvl_Face face) {
  for (const Kvl_Face_Link& link : volume.links)
    if (link.open && link.face == face) return true;
  return false;
}
