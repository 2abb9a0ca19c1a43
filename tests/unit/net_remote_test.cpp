// Remote ships: snapshot entries into samples, frame codes, anchors to the
// scene's bodies and the interpolated pose.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "session/session_world.h"
#include "net/net_link.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_remote_test {

namespace {

// Carries the identity rotation and leaves off, bo and bq at their defaults, so a test that needs
// an offset or a body-fixed pose sets them on the returned entry.
Ws_Ship_Snap snap(const std::string& id, Vec3d p, std::string fr = {}) {
  Ws_Ship_Snap s;
  s.id = id;
  s.name = "pilot " + id;
  s.p = p;
  s.q = {0, 0, 0, 1};
  s.fr = std::move(fr);
  return s;
}

Scene_Body remote_body(Body_Frame frame, int64_t index, int64_t moon, Vec3i position) {
  Scene_Body b;
  b.frame = frame;
  b.index = index;
  b.moon = moon;
  b.position = position;
  b.tilt = {0, 0, 0, 1};
  return b;
}

// Star, planet 0, planet 2 with moons 0 and 1, station 0, facility 1.
std::vector<Scene_Body> bodies() {
  // The order is part of the tests: AnchorsFollowTheFrameCode expects positions in this list, and
  // other tests change scene[1] and scene[5] directly. World positions are integers at 1000 to the
  // snapshot's unit, so 10 in a snapshot becomes 10000.
  return {remote_body(Body_Frame::None, 0, 0, {0, 0, 0}),
          remote_body(Body_Frame::Planet, 0, 0, {1000000, 0, 0}),
          remote_body(Body_Frame::Planet, 2, 0, {2000000, 0, 0}),
          remote_body(Body_Frame::Moon, 2, 0, {2100000, 0, 0}),
          remote_body(Body_Frame::Moon, 2, 1, {2200000, 0, 0}),
          remote_body(Body_Frame::Station, 0, 0, {3000000, 5000, 0}),
          remote_body(Body_Frame::Facility, 1, 0, {4000000, 0, 0})};
}

}  // namespace

class Remote : public ::testing::Test {
 protected:
  // The clock is set before the entry is applied because the ship's last_tick is taken from it.
  // Ticks stand half a second apart, so tick 8 is applied at 4.0 s and tick 11 at 5.5 s.
  void at_tick(uint64_t tick, const Ws_Ship_Snap& s) {
    link.clock.tick = tick;
    link_apply_snapshot(link, s, double(tick) * 0.5);
  }
  Link link;
};

TEST(Remote_Frame, CodesNameAKindAndIndices) {
  struct Row {
    const char* fr;
    uint8_t kind;
    int32_t index, moon;
  };
  // Text after a complete number is ignored (s12x gives 12), but each number must be there, a moon
  // needs its dot, and a value above INT32_MAX refuses the whole code.
  const Row rows[] = {
      {"p0", kRemoteFramePlanet, 0, 0},    {"p17", kRemoteFramePlanet, 17, 0}, {"m2.1", kRemoteFrameMoon, 2, 1},
      {"m2.1x", kRemoteFrameMoon, 2, 1},   {"m2.", kRemoteFrameNone, 0, 0},    {"m.1", kRemoteFrameNone, 0, 0},
      {"m2", kRemoteFrameNone, 0, 0},      {"m2x1", kRemoteFrameNone, 0, 0},   {"p", kRemoteFrameNone, 0, 0},
      {"", kRemoteFrameNone, 0, 0},        {"s12x", kRemoteFrameStation, 12, 0}, {"f3", kRemoteFrameFacility, 3, 0},
      {"x1", kRemoteFrameNone, 0, 0},      {"px", kRemoteFrameNone, 0, 0},     {"p-1", kRemoteFrameNone, 0, 0},
      {"p2147483647", kRemoteFramePlanet, 2147483647, 0},
      {"p2147483648", kRemoteFrameNone, 0, 0},  // no body has such an index
      {"m1.99999999999999999999", kRemoteFrameNone, 0, 0},
  };
  for (const Row& row : rows) {
    // Start values that no row expects: a failed parse must still write kind none and zeros, and
    // one that left its outputs alone would show up here.
    uint8_t kind = 99;
    int32_t index = -5, moon = -5;
    remote_frame_parse(row.fr, kind, index, moon);
    EXPECT_EQ(kind, row.kind) << row.fr;
    EXPECT_EQ(index, row.index) << row.fr;
    EXPECT_EQ(moon, row.moon) << row.fr;
  }
}

