// Interior meshes of KVL levels, their cache, and the level lighting.
#include "view/kvl_mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

#include "render/renderer.h"
#include "session/session_dive_level.h"

namespace {

constexpr float kMinEdge = 0.001f;          // thinner rectangles are dropped
constexpr float kBackedFacing = -0.99f;     // faces this opposed can back each other
constexpr float kBackedPlaneGap = 0.45f;    // metres between the two planes at most
constexpr float kBackedOverlapMargin = 0.1f;  // overlap needed along both tangents
constexpr float kUvPerMetre = 0.25f;

std::vector<std::unique_ptr<Kvl_Mesh_Set>> g_cache;

Mesh_Vertex vertex(Vec3 p, Vec3 n, float u, float v) {
  return Mesh_Vertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, v}};
}

void push_quad_indices(std::vector<uint32_t>& indices, uint32_t base, bool inward) {
  const uint32_t in[6] = {0, 2, 1, 0, 3, 2};
  const uint32_t out[6] = {0, 1, 2, 0, 2, 3};
  for (uint32_t k : inward ? in : out) indices.push_back(base + k);
}

// Four vertices at (ua, va), (ub, va), (ub, vb), (ua, vb) around `origin` in the (U, V) plane.
void emit_rect(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, Vec3 origin, Vec3 u_axis,
               Vec3 v_axis, Vec3 normal, float ua, float va, float ub, float vb, bool inward) {
  if (ub - ua < kMinEdge || vb - va < kMinEdge) return;
  const uint32_t base = uint32_t(vertices.size());
  const float us[4] = {ua, ub, ub, ua};
  const float vs[4] = {va, va, vb, vb};
  for (int k = 0; k < 4; ++k)
    vertices.push_back(vertex(origin + u_axis * us[k] + v_axis * vs[k], normal, kUvPerMetre * us[k],
                              kUvPerMetre * vs[k]));
  push_quad_indices(indices, base, inward);
}

// The six face frames of every room, computed once per build.
struct Room_Faces {
  const Kvl_Volume* volume;
  Kvl_Face_Frame frames[kKvlFaceCount];
};

bool backed_by(const Kvl_Face_Frame& f, const Kvl_Face_Frame& g) {
  if (dot(f.normal, g.normal) > kBackedFacing) return false;
  const Vec3 d = g.centre - f.centre;
  if (std::fabs(dot(d, f.normal)) > kBackedPlaneGap) return false;
  const float reach_u = f.half_u + g.half_u * std::fabs(dot(f.u, g.u)) + g.half_v * std::fabs(dot(f.u, g.v)) - kBackedOverlapMargin;
  const float reach_v = f.half_v + g.half_u * std::fabs(dot(f.v, g.u)) + g.half_v * std::fabs(dot(f.v, g.v)) - kBackedOverlapMargin;
  return std::fabs(dot(d, f.u)) < reach_u && std::fabs(dot(d, f.v)) < reach_v;
}

// The faces that may back a wall, in a tree of boxes around their centres,
// so that finding a backing face costs about the log of the face count
// instead of a test against every face of every room (quadratic in rooms,
// minutes for a large level on the game thread). A subtree is passed over
// only when no face in it can pass backed_by, which stays the final test, so
// the answer is that of trying every face.
struct Backing_Face {
  const Kvl_Face_Frame* frame;
  uint32_t id;
  float centre[3];
  float reach;     // half_u |u| + half_v |v| rounded up: how far the face spreads in its plane
  uint16_t tree;   // its normal's direction bucket x 256 + its reach's binary exponent class
};

struct Backing_Node {
  float lo[3], hi[3];  // bounds of the centres below
  float reach;         // the largest reach below
  uint32_t first, count;  // the faces below: items[first, first + count)
  uint32_t left = 0, right = 0;  // children; both 0 in a leaf
  uint32_t id;                   // the one room id below, when `one_id`
  bool one_id;
};

class Backing_Tree {
 public:
  explicit Backing_Tree(const std::vector<Room_Faces>& rooms) {
    items_.reserve(rooms.size() * kKvlFaceCount);
    for (const Room_Faces& r : rooms) {
      for (const Kvl_Face_Frame& g : r.frames) {
        // A face whose centre is not finite never backs another: the offset
        // between the two centres is then NaN or infinite, and so is every
        // in-plane distance compared with the reach (strictly).
        if (!finite(g.centre)) continue;
        const double reach = double(g.half_u) * double(length(g.u)) + double(g.half_v) * double(length(g.v));
        if (std::isnan(reach)) continue;  // its reach in backed_by is NaN too
        float reach_up = reach > double(FLT_MAX) ? INFINITY : float(reach);
        if (double(reach_up) < reach) reach_up = std::nextafter(reach_up, INFINITY);
        const uint16_t tree = uint16_t(bucket_of(g.normal) * 256 + reach_class(reach_up));
        items_.push_back(Backing_Face{&g, r.volume->id, {g.centre.x, g.centre.y, g.centre.z}, reach_up, tree});
      }
    }
    // One tree per bucket of normal directions and class of reach, each
    // over its own stretch of items_. Within a class the reaches differ by
    // at most 16x, so a few very large faces cannot widen the bounds of the
    // others' nodes.
    std::sort(items_.begin(), items_.end(), [](const Backing_Face& a, const Backing_Face& b) { return a.tree < b.tree; });
    for (uint32_t first = 0; first < items_.size();) {
      const uint16_t tree = items_[first].tree;
      uint32_t end = first;
      while (end < items_.size() && items_[end].tree == tree) ++end;
      roots_.push_back({tree, build(first, end - first)});
      first = end;
    }
  }

  // Whether a face of another room (another id) backs `f`.
  bool backed(const Kvl_Face_Frame& f, uint32_t id) const {
    // The same reasoning from this side: a non-finite centre or tangent, or
    // a NaN extent, fails the in-plane tests against every face.
    if (!finite(f.centre) || !finite(f.u) || !finite(f.v) || std::isnan(f.half_u) || std::isnan(f.half_v)) return false;
    const Query q{f, id};
    // The facing test, dot(normals) <= -0.99, needs the two lengths to
    // multiply to 0.99 or more, or a NaN (an infinity) on either side.
    const float n2 = dot(f.normal, f.normal);
    const bool odd = !finite(f.normal);
    const bool unit = !odd && std::fabs(n2 - 1.0f) <= 1e-3f;
    for (const auto& [tree, root] : roots_) {
      const int b = tree / 256;
      if (!odd && b == kShortBucket && n2 <= 1.9f) continue;
      if (!odd && b < kNanBucket && n2 < 0.97f) continue;
      // A unit normal backing this one lies within 8.5 degrees of -normal,
      // and every normal of an axis bucket within 54.8 degrees of its axis,
      // so the axis is within 63.3 degrees of -normal: a dot of 0.45.
      if (unit && b < kNanBucket) {
        const float along = component(f.normal, b / 2);
        if ((b % 2 == 0 ? -along : along) < 0.44f) continue;
      }
      if (visit(q, root)) return true;
    }
    return false;
  }

 private:
  static bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
  static float component(Vec3 a, int i) { return i == 0 ? a.x : i == 1 ? a.y : a.z; }
  static bool unit_length(Vec3 a) { return finite(a) && std::fabs(dot(a, a) - 1.0f) <= 1e-3f; }

