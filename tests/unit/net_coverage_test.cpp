// Filing the survey on docking: chunks on the wire, what stays unfiled when
// the link cannot send, and the registry's lists folded from the link.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "link_test_support.h"
#include "net/net_coverage.h"
#include "net/net_link.h"
#include "scene_fixture.h"
#include "world/scene_coverage.h"
#include "world/scene_frames.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_coverage_test {

using json = nlohmann::json;
using testing_support::Ws_Test_Peer;

namespace {

// Distinct level-10 cells of face 3, in marking order.
std::vector<Tile_Key> cells(size_t n, uint64_t first = 0) {
  std::vector<Tile_Key> out;
  // The index is folded into rows of 1024, the width of a level-10 face. cells(3200) ends at index
  // 3199, which is 127 in row 3, while cells(7, 5000) begins at 904 in row 4, so the two lists
  // share no cell.
  for (size_t i = 0; i < n; ++i) out.push_back(tile_key_pack(3, 10, (first + i) % 1024, (first + i) / 1024));
  return out;
}

}  // namespace

// A built scene, a link and a peer that reads what the link writes. Tests mark cells through
// record(), call the filing function, then compare the peer's texts with what is left in unfiled.
class Coverage_Filing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(b.ok);
    // The quotes are there on purpose: the id becomes part of the body string on the wire, so it
    // has to come out escaped.
    link.system.system_id = "sys-\"q\"";
    p0 = spawn_frame_find(b.scene, "p0");
    m01 = spawn_frame_find(b.scene, "m0.1");
    // A negative index means the fixture has no such body. A fatal failure in SetUp makes gtest
    // skip the test body, so record() is not asked about it.
    ASSERT_GE(p0, 0);
    ASSERT_GE(m01, 0);
  }
  void TearDown() override { link_destroy(link); }
  // Looked up afresh on each call, because a test may clear the coverage map between uses and a
  // kept reference would then dangle.
  Coverage& record(int64_t body) { return *coverage_for(b.scene, body); }
  void mark_all(int64_t body, const std::vector<Tile_Key>& keys) {
    for (Tile_Key k : keys) mark(record(body), k);
  }

  Built_Scene b{scene_fixture_text()};
  Link link;
  Ws_Test_Peer peer;
  int64_t p0 = -1, m01 = -1;
};