TEST_F(Remote, AFirstSnapshotShowsTheShipWhereItIsAtOnce) {
  Ws_Ship_Snap s = snap("a", {10, 20, 30});
  s.docked = true;
  s.at = "near p0";
  at_tick(8, s);
  ASSERT_EQ(link.system.ships.size(), 1u);
  const Remote_Ship& r = link.system.ships[0];
  EXPECT_EQ(r.id, "a");
  EXPECT_EQ(r.name, "pilot a");
  EXPECT_EQ(r.at, "near p0");
  EXPECT_TRUE(r.docked);
  EXPECT_EQ(r.last_tick, 8u);
  EXPECT_EQ(r.anchor_index, -1);
  EXPECT_FALSE(r.anchored);
  // With a single sample there is nothing to blend from, so prev is made up half a second earlier,
  // 4.0 - 0.5 = 3.5, at the same place.
  EXPECT_DOUBLE_EQ(r.cur.time, 4.0);
  EXPECT_DOUBLE_EQ(r.prev.time, 3.5);
  // Times before, between and after the two samples must all give the same place, so a new ship
  // neither slides in from the origin nor drifts on.
  for (double now : {3.0, 4.0, 4.25, 4.5, 10.0}) {
    EXPECT_EQ(remote_ship_pose(r, now, {}).position, (Vec3i{10000, 20000, 30000})) << now;
  }
}

TEST_F(Remote, AShipBlendsBetweenItsTwoSamplesHalfASecondBehind) {
  at_tick(10, snap("a", {0, 0, 0}));
  at_tick(11, snap("a", {10, 0, 0}));
  const Remote_Ship& r = link.system.ships[0];
  EXPECT_DOUBLE_EQ(r.prev.time, 5.0);
  EXPECT_DOUBLE_EQ(r.cur.time, 5.5);
  // The pose is taken at now - 0.5. At 5.75 the shown time is 5.25, halfway between the samples,
  // which is 5 units or 5000. At 9.0 it is past the newer sample, and the ship stays there instead
  // of being carried on.
  EXPECT_EQ(remote_ship_pose(r, 5.5, {}).position, (Vec3i{0, 0, 0}));
  EXPECT_EQ(remote_ship_pose(r, 5.75, {}).position, (Vec3i{5000, 0, 0}));
  EXPECT_EQ(remote_ship_pose(r, 6.0, {}).position, (Vec3i{10000, 0, 0}));
  EXPECT_EQ(remote_ship_pose(r, 9.0, {}).position, (Vec3i{10000, 0, 0}));
}

TEST_F(Remote, AShipThatMissedSnapshotsBlendsFromFurtherBack) {
  at_tick(10, snap("a", {0, 0, 0}));
  // Ticks 11 and 12 bring nothing for this ship, so the samples are 1.5 s apart. At 6.25 the shown
  // time 5.75 is (5.75 - 5.0) / 1.5 = 0.5 of the way, or 15 units; a fixed half-second span would
  // get this wrong.
  at_tick(13, snap("a", {30, 0, 0}));
  const Remote_Ship& r = link.system.ships[0];
  EXPECT_DOUBLE_EQ(r.cur.time, 6.5);
  EXPECT_DOUBLE_EQ(r.prev.time, 5.0);  // 1.5 s before the new sample
  EXPECT_EQ(remote_ship_pose(r, 6.25, {}).position, (Vec3i{15000, 0, 0}));
}

TEST_F(Remote, SamplesAreFoundByIdAndTheListKeepsItsOrder) {
  at_tick(1, snap("b", {1, 0, 0}));
  at_tick(1, snap("a", {2, 0, 0}));
  // The second entry for b moves its old sample to prev and updates at and last_tick in place.
  // Ship a, absent at tick 2, keeps its slot and its last_tick of 1.
  Ws_Ship_Snap later = snap("b", {3, 0, 0});
  later.at = "elsewhere";
  at_tick(2, later);
  ASSERT_EQ(link.system.ships.size(), 2u);
  EXPECT_EQ(link.system.ships[0].id, "b");
  EXPECT_EQ(link.system.ships[0].cur.p.x, 3.0);
  EXPECT_EQ(link.system.ships[0].prev.p.x, 1.0);
  EXPECT_EQ(link.system.ships[0].at, "elsewhere");
  EXPECT_EQ(link.system.ships[0].last_tick, 2u);
  EXPECT_EQ(link.system.ships[1].id, "a");
  EXPECT_EQ(link.system.ships[1].last_tick, 1u);
}

