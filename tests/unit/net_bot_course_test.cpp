// The race bot's ring flying (40 m a tick, placed on a point within 40 m,
// approach then exit point) and its handling of a batch of race events.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/core_log.h"
#include "net/net_bot.h"
#include "net/net_link.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_bot_course_test {

namespace {

struct Captured_Lines {
  std::vector<std::pair<int, std::string>> lines;
  Captured_Lines() {
    set_line_capture([this](int stream, std::string_view text) { lines.emplace_back(stream, std::string(text)); });
  }
  ~Captured_Lines() { set_line_capture({}); }
};

void expect_at(Vec3d got, Vec3d want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.z, want.z, 1e-9);
}

// One ring at z = 200 facing +z: approach point z = 175, exit point z = 225.
const std::vector<Race_Ring> kOneRing = {{{0, 0, 200}, {0, 0, 3}, 20}};

TEST(BotCourse, TicksToReachTheApproachPoint) {
  struct Case {
    double start_z;
    std::vector<double> z_after_each;  // until placed
  };
  const Case cases[] = {
      {145.0, {175.0}},                // 30 m: placed at once
      {135.0, {175.0}},                // exactly 40 m: placed (inclusive)
      {75.0, {115.0, 155.0, 175.0}},   // 100 m: 40, 40, then placed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_z);
    Bot_Ring_Course course;
    Vec3d at{0, 0, c.start_z};
    for (double z : c.z_after_each) {
      EXPECT_FALSE(course.exiting);
      EXPECT_FALSE(bot_ring_step(kOneRing, course, at));
      expect_at(at, {0, 0, z});
    }
    EXPECT_TRUE(course.exiting);
    EXPECT_EQ(course.next, 0u);
  }
}

TEST(BotCourse, ExitPointCountsTheRingAndTurnsToTheNext) {
  const std::vector<Race_Ring> rings = {{{0, 0, 200}, {0, 0, 1}, 20}, {{0, 0, 400}, {0, 0, 1}, 20}};
  Bot_Ring_Course course{0, true};
  Vec3d at{0, 0, 175};
  EXPECT_FALSE(bot_ring_step(rings, course, at));  // 50 m to the exit point: 40 m
  expect_at(at, {0, 0, 215});
  EXPECT_TRUE(bot_ring_step(rings, course, at));   // placed on it: the ring is done
  expect_at(at, {0, 0, 225});
  EXPECT_EQ(course.next, 1u);
  EXPECT_FALSE(course.exiting);
  // Straight on toward the second ring's approach point at z = 375.
  EXPECT_FALSE(bot_ring_step(rings, course, at));
  expect_at(at, {0, 0, 265});
}

TEST(BotCourse, NothingMovesAfterTheLastRing) {
  Bot_Ring_Course course{1, false};
  Vec3d at{1, 2, 3};
  EXPECT_FALSE(bot_ring_step(kOneRing, course, at));
  expect_at(at, {1, 2, 3});
  Bot_Ring_Course none;
  EXPECT_FALSE(bot_ring_step({}, none, at));
  expect_at(at, {1, 2, 3});
}

TEST(BotCourse, RingWithoutAxisStillGivesFinitePoints) {
  const std::vector<Race_Ring> rings = {{{10, 0, 0}, {0, 0, 0}, 20}};
  Bot_Ring_Course course;
  Vec3d at{10, 0, -30};
  EXPECT_FALSE(bot_ring_step(rings, course, at));
  EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
  expect_at(at, {10, 0, -25});
  EXPECT_FALSE(bot_ring_step(rings, course, at));  // 50 m to the exit point: 40 m
  expect_at(at, {10, 0, 15});
  EXPECT_TRUE(bot_ring_step(rings, course, at));
  expect_at(at, {10, 0, 25});
}

TEST(BotRaceEvents, ResultInTheSameBatchAsRosterEntries) {
  Captured_Lines cap;
  Link link;
  Race race;
  link.raised.race_events = {{"race_roster", R"({"rid":1,"player":"Ann"})"},
                      {"race_finish", "Orin"},
                      {"race_roster", R"({"rid":9,"player":"Orin"})"},
                      {"race_result", R"({"place":1})"},
                      {"race_roster", R"({"rid":1,"player":"Anna"})"}};
  EXPECT_TRUE(bot_race_events(link, race, "Ann"));
  EXPECT_TRUE(link.raised.race_events.empty());
  ASSERT_EQ(race.roster.size(), 2u);
  EXPECT_EQ(race.roster[1], "Anna");
  EXPECT_EQ(race.roster[9], "Orin");
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], std::make_pair(1, std::string(R"(bot Ann: RESULT {"place":1})")));
}

TEST(BotRaceEvents, NoResultNoLine) {
  Captured_Lines cap;
  Link link;
  Race race;
  link.raised.race_events = {{"race_roster", "not json"}, {"race_start", "{}"}};
  EXPECT_FALSE(bot_race_events(link, race, "Ann"));
  EXPECT_TRUE(race.roster.empty());
  EXPECT_TRUE(link.raised.race_events.empty());
  EXPECT_TRUE(cap.lines.empty());
}

}  // namespace

}  // namespace net_bot_course_test
}  // namespace
