// Checks the dive generator's seeding and the draws of a dive's start in a
// generated level (each machine's fire cooldown, then its phase) against the
// separate Python model in tools/oracle, bit for bit, over a spread of seeds
// and rosters.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/core_rand.h"
#include "flight/flight_ship.h"
#include "session/session_dive.h"
#include "oracle_run.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace dive_oracle_test {

namespace {

using json = nlohmann::json;

// Builds 75 queries: 7 fixed seeds with 5 counts each, then 40 drawn ones. Seeds travel as decimal
// text, so a 64-bit value cannot lose digits in a reader that holds numbers as doubles.
json dive_queries() {
  json q = json::array();
  const uint64_t fixed[] = {0, 1, 6, 0x200, 0xFFFFFFFFFFFFFFFFULL, 0x1300227c5327dc94ULL, 0x8000000000000000ULL};
  const int64_t counts[] = {0, 1, 3, 16, 1024};
  int n = 0;
  for (uint64_t seed : fixed)
    for (int64_t count : counts)
      q.push_back({{"q", "dive_draws"}, {"name", "fixed " + std::to_string(n++)}, {"seed", std::to_string(seed)},
                   {"count", count}});
  // The constant seeding makes the spread the same on every run. Doubling and adding 1 keeps the
  // increment odd, which PCG32 needs for its full period.
  Pcg32 rng{splitmix64(77), 2 * splitmix64(78) + 1};
  for (int i = 0; i < 40; ++i) {
    const uint64_t seed = (uint64_t(rng.next()) << 32) | rng.next();
    q.push_back({{"q", "dive_draws"}, {"name", "spread " + std::to_string(i)}, {"seed", std::to_string(seed)},
                 {"count", int64_t(rng.next() % 40)}});
  }
  return q;
}

json run_oracle(const json& queries) {
  // The folder stays in scope until the oracle has returned, so the query file is there while it
  // is read.
  testing_support::Temp_Dir dir;
  return testing_support::run_oracle(dir.write("dive_queries.json", queries.dump()));
}

uint64_t u64_of(const json& v) { return std::stoull(v.get<std::string>()); }

void expect_f32_bits(float mine, const json& theirs, const std::string& what) {
  const double want = std::strtod(theirs.at("f32").get<std::string>().c_str(), nullptr);
  // Widening a float to double is exact, so equal bits mean that the model's value is this very
  // float, with the sign of zero included.
  EXPECT_EQ(std::bit_cast<uint64_t>(double(mine)), std::bit_cast<uint64_t>(want)) << what;
}

}  // namespace

TEST(Dive_Oracle, Seeding_And_Start_Draws_Match_The_Model) {
  const json queries = dive_queries();
  const json out = run_oracle(queries);
  // Without this an answer list that came back short would pass, since the loop runs over the
  // answers.
  ASSERT_EQ(out.size(), queries.size());
  for (const json& e : out) {
    const std::string name = e.at("name").get<std::string>();
    SCOPED_TRACE(name);
    const uint64_t seed = std::stoull(e.at("in").at("seed").get<std::string>());
    const int64_t count = e.at("in").at("count").get<int64_t>();
    const json& result = e.at("result");

    // Checked by itself first, so a seeding fault shows apart from a fault in the draws that
    // follow.
    const Pcg32 seeded = dive_pcg32_seeded(seed, kDiveSeedKey);
    EXPECT_EQ(seeded.state, u64_of(result.at("state")));
    EXPECT_EQ(seeded.inc, u64_of(result.at("inc")));

    Dive dive;
    Ship_State ship;
    Flight_Events events;
    Dive_Env env;
    // The vault kind leads to a generated level, where each machine draws its cooldown and phase.
    // Here the seed is a bare JSON number, as the offer reader expects.
    const std::string offer = "{\"facility_id\":\"f\",\"name\":\"n\",\"kind\":\"vault\",\"seed\":" +
                              std::to_string(seed) + ",\"roster\":" + std::to_string(count) + "}";
    ASSERT_TRUE(dive_begin(dive, offer, env, ship, events));
    const json& machines = result.at("machines");
    ASSERT_EQ(dive.machines.size(), machines.size());
    for (size_t i = 0; i < machines.size(); ++i) {
      expect_f32_bits(dive.machines[i].fire_cooldown, machines[i].at("cooldown"), "cooldown " + std::to_string(i));
      expect_f32_bits(dive.machines[i].phase, machines[i].at("phase"), "phase " + std::to_string(i));
    }
    // The final state catches a draw too many or too few even when each machine's values agree;
    // with a count of 0 it shows that nothing was drawn.
    EXPECT_EQ(dive.generator.state, u64_of(result.at("after")));
    dive_free(dive);
  }
}

}  // namespace dive_oracle_test
}  // namespace