  // Reaches by factors of 16: 0 for a zero reach, 255 for an infinite one.
  static int reach_class(float reach) {
    if (!(reach > 0)) return 0;
    if (std::isinf(reach)) return 255;
    int e = 0;
    std::frexp(reach, &e);  // -148 .. 128 for a finite float
    return 1 + (e + 148) / 4;
  }

  // Normals of unit length by their largest component: +x, -x, +y, -y, +z,
  // -z; then those with a NaN, those shorter than 0.71 (zero), and those
  // of any other length, each in a bucket of their own.
  static constexpr int kNanBucket = 6;
  static constexpr int kShortBucket = 7;
  static constexpr int kOddBucket = 8;
  static uint8_t bucket_of(Vec3 n) {
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) return kNanBucket;
    if (!finite(n)) return kOddBucket;
    if (dot(n, n) < 0.5f) return kShortBucket;
    if (!unit_length(n)) return kOddBucket;
    int axis = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(component(n, i)) > std::fabs(component(n, axis))) axis = i;
    return uint8_t(2 * axis + (component(n, axis) < 0 ? 1 : 0));
  }

  // One wall's tests, in doubles: rows 0 to 2 are its normal (used only
  // when finite: a NaN normal leaves the plane test open) and its tangents,
  // each with a fixed limit and a gain on the reach of the faces tested.
  struct Query {
    const Kvl_Face_Frame& f;
    uint32_t id;
    double centre[3];
    double rows[3][3];
    double limit[3], gain[3];
    int first_row;

    Query(const Kvl_Face_Frame& wall, uint32_t wall_id) : f(wall), id(wall_id) {
      const Vec3 r[3] = {wall.normal, wall.u, wall.v};
      for (int k = 0; k < 3; ++k) {
        centre[k] = component(wall.centre, k);
        for (int i = 0; i < 3; ++i) rows[k][i] = component(r[k], i);
      }
      // The planes within 0.45 m, and the centres close enough along both
      // tangents for the overlap: the reach there is the wall's half extent
      // plus at most |tangent| x the other face's reach.
      limit[0] = kBackedPlaneGap, gain[0] = 0;
      limit[1] = wall.half_u, gain[1] = length(wall.u);
      limit[2] = wall.half_v, gain[2] = length(wall.v);
      first_row = finite(wall.normal) ? 0 : 1;
    }
  };

  // Whether the centre of a face of the node may lie within the query's
  // limits along every row: a conservative form of the tests of backed_by,
  // with room for the rounding of its f32 arithmetic.
  static bool node_allows(const Query& q, const Backing_Node& n) {
    if (n.one_id && n.id == q.id) return false;
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) a[i] = double(n.lo[i]) - q.centre[i], b[i] = double(n.hi[i]) - q.centre[i];
    for (int k = q.first_row; k < 3; ++k) {
      const double* row = q.rows[k];
      const double limit = q.limit[k] + q.gain[k] * double(n.reach);
      double low = 0, high = 0, spread = 0;
      for (int i = 0; i < 3; ++i) {
        low += row[i] * (row[i] >= 0 ? a[i] : b[i]);
        high += row[i] * (row[i] >= 0 ? b[i] : a[i]);
        spread += std::fabs(row[i]) * std::max(std::fabs(a[i]), std::fabs(b[i]));
      }
      const double reach = limit + 1e-5 * (limit + spread) + 1e-5;
      if (low > reach || high < -reach) return false;
    }
    return true;
  }

  bool visit(const Query& q, uint32_t at) const {
    const Backing_Node& n = nodes_[at];
    if (!node_allows(q, n)) return false;
    if (n.left == 0) {
      for (uint32_t i = n.first; i < n.first + n.count; ++i) {
        const Backing_Face& g = items_[i];
        if (g.id != q.id && backed_by(q.f, *g.frame)) return true;
      }
      return false;
    }
    return visit(q, n.left) || visit(q, n.right);
  }

  // Splits at the median of the longest side of the centres' bounds, so the
  // depth stays near log2 of the face count whatever the layout.
  uint32_t build(uint32_t first, uint32_t count) {
    const uint32_t at = uint32_t(nodes_.size());
    nodes_.emplace_back();
    Backing_Node n{};
    n.first = first, n.count = count, n.reach = 0, n.id = items_[first].id, n.one_id = true;
    for (int i = 0; i < 3; ++i) n.lo[i] = INFINITY, n.hi[i] = -INFINITY;
    for (uint32_t k = first; k < first + count; ++k) {
      const Backing_Face& it = items_[k];
      for (int i = 0; i < 3; ++i) n.lo[i] = std::min(n.lo[i], it.centre[i]), n.hi[i] = std::max(n.hi[i], it.centre[i]);
      n.reach = std::max(n.reach, it.reach);
      n.one_id = n.one_id && it.id == n.id;
    }
    if (count > kLeafFaces) {
      int axis = 0;
      for (int i = 1; i < 3; ++i)
        if (n.hi[i] - n.lo[i] > n.hi[axis] - n.lo[axis]) axis = i;
      const uint32_t half = count / 2;
      auto begin = items_.begin() + first;
      std::nth_element(begin, begin + half, begin + count, [axis](const Backing_Face& a, const Backing_Face& b) {
        return a.centre[axis] < b.centre[axis];
      });
      n.left = build(first, half);
      n.right = build(first + half, count - half);
    }
    nodes_[at] = n;
    return at;
  }

  static constexpr uint32_t kLeafFaces = 8;
  std::vector<std::pair<uint16_t, uint32_t>> roots_;  // tree key, root node
  std::vector<Backing_Face> items_;
  std::vector<Backing_Node> nodes_;
};

// A part's lists as uploaded: the room is built in lists reused from room
// to room, and each part takes a copy of just its size (a large level's
// lists are tens of megabytes; growing each room's own would touch about
// twice that).
Kvl_Mesh_Lists part_copy(const Kvl_Mesh_Lists& built) {
  Kvl_Mesh_Lists part;
  part.vertices.assign(built.vertices.begin(), built.vertices.end());
  part.indices.assign(built.indices.begin(), built.indices.end());
  return part;
}

// The six face frames of a room.
void room_frames(const Kvl_Volume& v, Kvl_Face_Frame frames[kKvlFaceCount]) {
  for (int fi = 0; fi < kKvlFaceCount; ++fi) frames[fi] = kvl_face_frame(v, Kvl_Face(fi));
}

// A room's walls into `wall` and its windows into `window` (both cleared
// first); `skin(face, frame)` says whether a wall face without an opening
// gets its outer skin.
template <class Skin>
void room_geometry(const Kvl_Id_Index& ids, const Kvl_Volume& v, const Kvl_Face_Frame frames[kKvlFaceCount],
                   Skin&& skin, Kvl_Mesh_Lists& wall, Kvl_Mesh_Lists& window) {
  wall.vertices.clear(), wall.indices.clear(), window.vertices.clear(), window.indices.clear();
  const bool deformed = kvl_volume_is_deformed(v);
  for (int fi = 0; fi < kKvlFaceCount; ++fi) {
    const Kvl_Face face = Kvl_Face(fi);
    const Kvl_Cover cover = v.covers[fi];
    if (cover == Kvl_Cover::OPEN || cover == Kvl_Cover::SKY) continue;
    Kvl_Mesh_Lists& target = cover == Kvl_Cover::WINDOW ? window : wall;
    if (deformed) {
      if (!kvl_face_has_open_link(v, face)) emit_deformed_face(target.vertices, target.indices, v, face);
      continue;
    }
    const Kvl_Face_Frame& f = frames[fi];
    Kvl_Opening opening;
    if (kvl_face_opening(ids, v, face, opening)) {
      const float a = std::max(-f.half_u, opening.u_min);
      const float b = std::min(f.half_u, opening.u_max);
      emit_face_rect(target.vertices, target.indices, f, -f.half_u, -f.half_v, a, f.half_v);
      emit_face_rect(target.vertices, target.indices, f, b, -f.half_v, f.half_u, f.half_v);
      emit_face_rect(target.vertices, target.indices, f, a, -f.half_v, b, std::max(-f.half_v, opening.v_min));
      emit_face_rect(target.vertices, target.indices, f, a, std::min(f.half_v, opening.v_max), b, f.half_v);
      continue;
    }
    emit_face_rect(target.vertices, target.indices, f, -f.half_u, -f.half_v, f.half_u, f.half_v);
    if (cover == Kvl_Cover::WALL && skin(fi, f)) emit_skin_rect(wall.vertices, wall.indices, f);
  }
}

