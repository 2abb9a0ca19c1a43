// The gates' read-back hashes: the hash file, and the runner holding each
// gate's read-backs to the hashes of the running device.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/core_rand.h"
#include "game/app.h"
#include "headless/headless.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace gate_hashes_test {

using testing_support::Log_Capture;
using testing_support::Temp_Dir;

namespace {

// The size is passed as a byte count over the raw buffer, so position matters as well as content.
// The runner test builds its expected hashes here, and they have to equal what the runner computes
// from the same pixels.
uint64_t hash_of(const Gate_Pixels& px) {
  return fnv1a64(std::string_view(reinterpret_cast<const char*>(px.data()), px.size()));
}

// Two small read-backs, as a gate hands them to the watch.
Gate_Pixels first_px() { return Gate_Pixels(64, 7); }
Gate_Pixels second_px() {
  // One element differs from first_px(), which is enough to give the two read-backs different
  // hashes. The swapped-order case below needs that difference.
  Gate_Pixels px(64, 7);
  px[13] = 8;
  return px;
}

// A gate receives only the App, so each one notes its run here. Callers clear the list before a
// run and then compare both which gates ran and their order.
std::vector<std::string> ran;
// The watch may be unset, so it is tested before each call. The gate itself always returns true,
// so a run that fails with it in the table fails on the hash comparison.
bool reads_twice(App&) {
  ran.push_back("a");
  Gate_Pixels px = first_px();
  if (gate_readback_watch) gate_readback_watch(px);
  px = second_px();
  if (gate_readback_watch) gate_readback_watch(px);
  return true;
}
bool reads_none(App&) {
  ran.push_back("b");
  return true;
}

}  // namespace

TEST(GateHashes, FileLinesAndTheirFaults) {
  // Blank lines, indentation, tabs, trailing spaces and a carriage return are all tolerated. Gate
  // "m0" may appear under both devices because names need be unique only within one device, and a
  // short lower-case hash counts too: "ff" reads as 0xFF.
  const std::string text =
      "# read-backs\n"
      "\n"
      "device \"llvmpipe (LLVM 15.0.6, 256 bits)\"\n"
      "m0 7E56D2B834AA1B25\n"
      "  m1 F5FB87E5CD005083\t0000000000000001 \r\n"
      "empty\n"
      "device \"other\"\n"
      "m0 ff\n";
  std::vector<Gate_Hashes> books;
  std::string error;
  ASSERT_TRUE(gate_hashes_parse(text, books, error)) << error;
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].device, "llvmpipe (LLVM 15.0.6, 256 bits)");
  ASSERT_EQ(books[0].gates.size(), 3u);
  EXPECT_EQ(books[0].gates[0].first, "m0");
  EXPECT_EQ(books[0].gates[0].second, std::vector<uint64_t>{0x7E56D2B834AA1B25ULL});
  EXPECT_EQ(books[0].gates[1].second, (std::vector<uint64_t>{0xF5FB87E5CD005083ULL, 1}));
  EXPECT_TRUE(books[0].gates[2].second.empty());
  EXPECT_EQ(books[1].device, "other");
  EXPECT_EQ(books[1].gates[0].second, std::vector<uint64_t>{0xFF});

  // A line as the runner logs it reads back as the same hashes.
  EXPECT_EQ(gate_hashes_line("m1", {0xF5FB87E5CD005083ULL, 1}), "m1 F5FB87E5CD005083 0000000000000001");
  // The books still hold two devices from the parse above. Finding the m1 hashes at index 0 shows
  // that a parse replaces old content instead of appending to it.
  ASSERT_TRUE(gate_hashes_parse("device \"d\"\n" + gate_hashes_line("m1", {0xF5FB87E5CD005083ULL, 1}), books, error));
  EXPECT_EQ(books[0].gates[0].second, (std::vector<uint64_t>{0xF5FB87E5CD005083ULL, 1}));

  const struct {
    const char* text;
    const char* error;
  } faults[] = {
      {"m0 7E56D2B834AA1B25\n", "line 1: gate m0 before any device"},
      {"# x\ndevice llvmpipe\n", "line 2: device name not in quotes"},
      {"device \"\n", "line 1: device name not in quotes"},
      {"device \"a\"\nm0 12G4\n", "line 2: \"12G4\" is not a hex hash"},
      {"device \"a\"\nm0 7E56D2B834AA1B250\n", "line 2: \"7E56D2B834AA1B250\" is not a hex hash"},
      {"device \"a\"\nm0 1\nm0 2\n", "line 3: gate m0 comes twice"},
      {"device \"a\"\nm0 1\ndevice \"a\"\n", "line 3: device \"a\" comes twice"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.text);
    // Start with one entry, so that the empty list afterwards proves a failed parse clears it.
    books.assign(1, Gate_Hashes{});
    EXPECT_FALSE(gate_hashes_parse(f.text, books, error));
    EXPECT_EQ(error, f.error);
    EXPECT_TRUE(books.empty());
  }
}

