#include <gtest/gtest.h>

#include "core_color.h"
#include "flight_landing.h"

TEST(LandingGear, ManualToggleSaysWhichWay) {
  Landing_State land;
  Flight_Events ev;
  gear_toggle(land, ev);
  gear_toggle(land, ev);
  EXPECT_FALSE(land.gear_down);
  ASSERT_EQ(ev.toasts.size(), 2u);
  EXPECT_EQ(ev.toasts[0].text, "GEAR DOWN");
  EXPECT_EQ(ev.toasts[0].color, rgba_pack(150, 220, 150));
  EXPECT_EQ(ev.toasts[1].text, "GEAR UP");
  EXPECT_EQ(ev.toasts[1].color, rgba_pack(200, 200, 210));
  ASSERT_EQ(ev.sounds.size(), 2u);
  EXPECT_EQ(ev.sounds[0].sfx, kSfxDock);
  EXPECT_EQ(ev.sounds[0].volume, 0.4f);
}

TEST(LandingGear, AutomaticGearFollowsChangesOnly) {
  struct Frame {
    bool wanted, setting, shell;
    bool gear;          // gear after the frame
    const char* toast;  // nullptr: no toast and no sound
  } frames[] = {
      {false, true, false, false, nullptr},
      {true, true, false, true, "GEAR DOWN - station approach"},  // approach: lowered once
      {true, true, false, true, nullptr},                         // still near: nothing
      {false, true, true, false, nullptr},                        // menu open: silent change
      {true, false, false, false, nullptr},                       // setting off: no change at all
      {true, true, false, false, nullptr},                        // the decision did not change since
      {false, true, false, false, "GEAR UP"},                     // leaving raises it
  };
  Landing_State land;
  int i = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(i++);
    Flight_Events ev;
    auto_gear_update(land, f.wanted, f.setting, f.shell, ev);
    EXPECT_EQ(land.gear_down, f.gear);
    if (f.toast) {
      ASSERT_EQ(ev.toasts.size(), 1u);
      EXPECT_EQ(ev.toasts[0].text, f.toast);
      EXPECT_EQ(ev.toasts[0].color, rgba_pack(150, 220, 150));
      ASSERT_EQ(ev.sounds.size(), 1u);
      EXPECT_EQ(ev.sounds[0].volume, 0.3f);
    } else {
      EXPECT_TRUE(ev.toasts.empty());
      EXPECT_TRUE(ev.sounds.empty());
    }
  }
}

TEST(LandingRatings, GripsTextOnlyWithARating) {
  landing_grips_rating = 0;
  EXPECT_EQ(grips_rating_text(), "");
  landing_grips_rating = -1;
  EXPECT_EQ(grips_rating_text(), "");
  landing_grips_rating = 1.5;
  EXPECT_EQ(grips_rating_text(), "  (grips rated 1.50)");
  landing_grips_rating = 0;
}

TEST(LandingRatings, LandedSpawnLowersTheGearAndStopsTheLever) {
  Landing_State land;
  Landed_Anchor a;
  a.body = 3;
  a.distance = 6000008.05;
  float lever = 0.6f;
  landing_spawn_landed(land, a, lever);
  EXPECT_TRUE(land.landed);
  EXPECT_TRUE(land.gear_down);
  EXPECT_EQ(land.anchor.body, 3);
  EXPECT_EQ(lever, 0.0f);
}
