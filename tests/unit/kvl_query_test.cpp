#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "core/core_rand.h"
#include "kvl_writer.h"
#include "level_fixture.h"
#include "test_support.h"
#include "world/kvl_query.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace kvl_query_test {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Kvl_Volume room(uint32_t id, Vec3 position, Vec3 size, Quat rotation = {}) {
  Kvl_Volume v;
  v.id = id;
  v.kind = 0;
  v.flags = 1;
  v.position = position;
  v.size = size;
  v.rotation = rotation;
  return v;
}

Kvl_Volume obstacle(uint8_t kind, Vec3 position, Vec3 size, Quat rotation = {}) {
  Kvl_Volume v = room(900 + kind, position, size, rotation);
  v.kind = kind;
  v.flags = kind == 0 ? 0 : 1;
  return v;
}

void link(Kvl_Volume& a, Kvl_Face fa, Kvl_Volume& b, Kvl_Face fb) {
  a.links.push_back({fa, b.id, fb, true});
  b.links.push_back({fb, a.id, fa, true});
}

Kvl level_of(std::initializer_list<Kvl_Volume> volumes) {
  Kvl k;
  k.volumes = volumes;
  k.loaded = true;
  return k;
}

// Room A (20 m cube at the origin) whose RIGHT face (x = 10) opens into room
// B (20 x 10 x 10 beyond it): a 10 m square doorway centred on the x axis.
Kvl doorway_level() {
  Kvl_Volume a = room(1, {0, 0, 0}, {20, 20, 20});
  Kvl_Volume b = room(2, {20, 0, 0}, {20, 10, 10});
  link(a, Kvl_Face::RIGHT, b, Kvl_Face::LEFT);
  return level_of({a, b});
}

#define EXPECT_VEC_NEAR(a, b, eps)   \
  do {                               \
    Vec3 a_ = (a), b_ = (b);         \
    EXPECT_NEAR(a_.x, b_.x, eps);    \
    EXPECT_NEAR(a_.y, b_.y, eps);    \
    EXPECT_NEAR(a_.z, b_.z, eps);    \
  } while (0)

}  // namespace