TEST(GateHashes, RunnerHoldsReadBacksToTheDevicesHashes) {
  // The line is "a", then two hashes of 16 digits each, separated by spaces. That is why substr(2,
  // 16) in the "short" case yields just the first hash.
  const std::string seen = gate_hashes_line("a", {hash_of(first_px()), hash_of(second_px())});
  const std::vector<Gate_Entry> table = {{"a", reads_twice}, {"b", reads_none}};
  // An empty list, as for b, records that the gate makes no read-backs. Under "without a" the gate
  // is missing altogether, which is a failure of its own.
  const std::vector<Gate_Hashes> recorded = {
      {"dev", {{"a", {hash_of(first_px()), hash_of(second_px())}}, {"b", {}}}},
      {"swapped", {{"a", {hash_of(second_px()), hash_of(first_px())}}, {"b", {}}}},
      {"short", {{"a", {hash_of(first_px())}}, {"b", {}}}},
      {"without a", {{"b", {}}}},
  };
  struct Case {
    const char* device;
    // An empty name runs the whole table in order; a name runs that gate alone.
    const char* gate;
    int code;
    std::vector<std::string> ran;
    std::vector<std::string> lines;  // each logged once
  };
  const Case cases[] = {
      {"dev", "", 0, {"a", "b"},
       {"gate read-backs: device \"dev\"", "held to the hashes recorded for this device", "gate read-backs: " + seen,
        "gate read-backs: b", "ALL GATES PASS"}},
      {"dev", "a", 0, {"a"}, {"gate read-backs: " + seen, "GATE PASS: a"}},
      // Same pixels in another order, or one read-back fewer: the gate fails
      // and the run stops there.
      {"swapped", "", 1, {"a"},
       {"gate read-backs: " + seen, "gate a read back other pixels than recorded: " +
                                        gate_hashes_line("a", {hash_of(second_px()), hash_of(first_px())})}},
      {"short", "a", 1, {"a"}, {"gate a read back other pixels than recorded: a " + seen.substr(2, 16)}},
      {"without a", "a", 1, {"a"}, {"gate a has no read-back hashes recorded"}},
      // Another machine's device: the gates run on their own measures and say so.
      {"llvmpipe (LLVM 15.0.6, 128 bits)", "", 0, {"a", "b"},
       {"not compared: no hashes recorded for this device", "gate read-backs: " + seen, "ALL GATES PASS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " '" + c.gate + "'");
    ran.clear();
    App app;
    app.gate = c.gate;
    const Gate_Hash_Check check{c.device, recorded};
    // A new capture for each case keeps the counts of one from including lines logged by another.
    Log_Capture log;
    EXPECT_EQ(headless_run_gates(app, table, &check), c.code);
    EXPECT_EQ(ran, c.ran);
    for (const std::string& line : c.lines) EXPECT_EQ(log.count_containing(line), 1) << line;
    EXPECT_FALSE(gate_readback_watch) << "the runner's watch outlived the run";
  }

  // Without a check nothing is hashed or logged about read-backs.
  ran.clear();
  App app;
  Log_Capture log;
  EXPECT_EQ(headless_run_gates(app, table), 0);
  EXPECT_EQ(log.count_containing("gate read-backs"), 0);
}

TEST(GateHashes, TheSetUpsFileFromTheEnvironment) {
  // A later setenv or unsetenv may invalidate the pointer from getenv, so the value is copied at
  // once. Afterwards the pointer serves only to tell an unset variable from an empty one.
  const char* const before = std::getenv("QIV_GATE_HASHES");
  const std::string saved = before ? before : "";
  Temp_Dir dir;
  Gate_Hash_Check check;
  // Starts true so that the unset case has to write false.
  bool active = true;

  unsetenv("QIV_GATE_HASHES");
  EXPECT_TRUE(gate_hash_check_from_env("dev", check, active));
  EXPECT_FALSE(active);

  setenv("QIV_GATE_HASHES", dir.write("good.txt", "device \"dev\"\nm0 1\n").c_str(), 1);
  EXPECT_TRUE(gate_hash_check_from_env("dev", check, active));
  EXPECT_TRUE(active);
  EXPECT_EQ(check.device, "dev");
  ASSERT_EQ(check.recorded.size(), 1u);
  EXPECT_EQ(check.recorded[0].gates[0].second, std::vector<uint64_t>{1});

  // none.txt is named but never created. big.txt is 1048577 bytes, one over the limit, and
  // consists of a single comment line, so its size is the only thing to refuse.
  const struct {
    std::string path;
    std::string error;
  } bad[] = {
      {dir.file("none.txt"), "gate hashes " + dir.file("none.txt") + ": No such file or directory"},
      {dir.write("bad.txt", "m0 1\n"), "gate hashes " + dir.file("bad.txt") + ": line 1: gate m0 before any device"},
      {dir.write("big.txt", std::string((1 << 20) + 1, '#')),
       "gate hashes " + dir.file("big.txt") + ": larger than 1048576 bytes"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.path);
    setenv("QIV_GATE_HASHES", b.path.c_str(), 1);
    Log_Capture log;
    EXPECT_FALSE(gate_hash_check_from_env("dev", check, active));
    // A file that was asked for but cannot be used returns false with active still true, unlike an
    // unset variable, which returns true with active false.
    EXPECT_TRUE(active);
    EXPECT_TRUE(log.has(spdlog::level::err, b.error)) << b.error;
  }

  if (before) setenv("QIV_GATE_HASHES", saved.c_str(), 1);
  else unsetenv("QIV_GATE_HASHES");
}

}  // namespace gate_hashes_test
}  // namespace
