// The client messages are fixed templates: key order and number formats are
// part of the protocol, so every template is checked against its exact text,
// and every text is checked to stay valid JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "net/net_client_msgs.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_client_msgs_test {

namespace {

// kNaN goes into positions and an altitude, kInfF into a velocity, an allocation and a scale, so
// the refusal is tried with both kinds of non-finite value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kInfF = std::numeric_limits<float>::infinity();

// Parsing runs with exceptions off, so bad text comes back as a discarded value and turns into one
// marker entry, which lets a caller take front() on it. The json object keeps its keys sorted, so
// the result is alphabetical: it shows which keys are present, not their order in the text.
std::vector<std::string> keys_of(const std::string& text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> keys;
  if (j.is_discarded()) return {"<not json>"};
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

// Each row pairs a built message with its exact text. Builders that take floating-point numbers
// may refuse, hence the dereference on those rows. An empty password leaves its key out, while an
// empty mode is still written. 0.125 lies exactly halfway and prints as 0.12, and -0.0004 keeps
// its sign as -0.000, which is still valid JSON.
TEST(ClientMsgs, EveryTemplate) {
  const Quat q{0.1f, -0.2f, 0.3f, 0.9f};
  const std::string cases[][2] = {
      {client_msg_hello("ann", "Ann", "open", ""), R"({"t":"hello","player_id":"ann","name":"Ann","mode":"open"})"},
      {client_msg_hello("ann", "Ann", "", "pw"),
       R"({"t":"hello","player_id":"ann","name":"Ann","mode":"","password":"pw"})"},
      {client_msg_dock(), R"({"t":"dock"})"},
      {client_msg_undock(), R"({"t":"undock"})"},
      {client_msg_market(), R"({"t":"market"})"},
      {client_msg_contracts(), R"({"t":"contracts"})"},
      {client_msg_shipyard(), R"({"t":"shipyard"})"},
      {client_msg_fitting(), R"({"t":"fitting"})"},
      {client_msg_buy("ore"), R"({"t":"buy","commodity":"ore","qty":1})"},
      {client_msg_sell("ore"), R"({"t":"sell","commodity":"ore","qty":1})"},
      {client_msg_contract_accept("c7"), R"({"t":"contract_accept","to":"c7"})"},
      {client_msg_hull_buy("mule"), R"({"t":"hull_buy","to":"mule"})"},
      {client_msg_module_buy("m1"), R"({"t":"module_buy","to":"m1"})"},
      {client_msg_module_sell("m2"), R"({"t":"module_sell","to":"m2"})"},
      {client_msg_fit_install("s1", "p9"), R"({"t":"fit_install","slot":"s1","part":"p9"})"},
      {client_msg_fit_remove("s1"), R"({"t":"fit_remove","slot":"s1"})"},
      {client_msg_fit_recore(), R"({"t":"fit_recore"})"},
      {*client_msg_fit_alloc(0.5f, 0.25f, 0.125f), R"({"t":"fit_alloc","alloc":[0.50,0.25,0.12]})"},
      {*client_msg_fit_alloc(0, 0, 0), R"({"t":"fit_alloc","alloc":[0.00,0.00,0.00]})"},
      {client_msg_fit_repair(), R"({"t":"fit_repair"})"},
      {client_msg_refuel(), R"({"t":"refuel"})"},
      {client_msg_jump("sys-2"), R"({"t":"jump","to":"sys-2"})"},
      {client_msg_mass_jump("mw:1,2,3:4"), R"({"t":"mass_jump","to":"mw:1,2,3:4"})"},
      {client_msg_jump_abort(), R"({"t":"jump_abort"})"},
      {client_msg_peek("mw:1,-2,3:0"), R"({"t":"peek","to":"mw:1,-2,3:0"})"},
      {client_msg_dive_join("f1"), R"({"t":"dive_join","to":"f1"})"},
      {client_msg_ghost_join("f2"), R"({"t":"ghost_join","to":"f2"})"},
      {client_msg_race_join(), R"({"t":"race_join"})"},
      {client_msg_attack("ship-3"), R"({"t":"attack","victim":"ship-3"})"},
      {client_msg_site_attack("site-1"), R"({"t":"site_attack","to":"site-1"})"},
      {client_msg_name_system("Vega Prime"), R"({"t":"name_system","name":"Vega Prime"})"},
      {client_msg_feature_name("p1", "ft9", "Deep"), R"({"t":"feature_name","body":"p1","feature":"ft9","name":"Deep"})"},
      {*client_msg_feature_touch("m1.0", "ft2", 0.5, -1.25, 1234.56),
       R"({"t":"feature_touch","body":"m1.0","feature":"ft2","lat":0.500000,"lon":-1.250000,"alt":1234.6})"},
      {*client_msg_prop_place("tok", "crystal", {1, -2.5, 3.0004}, q, 2.0f),
       R"({"t":"prop_place","token":"tok","model":"crystal","p2":[1.000,-2.500,3.000],"q2":[0.100,-0.200,0.300,0.900],"scale":2.000})"},
      {client_msg_prop_delete("tok", "prop-4"), R"({"t":"prop_delete","token":"tok","to":"prop-4"})"},
      {*client_msg_prop_update("tok", "prop-4", {0, 0, -0.0004}, q, 0.1f),
       R"({"t":"prop_update","token":"tok","to":"prop-4","p2":[0.000,0.000,-0.000],"q2":[0.100,-0.200,0.300,0.900],"scale":0.100})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c[0], c[1]);
    // Equality alone would accept a malformed text that was also typed wrongly into the table, so
    // the built text is parsed as well.
    EXPECT_NE(keys_of(c[0]).front(), "<not json>") << c[0];
  }
}

TEST(ClientMsgs, PosFormsAndNumberFormats) {
  const Vec3d p{-3, 1234567.8916, 0.0005};
  const Vec3 v{2.5f, -0.125f, 100};
  const Quat q{0, 0.70710678f, 0, 0.70710678f};
  Pos_Body_Block body;
  // With an empty frame code the offset is left out, so the 9s must not show up anywhere in the
  // text.
  const auto bare = client_msg_pos(p, v, q, "", {9, 9, 9}, body);
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, R"({"t":"pos","p":[-3.000,1234567.892,0.001],"v":[2.50,-0.12,100.00],"q":[0.00000,0.70711,0.00000,0.70711]})");
  EXPECT_EQ(keys_of(*bare), (std::vector<std::string>{"p", "q", "t", "v"}));

  // The body block is still unset here, so the frame code adds just "fr" and "off" to the four
  // bare keys, making six.
  const auto framed = client_msg_pos(p, v, q, "s2", {-1.5, 0, 2}, body);
  ASSERT_TRUE(framed);
  EXPECT_EQ(*framed, R"({"t":"pos","p":[-3.000,1234567.892,0.001],"v":[2.50,-0.12,100.00],"q":[0.00000,0.70711,0.00000,0.70711],"fr":"s2","off":[-1.500,0.000,2.000]})");
  EXPECT_EQ(keys_of(*framed).size(), 6u);

  // Setting has adds "bo", "bq" and "ld" after the frame keys, nine in all. Only bq[3] is
  // assigned; the expected text relies on the other three starting at zero.
  body.has = true;
  body.bo[0] = 10;
  body.bo[1] = -20.25;
  body.bo[2] = 6371000;
  body.bq[3] = 1;
  body.ld = true;
  const auto landed = client_msg_pos(p, v, q, "m3.1", {0, 0, 0}, body);
  ASSERT_TRUE(landed);
  EXPECT_EQ(*landed, R"({"t":"pos","p":[-3.000,1234567.892,0.001],"v":[2.50,-0.12,100.00],"q":[0.00000,0.70711,0.00000,0.70711],"fr":"m3.1","off":[0.000,0.000,0.000],"bo":[10.000,-20.250,6371000.000],"bq":[0.00000,0.00000,0.00000,1.00000],"ld":true})");
  EXPECT_EQ(keys_of(*landed).size(), 9u);
  // A body block without a frame code is the bare form.
  EXPECT_EQ(*client_msg_pos(p, v, q, "", {}, body), *bare);
}

TEST(ClientMsgs, TextsAreEscapedSoTheJsonHolds) {
  const std::string hello = client_msg_hello("a\"b", "line\nbreak", "m\\", "pass\"word\r\n\x01");
  EXPECT_EQ(hello,
            R"({"t":"hello","player_id":"a\"b","name":"line\nbreak","mode":"m\\","password":"pass\"word\r\n\u0001"})");
  const auto j = nlohmann::json::parse(hello, nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  EXPECT_EQ(j["player_id"], "a\"b");
  EXPECT_EQ(j["password"], "pass\"word\r\n\x01");
  // Every text field of every builder goes through the escape.
  const std::string evil = "\"},{\"t\":\"x";
  // The coverage call passes one cell because an empty list yields no message, and [0] would then
  // have nothing to refer to.
  for (const std::string& m : {client_msg_buy(evil), client_msg_jump(evil), client_msg_fit_install(evil, evil),
                               client_msg_feature_name(evil, evil, evil), client_msg_prop_delete(evil, evil),
                               client_msg_attack(evil), client_msg_file_coverage(evil, evil, std::vector<uint64_t>{1})[0],
                               *client_msg_pos({}, {}, {}, evil, {}, {}), *client_msg_feature_touch(evil, evil, 0, 0, 0),
                               *client_msg_prop_place(evil, evil, {}, {}, 1), *client_msg_prop_update(evil, evil, {}, {}, 1)}) {
    const auto parsed = nlohmann::json::parse(m, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << m;
    EXPECT_NE(parsed["t"], "x") << m;
  }
}

TEST(ClientMsgs, NonFiniteNumbersRefuseTheMessageWithOneWarning) {
  // The capture has to exist before the first builder runs, since the counts below cover the whole
  // test.
  testing_support::Log_Capture log;
  EXPECT_FALSE(client_msg_pos({0, kNaN, 0}, {}, {}, "", {}, {}));
  EXPECT_FALSE(client_msg_pos({}, {kInfF, 0, 0}, {}, "s1", {}, {}));
  Pos_Body_Block body;
  // The quaternion is written only when has is set and a frame code is given, so both are needed
  // for the bad number to matter.
  body.has = true;
  body.bq[0] = std::nanf("");
  EXPECT_FALSE(client_msg_pos({}, {}, {}, "p1", {}, body));
  EXPECT_FALSE(client_msg_fit_alloc(0, kInfF, 0));
  EXPECT_FALSE(client_msg_feature_touch("p1", "f", 0, 0, kNaN));
  EXPECT_FALSE(client_msg_prop_place("t", "crystal", {}, {}, kInfF));
  // Three bad numbers in one message still give a single warning.
  EXPECT_FALSE(client_msg_prop_update("t", "p", {kNaN, kNaN, kNaN}, {}, 1));
  EXPECT_EQ(log.count_containing("ws: message \"pos\" not built: a number in it is not finite"), 3);
  for (const char* t : {"fit_alloc", "feature_touch", "prop_place", "prop_update"})
    EXPECT_EQ(log.count_containing(std::string("\"") + t + "\" not built"), 1) << t;
  // Three refusals of "pos" and one for each of the other four builders make seven, so no call
  // logged anything extra.
  EXPECT_EQ(log.logs().size(), 7u);
  for (const auto& e : log.logs()) EXPECT_EQ(e.level, spdlog::level::warn);
}

// 3001 cells split into 1500, 1500 and 1, which covers two full chunks and a remainder.
TEST(ClientMsgs, CoverageIsFiledInChunksOf1500Cells) {
  std::vector<uint64_t> cells(3001);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = i;
  // The largest 64-bit value cannot pass through a double unchanged, as it would round up to
  // 18446744073709551616, so it shows that cells are written as integers.
  cells[2] = UINT64_MAX;
  const auto msgs = client_msg_file_coverage("sys-1", "p2", cells);
  ASSERT_EQ(msgs.size(), 3u);
  // Runs on across the messages instead of restarting, so a cell lost, repeated or out of order at
  // a chunk border shows up.
  size_t next = 0;
  for (size_t m = 0; m < msgs.size(); ++m) {
    const auto j = nlohmann::json::parse(msgs[m], nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["t"], "file_coverage");
    EXPECT_EQ(j["body"], "sys-1|p2");
    // Has to stop the test on a mismatch: the loop below indexes cells by next, and surplus
    // entries would read past its end.
    ASSERT_EQ(j["cells"].size(), m < 2 ? 1500u : 1u);
    for (const auto& c : j["cells"]) EXPECT_EQ(c.get<uint64_t>(), cells[next++]);
  }
  EXPECT_EQ(next, cells.size());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(msgs[0].rfind(R"({"t":"file_coverage","body":"sys-1|p2","cells":[0,1,18446744073709551615,3,)", 0), 0u);
  EXPECT_EQ(msgs[2], R"({"t":"file_coverage","body":"sys-1|p2","cells":[3000]})");
  EXPECT_TRUE(client_msg_file_coverage("s", "p", {}).empty());
}

}  // namespace net_client_msgs_test
}  // namespace