// The tint of a room's walls: its colour, or grey when nearly black.
void wall_colour(const Kvl_Volume& v, float out[4]) {
  const float r = v.colour[0] / 255.0f, g = v.colour[1] / 255.0f, b = v.colour[2] / 255.0f;
  if (r + g + b < 0.05f)
    std::copy(kKvlDarkWallColour, kKvlDarkWallColour + 4, out);
  else
    out[0] = r, out[1] = g, out[2] = b, out[3] = 1.0f;
}

// A room's parts appended to `out`: its walls (with the skins the backing
// faces leave), then its windows.
void room_lists(const Kvl_Id_Index& ids, const Backing_Tree& backing, const Room_Faces& room, Kvl_Mesh_Lists& wall,
                Kvl_Mesh_Lists& window, std::vector<Kvl_Mesh_Lists>& out) {
  const Kvl_Volume& v = *room.volume;
  room_geometry(
      ids, v, room.frames, [&](int, const Kvl_Face_Frame& f) { return !backing.backed(f, v.id); }, wall, window);
  if (!wall.indices.empty()) {
    Kvl_Mesh_Lists& part = out.emplace_back(part_copy(wall));
    wall_colour(v, part.colour);
    part.window = false;
  }
  if (!window.indices.empty()) {
    Kvl_Mesh_Lists& part = out.emplace_back(part_copy(window));
    std::copy(kKvlWindowColour, kKvlWindowColour + 4, part.colour);
    part.window = true;
  }
}

Scene_Light point_light(Vec3 position, float range, Vec3 colour, float intensity) {
  Scene_Light l{};
  l.position[0] = position.x, l.position[1] = position.y, l.position[2] = position.z;
  l.range = range;
  l.colour[0] = colour.x, l.colour[1] = colour.y, l.colour[2] = colour.z;
  l.intensity = intensity;
  return l;  // direction and cone zero: a point light
}

void set3(float* dst, Vec3 v) { dst[0] = v.x, dst[1] = v.y, dst[2] = v.z; }

Vec3 colour_bytes(const uint8_t c[4], Vec3 fallback_bytes) {
  const bool unset = c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0;
  const Vec3 bytes = unset ? fallback_bytes : Vec3{float(c[0]), float(c[1]), float(c[2])};
  return bytes / 255.0f;
}

float fract(float x) { return x - std::floor(x); }
float flicker_hash(float k) { return fract(std::sin(k * 12.9898f) * 43758.547f); }

// Ambient, a sun shining straight down and the camera light as light 0.
void interior_base(Scene_Lighting& lighting, Vec3 ambient, Vec3 sun_colour, float sun_intensity, float camera_range,
                   Vec3 camera_colour, float camera_intensity) {
  set3(lighting.ambient, ambient);
  set3(lighting.sun_dir, Vec3{0, -1, 0});
  set3(lighting.sun_color, sun_colour);
  lighting.sun_intensity = sun_intensity;
  lighting.light_count = 0;
  lighting_add_light(lighting, point_light(Vec3{}, camera_range, camera_colour, camera_intensity));
}

}  // namespace

// ---- quad emitters

void emit_face_rect(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Face_Frame& frame,
                    float ua, float va, float ub, float vb) {
  emit_rect(vertices, indices, frame.centre, frame.u, frame.v, -frame.normal, ua, va, ub, vb, true);
}

void emit_skin_rect(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Face_Frame& frame) {
  const float hu = frame.half_u + kKvlSkinOffset, hv = frame.half_v + kKvlSkinOffset;
  emit_rect(vertices, indices, frame.centre + frame.normal * kKvlSkinOffset, frame.u, frame.v, frame.normal, -hu, -hv,
            hu, hv, false);
}

void emit_deformed_face(std::vector<Mesh_Vertex>& vertices, std::vector<uint32_t>& indices, const Kvl_Volume& volume,
                        Kvl_Face face) {
  const Kvl_Face_Axes* axes = kvl_face_axes(face);
  if (!axes) return;
  Vec3 c[4];
  for (int k = 0; k < 4; ++k) c[k] = kvl_volume_corner(volume, axes->quad[k]);
  const Vec3 n = normalize(cross(c[1] - c[0], c[2] - c[0]));
  const Vec3 t = normalize(c[1] - c[0]);
  const Vec3 b = normalize(c[3] - c[0]);
  const uint32_t base = uint32_t(vertices.size());
  for (int k = 0; k < 4; ++k) {
    const Vec3 d = c[k] - c[0];
    vertices.push_back(vertex(c[k], -n, kUvPerMetre * dot(d, t), kUvPerMetre * dot(d, b)));
  }
  push_quad_indices(indices, base, true);
}

// ---- building and the cache

namespace {

// The rooms of a level with their face frames, and the ids the openings are
// looked up by (the level's index when it has one).
struct Level_Rooms {
  std::vector<Room_Faces> rooms;
  Kvl_Id_Index own_ids;
  const Kvl_Id_Index* ids = nullptr;

  explicit Level_Rooms(const Kvl& level) {
    size_t count = 0;
    for (const Kvl_Volume& v : level.volumes) count += v.is_room();
    rooms.reserve(count);
    for (const Kvl_Volume& v : level.volumes) {
      if (!v.is_room()) continue;
      Room_Faces r{&v, {}};
      room_frames(v, r.frames);
      rooms.push_back(r);
    }
    const Kvl_Index* index = kvl_index_of(level);
    if (!index) own_ids = kvl_id_index(level);
    ids = index ? &index->ids : &own_ids;
  }
};

}  // namespace

std::vector<Kvl_Mesh_Lists> kvl_mesh_build_lists(const Kvl& level) {
  const Level_Rooms level_rooms(level);
  const Backing_Tree backing(level_rooms.rooms);
  std::vector<Kvl_Mesh_Lists> out;
  out.reserve(level_rooms.rooms.size());  // most rooms give one part
  Kvl_Mesh_Lists wall, window;
  for (const Room_Faces& room : level_rooms.rooms) room_lists(*level_rooms.ids, backing, room, wall, window, out);
  return out;
}

