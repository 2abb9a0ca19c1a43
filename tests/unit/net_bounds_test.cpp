// What a server's messages may build in the game: every list it fills stops
// at its bound while it is read, names it gives are kept to 63 bytes, texts
// to what their place on screen shows, and the inbox counts what it holds
// once read, not only the bytes received.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/text_format.h"
#include "flight/flight_ship.h"
#include "net/net_link.h"
#include "net/net_race.h"
#include "net/net_ws.h"
#include "link_test_support.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_bounds_test {

using json = nlohmann::json;
using testing_support::inbox_push;

class Link_Bounds : public ::testing::Test {
 protected:
  void SetUp() override { link.conn.ws.active = true; }
  void TearDown() override { link_destroy(link); }
  void apply(const json& m) {
    inbox_push(link, m.dump());
    link_update(link, 1.0, 0.0f, ship, {}, {}, {});
  }

  Link link;
  Ship_State ship;
};

namespace {

// `first` followed by `count` empty objects: a list the size of a hostile
// server's, the cost of each element as small as text allows.
std::string objects_after(const std::string& first, size_t count) {
  std::string out = "[" + first;
  out.reserve(out.size() + 3 * count + 1);
  for (size_t i = 0; i < count; ++i) out += ",{}";
  return out + "]";
}

int lines_saying(const testing_support::Log_Capture& log, const std::string& line) {
  int n = 0;
  for (const std::string& l : log.stderr_lines()) n += l == line;
  return n;
}

}  // namespace

