/*
 * Checks the conversion, vector, quaternion, matrix and colour helpers of the core headers against
 * values worked out by hand. Integer results and their saturation limits are compared exactly,
 * while rotated and transformed floats get a tolerance of 1e-6 or 1e-5. Where an answer can be
 * reached by a second route, a test computes both, such as one matrix against separate scale,
 * rotate and translate steps. The tests share no state, so they run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/core_colour.h"
#include "core/core_math.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace core_math_test {

TEST(MillimetreConversion, TruncatesAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  struct Case {
    double metres;
    int64_t mm;
  } cases[] = {
      {0.0, 0},
      {1.0, 1000},
      {-1.0, -1000},
      {0.0019, 1},       // truncation toward zero
      {-0.0019, -1},
      {1.495978707e11, 149597870700000},
      {std::nan(""), 0},  // NaN never reaches an integer conversion
      {inf, max},
      {-inf, min},
      {1e300, max},
      {-1e300, min},
      {9.3e15, max},  // 9.3e18 mm is past the int64 range
  };
  for (const auto& c : cases) EXPECT_EQ(mm_from_m(c.metres), c.mm) << c.metres;
  EXPECT_EQ(i32_trunc_sat(3e9), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(i32_trunc_sat(-3e9), std::numeric_limits<int32_t>::min());
  // Floor and truncation part ways below zero: -0.5 floors to -1, where truncation would give 0.
  EXPECT_EQ(i64_floor_sat(-0.5), -1);
  EXPECT_EQ(i64_floor_sat(std::nan("")), 0);
  // Positions saturate rather than wrap round.
  EXPECT_EQ((Vec3i{max - 1, min + 1, 5} + Vec3i{2, -2, -7}), (Vec3i{max, min, -2}));
  // The true differences in x and y are near 2^64 in size, so they clamp to max and min; z is in
  // range and stays exact, 5 - 7 = -2.
  EXPECT_EQ((Vec3i{max, min, 5} - Vec3i{min, max, 7}), (Vec3i{max, min, -2}));
  EXPECT_EQ(m_between(Vec3i{min, 0, 0}, Vec3i{max, 0, 0}).x, double(max) * 0.001);
}

TEST(MillimetreConversion, OffsetsFormedInIntegers) {
  // Doubles near 4e18 lie 512 apart, so both x values would turn into the same double. Only a
  // subtraction done in int64 before the conversion keeps the 1 mm between them.
  Vec3i a{4000000000000000000LL, 0, 0};
  Vec3i b{4000000000000000001LL, -5, 0};
  Vec3d d = m_between(a, b);
  EXPECT_DOUBLE_EQ(d.x, 0.001);
  EXPECT_DOUBLE_EQ(d.y, -0.005);
}

TEST(Quaternion, YawPitchMatchesComponentForm) {
  const float yaw = 0.7f, pitch = -0.3f;
  Quat q = quat_from_yaw_pitch(yaw, pitch);
  // The right-hand factor acts first, so this pitches about X and then yaws about Y.
  Quat expect = quat_axis_angle(Vec3{0, 1, 0}, yaw) * quat_axis_angle(Vec3{1, 0, 0}, pitch);
  EXPECT_NEAR(q.x, expect.x, 1e-6f);
  EXPECT_NEAR(q.y, expect.y, 1e-6f);
  EXPECT_NEAR(q.z, expect.z, 1e-6f);
  EXPECT_NEAR(q.w, expect.w, 1e-6f);
  // Yaw of +90 degrees turns the forward axis -z to -x.
  Vec3 f = rotate(quat_from_yaw_pitch(kPiF / 2, 0), Vec3{0, 0, -1});
  EXPECT_NEAR(f.x, -1.0f, 1e-6f);
  EXPECT_NEAR(f.z, 0.0f, 1e-6f);
}

TEST(Quaternion, NormalisingZeroGivesIdentity) {
  Quat q = normalize(Quat{0, 0, 0, 0});
  EXPECT_EQ(q.w, 1.0f);
  Vec3 v = normalize(Vec3{0, 0, 0});
  EXPECT_FALSE(std::isnan(v.x));
  Vec3d fb = normalize_or(Vec3d{std::nan(""), 0, 0}, Vec3d{0, 1, 0});
  EXPECT_EQ(fb.y, 1.0);
}

TEST(Matrix, TrsAgreesWithRotateAndScale) {
  Trs t;
  t.translation = {1, 2, 3};
  t.rotation = normalize(Quat{0.1f, 0.7f, -0.2f, 0.6f});
  t.scale = {2, 3, 4};
  Mat4 m = mat4_from_trs(t);
  Vec3 p{0.5f, -1.0f, 2.0f};
  Vec3 got = mat4_transform_point(m, p);
  Vec3 want = rotate(t.rotation, Vec3{p.x * 2, p.y * 3, p.z * 4}) + t.translation;
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
  // Column-major: the translation sits in elements 12..14.
  EXPECT_EQ(m.m[12], 1.0f);
  EXPECT_EQ(m.m[14], 3.0f);
  Mat4 round = mat4_inverse(m) * m;
  // The indices divisible by 5 (0, 5, 10, 15) are the diagonal of a 4x4 matrix, so this compares
  // with the identity.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(round.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f);
}

TEST(Color, PacksRedInTheLowByte) {
  EXPECT_EQ(rgba_pack(150, 220, 150, 255), 0xFF96DC96u);
  EXPECT_EQ(rgba_pack(255, 200, 90), kColourHint);
  EXPECT_EQ(rgba_r(kColourFailure), 255);
  EXPECT_EQ(rgba_b(kColourFailure), 0x50);
}

}  // namespace core_math_test
}  // namespace
