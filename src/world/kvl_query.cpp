// Collision and containment queries over KVL volumes.
#include "world/kvl_query.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

thread_local Kvl_Query_Work g_work;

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
  uint32_t looked = 0;
  for (const Kvl_Face_Link& link : volume.links) {
    if (link.face != face || !link.open) continue;
    if (looked == kKvlFaceLinks) break;
    ++looked;
    ++g_work.links;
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
  if (const Kvl_Index* index = kvl_index_of(level)) return face_opening(Indexed_Ids{index->ids}, volume, face, out);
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

namespace {

// One room's walls against the segment a..b: a crossing nearer than
// `best_t` updates it, the normal and `hit`.
void cast_room(const Kvl& level, const Kvl_Volume& room, Vec3 a, Vec3 b, float& best_t, Vec3& normal, bool& hit) {
  bool deformed = kvl_volume_is_deformed(room);
  if (!segment_may_touch(room, deformed, a, b)) return;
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

Box3 infinite_box() { return Box3{{-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY}}; }

thread_local std::vector<uint32_t> g_found;  // the sphere pushes
thread_local std::vector<uint32_t> g_rooms;  // the segment casts


// The items of `tree` whose boxes meet `q` and whose number is above
// `after` (all when it is -1), in volume order. Returns what the search
// cost: the nodes visited and the items found.
uint64_t gather(const Box_Tree& tree, const Box3& q, int64_t after, std::vector<uint32_t>& out) {
  out.clear();
  const uint64_t nodes = box_tree_visit(
      tree, [&](const Box3& b) { return box3_overlaps(b, q); },
      [&](uint32_t k) {
        if (int64_t(k) > after) out.push_back(k);
      });
  g_work.nodes += nodes;
  std::sort(out.begin(), out.end());
  return nodes + out.size();
}

// Into `out`, in item order, every item of `tree` whose box passes `meets`
// when there are no more than `limit` of them and a search of
// kKvlSearchNodes nodes finds them all; false when there may be more.
template <class Meets>
bool all_found(const Box_Tree& tree, const Meets& meets, size_t limit, std::vector<uint32_t>& out) {
  out.clear();
  const uint64_t nodes = box_tree_visit(
      tree, meets,
      [&](uint32_t k) {
        out.push_back(k);
        return out.size() <= limit;
      },
      kKvlSearchNodes);
  g_work.nodes += nodes;
  if (out.size() > limit || nodes >= kKvlSearchNodes) return false;
  std::sort(out.begin(), out.end());
  return true;
}

// The box of the points a..b, a little wider than their f32 rounding.
Box3 segment_box(Vec3 a, Vec3 b) {
  const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    const double slack = 1e-6 * std::max(std::fabs(pa[i]), std::fabs(pb[i])) + 1e-6;
    lo[i] = std::min(pa[i], pb[i]) - slack;
    hi[i] = std::max(pa[i], pb[i]) + slack;
  }
  return box3_outward(lo, hi);
}

}  // namespace

Kvl_Query_Work& kvl_query_work() { return g_work; }

uint64_t kvl_query_work_total() { return g_work.nodes + g_work.volumes + g_work.links; }

Kvl_Segment_Hit kvl_segment_cast(const Kvl& level, Vec3 a, Vec3 b) {
  float best_t = 2.0f;
  bool hit = false;
  Vec3 normal;
  if (const Kvl_Index* index = kvl_index_of(level)) {
    // The rooms whose walls may meet the segment, nearest its start first,
    // so that where more of them than a cast looks at pile up, those kept
    // are the first along the way; cast in volume order, as a scan would.
    std::vector<uint32_t>& rooms = g_rooms;
    const Box3 q = segment_box(a, b);
    const auto meets = [&](const Box3& box) { return box3_overlaps(box, q); };
    if (!all_found(index->walls, meets, kKvlCastRooms, rooms)) {
      rooms.clear();
      const float from[3] = {a.x, a.y, a.z};
      g_work.nodes += box_tree_nearest(
          index->walls, from, meets,
          [&](uint32_t k) {
            rooms.push_back(k);
            return rooms.size() < kKvlCastRooms;
          },
          kKvlSearchNodes);
      std::sort(rooms.begin(), rooms.end());
    }
    g_work.volumes += rooms.size();
    for (uint32_t k : rooms) cast_room(level, level.volumes[k], a, b, best_t, normal, hit);
  } else {
    g_work.volumes += level.volumes.size();
    for (const Kvl_Volume& room : level.volumes)
      if (room.is_room()) cast_room(level, room, a, b, best_t, normal, hit);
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

namespace {

// One volume's push of the sphere; true when it pushed, with the direction
// of its last push in `dir`.
bool push_by(const Kvl& level, const Kvl_Volume& v, Vec3& centre, float radius, Vec3& dir) {
  bool pushed = false;
  if (v.kind == 2 || v.kind == 3)
    push_from_cylinder(v, centre, radius, dir, pushed);
  else if (v.kind != 0)
    push_from_ball(v, centre, radius, dir, pushed);
  else if (!v.solid())
    push_from_box(v, centre, radius, dir, pushed);
  else if (kvl_volume_contains(v, centre))
    push_into_room(level, v, centre, radius, dir, pushed);
  return pushed;
}

void take_push(Vec3 dir, Vec3& velocity, Kvl_Sphere_Push& result) {
  float into = dot(dir, velocity);
  if (-into > 0) velocity -= dir * into;
  result.pushed = true;
  result.normal = dir;
}

// A NaN point is inside a deformed room (no face test says outside), so it
// is looked for everywhere.
Box3 point_box(Vec3 p) {
  if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) return infinite_box();
  return Box3{{p.x, p.y, p.z}, {p.x, p.y, p.z}};
}

// The points within kKvlPushRegion of `p` along each axis (a NaN point's:
// everywhere).
Box3 region_box(Vec3 p) {
  Box3 b = point_box(p);
  for (int i = 0; i < 3; ++i) b.lo[i] -= kKvlPushRegion, b.hi[i] += kKvlPushRegion;
  return b;
}

// False for a NaN point, which every volume may reach.
bool region_holds(const Box3& region, Vec3 p) {
  const float c[3] = {p.x, p.y, p.z};
  for (int i = 0; i < 3; ++i)
    if (!(region.lo[i] <= c[i] && c[i] <= region.hi[i])) return false;
  return true;
}

Box3 reach_box(const Kvl_Volume& v);

// The volumes a pass of a sphere push may look at: the first
// kKvlPushCandidates, in volume order, whose reach boxes meet a region.
// Through the index a search finds them; without it a scan of the level
// does, with the same boxes, so that both give one answer.
struct Push_Candidates {
  const Kvl& level;
  const Kvl_Index* index;  // null: scan the level
  std::vector<Box3>& scanned;  // the scan's reach boxes, made on its first use

  const Box3& reach(uint32_t i) const { return index ? index->reach.boxes[i] : scanned[i]; }

  // Into `out`, in volume order, those of the first kKvlPushCandidates
  // whose number is above `after`. (The first are looked for, not the first
  // above `after`: a search for those would open every node that holds
  // lower numbers too.)
  void find(const Box3& region, int64_t after, std::vector<uint32_t>& out) {
    out.clear();
    const auto meets = [&](const Box3& b) { return box3_overlaps(b, region); };
    uint32_t seen = 0;
    const auto take = [&](uint32_t k) {
      if (int64_t(k) > after) out.push_back(k);
      return ++seen < kKvlPushCandidates;
    };
    if (index) {
      // Where they are all found at once (as almost everywhere), they are
      // the first; else they are searched for in volume order.
      if (!all_found(index->reach, meets, kKvlPushCandidates, out)) {
        out.clear();
        g_work.nodes += box_tree_in_order(index->reach, meets, take, kKvlSearchNodes);
        return;
      }
      out.erase(out.begin(), std::upper_bound(out.begin(), out.end(), after));
      return;
    }
    if (scanned.size() != level.volumes.size()) {
      scanned.resize(level.volumes.size());
      for (size_t k = 0; k < level.volumes.size(); ++k) scanned[k] = reach_box(level.volumes[k]);
    }
    for (uint32_t k = 0; k < uint32_t(scanned.size()); ++k)
      if (meets(scanned[k]) && !take(k)) break;
  }
};

// One pass of a sphere push: the volumes that can reach the centre, in
// volume order, each pushing from where the centre then is. The volumes
// near the centre are found once, and again only when a push carries the
// centre out of the region they were found in; each is tested by its reach
// box at the centre as it then is, which finds what finding them again after
// every push would. Returns whether a volume pushed.
bool bounded_pass(Push_Candidates& candidates, Vec3& centre, Vec3& velocity, float radius,
                  Kvl_Sphere_Push& result) {
  std::vector<uint32_t>& found = g_found;
  Box3 region = region_box(centre);
  candidates.find(region, -1, found);
  uint32_t looked = 0, searches = 1;
  bool moved = false;
  for (size_t k = 0; k < found.size() && looked < kKvlPushCandidates; ++k) {
    const uint32_t i = found[k];
    if (!box3_overlaps(candidates.reach(i), point_box(centre))) continue;
    ++looked;
    Vec3 dir;
    if (!push_by(candidates.level, candidates.level.volumes[i], centre, radius, dir)) continue;
    take_push(dir, velocity, result);
    moved = true;
    if (region_holds(region, centre) || searches >= kKvlPushSearches) continue;
    region = region_box(centre);
    candidates.find(region, int64_t(i), found);
    ++searches;
    k = size_t(-1);  // the next loop step starts at the first one found
  }
  if (candidates.index) g_work.volumes += looked;
  return moved;
}

}  // namespace

Kvl_Sphere_Push kvl_resolve_sphere(const Kvl& level, Vec3& centre, Vec3& velocity, float radius) {
  Kvl_Sphere_Push result;
  const bool bounded = std::fabs(radius) <= kKvlIndexedRadius;
  thread_local std::vector<Box3> scanned;
  scanned.clear();
  Push_Candidates candidates{level, kvl_index_of(level), scanned};
  for (int pass = 0; pass < 3; ++pass) {
    bool moved = false;
    if (!candidates.index) g_work.volumes += level.volumes.size();
    if (bounded) {
      moved = bounded_pass(candidates, centre, velocity, radius, result);
    } else {
      // Larger spheres than the reach boxes allow for meet every volume.
      for (const Kvl_Volume& v : level.volumes) {
        Vec3 dir;
        if (!push_by(level, v, centre, radius, dir)) continue;
        take_push(dir, velocity, result);
        moved = true;
      }
    }
    if (!moved) break;
  }
  return result;
}

const Kvl_Volume* kvl_room_containing(const Kvl& level, Vec3 point) {
  if (const Kvl_Index* index = kvl_index_of(level)) {
    std::vector<uint32_t> found;
    gather(index->reach, point_box(point), -1, found);
    for (uint32_t k : found) {
      const Kvl_Volume& v = level.volumes[k];
      if (v.is_room() && kvl_volume_contains(v, point)) return &v;
    }
    return nullptr;
  }
  for (const Kvl_Volume& v : level.volumes)
    if (v.is_room() && kvl_volume_contains(v, point)) return &v;
  return nullptr;
}

bool kvl_face_has_open_link(const Kvl_Volume& volume, Kvl_Face face) {
  for (const Kvl_Face_Link& link : volume.links)
    if (link.open && link.face == face) return true;
  return false;
}

// ---- the index

namespace {

struct M3 {
  double m[3][3] = {};  // m[row][col]
};

// The matrix of rotate(q, .), which is linear in the vector for any stored q.
M3 rotation_matrix(Quat q) {
  M3 r;
  const double u[3] = {q.x, q.y, q.z}, w = q.w;
  for (int j = 0; j < 3; ++j) {
    double v[3] = {0, 0, 0};
    v[j] = 1;
    const double t[3] = {2 * (u[1] * v[2] - u[2] * v[1]), 2 * (u[2] * v[0] - u[0] * v[2]), 2 * (u[0] * v[1] - u[1] * v[0])};
    const double c[3] = {u[1] * t[2] - u[2] * t[1], u[2] * t[0] - u[0] * t[2], u[0] * t[1] - u[1] * t[0]};
    for (int i = 0; i < 3; ++i) r.m[i][j] = v[i] + w * t[i] + c[i];
  }
  return r;
}

// The inverse, or false when there is none worth the name.
bool invert(const M3& a, M3& out) {
  const auto& m = a.m;
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  double norm = 0;
  for (const auto& row : m)
    for (double x : row) norm = std::max(norm, std::fabs(x));
  if (!std::isfinite(det) || !(std::fabs(det) > 1e-9 * norm * norm * norm)) return false;
  const double inv = 1.0 / det;
  out.m[0][0] = c00 * inv;
  out.m[1][0] = c01 * inv;
  out.m[2][0] = c02 * inv;
  out.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  out.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  out.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  out.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  out.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  out.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
  for (const auto& row : out.m)
    for (double x : row)
      if (!std::isfinite(x)) return false;
  return true;
}

double row_sum_max(const M3& a) {
  double g = 0;
  for (const auto& row : a.m) g = std::max(g, std::fabs(row[0]) + std::fabs(row[1]) + std::fabs(row[2]));
  return g;
}

// The box of a volume that is never found (the tree leaves it out).
Box3 absent_box() { return Box3{{NAN, NAN, NAN}, {NAN, NAN, NAN}}; }

// position +- half, widened by `margin` plus a share of the magnitudes
// involved for the f32 rounding of the queries.
Box3 around(Vec3 position, const double half[3], double slack) {
  const double p[3] = {position.x, position.y, position.z};
  double size = 0;
  for (int i = 0; i < 3; ++i) size = std::max({size, std::fabs(p[i]), std::fabs(half[i])});
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    const double m = std::fabs(half[i]) + slack * size + 1e-4;
    lo[i] = p[i] - m;
    hi[i] = p[i] + m;
  }
  return box3_outward(lo, hi);  // a NaN half reaches to infinity
}

// Where the points whose local coordinates (inverse rotation of the offset
// from the position, in f32) lie within `local` can be: the inverse of that
// map applied to the local box.
Box3 local_region(const Kvl_Volume& v, const double local[3]) {
  const M3 to_local = rotation_matrix(conjugate(v.rotation));
  M3 from_local;
  if (!invert(to_local, from_local)) return infinite_box();
  double half[3];
  for (int j = 0; j < 3; ++j)
    half[j] = std::fabs(from_local.m[j][0]) * local[0] + std::fabs(from_local.m[j][1]) * local[1] +
              std::fabs(from_local.m[j][2]) * local[2];
  const double gain = (1 + row_sum_max(to_local)) * (1 + row_sum_max(from_local));
  return around(v.position, half, 1e-5 * gain);
}

// The box round points, grown by a margin for the rounding of their
// placement (relative to the largest coordinate seen).
struct Point_Bounds {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  double size = 0;
  // False for a point that is not finite (the box is then unbounded).
  bool add(const double x[3]) {
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(x[k])) return false;
      lo[k] = std::min(lo[k], x[k]);
      hi[k] = std::max(hi[k], x[k]);
      size = std::max(size, std::fabs(x[k]));
    }
    return true;
  }
  Box3 box() {
    for (int k = 0; k < 3; ++k) {
      const double m = 1e-5 * size + 1e-4;
      lo[k] -= m;
      hi[k] += m;
    }
    return box3_outward(lo, hi);
  }
};

