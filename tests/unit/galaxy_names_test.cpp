#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "world/galaxy_names.h"
#include "world/scene_manifest.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace galaxy_names_test {

namespace {

Galaxy_Star star_at(int32_t cx, int32_t cy, int32_t cz, int64_t index, uint8_t star_class) {
  Galaxy_Star s;
  s.cell_x = cx;
  s.cell_y = cy;
  s.cell_z = cz;
  s.index = index;
  s.x = cx * 10.0 + 5;
  s.y = cy * 10.0 + 5;
  s.z = cz * 10.0 + 5;
  s.star_class = star_class;
  return s;
}

}  // namespace

TEST(GalaxyNames, Designations) {
  struct Case {
    Galaxy_Star star;
    const char* text;
  } cases[] = {
      {star_at(2600, 0, 0, 0, 2), "WAA-000a G"},
      {star_at(2599, -1, 3, 25, 0), "VZA-993ab M"},
      // The lower-case letters skip i and o like the upper-case ones, so 23 is "z".
      {star_at(2600, 0, 0, 23, 7), "WAA-000z WD"},
      {star_at(2600, 0, 0, 24, 9), "WAA-000aa BH"},  // never "ba"
      {star_at(2600, 0, 0, 599, 8), "WAA-000zz NS"},
      {star_at(2600, 0, 0, 600, 1), "WAA-000aaa K"},
      {star_at(2600, 0, 0, -5, 3), "WAA-000a F"},  // a negative index counts as 0
      {star_at(-10, -11, -240, 0, 4), "ZYA-090a A"},
      {star_at(240, 2399, -241, 1, 5), "AZZ-099b B"},
      {star_at(7, 0, 0, 0, 6), "AAA-700a O"},
  };
  for (const auto& c : cases) EXPECT_EQ(galaxy_designation(c.star), c.text);
}

TEST(GalaxyNames, LabelsOfCoreNames) {
  EXPECT_EQ(galaxy_label(0), "Talvor Prime");
  EXPECT_EQ(galaxy_label(114), "Widow's Walk");
  EXPECT_EQ(galaxy_label(129), "The Long Dark");
  EXPECT_EQ(galaxy_label(130), "");
  EXPECT_EQ(galaxy_label(-1), "");
}

TEST(GalaxyNames, EqualKeysOrderByIdentifierBytes) {
  // Same class at the same distance: equal keys, so the identifier text
  // decides and "...:10" sorts before "...:2".
  Galaxy_Star a = star_at(2600, 0, 0, 10, 0);
  Galaxy_Star b = star_at(2600, 0, 0, 2, 0);
  b.x = a.x;
  b.y = a.y;
  b.z = a.z;
  EXPECT_TRUE(core_star_less(a, b));
  EXPECT_FALSE(core_star_less(b, a));
  EXPECT_FALSE(core_star_less(a, a));
  // A heavier class counts as farther: a G star (1.0) at 30 ly comes before
  // an M star (4.5) at 10 ly.
  Galaxy_Star g = star_at(2600, 0, 0, 5, 2);
  g.x = 26030;
  g.y = g.z = 0;
  Galaxy_Star m = star_at(2600, 0, 0, 6, 0);
  m.x = 26010;
  m.y = m.z = 0;
  EXPECT_TRUE(core_star_less(g, m));
}

TEST(GalaxyNames, CoreListIsTheBestOrderedCandidates) {
  const std::vector<Core_Star>& core = galaxy_core();
  ASSERT_EQ(core.size(), size_t(kCoreNameCount));  // thousands of stars lie within 60 ly of home
  EXPECT_EQ(&core, &galaxy_core());                 // built once
  EXPECT_EQ(core[0].name, "Talvor Prime");
  std::set<std::string> ids;
  for (size_t i = 0; i < core.size(); ++i) {
    const Galaxy_Star& s = core[i].star;
    EXPECT_EQ(core[i].name, galaxy_label(int64_t(i)));
    double dx = s.x - 26000;
    EXPECT_LE(dx * dx + s.y * s.y + s.z * s.z, 3600.0);
    if (i > 0) {
      EXPECT_TRUE(core_star_less(core[i - 1].star, s)) << i;
    }
    ids.insert(galaxy_star_id(s));
    Core_Find f = galaxy_core_find(s);
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.index, int64_t(i));
  }
  EXPECT_EQ(ids.size(), core.size());
  // No candidate left out ranks before the last named star.
  std::vector<Galaxy_Star> all = galaxy_within({26000, 0, 0}, 60);
  for (const auto& s : all) {
    if (!ids.count(galaxy_star_id(s))) {
      EXPECT_FALSE(core_star_less(s, core.back().star)) << galaxy_star_id(s);
    }
  }
}

TEST(GalaxyNames, CoreLookupHonoursTheSixtyLightYearLimit) {
  const Galaxy_Star named = galaxy_core()[3].star;
  Galaxy_Star s = named;
  s.x = 26060;
  s.y = s.z = 0;  // exactly 60 ly: looked up by cell and index
  Core_Find f = galaxy_core_find(s);
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.index, 3);
  s.x = 26060.0001;  // farther: never found, whatever the list holds
  f = galaxy_core_find(s);
  EXPECT_FALSE(f.found);
  EXPECT_EQ(f.index, 0);
  // Near home but not among the named stars.
  Galaxy_Star other = named;
  other.index = 999;
  EXPECT_FALSE(galaxy_core_find(other).found);
}

TEST(GalaxyNames, StarLabelPicksSystemNameThenCoreThenDesignation) {
  const Galaxy_Star home = galaxy_core()[0].star;
  const std::string home_id = galaxy_star_id(home);
  EXPECT_EQ(galaxy_star_label(home_id, "New Eden", home), "New Eden");
  EXPECT_EQ(galaxy_star_label("", "New Eden", home), "Talvor Prime");
  EXPECT_EQ(galaxy_star_label(home_id, "", home), "Talvor Prime");
  EXPECT_EQ(galaxy_star_label("mw:1,2,3:4", "New Eden", home), "Talvor Prime");
  Galaxy_Star far = star_at(2599, -1, 3, 25, 0);
  EXPECT_EQ(galaxy_star_label("", "", far), "VZA-993ab M");
  EXPECT_EQ(galaxy_star_label("mw:2599,-1,3:25", "Outpost", far), "Outpost");
  // The maps read the current system from the manifest.
  Manifest m;
  m.galactic_id = home_id;
  m.name = "New Eden";
  EXPECT_EQ(map3d_star_label(m, home), "New Eden");
  EXPECT_EQ(map3d_star_label(m, far), "VZA-993ab M");
  m.name.clear();
  EXPECT_EQ(map3d_star_label(m, home), "Talvor Prime");
}

}  // namespace galaxy_names_test
}  // namespace