TEST_F(Remote, RotationsOfNoUsableLengthAreTheIdentity) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    Quat q;
    Quat want;
  };
  // The shortest length accepted lies between the 0.42 and the 0.6 of these rows. In the last row
  // 3e19 squared is 9e38, above the largest float, although both components are finite.
  const Row rows[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 1}},
      {{0.3f, 0, 0, 0.3f}, {0, 0, 0, 1}},           // length 0.42
      {{0, 0.6f, 0, 0}, {0, 1, 0, 0}},              // kept; shown normalised
      {{inf, 0, 0, 1}, {0, 0, 0, 1}},
      {{nan, 0, 0, 1}, {0, 0, 0, 1}},
      {{3e19f, 3e19f, 0, 0}, {0, 0, 0, 1}},         // squares beyond the float range
  };
  for (const Row& row : rows) {
    Link fresh;
    Ws_Ship_Snap s = snap("a", {0, 0, 0});
    s.q = row.q;
    link_apply_snapshot(fresh, s, 1.0);
    const Quat kept = fresh.system.ships[0].cur.q;
    // Picks out the one row whose rotation is usable: the sample holds it as sent, 0.6, and
    // normalising is left to the pose, which gives 1.
    if (row.want.y == 1) {
      EXPECT_EQ(kept.y, 0.6f);
    } else {
      EXPECT_TRUE(kept.x == 0 && kept.y == 0 && kept.z == 0 && kept.w == 1) << row.q.x;
    }
    const Quat got = remote_ship_pose(fresh.system.ships[0], 2.0, {}).rotation;
    EXPECT_NEAR(got.x, row.want.x, 1e-6) << row.q.x;
    EXPECT_NEAR(got.y, row.want.y, 1e-6) << row.q.x;
    EXPECT_NEAR(got.w, row.want.w, 1e-6) << row.q.x;
    EXPECT_TRUE(std::isfinite(got.x) && std::isfinite(got.y) && std::isfinite(got.z) && std::isfinite(got.w));
  }
}

TEST_F(Remote, BodyFixedRotationsAreUsedOnlyWithAUsableLength) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    Quat bq;
    bool has;
  };
  // A body-fixed rotation is stored already normalised, unlike q: length 2 becomes w = 1. A
  // refused one clears has_bq.
  const Row rows[] = {{{0, 0, 0, 2}, true},   {{0, 0.3f, 0, 0}, false}, {{0, 0, 0, 0}, false},
                      {{inf, 0, 0, 1}, false}, {{std::nanf(""), 0, 0, 1}, false}};
  for (const Row& row : rows) {
    Link fresh;
    Ws_Ship_Snap s = snap("a", {0, 0, 0}, "p0");
    s.bq = row.bq;
    link_apply_snapshot(fresh, s, 1.0);
    const Remote_Sample& c = fresh.system.ships[0].cur;
    EXPECT_EQ(c.has_bq, row.has) << row.bq.x << " " << row.bq.y;
    const Quat want = row.has ? Quat{0, 0, 0, 1} : Quat{};
    EXPECT_EQ(c.bq.w, want.w);  // normalised, or the identity
  }
}

TEST_F(Remote, AnchorsFollowTheFrameCode) {
  const std::vector<Scene_Body> scene = bodies();
  struct Row {
    const char* fr;
    int64_t index;
  };
  // The expected number is a position in bodies(), not the index in the code: m2.1 is entry 4.
  // Well-formed codes for bodies the scene lacks, p1 and f0, give -1 just like a malformed one.
  const Row rows[] = {{"p0", 1}, {"p2", 2}, {"m2.0", 3}, {"m2.1", 4}, {"s0", 5}, {"f1", 6},
                      {"m2.", -1}, {"p1", -1}, {"f0", -1}, {"", -1}};
  for (const Row& row : rows) {
    Link fresh;
    link_apply_snapshot(fresh, snap("a", {0, 0, 0}, row.fr), 1.0);
    link_resolve_anchors(fresh, scene);
    const Remote_Ship& r = fresh.system.ships[0];
    EXPECT_EQ(r.anchor_index, row.index) << row.fr;
    EXPECT_EQ(r.anchored, row.index >= 0) << row.fr;
    if (row.index >= 0) {
      EXPECT_EQ(r.anchor_pos, scene[size_t(row.index)].position) << row.fr;
    }
  }
}

TEST_F(Remote, AnAnchoredShipIsPlacedByItsOffsetFromTheBody) {
  std::vector<Scene_Body> scene = bodies();
  // The absolute position is far away on purpose: once the ship is anchored, p must have no part
  // in its pose.
  Ws_Ship_Snap s = snap("a", {9e9, 9e9, 9e9}, "s0");
  s.off = {1.5, -2.25, 3};
  at_tick(4, s);
  s.off = {3.5, -2.25, 3};
  at_tick(5, s);
  link_resolve_anchors(link, scene);
  const Remote_Ship& r = link.system.ships[0];
  // Shown time 2.25 is halfway between 2.0 and 2.5, so the x offset is (1.5 + 3.5) / 2 = 2.5, or
  // 2500 added to the station's x.
  EXPECT_EQ(remote_ship_pose(r, 2.75, scene).position, (Vec3i{3000000 + 2500, 5000 - 2250, 3000}));
  // The body moves: the ship goes with it on the next frame.
  scene[5].position.x += 777;
  link_resolve_anchors(link, scene);
  EXPECT_EQ(remote_ship_pose(r, 3.0, scene).position, (Vec3i{3000000 + 777 + 3500, 5000 - 2250, 3000}));
}