// The box of the eight corners (as the queries place them).
Box3 corner_box(const Kvl_Volume& v, Vec3 corners[8]) {
  Point_Bounds bounds;
  for (int i = 0; i < 8; ++i) {
    corners[i] = kvl_volume_corner(v, i);
    const double c[3] = {corners[i].x, corners[i].y, corners[i].z};
    if (!bounds.add(c)) return infinite_box();
  }
  return bounds.box();
}

// A deformed room holds only points inside its corners' hull when its
// surface, closed by construction, encloses some volume: a point outside
// sees some face from the front. A nearly flat one may hold points far off
// through rounding (or, flat to the last bit, a whole plane).
bool encloses(const Vec3 c[8], const Box3& box) {
  double volume = 0;
  for (int f = 0; f < kKvlFaceCount; ++f) {
    const int* q = kvl_face_axes(Kvl_Face(f))->quad;
    for (int tri = 0; tri < 2; ++tri) {
      const Vec3 a = c[q[0]], b = c[q[1 + tri]], d = c[q[2 + tri]];
      const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z, dx = d.x, dy = d.y, dz = d.z;
      volume += ax * (by * dz - bz * dy) - ay * (bx * dz - bz * dx) + az * (bx * dy - by * dx);
    }
  }
  volume = std::fabs(volume) / 6;
  double extent = 0;
  for (int k = 0; k < 3; ++k) extent = std::max(extent, double(box.hi[k]) - double(box.lo[k]));
  return std::isfinite(volume) && volume >= 1e-3 * extent * extent * extent;
}

