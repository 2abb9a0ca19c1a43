// Geometric queries over a KVL level, in f32 level metres: containment, face
// frames, the openings cut by open face links, the first wall a segment
// crosses and pushing a sphere out of walls and obstacles. Pure CPU code.
//
// Rooms (kind 0 with the solid flag) are flown inside; every other volume is
// an obstacle met from outside. Values are used as read from the file: a link
// whose face bytes name no face, or whose other id names no volume, is
// skipped; NaN and infinite fields give no hit and no push rather than faults.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/core_box_tree.h"
#include "world/kvl.h"

// A face of a volume in level space. `normal` points out of the volume; `u`
// and `v` are the face's unit tangents and `half_u`, `half_v` its half
// extents along them. A zero-size axis gives zero vectors.
struct Kvl_Face_Frame {
  Vec3 centre;
  Vec3 normal;
  Vec3 u;
  Vec3 v;
  float half_u = 0;
  float half_v = 0;
};

// Rectangle in a face's (u, v) coordinates around its centre.
struct Kvl_Opening {
  float u_min = 0, v_min = 0, u_max = 0, v_max = 0;
};

struct Kvl_Segment_Hit {
  bool hit = false;
  Vec3 point;   // zero without a hit
  Vec3 normal;  // unit, toward the segment's start side; zero without a hit
};

struct Kvl_Sphere_Push {
  bool pushed = false;
  Vec3 normal;  // direction of the last push; zero when nothing pushed
};

// True when any corner offset is not exactly 0 (NaN counts as non-zero).
bool kvl_volume_is_deformed(const Kvl_Volume& volume);

// The first volume of each id of a level, for callers that follow many
// links at once (the lookups below otherwise search the volume list per
// link). It points into the level, which must not change while it is used.
struct Kvl_Id_Index {
  std::unordered_map<uint32_t, const Kvl_Volume*> first;
};
Kvl_Id_Index kvl_id_index(const Kvl& level);

// Sphere pushes of a larger radius than this search every volume.
constexpr float kKvlIndexedRadius = 8.0f;

// What one sphere push or segment cast may look at, however many volumes a
// level piles on one point: a file may hold kKvlMaxCount volumes, all on the
// start point, where the ship and each machine of a full roster make a
// sphere push every fixed step. A pass of a push looks at 32 volumes at up
// to 1 us each in such a pile, so a step of 1,025 pushes of three passes
// stays near a tenth of a second. The shipped levels come nowhere near the
// bounds: at most 3 volumes reach any point and 3 rooms lie along a 50 m
// segment, and a pass searches the index at most 3 times. Past a bound a
// query keeps its bound and gives up exactness. The generated levels of the fuzz corpus, a few
// hundred of whose 8,000 rooms have sizes of 1e30 or rotations far from unit
// length and so reach everywhere, have up to 245 volumes reaching the region
// a pass searches and 321 rooms along a segment, and answer otherwise there.
//
// Volumes one pass of a sphere push looks at: those whose reach boxes meet
// the centre, in volume order, of the first this many (in volume order)
// reaching the region searched.
constexpr uint32_t kKvlPushCandidates = 32;
// A pass searches for the volumes reaching within this many metres of the
// centre along each axis, and again only when a push carries the centre out
// of that region (a push moves it less in most levels), at most
// kKvlPushSearches times a pass.
constexpr float kKvlPushRegion = 2.0f;
constexpr uint32_t kKvlPushSearches = 8;
// Rooms one segment cast looks at: of those whose walls may meet the
// segment, the nearest its start (so the first walls along the way).
constexpr uint32_t kKvlCastRooms = 256;
// Open links of one face that finding its opening looks at, in link order:
// a volume may list 64 links, all on one face, and each costs the linked
// face's frame, while a sphere push looks at up to six faces of each of
// kKvlPushCandidates rooms in each of its passes. The shipped levels link a
// face once.
constexpr uint32_t kKvlFaceLinks = 4;
// Index nodes one walk of the index visits (a search walks it once to find
// all it meets, and again in order when there are more than it looks at;
// in a pile it finds its volumes in a few hundred nodes).
constexpr uint64_t kKvlSearchNodes = 2048;