TEST_F(Remote, AFrameChangeIsNotBlended) {
  const std::vector<Scene_Body> scene = bodies();
  Ws_Ship_Snap s = snap("a", {0, 0, 0}, "s0");
  s.off = {100, 0, 0};
  at_tick(4, s);
  link_resolve_anchors(link, scene);
  ASSERT_TRUE(link.system.ships[0].anchored);
  s.fr = "p0";
  s.off = {0, 50, 0};
  // The newest sample now belongs to p0 while the anchor was resolved for s0. Were the anchor
  // kept, the new offset would be laid on the old body.
  at_tick(5, s);
  EXPECT_FALSE(link.system.ships[0].anchored);  // until the next resolution
  link_resolve_anchors(link, scene);
  // Halfway between the samples the new offset stands alone from the new body.
  EXPECT_EQ(remote_ship_pose(link.system.ships[0], 2.75, scene).position, (Vec3i{1000000, 50000, 0}));
}

TEST_F(Remote, ABodyFixedPoseTurnsWithTheBody) {
  std::vector<Scene_Body> scene = bodies();
  scene[1].spin_angle = kPi / 2;
  Ws_Ship_Snap s = snap("a", {0, 0, 0}, "p0");
  // off and bo differ so that the result tells which one placed the ship: bo when the bodies are
  // passed to the pose, off when they are not.
  s.off = {5, 5, 5};
  s.bo = {1000, 0, 0};
  s.bq = {0, 0, 0, 1};
  at_tick(4, s);
  at_tick(5, s);
  link_resolve_anchors(link, scene);
  const World_Pose want = body_pose_to_world(scene[1], {1000, 0, 0}, {0, 0, 0, 1});
  const World_Pose got = remote_ship_pose(link.system.ships[0], 2.25, scene);
  EXPECT_EQ(got.position, want.position);
  // Turned a quarter about +y: body +x lies along world -z.
  EXPECT_EQ(got.position, (Vec3i{1000000, 0, -1000000}));
  EXPECT_NEAR(got.rotation.y, want.rotation.y, 1e-6);
  // Without the scene's bodies the offset places it.
  EXPECT_EQ(remote_ship_pose(link.system.ships[0], 2.25, {}).position, (Vec3i{1005000, 5000, 5000}));
}

TEST_F(Remote, AShortBodyFixedRotationFallsBackToTheOffset) {
  const std::vector<Scene_Body> scene = bodies();
  Ws_Ship_Snap s = snap("a", {0, 0, 0}, "p0");
  // The refused rotation takes bo out of use along with it: bo would have moved the ship 7000000
  // in x, off moves it 250000 in z.
  s.off = {0, 0, 250};
  s.bo = {7000, 0, 0};
  s.bq = {0, 0.3f, 0, 0};  // length 0.3
  at_tick(4, s);
  link_resolve_anchors(link, scene);
  EXPECT_EQ(remote_ship_pose(link.system.ships[0], 2.0, scene).position, (Vec3i{1000000, 0, 250000}));
}

TEST_F(Remote, BodyFixedSamplesBlendInTheSameFrame) {
  const std::vector<Scene_Body> scene = bodies();
  Ws_Ship_Snap s = snap("a", {0, 0, 0}, "p0");
  s.bq = {0, 0, 0, 1};
  s.bo = {1000, 0, 0};
  at_tick(4, s);
  s.bo = {2000, 0, 0};
  at_tick(5, s);
  link_resolve_anchors(link, scene);
  // The body is neither turned nor tilted here, so the halfway bo of 1500 units adds straight to
  // the planet's x.
  EXPECT_EQ(remote_ship_pose(link.system.ships[0], 2.75, scene).position, (Vec3i{1000000 + 1500000, 0, 0}));
}

TEST_F(Remote, PositionsFarOutsideTheWorldSaturate) {
  at_tick(1, snap("a", {1e300, -1e300, 0}));
  at_tick(2, snap("a", {-1e300, 1e300, 0}));
  const World_Pose p = remote_ship_pose(link.system.ships[0], 0.75, {});
  EXPECT_EQ(p.position.z, 0);
  // Such values do not fit 64 bits, and converting an out-of-range double to an integer is
  // undefined in C++, so they must be clamped first. At 100.0 the newer sample stands, giving the
  // minimum in x and the maximum in y.
  EXPECT_EQ(remote_ship_pose(link.system.ships[0], 100.0, {}).position, (Vec3i{INT64_MIN, INT64_MAX, 0}));
}

}  // namespace net_remote_test
}  // namespace