bool nan_position(const Kvl_Volume& v) {
  return std::isnan(v.position.x) || std::isnan(v.position.y) || std::isnan(v.position.z);
}

// Where the volume can push a sphere of radius up to kKvlIndexedRadius (a
// room: where it contains the centre).
Box3 reach_box(const Kvl_Volume& v) {
  // A deformed room with a NaN corner holds every point (no face test can
  // say outside), though it never pushes; so it is in every search.
  if (v.is_room() && kvl_volume_is_deformed(v)) {
    Vec3 c[8];
    const Box3 box = corner_box(v, c);
    return encloses(c, box) ? box : infinite_box();
  }
  if (nan_position(v)) return absent_box();
  const double r = kKvlIndexedRadius;
  if (v.kind == 2 || v.kind == 3) {
    const double R = std::max(v.size.x, v.size.y) * 0.5f, H = v.size.z * 0.5f;
    const double local[3] = {std::fabs(R) + r, std::fabs(R) + r, std::fabs(H) + r};
    return local_region(v, local);
  }
  if (v.kind != 0) {
    const float R = std::max({v.size.x, v.size.y, v.size.z}) * 0.5f;
    if (std::isnan(R)) return absent_box();  // never closer than a NaN
    const double half[3] = {std::fabs(R) + r, std::fabs(R) + r, std::fabs(R) + r};
    return around(v.position, half, 1e-5);
  }
  if (!v.solid()) {
    const double local[3] = {std::fabs(v.size.x * 0.5f) + r, std::fabs(v.size.y * 0.5f) + r,
                             std::fabs(v.size.z * 0.5f) + r};
    return local_region(v, local);
  }
  const double local[3] = {std::fabs(v.size.x * 0.5f), std::fabs(v.size.y * 0.5f), std::fabs(v.size.z * 0.5f)};
  return local_region(v, local);
}

