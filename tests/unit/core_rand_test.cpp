// Reference values come from outside this code base: the PCG32 sequence is the
// one printed by the reference PCG demo program (pcg32_srandom(42, 54)), the
// SplitMix64 outputs are the published ones for seeds 0 and 1234567, and the
// FNV-1a values are the published test vectors. They were re-derived with a
// separate twenty-line Python implementation written from the algorithms'
// descriptions (not from this code) before being pasted here.
#include <gtest/gtest.h>

#include <cstring>

#include "core/core_rand.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace core_rand_test {

TEST(Pcg32, MatchesReferenceSequence) {
  // Reference seeding: state 0, inc = (seq << 1) | 1, step, add seed, step.
  Pcg32 rng{0, (54u << 1) | 1u};
  rng.step();
  rng.state += 42;
  rng.step();
  const uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (uint32_t e : expected) EXPECT_EQ(rng.next(), e);
}

TEST(Pcg32, AdvanceFirstDrawsTheNextState) {
  Pcg32 a{0x1234, 0x99};
  Pcg32 b = a;
  b.step();
  EXPECT_EQ(a.next_advance_first(), pcg32_output(b.state));
  EXPECT_EQ(a.state, b.state);
}

TEST(Pcg32, UnitIsTop24BitsScaled) {
  EXPECT_EQ(pcg32_unit(0xa15c02b7u), 0.6303101778030396f);
  EXPECT_EQ(pcg32_unit(0), 0.0f);
  EXPECT_LT(pcg32_unit(0xffffffffu), 1.0f);
  EXPECT_EQ(pcg32_unit(0xffffffffu), 1.0f - 1.0f / 16777216.0f);
}

TEST(SplitMix64, MatchesPublishedOutputs) {
  EXPECT_EQ(splitmix64(0), 0xe220a8397b1dcdafULL);
  // The generator from state 1234567: each output advances the state by the golden gamma.
  uint64_t x = 1234567;
  const uint64_t expected[] = {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL};
  for (uint64_t e : expected) {
    EXPECT_EQ(splitmix64(x), e);
    x += kGolden64;
  }
}

TEST(Fnv1a64, MatchesTestVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(SecureRandom, FillsTheBuffer) {
  uint64_t a[4] = {}, b[4] = {};
  ASSERT_TRUE(secure_random_bytes(a, sizeof a));
  ASSERT_TRUE(secure_random_bytes(b, sizeof b));
  EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

}  // namespace core_rand_test
}  // namespace
