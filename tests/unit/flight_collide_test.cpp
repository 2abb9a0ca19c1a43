#include <gtest/gtest.h>

#include <cmath>

#include "core_color.h"
#include "flight_collide.h"
#include "flight_cruise.h"

namespace {

const Vec3i kCentre{7000000000, -3000000, 12345};

Vec3i at(Vec3d offset_m) { return kCentre + mm_from_m(offset_m); }

}  // namespace

TEST(SphereCollide, PushOutCases) {
  struct Case {
    const char* what;
    Vec3d previous;  // m from the centre
    Vec3d current;
    Vec3 velocity;
    float radius;
    bool pushed;
    Vec3d expect_dir;  // where the ship ends up, as a direction from the centre
    float impact;
  } cases[] = {
      // Radius 100: skin at 108, push-out to 108.216.
      {"resting inside the skin", {0, 105, 0}, {0, 105, 0}, {0, 0, 0}, 100, true, {0, 1, 0}, 0},
      {"moving in from above", {0, 110, 0}, {0, 104, 0}, {0, -30, 0}, 100, true, {0, 1, 0}, 30},
      // A step that crosses the whole sphere stops at the first crossing,
      // on the near side, not pushed out on the far side.
      {"tunnelling through", {-200, 0, 0}, {200, 0, 0}, {24000, 0, 0}, 100, true, {-1, 0, 0}, 24000},
      {"grazing outside the skin", {-200, 109, 0}, {200, 109, 0}, {1000, 0, 0}, 100, false, {}, 0},
      {"sliding along it", {0, 107, 0}, {1, 107, 0}, {60, 0, 0}, 100, true, {0, 1, 0}, 0},
      {"at the centre", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 100, true, {0, 1, 0}, 0},
      {"radius 0 never collides", {0, 1, 0}, {0, 0, 0}, {0, -5, 0}, 0, false, {}, 0},
      {"far outside the reach", {0, 1000, 0}, {0, 1000, 0}, {0, -5, 0}, 100, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ship_State s;
    s.position = at(c.current);
    s.remainder = {0.5f, 0.5f, 0.5f};
    s.velocity = c.velocity;
    Collision_Hit hit;
    double reach = length(c.current - c.previous);
    bool impact = sphere_collide(s, at(c.previous), kCentre, c.radius, reach, "Rock", hit);
    EXPECT_EQ(hit.hit, c.pushed);
    EXPECT_EQ(impact, c.impact > 0);
    EXPECT_NEAR(hit.impact, c.impact, c.impact * 1e-5f);
    if (!c.pushed) {
      EXPECT_EQ(s.position, at(c.current));
      continue;
    }
    Vec3d off = m_between(kCentre, s.position);
    EXPECT_NEAR(length(off), 1.002 * (c.radius + 8.0), 0.002);
    EXPECT_NEAR(dot(normalize(off), c.expect_dir), 1.0, 1e-6);
    EXPECT_EQ(s.remainder, (Vec3{0, 0, 0}));
    EXPECT_LE(dot(s.velocity, to_f32(c.expect_dir)), 1e-3f);  // nothing left going inward
    EXPECT_EQ(hit.name, "Rock");
  }
}

TEST(SphereCollide, StrongestImpactNamesTheHit) {
  Collision_Hit hit;
  Ship_State s;
  auto bump = [&](float speed, const char* name) {
    s.position = at({0, 105, 0});
    s.velocity = {0, -speed, 0};
    sphere_collide(s, s.position, kCentre, 100, 0, name, hit);
  };
  bump(5, "first");
  bump(2, "weaker");
  EXPECT_EQ(hit.name, "first");
  EXPECT_EQ(hit.impact, 5.0f);
  bump(5, "as strong");  // an equal impact takes the name
  EXPECT_EQ(hit.name, "as strong");
  collision_hit_reset(hit);
  EXPECT_FALSE(hit.hit);
  EXPECT_EQ(hit.body, -1);
  EXPECT_TRUE(hit.name.empty());
}

TEST(CollisionResponse, ConsequencesByImpact) {
  struct Case {
    float impact;
    bool sound;
    float volume;
    bool collision_toast;
    bool stops;
  } cases[] = {
      {0.0f, false, 0, false, false},   {3.0f, false, 0, false, false},  {3.5f, true, 0.25f, false, false},
      {20.0f, true, 0.25f, false, false}, {20.5f, true, 0.25f, false, true}, {60.0f, true, 0.5f, false, true},
      {60.5f, true, 60.5f / 120, true, true}, {240.0f, true, 1.0f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.impact);
    Collision_Hit hit;
    hit.hit = true;
    hit.impact = c.impact;
    hit.name = "Vesta";
    Cruise_State cruise;
    cruise.phase = Cruise_Phase::Cruising;
    cruise.speed = 5000;
    float lever = 0.8f;
    Flight_Events ev;
    collision_response(hit, cruise, lever, ev);
    ASSERT_EQ(ev.sounds.size(), c.sound ? 1u : 0u);
    if (c.sound) {
      EXPECT_EQ(ev.sounds[0].sfx, kSfxClank);
      EXPECT_FLOAT_EQ(ev.sounds[0].volume, c.volume);
    }
    size_t toasts = 0;
    if (c.collision_toast) {
      ASSERT_GT(ev.toasts.size(), toasts);
      EXPECT_EQ(ev.toasts[toasts].text, "COLLISION: Vesta");
      EXPECT_EQ(ev.toasts[toasts].color, rgba_pack(255, 120, 80));
      ++toasts;
    }
    if (c.stops) {
      EXPECT_EQ(lever, 0.0f);
      EXPECT_EQ(cruise.phase, Cruise_Phase::Off);
      EXPECT_EQ(cruise.speed, 0.0);
      ASSERT_GT(ev.toasts.size(), toasts);
      EXPECT_EQ(ev.toasts[toasts].text, "CRUISE DISENGAGED - contact");
      EXPECT_EQ(ev.toasts[toasts].color, rgba_pack(255, 170, 90));
      ++toasts;
    } else {
      EXPECT_EQ(lever, 0.8f);
      EXPECT_EQ(cruise.phase, Cruise_Phase::Cruising);
    }
    EXPECT_EQ(ev.toasts.size(), toasts);
  }
  // A hard contact with the drive off stops the lever without a cruise toast;
  // charging is ended as well.
  Collision_Hit hit;
  hit.hit = true;
  hit.impact = 25;
  Cruise_State off, charging;
  charging.phase = Cruise_Phase::Charging;
  float lever = 1;
  Flight_Events ev;
  collision_response(hit, off, lever, ev);
  EXPECT_EQ(lever, 0.0f);
  EXPECT_TRUE(ev.toasts.empty());
  collision_response(hit, charging, lever, ev);
  EXPECT_EQ(charging.phase, Cruise_Phase::Off);
  EXPECT_EQ(ev.toasts.size(), 1u);
}