// Where a room's walls can stop a segment (the faces' rectangles, or the
// corners' triangles).
Box3 walls_box(const Kvl_Volume& v) {
  if (nan_position(v)) return absent_box();
  if (kvl_volume_is_deformed(v)) {
    Vec3 c[8];
    return corner_box(v, c);
  }
  // Each face's rectangle, from the frame the cast itself works with: the
  // points h of the face's plane with |(h - centre) . U| <= half_u and
  // |(h - centre) . V| <= half_v. U and V need not be at right angles (a
  // stored rotation need not be unit length), so the rectangle is the
  // parallelogram spanned by the solutions at its four corners.
  Point_Bounds bounds;
  bounds.size = std::max({std::fabs(double(v.position.x)), std::fabs(double(v.position.y)),
                          std::fabs(double(v.position.z))});
  for (int f = 0; f < kKvlFaceCount; ++f) {
    const Kvl_Face_Frame F = kvl_face_frame(v, Kvl_Face(f));
    const Vec3d c{F.centre.x, F.centre.y, F.centre.z}, n{F.normal.x, F.normal.y, F.normal.z};
    const Vec3d U{F.u.x, F.u.y, F.u.z}, V{F.v.x, F.v.y, F.v.z};
    // An orthonormal pair across the plane.
    if (!(dot(n, n) > 0.5)) return infinite_box();
    const Vec3d e1 = normalize(std::fabs(n.x) < 0.9 ? cross(n, Vec3d{1, 0, 0}) : cross(n, Vec3d{0, 1, 0}));
    const Vec3d e2 = cross(n, e1);
    const double a1 = dot(U, e1), a2 = dot(U, e2), b1 = dot(V, e1), b2 = dot(V, e2);
    const double det = a1 * b2 - a2 * b1;
    if (!std::isfinite(det) || !(std::fabs(det) > 0.05)) return infinite_box();
    const double hu = std::fabs(double(F.half_u)), hv = std::fabs(double(F.half_v));
    for (int corner = 0; corner < 4; ++corner) {
      const double su = (corner & 1) ? hu : -hu, sv = (corner & 2) ? hv : -hv;
      const double alpha = (su * b2 - a2 * sv) / det, beta = (a1 * sv - su * b1) / det;
      const Vec3d h = c + e1 * alpha + e2 * beta;
      const double x[3] = {h.x, h.y, h.z};
      if (!bounds.add(x)) return infinite_box();
    }
  }
  return bounds.box();
}