// Where each volume of a level can act, so that a query looks only at the
// volumes near it (a level may hold 100,000). Every box is a conservative
// bound worked out in double precision from the same formulas the queries
// use, widened for their f32 rounding; a volume whose reach cannot be bounded
// so (a nearly flat deformed room, a rotation that flattens space) gets a box
// reaching to infinity, and one with a NaN position, which nothing can ever
// meet, gets none.
struct Kvl_Index {
  const Kvl_Volume* base = nullptr;  // the volume list it was made for
  size_t count = 0;
  Box_Tree reach;  // every volume: where it can push a sphere of radius up to kKvlIndexedRadius
  Box_Tree walls;  // rooms: where their walls can stop a segment
  Box_Tree shapes;  // the volumes drawn as plain shapes (kinds 0 to 3 but rooms): where they are drawn
  size_t shape_count = 0;
  Kvl_Id_Index ids;
};

// Where a room's walls can stop a segment, as the index keeps it for each
// room: the box round its faces' rectangles (or its corners, deformed).
Box3 kvl_walls_box(const Kvl_Volume& room);

// Indexes the level's volumes as they are now (kvl_from_bytes calls it).
void kvl_index_build(Kvl& level);
// The level's index while its volume list is the one it was made for, else null.
const Kvl_Index* kvl_index_of(const Kvl& level);

// Work done by the queries of this thread since the last reset: tree nodes
// visited and volumes looked at (every volume of the level for each pass of
// a search without the index). For tests and benchmarks.
struct Kvl_Query_Work {
  uint64_t nodes = 0;
  uint64_t volumes = 0;
  uint64_t links = 0;  // open links followed to the face they name
};
Kvl_Query_Work& kvl_query_work();
// All of it in one figure: nodes + volumes + links.
uint64_t kvl_query_work_total();

// The first room (in volume order) that contains `point`, or null.
const Kvl_Volume* kvl_room_containing(const Kvl& level, Vec3 point);

// Whether `face` of `volume` has an open link, wherever the link leads (a
// volume the level does not have included): a deformed room's face is then
// open, neither collided with nor drawn.
bool kvl_face_has_open_link(const Kvl_Volume& volume, Kvl_Face face);

// Whether `point` lies in the volume (boundary inside). Volumes whose kind
// is not 0 contain nothing; deformed volumes are tested face by face.
bool kvl_volume_contains(const Kvl_Volume& volume, Vec3 point);

// Level position of corner 0..7: position + rotation applied to
// (sign pattern x 0.5 + offset) times size.
Vec3 kvl_volume_corner(const Kvl_Volume& volume, int corner);

// Frame of the undeformed box face (corner offsets ignored). A face byte
// outside 0..5 gives an all-zero frame.
Kvl_Face_Frame kvl_face_frame(const Kvl_Volume& volume, Kvl_Face face);

// The opening that the first suitable open link of `face` cuts: the linked
// face must face this one (normals' dot <= -0.98), lie within 0.6 m of its
// plane and overlap it by more than 0.01 m both ways. Only the first
// kKvlFaceLinks open links of the face are looked at. Writes the overlap to
// `out` (all zero when none) and returns whether there is one.
bool kvl_face_opening(const Kvl& level, const Kvl_Volume& volume, Kvl_Face face, Kvl_Opening& out);
bool kvl_face_opening(const Kvl_Id_Index& ids, const Kvl_Volume& volume, Kvl_Face face, Kvl_Opening& out);

// The first room wall crossed on the way from `a` to `b`. OPEN faces and the
// openings of open links let the segment through; obstacles are ignored.
// Through the index it looks at no more than kKvlCastRooms rooms, those
// nearest `a` where more may meet the segment.
Kvl_Segment_Hit kvl_segment_cast(const Kvl& level, Vec3 a, Vec3 b);

// Pushes a sphere out of room walls (from inside) and obstacles (from
// outside) in at most three passes, removing the part of `velocity` that
// runs into each surface it was pushed from. A pass looks at each volume at
// most once and at no more than kKvlPushCandidates of them, searching the
// index at most kKvlPushSearches times, so however a level's volumes lie
// (all of them on one point, each pushing in turn) a query's work is
// bounded. Without the index a pass scans the level for the same volumes
// (by their reach boxes, made as the index makes them); spheres larger than
// kKvlIndexedRadius meet every volume.
Kvl_Sphere_Push kvl_resolve_sphere(const Kvl& level, Vec3& centre, Vec3& velocity, float radius);