namespace {

enum class Merge_Kind : uint8_t { Palette, Grey, Window };

Merge_Kind merge_kind(bool window, const float colour[4]) {
  if (window) return Merge_Kind::Window;
  return std::equal(colour, colour + 4, kKvlDarkWallColour) ? Merge_Kind::Grey : Merge_Kind::Palette;
}

Box3 vertex_bounds(const std::vector<Mesh_Vertex>& vertices) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const Mesh_Vertex& v : vertices) {
    for (int i = 0; i < 3; ++i) {
      const double x = v.pos[i];
      if (std::isnan(x)) {
        // A NaN vertex is drawn nowhere, but must not hide the rest of its part.
        lo[i] = -INFINITY, hi[i] = INFINITY;
        continue;
      }
      lo[i] = std::min(lo[i], x);
      hi[i] = std::max(hi[i], x);
    }
  }
  return box3_outward(lo, hi);
}

void box_add(Box3& into, const Box3& b) {
  for (int i = 0; i < 3; ++i) into.lo[i] = std::min(into.lo[i], b.lo[i]), into.hi[i] = std::max(into.hi[i], b.hi[i]);
}

uint8_t colour_byte(float c) { return uint8_t(std::clamp(std::lround(c * 255.0f), 0L, 255L)); }

uint32_t colour_key(const float c[4]) {
  return uint32_t(colour_byte(c[0])) | uint32_t(colour_byte(c[1])) << 8 | uint32_t(colour_byte(c[2])) << 16;
}

// The stretches of the tree's leaf order that are merged: the largest
// subtrees of at most kKvlMergeVertices vertices (or single leaves), from
// left to right.
std::vector<std::pair<uint32_t, uint32_t>> merge_groups(const Box_Tree& tree, const std::vector<size_t>& vertices) {
  std::vector<std::pair<uint32_t, uint32_t>> groups;
  if (tree.nodes.empty()) return groups;
  const size_t n = tree.nodes.size();
  std::vector<uint32_t> first(n), end(n);
  std::vector<size_t> below(n);
  // Children are built after their parent, the left subtree's items before the right's.
  for (size_t k = n; k-- > 0;) {
    const Box_Tree_Node& node = tree.nodes[k];
    if (node.count > 0) {
      first[k] = node.first, end[k] = node.first + node.count;
      for (uint32_t i = first[k]; i < end[k]; ++i) below[k] += vertices[tree.items[i]];
    } else {
      first[k] = first[node.left], end[k] = end[node.right];
      below[k] = below[node.left] + below[node.right];
    }
  }
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const uint32_t k = stack.back();
    stack.pop_back();
    const Box_Tree_Node& node = tree.nodes[k];
    if (node.count > 0 || below[k] <= kKvlMergeVertices) {
      groups.emplace_back(first[k], end[k]);
      continue;
    }
    stack.push_back(node.right);
    stack.push_back(node.left);
  }
  return groups;
}

}  // namespace

namespace {

// One room's part as the plan first sees it: where it lies and how large it
// is, without its vertices.
struct Room_Part {
  Kvl_Merged_Room room;
  uint32_t vertices = 0, indices = 0;
  Box3 bounds;
  float colour[4] = {0, 0, 0, 0};
};

// Builds the parts of a plan from the level they were planned on.
class Part_Builder {
 public:
  explicit Part_Builder(const Kvl& level) : level_(level) {
    const Kvl_Index* index = kvl_index_of(level);
    if (!index) own_ids_ = kvl_id_index(level);
    ids_ = index ? &index->ids : &own_ids_;
  }

  // Fills `into` with planned part k of `prepared`: its rooms' walls or
  // windows, each through its palette texel where the part is.
  void build(const Kvl_Prepared& prepared, size_t k, Kvl_Mesh_Lists& into) {
    const Kvl_Part_Plan& plan = prepared.plans[k];
    into.vertices.clear();
    into.indices.clear();
    into.rooms.clear();
    into.vertices.reserve(plan.vertices);
    into.indices.reserve(plan.indices);
    const bool palette = prepared.through_palette[k];
    for (uint32_t r = plan.first; r < plan.first + plan.count; ++r) {
      const Kvl_Merged_Room& m = prepared.rooms[r];
      if (m.volume >= level_.volumes.size()) continue;  // not the level it was planned on
      const Kvl_Volume& v = level_.volumes[m.volume];
      Kvl_Face_Frame frames[kKvlFaceCount];
      room_frames(v, frames);
      room_geometry(
          *ids_, v, frames, [&](int face, const Kvl_Face_Frame&) { return (m.skins >> face & 1) != 0; }, wall_,
          window_);
      const Kvl_Mesh_Lists& p = m.window ? window_ : wall_;
      const uint32_t base = uint32_t(into.vertices.size());
      into.vertices.insert(into.vertices.end(), p.vertices.begin(), p.vertices.end());
      if (palette) {
        const float u = (float(m.texel % kKvlPaletteWidth) + 0.5f) / float(kKvlPaletteWidth);
        const float t = (float(m.texel / kKvlPaletteWidth) + 0.5f) / float(prepared.palette_height);
        for (size_t i = base; i < into.vertices.size(); ++i) into.vertices[i].uv[0] = u, into.vertices[i].uv[1] = t;
      }
      for (uint32_t i : p.indices) into.indices.push_back(base + i);
      if (!p.indices.empty()) into.rooms.push_back(Kvl_Part_Room{m.volume, uint32_t(into.indices.size())});
    }
  }