// Where a loose volume is drawn: its primitive (within the unit cube) scaled
// by its size and turned by the matrix of its stored rotation.
bool drawn_as_shape(const Kvl_Volume& v) { return !v.is_room() && v.kind <= 3; }

Box3 shape_box(const Kvl_Volume& v) {
  if (!drawn_as_shape(v)) return absent_box();
  const Mat4 r = mat4_from_quat(v.rotation);
  const double s[3] = {v.size.x, v.size.y, v.size.z};
  double half[3];
  for (int j = 0; j < 3; ++j) {
    half[j] = 0;
    for (int i = 0; i < 3; ++i) half[j] += std::fabs(double(r.at(j, i))) * 0.5 * std::fabs(s[i]);
  }
  return around(v.position, half, 1e-5);
}

}  // namespace

Box3 kvl_walls_box(const Kvl_Volume& room) { return walls_box(room); }

void kvl_index_build(Kvl& level) {
  auto index = std::make_shared<Kvl_Index>();
  index->base = level.volumes.data();
  index->count = level.volumes.size();
  std::vector<Box3> reach(level.volumes.size()), walls(level.volumes.size()), shapes(level.volumes.size());
  for (size_t k = 0; k < level.volumes.size(); ++k) {
    const Kvl_Volume& v = level.volumes[k];
    reach[k] = reach_box(v);
    walls[k] = v.is_room() ? walls_box(v) : absent_box();
    shapes[k] = shape_box(v);
    index->shape_count += drawn_as_shape(v);
  }
  index->reach = box_tree_build(reach);
  index->walls = box_tree_build(walls);
  index->shapes = box_tree_build(shapes);
  index->ids = kvl_id_index(level);
  level.index = std::move(index);
}

const Kvl_Index* kvl_index_of(const Kvl& level) {
  const Kvl_Index* index = level.index.get();
  if (!index || index->base != level.volumes.data() || index->count != level.volumes.size()) return nullptr;
  return index;
}