TEST_F(Coverage_Filing, ChunksOf1500GoOutInMarkingOrderAndTheListEmpties) {
  peer.attach(link);
  // 3200 cells need two full chunks and a rest of 200; the 7 cells of the moon fit in one message.
  const std::vector<Tile_Key> p0_cells = cells(3200), m01_cells = cells(7, 5000);
  mark_all(p0, p0_cells);
  mark_all(m01, m01_cells);
  record(spawn_frame_find(b.scene, "m0.0"));  // a record with nothing unfiled sends nothing

  link_coverage_message(b.scene, link);

  std::vector<std::string> p0_msgs, m01_msgs;
  for (const std::string& t : peer.texts()) {
    // With exceptions turned off, text that does not parse gives a discarded value, so the assert
    // can show the text.
    const json j = json::parse(t, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << t;
    (j["body"] == "sys-\"q\"|p0" ? p0_msgs : m01_msgs).push_back(t);
  }
  ASSERT_EQ(p0_msgs.size(), 3u);
  ASSERT_EQ(m01_msgs.size(), 1u);
  const size_t sizes[] = {1500, 1500, 200};
  // Runs on across the three messages, so order is checked over the chunk borders too: the second
  // message must start with p0_cells[1500].
  size_t next = 0;
  for (size_t m = 0; m < 3; ++m) {
    const json j = json::parse(p0_msgs[m]);
    ASSERT_EQ(j["cells"].size(), sizes[m]);
    for (const json& c : j["cells"]) EXPECT_EQ(c.get<uint64_t>(), p0_cells[next++]);
  }
  // Byte for byte: the system id escaped, cells unsigned decimal.
  std::string want = R"({"t":"file_coverage","body":"sys-\"q\"|m0.1","cells":[)";
  for (size_t i = 0; i < m01_cells.size(); ++i) want += (i ? "," : "") + std::to_string(m01_cells[i]);
  EXPECT_EQ(m01_msgs[0], want + "]}");

  EXPECT_TRUE(record(p0).unfiled.empty());
  EXPECT_TRUE(record(m01).unfiled.empty());
  EXPECT_EQ(record(p0).cells.size(), 3200u);  // filed cells stay known
  // Docking again with nothing new sends nothing.
  link_coverage_message(b.scene, link);
  // texts() hands over what came since the last call, so this sees the second docking alone.
  EXPECT_TRUE(peer.texts().empty());
}

TEST_F(Coverage_Filing, ALinkThatCannotSendKeepsTheCellsForTheNextDocking) {
  struct Case {
    const char* what;
    bool active, open, closed, socket;
  };
  const Case cases[] = {
      {"not active", false, true, false, true},
      {"not open", true, false, false, true},
      {"closed", true, true, true, true},
      {"no socket to write", true, true, false, false},
  };
  // More than one chunk, so a filing that dropped its first 1500 cells before finding the link
  // down would show up.
  const std::vector<Tile_Key> keys = cells(1600);
  peer.attach(link);
  // Kept aside because the last case puts -1 in its place, and the link needs the real one again
  // at the end.
  const int socket = link.conn.ws.socket;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.scene.coverage.clear();
    mark_all(p0, keys);
    link.conn.ws.active = c.active;
    link.conn.ws.open = c.open;
    link.conn.ws.socket = c.socket ? socket : -1;
    {
      // The guard has its own scope so that the mutex is free again before the filing call; a
      // std::mutex locked twice by one thread is undefined behaviour.
      std::lock_guard<std::mutex> hold(link.conn.ws.lock);
      link.conn.ws.closed = c.closed;
    }
    link_coverage_message(b.scene, link);
    // Compares contents and order: a refused filing must leave the list as it was marked.
    EXPECT_EQ(record(p0).unfiled, keys);
    EXPECT_TRUE(peer.texts().empty());
  }
  // Back up: the next docking files them all.
  link.conn.ws.active = link.conn.ws.open = true;
  link.conn.ws.socket = socket;
  {
    std::lock_guard<std::mutex> hold(link.conn.ws.lock);
    link.conn.ws.closed = false;
  }
  link_coverage_message(b.scene, link);
  // 1600 cells make one message of 1500 and one of 100.
  EXPECT_EQ(peer.texts().size(), 2u);
  EXPECT_TRUE(record(p0).unfiled.empty());
}

TEST_F(Coverage_Filing, ARecordWithoutItsBodyKeepsItsCells) {
  peer.attach(link);
  // Put into the map directly, under a key for which the scene has no body, so no body name can be
  // written for it.
  Coverage& stray = b.scene.coverage[body_key_planet(40)];
  mark(stray, cells(1)[0]);
  link_coverage_message(b.scene, link);
  EXPECT_TRUE(peer.texts().empty());
  EXPECT_EQ(stray.unfiled.size(), 1u);
}

TEST_F(Coverage_Filing, TheLinksRegistryIsFoldedOnceAndItsFlagCleared) {
  const Tile_Key k = cells(1)[0];
  // One ordinary cell and one whole-body marker, which must end up as the whole_body flag.
  link.told.coverage = {{"p0", {k}}, {"m0.1", {kCoverageWholeBody}}};
  coverage_fold_registry(b.scene, link);  // no new list yet: nothing
  EXPECT_TRUE(b.scene.coverage.empty());
  // The list alone does nothing; this flag says it is new, and the fold takes it down again so
  // that a later frame does not repeat the work.
  link.raised.coverage_new = true;
  coverage_fold_registry(b.scene, link);
  EXPECT_FALSE(link.raised.coverage_new);
  EXPECT_EQ(record(p0).cells.count(k), 1u);
  // Cells that came from the registry are known there already; listed as unfiled, they would be
  // sent back at the next docking.
  EXPECT_TRUE(record(p0).unfiled.empty());
  EXPECT_TRUE(record(m01).whole_body);
}

}  // namespace net_coverage_test
}  // namespace