 private:
  const Kvl& level_;
  Kvl_Id_Index own_ids_;
  const Kvl_Id_Index* ids_ = nullptr;
  Kvl_Mesh_Lists wall_, window_;  // one room's, reused
};

// The merged parts of the rooms' parts `parts` (in the order of
// kvl_mesh_build_lists), planned: their rooms, sizes and bounds, the
// palette; no vertices yet.
Kvl_Prepared plan_merged(const std::vector<Room_Part>& parts) {
  Kvl_Prepared out;
  out.merged = true;
  std::unordered_map<uint32_t, uint32_t> texel_of;  // colour bytes -> palette texel
  std::vector<uint32_t> texels;                      // colour bytes by texel
  // Colours first, so that the palette's height (and with it every texture
  // coordinate) is known before any vertex is written.
  for (const Room_Part& p : parts) {
    if (merge_kind(p.room.window, p.colour) != Merge_Kind::Palette) continue;
    if (texel_of.emplace(colour_key(p.colour), uint32_t(texels.size())).second) texels.push_back(colour_key(p.colour));
  }
  if (!texels.empty()) {
    const int rows = int((texels.size() + kKvlPaletteWidth - 1) / kKvlPaletteWidth);
    out.palette_height = 1;
    while (out.palette_height < rows) out.palette_height *= 2;  // texel centres exact in f32
    out.palette.assign(size_t(kKvlPaletteWidth) * size_t(out.palette_height) * 4, 255);
    for (size_t t = 0; t < texels.size(); ++t)
      for (int c = 0; c < 3; ++c) out.palette[t * 4 + size_t(c)] = uint8_t(texels[t] >> (8 * c));
  }
  std::vector<Box3> bounds(parts.size());
  std::vector<size_t> vertices(parts.size());
  for (size_t k = 0; k < parts.size(); ++k) bounds[k] = parts[k].bounds, vertices[k] = parts[k].vertices;
  const Box_Tree tree = box_tree_build(bounds);
  out.rooms.reserve(parts.size());
  for (auto [first, end] : merge_groups(tree, vertices)) {
    std::vector<uint32_t> items(tree.items.begin() + first, tree.items.begin() + end);
    std::sort(items.begin(), items.end());
    // This group's merged part of each kind, and the rooms of each in order.
    size_t of_kind[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
    std::vector<Kvl_Merged_Room> rooms_of_kind[3];
    for (uint32_t k : items) {
      const Room_Part& p = parts[k];
      const Merge_Kind kind = merge_kind(p.room.window, p.colour);
      size_t& at = of_kind[int(kind)];
      if (at == SIZE_MAX) {
        at = out.parts.size();
        Kvl_Mesh_Lists fresh;
        if (kind == Merge_Kind::Palette) {
          std::fill(fresh.colour, fresh.colour + 4, 1.0f);  // the palette carries the colour
        } else {
          std::copy(p.colour, p.colour + 4, fresh.colour);
        }
        fresh.window = p.room.window;
        out.parts.push_back(std::move(fresh));
        out.through_palette.push_back(kind == Merge_Kind::Palette);
        out.bounds.push_back(p.bounds);
        out.plans.emplace_back();
      } else {
        box_add(out.bounds[at], p.bounds);
      }
      Kvl_Part_Plan& plan = out.plans[at];
      plan.vertices += p.vertices;
      plan.indices += p.indices;
      Kvl_Merged_Room room = p.room;
      if (kind == Merge_Kind::Palette) room.texel = texel_of[colour_key(p.colour)];
      rooms_of_kind[int(kind)].push_back(room);
    }
    // Each part's rooms in one stretch, the parts in the order they were made.
    std::vector<std::pair<size_t, int>> made;
    for (int kind = 0; kind < 3; ++kind)
      if (of_kind[kind] != SIZE_MAX) made.emplace_back(of_kind[kind], kind);
    std::sort(made.begin(), made.end());
    for (auto [at, kind] : made) {
      out.plans[at].first = uint32_t(out.rooms.size());
      out.plans[at].count = uint32_t(rooms_of_kind[kind].size());
      out.rooms.insert(out.rooms.end(), rooms_of_kind[kind].begin(), rooms_of_kind[kind].end());
    }
  }
  return out;
}

}  // namespace

namespace {

// Rooms whose walls and windows repeat those of an earlier room exactly (the
// same triangles, bit for bit, in the same colour) add nothing to a picture
// but their cost: a level may pile thousands of copies of one room on a
// point, each covering the view. Their parts are left out of the set.
class Room_Repeats {
 public:
  explicit Room_Repeats(const Kvl_Id_Index& ids) : ids_(ids) {}

  // Whether `room` (whose parts are `wall` and `window`, its faces with a
  // skin `skins`) repeats a room offered before; if not, it is remembered.
  bool repeats(const Room_Faces& room, uint8_t skins, const Kvl_Mesh_Lists& wall, const Kvl_Mesh_Lists& window) {
    float colour[4];
    wall_colour(*room.volume, colour);
    const uint64_t key = hash_of(wall, window, colour);
    const auto found = first_.try_emplace(key, Kept{&room, skins});
    if (found.second) return false;
    // The same hash: the earlier room's parts, built again, must match.
    const Kept kept = found.first->second;
    const Room_Faces& earlier = *kept.room;
    room_geometry(
        ids_, *earlier.volume, earlier.frames,
        [&](int face, const Kvl_Face_Frame&) { return (kept.skins >> face & 1) != 0; }, wall_, window_);
    float earlier_colour[4];
    wall_colour(*earlier.volume, earlier_colour);
    return same(wall, wall_) && same(window, window_) && std::memcmp(colour, earlier_colour, sizeof colour) == 0;
  }

 private:
  struct Kept {
    const Room_Faces* room;
    uint8_t skins;
  };
  static void mix(uint64_t& h, const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;  // FNV-1a
  }
  static uint64_t hash_of(const Kvl_Mesh_Lists& wall, const Kvl_Mesh_Lists& window, const float colour[4]) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const Kvl_Mesh_Lists* l : {&wall, &window}) {
      const uint64_t counts[2] = {l->vertices.size(), l->indices.size()};
      mix(h, counts, sizeof counts);
      mix(h, l->vertices.data(), l->vertices.size() * sizeof(Mesh_Vertex));
      mix(h, l->indices.data(), l->indices.size() * sizeof(uint32_t));
    }
    mix(h, colour, 4 * sizeof(float));
    return h;
  }
  template <class T>
  static bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
  }
  static bool same(const Kvl_Mesh_Lists& a, const Kvl_Mesh_Lists& b) {
    return same_bytes(a.vertices, b.vertices) && same_bytes(a.indices, b.indices);
  }

  const Kvl_Id_Index& ids_;
  std::unordered_map<uint64_t, Kept> first_;
  Kvl_Mesh_Lists wall_, window_;  // an earlier room's, built again
};

}  // namespace

Kvl_Prepared kvl_mesh_plan(const Kvl& level, std::atomic<uint32_t>* rooms_done) {
  std::vector<Room_Part> parts;
  std::vector<Kvl_Mesh_Lists> built;  // the parts themselves while they are few
  {
    const Level_Rooms level_rooms(level);
    const Backing_Tree backing(level_rooms.rooms);
    Room_Repeats repeats(*level_rooms.ids);
    Kvl_Mesh_Lists wall, window;
    parts.reserve(level_rooms.rooms.size());
    uint32_t done = 0;
    for (const Room_Faces& room : level_rooms.rooms) {
      const Kvl_Volume& v = *room.volume;
      uint8_t skins = 0;
      room_geometry(
          *level_rooms.ids, v, room.frames,
          [&](int face, const Kvl_Face_Frame& f) {
            const bool skin = !backing.backed(f, v.id);
            if (skin) skins = uint8_t(skins | 1 << face);
            return skin;
          },
          wall, window);
      const bool repeated = repeats.repeats(room, skins, wall, window);
      if (rooms_done && (++done % 1024 == 0 || done == level_rooms.rooms.size())) rooms_done->store(done);
      if (repeated) continue;
      const uint32_t volume = uint32_t(&v - level.volumes.data());
      for (const Kvl_Mesh_Lists* lists : {&wall, &window}) {
        if (lists->indices.empty()) continue;
        Room_Part& p = parts.emplace_back();
        p.room.volume = volume;
        p.room.skins = skins;
        p.room.window = lists == &window;
        p.vertices = uint32_t(lists->vertices.size());
        p.indices = uint32_t(lists->indices.size());
        p.bounds = vertex_bounds(lists->vertices);
        if (p.room.window)
          std::copy(kKvlWindowColour, kKvlWindowColour + 4, p.colour);
        else
          wall_colour(v, p.colour);
        if (parts.size() <= kKvlMergeAbove) {
          Kvl_Mesh_Lists& kept = built.emplace_back(part_copy(*lists));
          std::copy(p.colour, p.colour + 4, kept.colour);
          kept.window = p.room.window;
          kept.volume = volume;
        }
      }
    }
  }
  if (parts.size() > kKvlMergeAbove) return plan_merged(parts);
  Kvl_Prepared out;
  out.through_palette.assign(built.size(), false);
  out.parts = std::move(built);
  return out;
}

void kvl_mesh_build_parts(const Kvl& level, Kvl_Prepared& prepared, size_t first, size_t end) {
  if (prepared.plans.empty()) return;
  Part_Builder builder(level);
  for (size_t k = first; k < end && k < prepared.parts.size(); ++k) builder.build(prepared, k, prepared.parts[k]);
}

Kvl_Prepared kvl_mesh_prepare(const Kvl& level) {
  Kvl_Prepared out = kvl_mesh_plan(level);
  kvl_mesh_build_parts(level, out, 0, out.parts.size());
  out.plans = {};
  out.rooms = {};
  return out;
}