TEST_F(Link_Bounds, ListsOfEmptyObjectsStopAtTheirBounds) {
  // Each list is given far more elements than the game keeps; it keeps the
  // first ones, up to a bound that follows what uses the list, and says so
  // once however often the server sends it.
  struct Row {
    const char* what;
    std::function<json(const std::string& list)> message;
    const char* first;  // the first element, told apart from the empty ones
    size_t listed;      // elements sent
    size_t kept;        // elements the link keeps
    std::function<size_t(const Link&)> size;
    std::function<std::string(const Link&)> front;
    const char* line;
  };
  const auto data = [](const char* t, const char* key) {
    return [t, key](const std::string& list) { return json{{"t", t}, {"data_json", std::string("{\"") + key + "\":" + list + "}"}}; };
  };
  const Row rows[] = {
      {"probes in flight",
       [](const std::string& list) {
         return json{{"t", "event"}, {"kind", "probes"}, {"data_json", "{\"aboard\":1,\"probes\":" + list + "}"}};
       },
       R"({"id":"first"})", 20001, 256, [](const Link& l) { return l.told.probes.size(); },
       [](const Link& l) { return l.told.probes.front().id; },
       "link: the server listed 20001 probes; only the first 256 are kept"},
      // 24 features on each of up to 4096 planets and 4096 moons.
      {"names on the ground", data("ground", "names"), R"({"name":"first"})", 200001, 196608,
       [](const Link& l) { return l.told.ground_names.size(); },
       [](const Link& l) { return l.told.ground_names.front().name; },
       "link: the server listed 200001 names on the ground; only the first 196608 are kept"},
      {"parked ships", data("ground", "parked"), R"({"pilot":"first"})", 20001, 256,
       [](const Link& l) { return l.told.parked.size(); }, [](const Link& l) { return l.told.parked.front().pilot; },
       "link: the server listed 20001 parked ships; only the first 256 are kept"},
      {"props", data("props", "props"), R"({"id":"first"})", 20001, 1024,
       [](const Link& l) { return l.told.props.size(); }, [](const Link& l) { return l.told.props.front().id; },
       "link: the server listed 20001 props; only the first 1024 are kept"},
      // One registry list for each planet and moon.
      {"coverage lists", data("coverage", "bodies"), R"({"body":"first"})", 20001, 8192,
       [](const Link& l) { return l.told.coverage.size(); }, [](const Link& l) { return l.told.coverage.front().body; },
       "link: the server listed 20001 coverage lists; only the first 8192 are kept"},
      // Contracts are kept as the view's text; the one read for the active
      // contract is among the first ones.
      {"contracts", data("contracts", "contracts"), R"({"name":"first","active":true})", 20001, 0,
       [](const Link&) { return size_t(0); }, [](const Link& l) { return l.told.active_contract; },
       "link: the server listed 20001 contracts; only the first 256 are kept"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    link_destroy(link);
    link.conn.ws.active = true;
    testing_support::Log_Capture log;
    const json m = row.message(objects_after(row.first, row.listed - 1));
    for (int sent = 0; sent < 2; ++sent) apply(m);
    EXPECT_EQ(row.size(link), row.kept);
    EXPECT_EQ(row.front(link), "first");
    EXPECT_EQ(lines_saying(log, row.line), 1) << "\n" << testing::PrintToString(log.stderr_lines());
  }
}

TEST_F(Link_Bounds, TheInboxCountsWhatAMessageHoldsOnceRead) {
  // 256 probes, each naming itself in 2000 bytes: a message of about 2 MB
  // whose probes hold as much again once read.
  json probes = json::array();
  for (int i = 0; i < 256; ++i) probes.push_back({{"id", std::string(2000, char('a' + i % 26))}});
  const std::string text =
      json{{"t", "event"}, {"kind", "probes"}, {"data_json", json{{"probes", probes}}.dump()}}.dump();
  Ws_Conn conn;
  Ws_Parse_Out out;
  out.messages.push_back(text);
  ASSERT_TRUE(ws_reader_consume(conn, out));
  ASSERT_EQ(conn.inbox.size(), 1u);
  EXPECT_GE(conn.inbox_bytes, text.size() + 256 * (2000 + sizeof(Link_Probe)));
  EXPECT_EQ(conn.inbox_bytes, conn.inbox.front().bytes);

  // A list of empty objects holds no more than its bound once read.
  const std::string empties =
      json{{"t", "event"}, {"kind", "probes"}, {"data_json", "{\"probes\":" + objects_after("{}", 100000) + "}"}}.dump();
  const Ws_Inbox_Entry e = ws_inbox_entry(empties);
  ASSERT_TRUE(e.read);
  EXPECT_LE(e.bytes, empties.size() + sizeof(Ws_Server_Msg) + 256 * sizeof(Link_Probe));
}

TEST_F(Link_Bounds, NamesAreKeptTo63BytesAndTheCutSaidOnce) {
  const std::string long_name = std::string(62, 'n') + "\xC3\xA9" + std::string(200, 'x');  // an e-acute across byte 63
  const std::string kept = std::string(62, 'n');  // the cut does not split the e-acute
  struct Row {
    const char* what;
    std::function<json(const std::string& name, int n)> message;
    std::function<std::string(const Link&)> name;
    const char* line;
  };
  const Row rows[] = {
      {"pilot in flight",
       [](const std::string& name, int n) {
         return json{{"t", "snapshot"}, {"tick", 1}, {"ships", {{{"id", "s" + std::to_string(n)}, {"name", name}}}}};
       },
       [](const Link& l) { return l.system.ships.front().name; }, "link: a pilot's name of 264 bytes is cut to 63"},
      {"parked pilot",
       [](const std::string& name, int) {
         return json{{"t", "ground"}, {"data_json", json{{"parked", {{{"pilot", name}}}}}.dump()}};
       },
       [](const Link& l) { return l.told.parked.front().pilot; }, "link: a pilot's name of 264 bytes is cut to 63"},
      {"prop id",
       [](const std::string& name, int) {
         return json{{"t", "props"}, {"data_json", json{{"props", {{{"id", name}, {"model", "crystal"}}}}}.dump()}};
       },
       [](const Link& l) { return l.told.props.front().id; },
       "link: a prop's id or model name of 264 bytes is cut to 63"},
      {"prop model",
       [](const std::string& name, int) {
         return json{{"t", "props"}, {"data_json", json{{"props", {{{"id", "p1"}, {"model", name}}}}}.dump()}};
       },
       [](const Link& l) { return l.told.props.front().model; },
       "link: a prop's id or model name of 264 bytes is cut to 63"},
      {"system name",
       [](const std::string& name, int) {
         return json{{"t", "event"}, {"kind", "system_renamed"}, {"data_json", json{{"name", name}}.dump()}};
       },
       [](const Link& l) { return l.raised.system_name; }, "link: a system's name of 264 bytes is cut to 63"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    link_destroy(link);
    link.conn.ws.active = true;
    testing_support::Log_Capture log;
    for (int n = 0; n < 3; ++n) apply(row.message(long_name, n));
    EXPECT_EQ(row.name(link), kept);
    EXPECT_EQ(lines_saying(log, row.line), 1) << "\n" << testing::PrintToString(log.stderr_lines());
  }
  // A name that fits is kept whole, and nothing said.
  link_destroy(link);
  link.conn.ws.active = true;
  testing_support::Log_Capture log;
  apply({{"t", "snapshot"}, {"tick", 1}, {"ships", {{{"id", "s"}, {"name", std::string(63, 'f')}}}}});
  EXPECT_EQ(link.system.ships.front().name, std::string(63, 'f'));
  EXPECT_TRUE(log.stderr_lines().empty());
}

TEST(RaceRosterBounds, RacersNamesAreKeptTo63BytesAndTheCutSaidOncePerRace) {
  Race race;
  testing_support::Log_Capture log;
  for (int rid = 0; rid < 256; ++rid)
    race_roster_add(race, json{{"rid", rid}, {"player", std::string(70000, 'r')}}.dump());
  ASSERT_EQ(race.roster.size(), 256u);
  for (const auto& [rid, name] : race.roster) EXPECT_EQ(name, std::string(63, 'r')) << int(rid);
  EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{"race: a racer's name of 70000 bytes is cut to 63"});
  race_roster_add(race, R"({"rid":3,"player":"Ann"})");
  EXPECT_EQ(race.roster[3], "Ann");
}

TEST_F(Link_Bounds, ServerTextsAreCutToWhatTheirPlaceShows) {
  // A toast row holds (1280 - 12) / 12 = 105 bytes at scale 2; the
  // announcement banner 1240 / 6 = 206 at scale 1.
  apply({{"t", "event"}, {"kind", "npc_hit"}, {"data_json", std::string(20000, 'h')}});
  ASSERT_EQ(link.raised.toasts.size(), 1u);
  EXPECT_EQ(link.raised.toasts.back().text, "HIT " + std::string(101, 'h'));
  EXPECT_EQ(std::string(link.raised.toast_log[size_t(link.raised.toast_log_index)].text, 72),
            "HIT " + std::string(68, 'h'));

  apply({{"t", "event"}, {"kind", "announce"}, {"data_json", json{{"text", std::string(4000000, 'a')}}.dump()}});
  EXPECT_EQ(link.told.announce_text, std::string(206, 'a'));
  EXPECT_EQ(link.raised.toasts.back().text, "ANNOUNCEMENT: " + std::string(91, 'a'));

  apply({{"t", "verdict"}, {"action", "buy"}, {"ok", false}, {"msg", std::string(50000, 'm')}});
  EXPECT_EQ(link.raised.toasts.back().text, "BUY DENIED: " + std::string(93, 'm'));

  apply({{"t", "event"}, {"kind", std::string(30000, 'k')}});
  EXPECT_EQ(link.raised.toasts.back().text, "EVENT: " + std::string(98, 'k'));

  // A cut never splits a character: 50 two-byte letters after "HIT " end
  // on a whole one.
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";
  apply({{"t", "event"}, {"kind", "npc_hit"}, {"data_json", accents}});
  EXPECT_EQ(link.raised.toasts.back().text, "HIT " + accents.substr(0, 100));

  // Texts that fit are kept whole.
  apply({{"t", "event"}, {"kind", "npc_hit"}, {"data_json", std::string(101, 'f')}});
  EXPECT_EQ(link.raised.toasts.back().text, "HIT " + std::string(101, 'f'));
}

TEST(TextHead, CutsAtTheLimitWithoutSplittingACharacter) {
  struct Case {
    std::string text;
    size_t max;
    std::string head;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"ab", 5, "ab"},
      {"", 0, ""},
      {"ab\xC3\xA9z", 3, "ab"},                  // two-byte letter across the cut
      {"ab\xC3\xA9z", 4, "ab\xC3\xA9"},          // ends on it
      {"a\xE2\x82\xAC", 3, "a"},                 // three-byte sign, cut after its second byte
      {"a\xF0\x9F\x9A\x80!", 4, "a"},            // four bytes, cut after its third
      {"\x80\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},  // no characters: cut where it falls
  };
  for (const Case& c : cases) EXPECT_EQ(text_head(c.text, c.max), c.head) << testing::PrintToString(c.text) << " " << c.max;
}

}  // namespace net_bounds_test
}  // namespace