TEST(KvlQuery, Containment) {
  Kvl_Volume turned = room(1, {5, 0, 0}, {10, 2, 2}, quat_axis_angle({0, 1, 0}, kPiF / 2));  // long along z
  Kvl_Volume slanted = room(2, {0, 0, 0}, {10, 10, 10});
  slanted.corners[5] = {0.2f, 0, 0};  // RIGHT face leans out: x = 6 + 0.2 z
  slanted.corners[7] = {0.2f, 0, 0};
  Kvl_Volume cube = room(3, {0, 0, 0}, {10, 10, 10});
  Kvl_Volume not_room = cube;
  not_room.kind = 1;
  Kvl_Volume unsolid = cube;
  unsolid.flags = 0;
  struct Case {
    const char* what;
    const Kvl_Volume* v;
    Vec3 p;
    bool inside;
  } cases[] = {
      {"on the face", &cube, {5, 0, 0}, true},
      {"on a corner", &cube, {5, -5, 5}, true},
      {"just beyond", &cube, {5.01f, 0, 0}, false},
      {"other kinds contain nothing", &not_room, {0, 0, 0}, false},
      {"kind 0 without the solid flag", &unsolid, {0, 0, 0}, true},
      {"turned box, along its long axis", &turned, {5, 0, 4.9f}, true},
      {"turned box, across", &turned, {8, 0, 0}, false},
      {"slanted face, narrow end", &slanted, {6.5f, 0, -4}, false},
      {"slanted face, wide end", &slanted, {6.5f, 0, 4}, true},
      {"slanted face, middle", &slanted, {5.9f, 0, 0}, true},
      {"NaN point", &cube, {kNaN, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(kvl_volume_contains(*c.v, c.p), c.inside) << c.what;
}

TEST(KvlQuery, DeformedMeansAnyNonZeroOffset) {
  Kvl_Volume v = room(1, {}, {1, 1, 1});
  EXPECT_FALSE(kvl_volume_is_deformed(v));
  v.corners[6].z = -0.0f;  // negative zero is zero
  EXPECT_FALSE(kvl_volume_is_deformed(v));
  v.corners[6].z = 1e-30f;
  EXPECT_TRUE(kvl_volume_is_deformed(v));
  v.corners[6].z = kNaN;
  EXPECT_TRUE(kvl_volume_is_deformed(v));
}

TEST(KvlQuery, FaceFrameOfTurnedBox) {
  // Turned a quarter turn about y: local +x points along world -z.
  Kvl_Volume v = room(1, {1, 2, 3}, {4, 6, 8}, quat_axis_angle({0, 1, 0}, kPiF / 2));
  Kvl_Face_Frame right = kvl_face_frame(v, Kvl_Face::RIGHT);
  EXPECT_VEC_NEAR(right.normal, (Vec3{0, 0, -1}), 1e-6f);
  EXPECT_VEC_NEAR(right.centre, (Vec3{1, 2, 1}), 1e-5f);
  EXPECT_VEC_NEAR(right.u, (Vec3{-1, 0, 0}), 1e-6f);  // local -z
  EXPECT_VEC_NEAR(right.v, (Vec3{0, 1, 0}), 1e-6f);
  EXPECT_FLOAT_EQ(right.half_u, 4);  // half of size.z
  EXPECT_FLOAT_EQ(right.half_v, 3);
  Kvl_Face_Frame top = kvl_face_frame(v, Kvl_Face::TOP);
  EXPECT_VEC_NEAR(top.centre, (Vec3{1, 5, 3}), 1e-5f);
  EXPECT_FLOAT_EQ(top.half_u, 2);
  EXPECT_FLOAT_EQ(top.half_v, 4);
  // Bytes outside the table give an all-zero frame.
  Kvl_Face_Frame none = kvl_face_frame(v, Kvl_Face(6));
  EXPECT_EQ(none.normal, (Vec3{}));
  EXPECT_EQ(none.half_u, 0);
  // A flat box keeps a zero normal on its flat axis instead of NaN.
  Kvl_Face_Frame flat = kvl_face_frame(room(2, {}, {0, 2, 2}), Kvl_Face::RIGHT);
  EXPECT_EQ(flat.normal, (Vec3{}));
}

TEST(KvlQuery, OpeningCases) {
  struct Case {
    const char* what;
    float turn_deg;    // B turned about y, hinged on A's RIGHT face
    Vec3 b_offset;     // moved after turning
    Vec3 b_size;
    Kvl_Face b_face;
    uint32_t b_id;     // id the link names
    bool open;
    bool found;
    Kvl_Opening rect;  // in A's RIGHT face: u along -z, v along +y
  } cases[] = {
      {"faces meeting", 0, {}, {10, 4, 6}, Kvl_Face::LEFT, 2, true, true, {-3, -2, 3, 2}},
      {"shifted and clipped", 0, {0, 4, 3}, {10, 4, 6}, Kvl_Face::LEFT, 2, true, true, {-5, 2, 0, 5}},
      {"larger than A's face", 0, {}, {10, 40, 40}, Kvl_Face::LEFT, 2, true, true, {-5, -5, 5, 5}},
      {"gap of 0.5 m", 0, {0.5f, 0, 0}, {10, 4, 6}, Kvl_Face::LEFT, 2, true, true, {-3, -2, 3, 2}},
      {"gap of 0.7 m", 0, {0.7f, 0, 0}, {10, 4, 6}, Kvl_Face::LEFT, 2, true, false, {}},
      {"turned 10 degrees (dot -0.985)", 10, {}, {10, 4, 6}, Kvl_Face::LEFT, 2, true, true, {}},
      {"turned 15 degrees (dot -0.966)", 15, {}, {10, 4, 6}, Kvl_Face::LEFT, 2, true, false, {}},
      {"wrong face of B", 0, {}, {10, 4, 6}, Kvl_Face::RIGHT, 2, true, false, {}},
      {"no overlap", 0, {0, 0, 20}, {10, 4, 6}, Kvl_Face::LEFT, 2, true, false, {}},
      {"overlap of 5 mm", 0, {0, 0, 7.995f}, {10, 4, 6}, Kvl_Face::LEFT, 2, true, false, {}},
      {"link closed", 0, {}, {10, 4, 6}, Kvl_Face::LEFT, 2, false, false, {}},
      {"link to a missing id", 0, {}, {10, 4, 6}, Kvl_Face::LEFT, 77, true, false, {}},
      {"other face byte 6", 0, {}, {10, 4, 6}, Kvl_Face(6), 2, true, false, {}},
      {"other face byte 255", 0, {}, {10, 4, 6}, Kvl_Face::NONE, 2, true, false, {}},
  };
  for (const Case& c : cases) {
    Kvl_Volume a = room(1, {0, 0, 0}, {10, 10, 10});
    Quat turn = quat_axis_angle({0, 1, 0}, c.turn_deg * kPiF / 180);
    Kvl_Volume b = room(2, Vec3{5, 0, 0} + rotate(turn, Vec3{c.b_size.x / 2, 0, 0}) + c.b_offset, c.b_size, turn);
    a.links.push_back({Kvl_Face::RIGHT, c.b_id, c.b_face, c.open});
    Kvl level = level_of({a, b});
    Kvl_Opening r{1, 1, 1, 1};
    bool found = kvl_face_opening(level, level.volumes[0], Kvl_Face::RIGHT, r);
    EXPECT_EQ(found, c.found) << c.what;
    if (!found) {
      EXPECT_EQ(r.u_min, 0) << c.what;
      EXPECT_EQ(r.v_max, 0) << c.what;
    } else if (c.turn_deg == 0) {
      EXPECT_NEAR(r.u_min, c.rect.u_min, 1e-5f) << c.what;
      EXPECT_NEAR(r.v_min, c.rect.v_min, 1e-5f) << c.what;
      EXPECT_NEAR(r.u_max, c.rect.u_max, 1e-5f) << c.what;
      EXPECT_NEAR(r.v_max, c.rect.v_max, 1e-5f) << c.what;
    }
  }
}

TEST(KvlQuery, OpeningTakesTheFirstSuitableLink) {
  Kvl_Volume a = room(1, {0, 0, 0}, {10, 10, 10});
  Kvl_Volume far = room(2, {15.7f, 0, 0}, {10, 4, 4});  // 0.7 m away
  Kvl_Volume near = room(3, {10, 0, 2}, {10, 2, 2});
  a.links.push_back({Kvl_Face::RIGHT, 2, Kvl_Face::LEFT, true});
  a.links.push_back({Kvl_Face(200), 3, Kvl_Face::LEFT, true});
  a.links.push_back({Kvl_Face::LEFT, 3, Kvl_Face::LEFT, true});
  a.links.push_back({Kvl_Face::RIGHT, 3, Kvl_Face::LEFT, true});
  Kvl level = level_of({a, far, near});
  Kvl_Opening r;
  ASSERT_TRUE(kvl_face_opening(level, level.volumes[0], Kvl_Face::RIGHT, r));
  EXPECT_NEAR(r.u_min, -3, 1e-5f);  // z in [1, 3] is u in [-3, -1]
  EXPECT_NEAR(r.u_max, -1, 1e-5f);
  EXPECT_FALSE(kvl_face_opening(level, level.volumes[0], Kvl_Face::LEFT, r));
}

// A face looks at its first four open links for its opening: a face may
// list 64 links, each costing the linked face's frame, and a sphere push
// looks at the faces of up to 64 rooms in each of its passes. The links
// looked at are counted; closed links and those of other faces are passed
// over without counting.
TEST(KvlQuery, AFaceLooksAtItsFirstFourOpenLinks) {
  struct Row {
    const char* what;
    int before;  // open links of the face to a volume too far off, before the one that opens
    int closed;  // closed links of the face and links of other faces among them, not counted
    bool found;
    uint64_t links;
  };
  const Row rows[] = {
      {"the opening's link first", 0, 0, true, 1},
      {"the opening's link fourth", 3, 5, true, 4},
      {"the opening's link fifth", 4, 5, false, 4},
      {"the opening's link 64th", 63, 0, false, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Kvl_Volume a = room(1, {0, 0, 0}, {10, 10, 10});
    Kvl_Volume far = room(2, {15.7f, 0, 0}, {10, 4, 4});  // 0.7 m away: no opening
    Kvl_Volume near = room(3, {10, 0, 0}, {10, 4, 4});
    for (int k = 0; k < row.closed; ++k)
      a.links.push_back(k % 2 ? Kvl_Face_Link{Kvl_Face::RIGHT, 3, Kvl_Face::LEFT, false}
                              : Kvl_Face_Link{Kvl_Face::TOP, 3, Kvl_Face::LEFT, true});
    for (int k = 0; k < row.before; ++k) a.links.push_back({Kvl_Face::RIGHT, 2, Kvl_Face::LEFT, true});
    a.links.push_back({Kvl_Face::RIGHT, 3, Kvl_Face::LEFT, true});
    ASSERT_LE(a.links.size(), 64u);
    for (const bool indexed : {false, true}) {
      Kvl level = level_of({a, far, near});
      if (indexed) kvl_index_build(level);
      Kvl_Opening r;
      kvl_query_work() = {};
      EXPECT_EQ(kvl_face_opening(level, level.volumes[0], Kvl_Face::RIGHT, r), row.found) << indexed;
      EXPECT_EQ(kvl_query_work().links, row.links) << indexed;
    }
  }
}

TEST(KvlQuery, SegmentCastCases) {
  Kvl doorway = doorway_level();
  Kvl lone = level_of({room(1, {0, 0, 0}, {20, 20, 20})});
  Kvl uncovered = lone;
  uncovered.volumes[0].covers[0] = Kvl_Cover::OPEN;
  uncovered.volumes[0].links.push_back({Kvl_Face::RIGHT, 1, Kvl_Face::LEFT, true});  // links do not matter
  Kvl turned = level_of({room(1, {0, 0, 0}, {20, 20, 20}, quat_axis_angle({0, 0, 1}, kPiF / 4))});
  Kvl with_obstacle = lone;
  with_obstacle.volumes.push_back(obstacle(1, {5, 0, 0}, {4, 4, 4}));
  Kvl nested = lone;
  nested.volumes.push_back(room(2, {0, 0, 0}, {10, 10, 10}));
  Kvl slanted = lone;
  slanted.volumes[0].size = {10, 10, 10};
  slanted.volumes[0].corners[5] = {0.2f, 0, 0};
  slanted.volumes[0].corners[7] = {0.2f, 0, 0};
  Kvl slanted_linked = slanted;
  slanted_linked.volumes.push_back(room(2, {10.5f, 0, 0}, {10, 10, 10}));  // its box face 0.5 m off
  link(slanted_linked.volumes[0], Kvl_Face::RIGHT, slanted_linked.volumes[1], Kvl_Face::LEFT);
  const float r2 = std::sqrt(0.5f);
  const float slant = 1 / std::sqrt(1.04f);
  struct Case {
    const char* what;
    const Kvl* level;
    Vec3 a, b;
    bool hit;
    Vec3 point, normal;
  } cases[] = {
      {"inside, no wall", &lone, {0, 0, 0}, {9, 9, 9}, false, {}, {}},
      {"out through a wall", &lone, {0, 0, 0}, {12, 0, 0}, true, {10, 0, 0}, {-1, 0, 0}},
      {"in through a wall", &lone, {0, 13, 0}, {0, 7, 0}, true, {0, 10, 0}, {0, 1, 0}},
      {"ends 5 mm beyond", &lone, {0, 0, 0}, {10.005f, 0, 0}, false, {}, {}},
      {"ends 2 cm beyond", &lone, {0, 0, 0}, {10.02f, 0, 0}, true, {10, 0, 0}, {-1, 0, 0}},
      {"nearest of two walls", &lone, {0, 0, 0}, {30, 0, 15}, true, {10, 0, 5}, {-1, 0, 0}},
      {"through the doorway into B", &doorway, {0, 0, 0}, {25, 4, -4}, false, {}, {}},
      {"beside the doorway", &doorway, {0, 6, 0}, {15, 6, 0}, true, {10, 6, 0}, {-1, 0, 0}},
      {"doorway rim is a wall", &doorway, {0, 5, 0}, {15, 5, 0}, true, {10, 5, 0}, {-1, 0, 0}},
      {"on through B's far wall", &doorway, {0, 0, 0}, {40, 0, 0}, true, {30, 0, 0}, {-1, 0, 0}},
      {"OPEN cover", &uncovered, {0, 0, 0}, {15, 0, 0}, false, {}, {}},
      {"obstacles are not walls", &with_obstacle, {0, 0, 0}, {9, 0, 0}, false, {}, {}},
      {"inner room's wall first", &nested, {0, 0, 0}, {15, 0, 0}, true, {5, 0, 0}, {-1, 0, 0}},
      {"turned room", &turned, {0, 0, 0}, {20, 20, 0}, true, {10 * r2, 10 * r2, 0}, {-r2, -r2, 0}},
      {"slanted face, middle", &slanted, {0, 0.5f, 0}, {10, 0.5f, 0}, true, {6, 0.5f, 0}, {-slant, 0, 0.2f * slant}},
      {"slanted face, wide end", &slanted, {0, 0, 4}, {10, 0, 4}, true, {6.8f, 0, 4}, {-slant, 0, 0.2f * slant}},
      {"slanted face, from outside", &slanted, {10, 0, -4}, {0, 0, -4}, true, {5.2f, 0, -4}, {slant, 0, -0.2f * slant}},
      {"slanted face with an open link", &slanted_linked, {0, 0.5f, 0}, {10, 0.5f, 0}, false, {}, {}},
  };
  for (const Case& c : cases) {
    Kvl_Segment_Hit h = kvl_segment_cast(*c.level, c.a, c.b);
    EXPECT_EQ(h.hit, c.hit) << c.what;
    EXPECT_VEC_NEAR(h.point, c.point, 1e-4f);
    EXPECT_VEC_NEAR(h.normal, c.normal, 1e-5f);
  }
}

TEST(KvlQuery, SphereInsideRoom) {
  Kvl lone = level_of({room(1, {0, 0, 0}, {20, 20, 20})});
  struct Case {
    const char* what;
    Vec3 p, vel;
    bool pushed;
    Vec3 p_after, vel_after, normal;
  } cases[] = {
      {"2 m from a wall, moving in", {8, 0, 0}, {5, 1, 0}, true, {7, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
      {"2 m from a wall, moving away", {8, 0, 0}, {-5, 1, 0}, true, {7, 0, 0}, {-5, 1, 0}, {-1, 0, 0}},
      {"exactly 3 m away", {7, 0, 0}, {5, 0, 0}, false, {7, 0, 0}, {5, 0, 0}, {}},
      {"in a corner: the last push sets the velocity", {9, -9, 0}, {1, -1, 0}, true, {7, -7, 0}, {1, 0, 0}, {0, 1, 0}},
      {"outside every room", {25, 0, 0}, {1, 0, 0}, false, {25, 0, 0}, {1, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    Vec3 p = c.p, vel = c.vel;
    Kvl_Sphere_Push r = kvl_resolve_sphere(lone, p, vel, 3);
    EXPECT_EQ(r.pushed, c.pushed) << c.what;
    EXPECT_VEC_NEAR(p, c.p_after, 1e-5f);
    EXPECT_VEC_NEAR(vel, c.vel_after, 1e-5f);
    EXPECT_VEC_NEAR(r.normal, c.normal, 1e-6f);
  }
}

TEST(KvlQuery, SphereInDoorway) {
  Kvl level = doorway_level();
  struct Case {
    const char* what;
    Vec3 p;
    bool pushed;
    Vec3 p_after;
  } cases[] = {
      {"centred in the opening", {10, 0, 0}, false, {10, 0, 0}},
      {"1 m from the side edge", {10, 4, 0}, true, {10, 2, 0}},
      {"1 m from the other edge", {10, 0, -4}, true, {10, 0, -2}},
      {"beside the opening", {9, 6, 0}, true, {7, 6, 0}},
      {"in the corner beside it", {9.5f, 9.5f, 0}, true, {7, 7, 0}},
  };
  for (const Case& c : cases) {
    Vec3 p = c.p, vel{};
    Kvl_Sphere_Push r = kvl_resolve_sphere(level, p, vel, 3);
    EXPECT_EQ(r.pushed, c.pushed) << c.what;
    EXPECT_VEC_NEAR(p, c.p_after, 1e-4f);
  }
  // With the wall at x = 10 uncovered, nothing there pushes whatever the links.
  Kvl open = doorway_level();
  open.volumes[0].covers[0] = Kvl_Cover::OPEN;
  Vec3 p{9, 9.5f, 0}, vel{1, 0, 0};
  kvl_resolve_sphere(open, p, vel, 3);
  EXPECT_VEC_NEAR(p, (Vec3{9, 7, 0}), 1e-5f);  // only the ceiling
  EXPECT_VEC_NEAR(vel, (Vec3{1, 0, 0}), 0);
}

TEST(KvlQuery, SphereOutOfObstacles) {
  Quat quarter_x = quat_axis_angle({1, 0, 0}, kPiF / 2);  // local z becomes world -y
  struct Case {
    const char* what;
    Kvl_Volume v;
    Vec3 p;
    bool pushed;
    Vec3 p_after;
  } cases[] = {
      {"ball, centred", obstacle(1, {3, 4, 5}, {2, 2, 2}), {3, 4, 5}, true, {5, 4, 5}},
      {"ball, grazing", obstacle(4, {0, 0, 0}, {2, 4, 2}), {0, 0, 2.5f}, true, {0, 0, 3}},
      {"ball, clear", obstacle(7, {0, 0, 0}, {2, 4, 2}), {0, 0, 3.5f}, false, {0, 0, 3.5f}},
      {"cylinder, side", obstacle(2, {0, 0, 0}, {4, 2, 10}), {2.5f, 0, 1}, true, {3, 0, 1}},
      {"cylinder, beyond its end", obstacle(3, {0, 0, 0}, {4, 2, 10}), {0, 0, 5.5f}, true, {0, 0, 6}},
      {"cylinder, rim", obstacle(3, {0, 0, 0}, {4, 4, 10}), {2.3f, 0, 5.4f}, true, {2.6f, 0, 5.8f}},
      {"cylinder, centre inside near the side", obstacle(2, {0, 0, 0}, {4, 4, 10}), {0, 1.5f, 0}, true, {0, 3, 0}},
      {"cylinder, centre inside near the end", obstacle(2, {0, 0, 0}, {4, 4, 10}), {0, 0, -4.5f}, true, {0, 0, -6}},
      {"cylinder on its axis", obstacle(2, {0, 0, 0}, {4, 4, 10}), {0, 0, 0}, true, {3, 0, 0}},
      {"turned cylinder", obstacle(2, {0, 0, 0}, {4, 4, 10}, quarter_x), {0, -5.5f, 0}, true, {0, -6, 0}},
      {"box, near a face", obstacle(0, {0, 0, 0}, {4, 6, 8}), {2.5f, 0, 0}, true, {3, 0, 0}},
      {"box, centre inside", obstacle(0, {0, 0, 0}, {4, 6, 8}), {1.5f, 2.5f, -3.6f}, true, {1.5f, 2.5f, -5}},
      {"box, centre inside, ties go to x", obstacle(0, {0, 0, 0}, {4, 4, 8}), {-1, 1, 0}, true, {-3, 1, 0}},
      {"box, centre on its centre", obstacle(0, {0, 0, 0}, {4, 4, 4}), {0, 0, 0}, true, {3, 0, 0}},
  };
  for (const Case& c : cases) {
    Kvl level = level_of({c.v});
    Vec3 p = c.p, vel{-1, -1, -1};
    Kvl_Sphere_Push r = kvl_resolve_sphere(level, p, vel, 1);
    EXPECT_EQ(r.pushed, c.pushed) << c.what;
    EXPECT_VEC_NEAR(p, c.p_after, 1e-4f);
    if (r.pushed) {
      EXPECT_NEAR(length(r.normal), 1, 1e-5f) << c.what;
      EXPECT_GE(dot(vel, r.normal), -1e-5f) << c.what;  // nothing left running into it
    }
  }
}

TEST(KvlQuery, SphereInDeformedRoom) {
  Kvl_Volume v = room(1, {0, 0, 0}, {10, 10, 10});
  v.corners[5] = {0.2f, 0, 0};  // RIGHT face: x = 6 + 0.2 z
  v.corners[7] = {0.2f, 0, 0};
  Kvl level = level_of({v});
  Vec3 p{5.5f, 0, 0}, vel{1, 0, 0};
  Kvl_Sphere_Push r = kvl_resolve_sphere(level, p, vel, 1);
  ASSERT_TRUE(r.pushed);
  Vec3 n = normalize(Vec3{1, 0, -0.2f});
  EXPECT_NEAR(dot(p - Vec3{6, 0, 0}, n), -1, 1e-5f);  // 1 m inside the slanted wall
  EXPECT_VEC_NEAR(r.normal, -n, 1e-5f);
  EXPECT_NEAR(dot(vel, n), 0, 1e-5f);
  // An open link on that face lets the sphere through it, wherever the link
  // leads (a volume the level does not have included); a closed one does not.
  struct Link_Case {
    const char* what;
    Kvl_Face_Link link;
    bool pushed;
  };
  const Link_Case links[] = {
      {"open, to room 2", {Kvl_Face::RIGHT, 2, Kvl_Face::LEFT, true}, false},
      {"open, to no volume", {Kvl_Face::RIGHT, 77, Kvl_Face::LEFT, true}, false},
      {"open, to no face", {Kvl_Face::RIGHT, 2, Kvl_Face(9), true}, false},
      {"closed", {Kvl_Face::RIGHT, 2, Kvl_Face::LEFT, false}, true},
      {"open, on another face", {Kvl_Face::LEFT, 2, Kvl_Face::RIGHT, true}, true},
  };
  for (const Link_Case& c : links) {
    Kvl linked = level;
    linked.volumes.push_back(room(2, {11, 0, 0}, {10, 10, 10}));
    linked.volumes[0].links.push_back(c.link);
    p = {5.5f, 0, 0};
    vel = {1, 0, 0};
    EXPECT_EQ(kvl_resolve_sphere(linked, p, vel, 1).pushed, c.pushed) << c.what;
    // Across the slanted face (x = 5.2 here), short of room 2's (x = 6).
    EXPECT_EQ(kvl_segment_cast(linked, {0, 0.5f, -4}, {5.8f, 0.5f, -4}).hit, c.pushed) << c.what;
  }
}

TEST(KvlQuery, SphereStopsAfterThreePasses) {
  // A room narrower than the sphere: every pass pushes it from wall to wall.
  Kvl level = level_of({room(1, {0, 0, 0}, {4, 40, 40})});
  Vec3 p{0, 0, 0}, vel{2, 0, 0};
  Kvl_Sphere_Push r = kvl_resolve_sphere(level, p, vel, 3);
  EXPECT_TRUE(r.pushed);
  EXPECT_TRUE(kvl_volume_contains(level.volumes[0], p));
  EXPECT_LT(2 - std::fabs(p.x), 3);  // still overlapping a wall
  EXPECT_VEC_NEAR(r.normal, (Vec3{1, 0, 0}), 1e-6f);  // LEFT pushed last
}

TEST(KvlQuery, FastShipStaysInside) {
  // 180 m/s is 3 m per step: the cast from the last safe point stops the
  // ship at the wall, the sphere push keeps it 3 m inside.
  Kvl level = doorway_level();
  Vec3 p{0, 6, 0}, vel{180, 0, 0};
  for (int step = 0; step < 120; ++step) {
    Vec3 last = p;
    vel.x = 180;  // full thrust toward the wall every step
    p += vel / 60;
    Kvl_Segment_Hit h = kvl_segment_cast(level, last, p);
    if (h.hit) {
      p = h.point + h.normal * 3;
      float into = dot(vel, h.normal);
      if (into < 0) vel -= h.normal * into;
    }
    kvl_resolve_sphere(level, p, vel, 3);
    ASSERT_TRUE(kvl_volume_contains(level.volumes[0], p)) << step;
    ASSERT_LE(p.x, 7.0001f) << step;
  }
}

TEST(KvlQuery, HostileValuesGiveNoFault) {
  Kvl level = doorway_level();
  Kvl_Volume nan_room = room(3, {kNaN, 0, 0}, {10, 10, 10});
  Kvl_Volume nan_rot = room(4, {0, 0, 0}, {10, 10, 10}, Quat{kNaN, 0, 0, kNaN});
  Kvl_Volume inf_size = room(5, {0, 0, 0}, {INFINITY, 10, -10});
  Kvl_Volume nan_corner = room(6, {0, 0, 0}, {10, 10, 10});
  nan_corner.corners[3] = {kNaN, 0, 0};
  Kvl_Volume zero_rot = room(7, {0, 0, 0}, {10, 10, 10}, Quat{0, 0, 0, 0});
  Kvl_Volume nan_ball = obstacle(1, {0, 0, 0}, {kNaN, 1, 1});
  Kvl_Volume nan_cyl = obstacle(2, {0, 0, 0}, {1, 1, 1}, Quat{kNaN, 0, 0, 1});
  Kvl_Volume nan_box = obstacle(0, {0, kNaN, 0}, {1, 1, 1});
  for (Kvl_Volume v : {nan_room, nan_rot, inf_size, nan_corner, zero_rot, nan_ball, nan_cyl, nan_box}) {
    v.links.push_back({Kvl_Face::RIGHT, 1, Kvl_Face(9), true});
    v.links.push_back({Kvl_Face::NONE, 1, Kvl_Face::LEFT, true});
    v.links.push_back({Kvl_Face::RIGHT, 2, Kvl_Face::LEFT, true});
    level.volumes.push_back(v);
  }
  level.volumes[0].links.push_back({Kvl_Face::TOP, 4, Kvl_Face::BOTTOM, true});
  for (const Kvl_Volume& v : level.volumes) {
    Kvl_Opening o;
    for (int f = 0; f < 256; ++f) kvl_face_opening(level, v, Kvl_Face(f), o);
    kvl_volume_contains(v, {1, 1, 1});
  }
  kvl_segment_cast(level, {0, 0, 0}, {40, 3, 1});
  kvl_segment_cast(level, {kNaN, 0, 0}, {40, 3, 1});
  Vec3 p{9, 1, 1}, vel{1, 0, 0};
  kvl_resolve_sphere(level, p, vel, 3);
  Vec3 q{kNaN, 0, 0};
  Kvl_Sphere_Push r = kvl_resolve_sphere(level, q, vel, 3);
  (void)r;
  // The healthy rooms still answer as before when NaN is only in the query.
  Kvl healthy = doorway_level();
  Vec3 n{kNaN, 1, 1}, nv{0, 0, 0};
  EXPECT_FALSE(kvl_resolve_sphere(healthy, n, nv, 3).pushed);
  EXPECT_FALSE(kvl_segment_cast(healthy, {kNaN, 0, 0}, {40, 0, 0}).hit);
}

// ---- the index over a level's volumes

namespace {

// A jumble of every kind of volume near each other: rooms turned, deformed
// (bulging, dented, nearly flat, inside out), joined by open links with
// doorways; obstacles of every kind, some with stored rotations that are
// not unit length or flatten space, sizes negative or infinite, a NaN here
// and there.
Kvl jumble_level(uint32_t seed, int count) {
  Pcg32 rng = seeded_pcg32(seed);
  auto u = [&] { return rng.unit(); };
  auto pick = [&](float lo, float hi) { return lo + (hi - lo) * u(); };
  Kvl level;
  level.loaded = true;
  for (int i = 0; i < count; ++i) {
    Kvl_Volume v;
    v.id = uint32_t(1 + i % (count - 3));  // a few ids repeat
    const float kind_draw = u();
    v.kind = kind_draw < 0.6f ? 0 : uint8_t(1 + int(u() * 5));
    v.flags = (v.kind == 0 && u() < 0.8f) ? 1 : uint8_t(u() < 0.5f);
    v.position = {pick(-60, 60), pick(-20, 20), pick(-60, 60)};
    v.size = {pick(2, 30), pick(2, 20), pick(2, 30)};
    const float turn = u();
    if (turn < 0.4f) {
      v.rotation = quat_axis_angle({pick(-1, 1), pick(-1, 1), pick(-1, 1)}, pick(-3, 3));
    } else if (turn < 0.5f) {
      v.rotation = Quat{pick(-1, 1), pick(-1, 1), pick(-1, 1), pick(-1, 1)};  // not unit length
    } else if (turn < 0.52f) {
      v.rotation = Quat{0.70710678f, 0, 0, 0};  // flattens y and z
    }
    const float shape = u();
    if (shape < 0.2f) {
      for (Vec3& c : v.corners) c = {pick(-0.15f, 0.15f), pick(-0.15f, 0.15f), pick(-0.15f, 0.15f)};
    } else if (shape < 0.23f) {
      for (int k = 0; k < 8; ++k) v.corners[k] = {0, (k & 2) ? -0.5f : 0.5f, 0};  // flat
    } else if (shape < 0.25f) {
      for (int k = 0; k < 8; ++k) v.corners[k] = {(k & 1) ? -1.0f : 1.0f, 0, 0};  // inside out along x
    }
    if (u() < 0.03f) v.size.x = -v.size.x;
    if (u() < 0.005f) v.size.y = INFINITY;
    if (u() < 0.005f) v.size.z = kNaN;
    if (u() < 0.005f) v.rotation.x = kNaN;
    if (u() < 0.003f) v.position.y = kNaN;
    for (int f = 0; f < kKvlFaceCount; ++f) {
      const float c = u();
      v.covers[f] = c < 0.1f ? Kvl_Cover::OPEN : c < 0.15f ? Kvl_Cover::WINDOW : Kvl_Cover::WALL;
    }
    const int links = int(u() * 4);
    for (int k = 0; k < links; ++k)
      v.links.push_back({Kvl_Face(int(u() * 6)), uint32_t(1 + int(u() * float(count))), Kvl_Face(int(u() * 6)),
                         u() < 0.8f});
    level.volumes.push_back(v);
  }
  return level;
}

// The same volumes without an index: every query walks them all.
Kvl unindexed(const Kvl& level) {
  Kvl plain;
  plain.volumes = level.volumes;
  plain.entities = level.entities;
  plain.loaded = true;
  return plain;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(Vec3 a, Vec3 b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }

}  // namespace

// Through the index every query gives, bit for bit, what walking every
// volume gives: the index only leaves out volumes that cannot act.
TEST(KvlQueryIndex, AnswersAsTheFullSearch) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Kvl level = jumble_level(seed, 400);
    kvl_index_build(level);
    ASSERT_NE(kvl_index_of(level), nullptr);
    const Kvl plain = unindexed(level);
    ASSERT_EQ(kvl_index_of(plain), nullptr);
    Pcg32 rng = seeded_pcg32(seed + 100);
    auto pick = [&](float lo, float hi) { return lo + (hi - lo) * rng.unit(); };
    int pushes = 0, hits = 0;
    for (int q = 0; q < 4000; ++q) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " query " << q);
      // Points in and around the volumes, some exactly on a volume's centre or face.
      Vec3 p{pick(-80, 80), pick(-30, 30), pick(-80, 80)};
      if (q % 7 == 0) p = level.volumes[size_t(q) % level.volumes.size()].position;
      if (q % 11 == 0) {
        const Kvl_Volume& v = level.volumes[size_t(q / 11) % level.volumes.size()];
        p = kvl_face_frame(v, Kvl_Face(q % 6)).centre;
      }
      const float radius = q % 3 == 0 ? 2.5f : q % 3 == 1 ? 3.0f : pick(0, 8);
      const Vec3 vel{pick(-50, 50), pick(-50, 50), pick(-50, 50)};
      Vec3 p1 = p, v1 = vel, p2 = p, v2 = vel;
      const Kvl_Sphere_Push a = kvl_resolve_sphere(level, p1, v1, radius);
      const Kvl_Sphere_Push b = kvl_resolve_sphere(plain, p2, v2, radius);
      ASSERT_EQ(a.pushed, b.pushed);
      ASSERT_TRUE(same_bits(a.normal, b.normal));
      ASSERT_TRUE(same_bits(p1, p2));
      ASSERT_TRUE(same_bits(v1, v2));
      pushes += a.pushed;

      const Vec3 e = p + Vec3{pick(-40, 40), pick(-15, 15), pick(-40, 40)} * (q % 5 == 0 ? 1.0f : 0.1f);
      const Kvl_Segment_Hit s = kvl_segment_cast(level, p, e);
      const Kvl_Segment_Hit t = kvl_segment_cast(plain, p, e);
      ASSERT_EQ(s.hit, t.hit);
      ASSERT_TRUE(same_bits(s.point, t.point));
      ASSERT_TRUE(same_bits(s.normal, t.normal));
      hits += s.hit;

      const Kvl_Volume* ra = kvl_room_containing(level, p);
      const Kvl_Volume* rb = kvl_room_containing(plain, p);
      ASSERT_EQ(ra ? ra - level.volumes.data() : -1, rb ? rb - plain.volumes.data() : -1);
    }
    // The queries did meet walls and obstacles.
    EXPECT_GT(pushes, 1000);
    EXPECT_GT(hits, 1000);
  }
}

// A level at the format's limit read from a file: each query looks at a
// handful of volumes, not at all 100,000 of them, and still answers as the
// full search does.
TEST(KvlQueryIndex, QueriesOfALevelAtTheLimitLookAtFewVolumes) {
  namespace kw = kvl_writer;
  kw::Level file;
  file.version = 12;
  // 50 x 20 x 100 rooms 12 m wide, 6 m high, 12 or 6 m deep, each open to
  // its x neighbours.
  const int nx = 50, ny = 20, nz = 100;
  auto id_of = [&](int x, int y, int z) { return uint32_t((y * nz + z) * nx + x + 1); };
  for (int y = 0; y < ny; ++y)
    for (int z = 0; z < nz; ++z)
      for (int x = 0; x < nx; ++x) {
        kw::Volume v;
        v.id = id_of(x, y, z);
        v.flags = 1;
        v.position[0] = 4.0f * float(x), v.position[1] = 2.0f * float(y), v.position[2] = 4.0f * float(z);
        v.size[0] = 4, v.size[1] = 2, v.size[2] = x % 2 == 0 ? 4.0f : 2.0f;
        if (x > 0) v.links.push_back({1, 0, 1, 0, v.id - 1});
        if (x + 1 < nx) v.links.push_back({0, 1, 1, 0, v.id + 1});
        file.volumes.push_back(v);
      }
  ASSERT_EQ(file.volumes.size(), size_t(kKvlMaxCount));
  const Kvl level = kvl_from_bytes(kw::write(file));
  ASSERT_TRUE(level.loaded);
  ASSERT_NE(kvl_index_of(level), nullptr);
  const Kvl plain = unindexed(level);

  Pcg32 rng = seeded_pcg32(5);
  auto pick = [&](float lo, float hi) { return lo + (hi - lo) * rng.unit(); };
  for (int q = 0; q < 40; ++q) {
    SCOPED_TRACE(q);
    const Vec3 p{pick(0, 600), pick(0, 120), pick(0, 1200)};
    const Vec3 e = p + Vec3{pick(-3, 3), pick(-3, 3), pick(-3, 3)};
    Vec3 p1 = p, v1{100, 0, 0}, p2 = p, v2{100, 0, 0};
    kvl_query_work() = {};
    const Kvl_Sphere_Push a = kvl_resolve_sphere(level, p1, v1, 3.0f);
    const Kvl_Segment_Hit s = kvl_segment_cast(level, p, e);
    const Kvl_Query_Work work = kvl_query_work();
    EXPECT_LE(work.volumes, 16u);
    EXPECT_LE(work.nodes, 600u);
    const Kvl_Sphere_Push b = kvl_resolve_sphere(plain, p2, v2, 3.0f);
    const Kvl_Segment_Hit t = kvl_segment_cast(plain, p, e);
    EXPECT_EQ(a.pushed, b.pushed);
    EXPECT_TRUE(same_bits(p1, p2));
    EXPECT_TRUE(same_bits(v1, v2));
    EXPECT_EQ(s.hit, t.hit);
    EXPECT_TRUE(same_bits(s.point, t.point));
  }
  // Without the index the same sphere query looks at every volume per pass.
  kvl_query_work() = {};
  Vec3 p{30, 10, 30}, v{0, 0, 0};
  kvl_resolve_sphere(plain, p, v, 3.0f);
  EXPECT_GE(kvl_query_work().volumes, uint64_t(kKvlMaxCount));
}

// Volumes piled on one point, read from a file (so the index is used): each
// of them pushes the sphere in every pass, and a push has the search begin
// again from where the sphere went. The query still looks at each volume at
// most once a pass and searches no more of the index than a scan of the
// level would cost, and answers as the full search does. (A pile of 20,000
// rooms froze a dive for good.)
TEST(KvlQueryIndex, APileOfVolumesCostsAtMostAScanAPass) {
  namespace kw = kvl_writer;
  constexpr uint32_t kPile = 3000;
  struct Row {
    const char* what;
    kw::Level file;
    Vec3 centre;
  };
  std::vector<Row> rows;
  {
    // Rooms 3 m wide, all at the start point: the sphere ends on a corner of
    // each and every wall of the next one pushes it.
    Row r{"identical rooms", {}, {0, 0, 0}};
    r.file.version = 5;
    for (uint32_t i = 0; i < kPile; ++i) {
      kw::Volume v;
      v.id = i + 1;
      v.flags = 1;
      r.file.volumes.push_back(v);
    }
    rows.push_back(std::move(r));
  }
  {
    // Records all zero: boxes of no size at the origin, each pushing by
    // nothing once the first has pushed.
    Row r{"zero records", {}, {0, 0, 0}};
    r.file.version = 14;
    r.file.volumes.resize(kPile);
    for (kw::Volume& v : r.file.volumes) {
      std::fill(std::begin(v.size), std::end(v.size), 0.0f);
      v.rotation[3] = 0;
    }
    rows.push_back(std::move(r));
  }
  {
    // Rooms of three sizes and obstacles of every kind around one point.
    Row r{"rooms and obstacles", {}, {0.5f, 0.2f, -0.3f}};
    r.file.version = 6;
    for (uint32_t i = 0; i < kPile; ++i) {
      kw::Volume v;
      v.id = i + 1;
      v.kind = uint8_t(i % 5 == 4 ? 1 + i % 3 : 0);
      v.flags = i % 7 == 3 ? 0 : 1;
      const float size = 0.5f + float(i % 3);
      std::fill(std::begin(v.size), std::end(v.size), size);
      v.position[0] = 0.1f * float(i % 4), v.position[2] = -0.1f * float(i % 3);
      if (i % 11 == 0) v.corners[7][1] = 0.1f;
      r.file.volumes.push_back(v);
    }
    rows.push_back(std::move(r));
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Kvl level = kvl_from_bytes(kw::write(row.file));
    ASSERT_TRUE(level.loaded);
    ASSERT_NE(kvl_index_of(level), nullptr);
    const Kvl plain = unindexed(level);
    for (const float radius : {2.5f, 3.0f}) {
      Vec3 p1 = row.centre, v1{40, -20, 10}, p2 = row.centre, v2{40, -20, 10};
      kvl_query_work() = {};
      const Kvl_Sphere_Push a = kvl_resolve_sphere(level, p1, v1, radius);
      const Kvl_Query_Work work = kvl_query_work();
      EXPECT_TRUE(a.pushed);
      EXPECT_LE(work.volumes, 3u * kPile);
      EXPECT_LE(work.nodes, 6u * kPile);
      const Kvl_Sphere_Push b = kvl_resolve_sphere(plain, p2, v2, radius);
      EXPECT_EQ(a.pushed, b.pushed);
      EXPECT_TRUE(same_bits(a.normal, b.normal));
      EXPECT_TRUE(same_bits(p1, p2));
      EXPECT_TRUE(same_bits(v1, v2));
    }
  }
}

// Volumes piled on one point, read from a level file of the test's own (the
// one of zero records sparse on disk): a sphere push looks at no more than
// 32 volumes a pass and a segment cast at no more than 256 rooms, a pass
// searching no more than 8 times and a search walking no more than twice
// 2,048 index nodes,
// however large the pile; the push still pushes the sphere and the cast
// still stops at the pile's first wall. (A sphere push looked at every
// volume of a pile in each pass, and a cast at every room: a dive step of a
// roster in a pile took tens of seconds.)
TEST(KvlQueryIndex, APileIsLookedAtNoFurtherThanTheBounds) {
  namespace kw = kvl_writer;
  struct Row {
    const char* what;
    uint32_t count;
    bool rooms;  // rooms 3 m wide, else zero records
  };
  const Row rows[] = {
      {"2,000 rooms", 2000, true},
      {"20,000 rooms", 20000, true},
      {"100,000 zero records", kKvlMaxCount, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing_support::Temp_Dir dir;
    const testing_support::Asset_Root_Guard root(dir.path() + "/");
    const std::string name = "assets/levels/pile.kvl";
    if (row.rooms) {
      kw::Level file;
      file.version = 5;
      for (uint32_t i = 0; i < row.count; ++i) {
        kw::Volume v;
        v.id = i + 1;
        v.flags = 1;
        file.volumes.push_back(v);
      }
      const std::vector<uint8_t> bytes = kw::write(file);
      dir.write(name, std::string(bytes.begin(), bytes.end()));
    } else {
      const std::vector<uint8_t> head = kw::header(14, row.count, row.count);
      const std::string path = dir.write(name, std::string(head.begin(), head.end()));
      ASSERT_EQ(::truncate(path.c_str(), off_t(kKvlMaxFileBytes)), 0);
    }
    const Kvl level = kvl_load(name);
    ASSERT_TRUE(level.loaded);
    ASSERT_EQ(level.volumes.size(), size_t(row.count));
    ASSERT_NE(kvl_index_of(level), nullptr);

    for (const float radius : {2.5f, 3.0f, 7.5f}) {
      SCOPED_TRACE(radius);
      Vec3 p{0.25f, -0.125f, 0.5f}, v{40, -20, 10};
      kvl_query_work() = {};
      EXPECT_TRUE(kvl_resolve_sphere(level, p, v, radius).pushed);
      const Kvl_Query_Work work = kvl_query_work();
      // Three passes of 32 volumes, each of 8 searches of twice 2,048 nodes.
      EXPECT_LE(work.volumes, 3u * 32);
      EXPECT_LE(work.nodes, 3u * 8 * 2 * 2048);
    }
    // Into the pile from 10 m off, and out of it from inside.
    struct Cast {
      Vec3 a, b, point, normal;
    };
    const Cast casts[] = {
        {{0.5f, 0.25f, 10}, {0.5f, 0.25f, -10}, {0.5f, 0.25f, 1.5f}, {0, 0, 1}},
        {{0.5f, 0.25f, 0}, {0.5f, 0.25f, 10}, {0.5f, 0.25f, 1.5f}, {0, 0, -1}},
    };
    for (const Cast& c : casts) {
      kvl_query_work() = {};
      const Kvl_Segment_Hit hit = kvl_segment_cast(level, c.a, c.b);
      const Kvl_Query_Work work = kvl_query_work();
      EXPECT_LE(work.volumes, 256u);
      EXPECT_LE(work.nodes, 2u * 2048);
      EXPECT_EQ(hit.hit, row.rooms);
      if (!row.rooms) continue;
      EXPECT_NEAR(hit.point.x, c.point.x, 1e-4f);
      EXPECT_NEAR(hit.point.y, c.point.y, 1e-4f);
      EXPECT_NEAR(hit.point.z, c.point.z, 1e-4f);
      EXPECT_EQ(hit.normal, c.normal);
    }
  }
}

// A pass whose push carries the sphere out of the region it searched
// searches again and goes on with what it finds there, but looks at no more
// than 32 volumes in all: 20 rooms round the start that do not push, a ball
// that pushes the sphere 18 m on, and 31 more rooms round where it lands.
// The first pass looks at the 21 and then 11 of the 31; the second, where
// nothing pushes, at the ball and 31 rooms.
TEST(KvlQueryIndex, APassLooksAtNoMoreThan32VolumesInAll) {
  std::vector<Kvl_Volume> volumes;
  for (uint32_t i = 0; i < 20; ++i) volumes.push_back(room(i + 1, {0, 0, 0}, {6, 6, 6}));
  volumes.push_back(obstacle(1, {0, 0, 0}, {34, 34, 34}));
  for (uint32_t i = 0; i < 31; ++i) volumes.push_back(room(100 + i, {18, 0, 0}, {6, 6, 6}));
  Kvl level;
  level.volumes = volumes;
  level.loaded = true;
  kvl_index_build(level);
  Vec3 p{0.1f, 0, 0}, v{0, 0, 0};
  kvl_query_work() = {};
  const Kvl_Sphere_Push push = kvl_resolve_sphere(level, p, v, 1.0f);
  EXPECT_TRUE(push.pushed);
  EXPECT_VEC_NEAR(p, (Vec3{18, 0, 0}), 1e-4f);
  EXPECT_EQ(kvl_query_work().volumes, 2u * 32);
}

// A pass searches the index again after a push carries the sphere out of
// the region it searched, but no more than 8 times: in a row of 40 balls 4 m
// apart, each pushing the sphere 4 m on to the next, a pass follows 8
// searches' pushes and then only the balls its last search found; three
// passes take the sphere no further than 3 x (8 + 3) balls.
TEST(KvlQueryIndex, APassSearchesNoMoreThan8Times) {
  std::vector<Kvl_Volume> volumes;
  for (uint32_t i = 0; i < 40; ++i) {
    Kvl_Volume ball = obstacle(1, {4.0f * float(i), 0, 0}, {8, 8, 8});
    ball.id = i + 1;
    volumes.push_back(ball);
  }
  Kvl level;
  level.volumes = volumes;
  level.loaded = true;
  kvl_index_build(level);
  Vec3 p{1, 0, 0}, v{0, 0, 0};
  EXPECT_TRUE(kvl_resolve_sphere(level, p, v, 1.0f).pushed);
  EXPECT_GT(p.x, 4.0f * 8);
  EXPECT_LE(p.x, 4.0f * (3 * (8 + 3)) + 5);
}

}  // namespace kvl_query_test
}  // namespace