uint64_t kvl_prepared_part_bytes(const Kvl_Prepared& prepared, size_t k) {
  const uint64_t vertices = prepared.plans.empty() ? prepared.parts[k].vertices.size() : prepared.plans[k].vertices;
  const uint64_t indices = prepared.plans.empty() ? prepared.parts[k].indices.size() : prepared.plans[k].indices;
  return vertices * sizeof(Mesh_Vertex) + indices * sizeof(uint32_t);
}

Kvl_Upload kvl_upload_begin(std::string_view name, Kvl_Prepared prepared) {
  Kvl_Upload up;
  up.set = std::make_unique<Kvl_Mesh_Set>();
  up.set->name = std::string(name);
  up.prepared = std::move(prepared);
  return up;
}

bool kvl_upload_step(Gpu_Device* device, Kvl_Upload& up, const Kvl& level, uint64_t max_bytes) {
  if (!up.set) return true;
  Kvl_Prepared& prepared = up.prepared;
  Kvl_Mesh_Set& set = *up.set;
  if (up.next == 0 && prepared.palette_height > 0 && device)
    set.palette = texture_create_rgba8(device, prepared.palette.data(), kKvlPaletteWidth, prepared.palette_height);
  // The next parts, at least one, while their bytes stay within max_bytes.
  size_t end = up.next;
  uint64_t bytes = 0;
  while (end < prepared.parts.size()) {
    const uint64_t more = kvl_prepared_part_bytes(prepared, end);
    if (end > up.next && bytes + more > max_bytes) break;
    bytes += more;
    ++end;
  }
  // Planned parts are built now, just before they go up, into lists that
  // serve every step: a large level's vertices are never all on the CPU at
  // once, and its steps do not leave their lists' holes between the buffers
  // that stay.
  const bool planned = !prepared.plans.empty();
  if (planned) {
    if (up.scratch.size() < end - up.next) up.scratch.resize(end - up.next);
    Part_Builder builder(level);
    for (size_t k = up.next; k < end; ++k) builder.build(prepared, k, up.scratch[k - up.next]);
  }
  const auto lists_of = [&](size_t k) -> Kvl_Mesh_Lists& {
    return planned ? up.scratch[k - up.next] : prepared.parts[k];
  };
  std::vector<Mesh_Source> sources;
  sources.reserve(end - up.next);
  for (size_t k = up.next; k < end; ++k) sources.push_back({&lists_of(k).vertices, &lists_of(k).indices});
  const std::vector<Mesh> meshes = mesh_upload_batch(device, sources);
  for (size_t k = up.next; k < end; ++k) {
    const Kvl_Mesh_Lists& made = prepared.parts[k];  // its colour and kind
    Kvl_Mesh part;
    part.mesh = meshes[k - up.next];
    std::copy(made.colour, made.colour + 4, part.colour);
    part.window = made.window;
    part.texture = prepared.through_palette[k] ? set.palette : nullptr;
    part.vertex_count = uint32_t(lists_of(k).vertices.size());
    part.bounds = prepared.merged ? prepared.bounds[k] : vertex_bounds(lists_of(k).vertices);
    part.volume = lists_of(k).volume;
    part.rooms = std::move(lists_of(k).rooms);
    part.rooms.shrink_to_fit();
    // Without its palette a part would be drawn white: better not at all.
    if (prepared.through_palette[k] && !set.palette) mesh_release(device, part.mesh);
    set.parts.push_back(part);
    if (!planned) prepared.parts[k].vertices = {}, prepared.parts[k].indices = {};
  }
  up.next = end;
  if (up.next < prepared.parts.size()) return false;
  if (prepared.merged) set.tree = box_tree_build(prepared.bounds);
  g_cache.push_back(std::move(up.set));
  up = Kvl_Upload{};
  return true;
}

bool kvl_upload_step(Gpu_Device* device, Kvl_Upload& up, uint64_t max_bytes) {
  static const Kvl no_level;
  return kvl_upload_step(device, up, no_level, max_bytes);
}

namespace {

void set_release(Gpu_Device* device, Kvl_Mesh_Set& set) {
  for (Kvl_Mesh& part : set.parts) mesh_release(device, part.mesh);
  if (set.palette) texture_release(device, set.palette);
  set.palette = nullptr;
}

}  // namespace

void kvl_upload_cancel(Gpu_Device* device, Kvl_Upload& up) {
  if (up.set) set_release(device, *up.set);
  up = Kvl_Upload{};
}

Kvl_Mesh_Set& kvl_render_add(Gpu_Device* device, std::string_view name, Kvl_Prepared prepared) {
  Kvl_Upload up = kvl_upload_begin(name, std::move(prepared));
  kvl_upload_step(device, up, UINT64_MAX);
  return *g_cache.back();
}

Kvl_Mesh_Set* kvl_render_find(std::string_view name) {
  for (const auto& set : g_cache)
    if (set->name == name) return set.get();
  return nullptr;
}

Kvl_Mesh_Set& kvl_render_get(Gpu_Device* device, std::string_view name, const Kvl& level) {
  if (Kvl_Mesh_Set* set = kvl_render_find(name)) return *set;
  // In steps, so that the level's vertices are never all held on the CPU.
  Kvl_Upload up = kvl_upload_begin(name, kvl_mesh_plan(level));
  while (!kvl_upload_step(device, up, level, kKvlUploadStepBytes)) {
  }
  return *g_cache.back();
}

size_t kvl_cache_size() { return g_cache.size(); }

void kvl_cache_destroy(Gpu_Device* device) {
  for (auto& set : g_cache) set_release(device, *set);
  g_cache.clear();
  g_cache.shrink_to_fit();
}

// ---- drawing

Vec3 kvl_level_offset(Vec3i anchor, Vec3i camera) {
  const Vec3d d = m_between(camera, anchor);
  return Vec3{float(d.x), float(d.y), float(d.z)};
}

