/*
 * Checks that distances change from m to km to AU just past each limit, and that an angle prints
 * its magnitude with three decimals and a hemisphere letter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/text_format.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace text_format_test {

TEST(DistanceText, ThresholdsAreStrict) {
  struct Case {
    double metres;
    const char* text;
  } cases[] = {
      {10000.0, "10000 m"},
      {10000.5, "10 km"},
      {747989353.5, "747989 km"},
      {747989354.5, "0.005 AU"},
      {-3.0, "-3 m"},
      {149597870700.0, "1.000 AU"},
  };
  for (const auto& c : cases) EXPECT_EQ(distance_text(c.metres), c.text) << c.metres;
  // NaN compares false with each limit, so metres must be the fallback.
  EXPECT_EQ(distance_text(std::nan("")).back(), 'm');
}

TEST(LatLonText, MagnitudeAndHemisphere) {
  double lat = -0.5 * 57.29577951308232;
  EXPECT_EQ(lat_lon_text(std::fabs(lat), lat >= 0 ? "N" : "S"), "28.648S");
  EXPECT_EQ(lat_lon_text(0.0, "E"), "0.000E");
}

}  // namespace text_format_test
}  // namespace