namespace {

// Hands take(item) the items of `tree` in view (its boxes are level metres,
// the level's origin `offset` from the camera), nearest the camera first,
// until it returns false; those taken are returned in item order.
template <class Take>
std::vector<uint32_t> nearest_in_view(const Box_Tree& tree, const Render_Frame& frame, Vec3 offset, Take&& take) {
  std::vector<uint32_t> chosen;
  const float camera[3] = {-offset.x, -offset.y, -offset.z};
  const float o[3] = {offset.x, offset.y, offset.z};
  const auto in_view = [&](const Box3& b) {
    Box3 rel = b;
    for (int i = 0; i < 3; ++i) rel.lo[i] += o[i], rel.hi[i] += o[i];
    return view_may_see(frame.view_proj, rel);
  };
  box_tree_nearest(tree, camera, in_view, [&](uint32_t item) {
    if (!take(item)) return false;
    chosen.push_back(item);
    return true;
  });
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

void draw_part(Renderer& renderer, Render_Frame& frame, const Kvl_Mesh& part, const Mat4& model) {
  if (!mesh_valid(part.mesh)) return;
  const Vec4 tint{part.colour[0], part.colour[1], part.colour[2], part.colour[3]};
  const float metallic = part.window ? 0.1f : 0.2f;
  const float roughness = part.window ? 0.15f : 0.8f;
  const float emissive = part.window ? 0.35f : 0.0f;
  draw_mesh_lit(renderer, frame, part.mesh, model, tint, metallic, roughness, emissive, part.texture, Vec3{}, false, 0,
                Vec4{}, 0.0f);
}

void draw_shape(Renderer& renderer, Render_Frame& frame, const Kvl_Volume& v, const Kvl_Shape_Meshes& meshes,
                Vec3 offset) {
  if (v.is_room()) return;
  const Mesh* mesh = nullptr;
  bool along_z = false;
  switch (v.kind) {
    case 0: mesh = &meshes.cube; break;
    case 1: mesh = &meshes.small_sphere; break;
    case 2:
    case 3: mesh = &meshes.cylinder, along_z = true; break;
    default: return;
  }
  if (!mesh_valid(*mesh)) return;
  Mat4 model = mat4_translation(offset + v.position) * mat4_from_quat(v.rotation) * mat4_scale(v.size);
  if (along_z) model = model * mat4_from_quat(quat_axis_angle(Vec3{1, 0, 0}, 0.5f * kPiF));
  const Vec4 tint{v.colour[0] / 255.0f, v.colour[1] / 255.0f, v.colour[2] / 255.0f, 1.0f};
  draw_mesh_lit(renderer, frame, *mesh, model, tint, 0.5f, 0.5f, 0.0f, nullptr, Vec3{}, false, 0, Vec4{}, 0.0f);
}

// A room's walls box grown to hold its outer skins too: a skin's points lie
// within kKvlSkinOffset of its wall along each of its face's three unit axes.
Box3 skinned(Box3 walls) {
  const float grow = 3.0f * kKvlSkinOffset;
  for (int i = 0; i < 3; ++i) walls.lo[i] -= grow, walls.hi[i] += grow;
  return walls;
}

// Level-metre bounds moved to the camera's frame.
Box3 camera_box(const Box3& b, Vec3 offset) {
  const float o[3] = {offset.x, offset.y, offset.z};
  Box3 rel = b;
  for (int i = 0; i < 3; ++i) rel.lo[i] += o[i], rel.hi[i] += o[i];
  return rel;
}

// Something queued for the frame (a room of a part, or a shape) with what
// drawing it may cost and how far its nearest surface may lie.
struct Drawn_Candidate {
  float distance = 0;  // from the camera to its bounds; inside them, to their nearest side
  float screens = 0;   // view_screen_share x the surfaces seen through each point
  uint32_t item = 0, sub = 0;  // the part and its room, or the shape
  uint32_t volume = UINT32_MAX;  // a room's volume in the level, when known
  bool round_camera = false;     // the camera lies in its bounds
};

Drawn_Candidate candidate(const Render_Frame& frame, const Box3& rel, float layers_outside, uint32_t item,
                          uint32_t sub) {
  Drawn_Candidate c;
  c.item = item, c.sub = sub;
  float d2 = 0, inside = INFINITY;
  for (int i = 0; i < 3; ++i) {
    const float out = std::max({rel.lo[i], -rel.hi[i], 0.0f});
    d2 += out * out;
    inside = std::min({inside, rel.hi[i], -rel.lo[i]});
  }
  // Of rooms round the camera the innermost, whose walls hide the others', come first.
  c.distance = std::isnan(d2) ? 0.0f : d2 > 0 ? std::sqrt(d2) : std::max(inside, 0.0f);
  c.round_camera = d2 == 0;
  const float layers = d2 > 0 ? layers_outside : 1.0f;
  c.screens = view_screen_share(frame.view_proj, rel) * layers;
  return c;
}

bool fits_screens(const std::vector<Drawn_Candidate>& all) {
  double screens = 0;
  for (const Drawn_Candidate& c : all) screens += c.screens;
  return screens <= kKvlDrawnScreens;
}

void nearest_first(std::vector<Drawn_Candidate>& all) {
  std::sort(all.begin(), all.end(), [](const Drawn_Candidate& a, const Drawn_Candidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.item != b.item ? a.item < b.item : a.sub < b.sub;
  });
}

// A room the camera is in that no one can see out of: a box (not deformed)
// whose every face is a wall or a window with no opening cut in it.
bool closed_round(const Kvl& level, const Kvl_Volume& v, Vec3 camera) {
  if (!v.is_room() || kvl_volume_is_deformed(v) || !kvl_volume_contains(v, camera)) return false;
  for (int f = 0; f < kKvlFaceCount; ++f) {
    if (v.covers[f] != Kvl_Cover::WALL && v.covers[f] != Kvl_Cover::WINDOW) return false;
    Kvl_Opening opening;
    if (kvl_face_opening(level, v, Kvl_Face(f), opening)) return false;
  }
  return true;
}

// Rooms round the camera looked at for one it cannot see out of.
constexpr size_t kClosedRoomTries = 16;

// Of rooms `all` (nearest first), those a closed room round the camera
// hides are left out: rooms (boxes, not deformed) that hold all of its
// corners, whose every wall and skin lies outside it. (Rooms nested round
// the camera show the innermost only.)
void leave_out_hidden(std::vector<Drawn_Candidate>& all, const Kvl& level, Vec3 camera) {
  const Kvl_Volume* closed = nullptr;
  size_t tries = 0;
  for (const Drawn_Candidate& c : all) {
    if (!c.round_camera || c.volume >= level.volumes.size()) continue;
    if (closed_round(level, level.volumes[c.volume], camera)) {
      closed = &level.volumes[c.volume];
      break;
    }
    if (++tries == kClosedRoomTries) break;
  }
  if (!closed) return;
  Vec3 corners[8];
  for (int i = 0; i < 8; ++i) corners[i] = kvl_volume_corner(*closed, i);
  const auto hidden = [&](const Drawn_Candidate& c) {
    if (c.volume >= level.volumes.size()) return false;
    const Kvl_Volume& v = level.volumes[c.volume];
    if (&v == closed || !v.is_room() || kvl_volume_is_deformed(v)) return false;
    for (const Vec3& corner : corners)
      if (!kvl_volume_contains(v, corner)) return false;
    return true;
  };
  all.erase(std::remove_if(all.begin(), all.end(), hidden), all.end());
}

// Of `all` (nearest first), those the frame draws: nearest the camera first
// (then in their order) while the screens stay within kKvlDrawnScreens, the
// nearest always, at most `most`; those in no view are left out. Sorted by
// item and sub.
void choose_within_screens(std::vector<Drawn_Candidate>& all, size_t most) {
  std::vector<Drawn_Candidate> chosen;
  float spent = 0;
  for (const Drawn_Candidate& c : all) {
    if (chosen.size() == most) break;
    if (!(c.screens > 0)) continue;  // out of view
    if (!chosen.empty() && spent + c.screens > kKvlDrawnScreens) continue;
    spent += c.screens;
    chosen.push_back(c);
  }
  std::sort(chosen.begin(), chosen.end(), [](const Drawn_Candidate& a, const Drawn_Candidate& b) {
    return a.item != b.item ? a.item < b.item : a.sub < b.sub;
  });
  all = std::move(chosen);
}

}  // namespace

void kvl_draw_parts(Renderer& renderer, Render_Frame& frame, const Kvl_Mesh_Set& set, const Kvl& level, Vec3 offset) {
  const Mat4 model = mat4_translation(offset);
  std::vector<uint32_t> parts;
  if (set.tree.nodes.empty()) {
    parts.resize(set.parts.size());
    for (uint32_t k = 0; k < parts.size(); ++k) parts[k] = k;
  } else {
    size_t count = 0, vertices = 0;
    const auto take = [&](uint32_t k) {
      const size_t more = set.parts[k].vertex_count;
      if (count == kKvlDrawnPartsMax || (count > 0 && vertices + more > kKvlDrawnVerticesMax)) return false;
      ++count, vertices += more;
      return true;
    };
    parts = nearest_in_view(set.tree, frame, offset, take);
  }
  std::vector<Drawn_Candidate> rooms;
  const Kvl_Index* index = kvl_index_of(level);
  for (uint32_t k : parts) {
    const Kvl_Mesh& part = set.parts[k];
    if (part.rooms.empty()) {
      rooms.push_back(candidate(frame, camera_box(part.bounds, offset), 2.0f, k, 0));
      rooms.back().volume = part.volume;
    }
    for (uint32_t r = 0; r < part.rooms.size(); ++r) {
      const uint32_t volume = part.rooms[r].volume;
      const Box3 walls = volume >= level.volumes.size() ? part.bounds
                         : index                        ? index->walls.boxes[volume]
                                                        : kvl_walls_box(level.volumes[volume]);
      rooms.push_back(candidate(frame, camera_box(skinned(walls), offset), 2.0f, k, r));
      rooms.back().volume = volume;
    }
  }
  if (fits_screens(rooms)) {
    for (uint32_t k : parts) draw_part(renderer, frame, set.parts[k], model);
    return;
  }
  nearest_first(rooms);
  leave_out_hidden(rooms, level, -offset);
  choose_within_screens(rooms, kKvlDrawnPartsMax);
  // The rooms chosen, a draw for each run of them in a part.
  for (size_t i = 0; i < rooms.size();) {
    const Kvl_Mesh& part = set.parts[rooms[i].item];
    size_t end = i + 1;
    while (end < rooms.size() && rooms[end].item == rooms[i].item && rooms[end].sub == rooms[end - 1].sub + 1) ++end;
    const size_t queued = renderer.draws.size();
    draw_part(renderer, frame, part, model);
    if (!part.rooms.empty() && renderer.draws.size() > queued) {
      const uint32_t first = rooms[i].sub == 0 ? 0 : part.rooms[rooms[i].sub - 1].index_end;
      draw_mesh_lit_narrow(renderer, first, part.rooms[rooms[end - 1].sub].index_end - first);
    }
    i = end;
  }
}

void kvl_draw_shapes(Renderer& renderer, Render_Frame& frame, const Kvl& level, const Kvl_Shape_Meshes& meshes,
                     Vec3 offset) {
  const Kvl_Index* index = kvl_index_of(level);
  if (!index) {
    for (const Kvl_Volume& v : level.volumes) draw_shape(renderer, frame, v, meshes, offset);
    return;
  }
  const bool all = index->shape_count <= kKvlDrawnShapesMax;
  std::vector<uint32_t> shapes;
  if (all) {
    for (uint32_t k = 0; k < level.volumes.size(); ++k)
      if (!std::isnan(index->shapes.boxes[k].lo[0])) shapes.push_back(k);  // not a shape: no box
  } else {
    size_t count = 0;
    const auto take = [&](uint32_t) { return count++ < kKvlDrawnShapesMax; };
    shapes = nearest_in_view(index->shapes, frame, offset, take);
  }
  std::vector<Drawn_Candidate> drawn;
  for (uint32_t k : shapes) drawn.push_back(candidate(frame, camera_box(index->shapes.boxes[k], offset), 1.0f, k, 0));
  if (fits_screens(drawn)) {
    if (all) {
      for (const Kvl_Volume& v : level.volumes) draw_shape(renderer, frame, v, meshes, offset);
      return;
    }
  } else {
    nearest_first(drawn);
    choose_within_screens(drawn, kKvlDrawnShapesMax);
  }
  for (const Drawn_Candidate& c : drawn) draw_shape(renderer, frame, level.volumes[c.item], meshes, offset);
}

// ---- lighting

float kvl_light_factor(uint8_t mode, float rate, float depth, float t) {
  switch (mode) {
    case 1: {  // pulse
      const float a = depth > 0 ? depth : 0.5f;
      const float f = rate > 0 ? rate : 2.5f;
      return (1.0f - a) + a * (0.5f + 0.5f * std::sin(t * f));
    }
    case 2: {  // flicker: smoothed value noise
      const float f = rate > 0 ? rate : 9.0f;
      const float x = t * f;
      const float k = std::floor(x);
      const float fr = x - k;
      const float h0 = flicker_hash(k), h1 = flicker_hash(k + 1.0f);
      const float noise = h0 + (h1 - h0) * fr * fr * (3.0f - 2.0f * fr);
      const float d = depth > 0 ? std::min(depth, 1.0f) : 0.45f;
      return 1.0f - d * (1.0f - noise);
    }
    case 3: {  // blink
      const float f = rate > 0 ? rate : 5.0f;
      if (std::sin(t * f) > 0) return 1.0f;
      return depth > 0 ? std::max(1.0f - depth, 0.0f) : 0.0f;
    }
    default: return 1.0f;
  }
}

float kvl_light_fallback_range(const Kvl& level, Vec3 position) {
  const Kvl_Volume* room = kvl_room_containing(level, position);
  return room ? std::clamp(0.65f * length(room->size), 90.0f, 720.0f) : 90.0f;
}

void kvl_level_lighting(Scene_Lighting& lighting, const Kvl& level, Vec3 offset, float t) {
  interior_base(lighting, Vec3{0.05f, 0.05f, 0.06f}, Vec3{0.2f, 0.2f, 0.24f}, 0.25f, 120.0f, Vec3{1.0f, 0.97f, 0.9f},
                1.0f);
  // The entities in order until the lights are full: what comes after the
  // last light that fits, ambient tints included, is left out.
  for (const Kvl_Entity& e : level.entities) {
    if (lighting.light_count >= kMaxSceneLights) break;
    if (e.kind == 13) {
      const Vec3 tint = colour_bytes(e.colour, Vec3{217, 230, 255}) * 0.04f;
      for (int i = 0; i < 3; ++i) lighting.ambient[i] += (&tint.x)[i];
      continue;
    }
    if (e.kind != 11 && e.kind != 12) continue;
    const Vec3 colour = colour_bytes(e.colour, e.kind == 11 ? Vec3{255, 229, 179} : Vec3{255, 247, 224});
    const float range = e.range > 0 ? e.range : kvl_light_fallback_range(level, e.position);
    const float intensity =
        (e.intensity > 0 ? e.intensity : 1.0f) * kvl_light_factor(e.anim_mode, e.anim_rate, e.anim_depth, t);
    lighting_add_light(lighting, point_light(offset + e.position, range, colour, intensity));
  }
}

void generated_level_lighting(Scene_Lighting& lighting, const Dive_Box* boxes, size_t count, Vec3 offset,
                              const Level_Light_Palette& palette) {
  interior_base(lighting, palette.ambient, palette.sun_colour, palette.sun_intensity, palette.camera_range,
                palette.camera_colour, palette.camera_intensity);
  if (!boxes) return;
  for (size_t i = 0; i < count; i += 2) {
    const Dive_Box& b = boxes[i];
    const Vec3 centre = (b.min + b.max) * 0.5f;
    if (!lighting_add_light(lighting, point_light(offset + centre, 1.2f * length(b.max - b.min), palette.box_colour,
                                                  palette.box_intensity)))
      break;
  }
}
