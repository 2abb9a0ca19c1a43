// What each server message type and event kind does to the link: fields,
// toasts (text and colour) and sound cues.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "flight/flight_ship.h"
#include "net/dock.h"
#include "net/net_link.h"
#include "link_test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_server_msgs_test {

using json = nlohmann::json;
using testing_support::inbox_push;

namespace {

// The part of a toast that the tables compare. The expiry time is left out, so a change in how
// long a toast lasts is not noticed through this type.
struct Shown {
  std::string text;
  uint32_t colour;
  bool operator==(const Shown&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown.
// It prints the colour in hex, the way the tables write it, where the default output would be hard
// to match to a row.
void PrintTo(const Shown& s, std::ostream* os) { *os << "{\"" << s.text << "\", 0x" << std::hex << s.colour << "}"; }

// The link keeps its cues as plain bytes, so the expected list is converted to the same type. The
// comparison is between vectors: order and repeats count, and an empty list means that no cue may
// be raised.
std::vector<uint8_t> cues(std::initializer_list<Link_Cue> list) {
  std::vector<uint8_t> out;
  for (Link_Cue c : list) out.push_back(uint8_t(c));
  return out;
}

}  // namespace

// Feeds server messages to a link through its inbox and one link_update call, so a test covers
// reading and applying together. The link is shared by all messages of a test and its raised lists
// are not emptied between them; a test that loops over rows calls reset() first when the rows must
// not see each other's effects.
class Server_Msgs : public ::testing::Test {
 protected:
  // No connection is opened: the socket is just marked active, and the messages are put into the
  // inbox by hand.
  void SetUp() override { link.conn.ws.active = true; }
  void TearDown() override { link_destroy(link); }
  // Returns what link_update returns, which the tests below expect to be true for welcome and
  // jumped, and false for a view or a peek. The default time of 1.0 enters into results that hold
  // a deadline, such as announce_until.
  bool apply(const json& m, double now = 1.0) {
    inbox_push(link, m.dump());
    return link_update(link, now, 0.0f, ship, {}, {}, {});
  }
  // An event's payload travels as text inside the message, so JSON given here is escaped once more
  // by dump(), and a payload that is no JSON at all can be sent just as well.
  bool event(const std::string& kind, const std::string& data = {}) {
    return apply({{"t", "event"}, {"kind", kind}, {"data_json", data}});
  }
  // Keeps the order in which the toasts were raised, which matters for a discovery, the one event
  // here that raises two.
  std::vector<Shown> shown() const {
    std::vector<Shown> out;
    for (const Toast& t : link.raised.toasts) out.push_back({t.text, t.colour});
    return out;
  }
  // Brings the link back to its fresh state between rows. The active mark has to be set again
  // afterwards, as SetUp does it once per test and not once per row.
  void reset() {
    link_destroy(link);
    link.conn.ws.active = true;
  }

  Link link;
  Ship_State ship;
};

TEST_F(Server_Msgs, ViewsAreKeptAsReceived) {
  struct Row {
    const char* t;
    // A pointer to member lets one loop check that each message type lands in its own field; a
    // mix-up of two fields would show, since the text carries the type's name.
    std::string Link_Told::*field;
  };
  const Row rows[] = {
      {"race", &Link_Told::race_view},
      {"dive", &Link_Told::dive_view},
      {"ghost", &Link_Told::ghost_view},
  };
  for (const Row& row : rows) {
    const std::string data = std::string("{\"view\":\"") + row.t + "\",\"n\":[1,2]}";
    EXPECT_FALSE(apply({{"t", row.t}, {"data_json", data}})) << row.t;
    EXPECT_EQ(link.told.*row.field, data) << row.t;
  }
  // The station views also take a new stamp with every message, the same
  // text again included, and never one another view's text has had.
  struct Station_Row {
    const char* t;
    Link_View_Text Link_Told::*field;
  };
  const Station_Row station_rows[] = {
      {"market", &Link_Told::market_view},
      {"shipyard", &Link_Told::shipyard_view},
      {"fitting", &Link_Told::fitting_view},
      {"contracts", &Link_Told::contracts_view},
  };
  std::vector<uint64_t> stamps;
  for (const Station_Row& row : station_rows) {
    const std::string data = std::string("{\"view\":\"") + row.t + "\",\"n\":[1,2]}";
    // The same text goes out twice, so a stamp that changed only when the text changed would leave
    // two equal stamps behind and fail the check after the loop.
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(apply({{"t", row.t}, {"data_json", data}})) << row.t;
      EXPECT_EQ((link.told.*row.field).str(), data) << row.t;
      // Zero is kept apart as a value that no received view may carry.
      EXPECT_NE((link.told.*row.field).stamp(), 0u) << row.t;
      stamps.push_back((link.told.*row.field).stamp());
    }
  }
  // Four views sent twice give eight stamps. Once they are sorted, equal ones would be neighbours,
  // so finding no such pair proves that all eight differ, across the views as well as within one.
  std::sort(stamps.begin(), stamps.end());
  EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
  EXPECT_TRUE(link.raised.toasts.empty());
  EXPECT_TRUE(link.raised.sfx_cues.empty());
}

TEST_F(Server_Msgs, PeekKeepsTheSystemAndItsManifest) {
  EXPECT_FALSE(apply({{"t", "peek"}, {"system", "mw:1,2,3:4"}, {"manifest_json", "{\"name\":\"Far\"}"}}));
  EXPECT_EQ(link.told.peek_system, "mw:1,2,3:4");
  EXPECT_EQ(link.told.peek_manifest, "{\"name\":\"Far\"}");
  // Peeking at another system must not count as entering it: the current system's identifier stays
  // empty, and the call above returned false.
  EXPECT_TRUE(link.system.system_id.empty());
}

TEST_F(Server_Msgs, WelcomeEntersTheSystemWithItsSpawnAndDock) {
  // A ship and the discovered mark are put in place first, so that the checks at the end prove
  // they were cleared by the welcome and were not merely empty from the start.
  apply({{"t", "snapshot"}, {"tick", 4}, {"ships", {{{"id", "x"}}}}});
  link.system.discovered = true;
  EXPECT_TRUE(apply({{"t", "welcome"},
                     {"system", "sys-1"},
                     {"manifest_json", "{}"},
                     {"spawn_p", {0, 0, 12.5}},
                     {"spawn_q", {0, 1, 0, 0}},
                     {"spawn_fr", "p2"},
                     {"spawn_landed", true},
                     {"docked", true},
                     {"dock_place", R"({"place_id":"s0","name":"Anchorage","kind":"station","house":"Vey"})"}}));
  // Both the manifest and the dock place arrive as JSON text inside a string. The manifest is kept
  // as that text, while the dock place is taken apart into name, kind and house.
  EXPECT_EQ(link.system.system_id, "sys-1");
  EXPECT_EQ(link.system.manifest_json, "{}");
  EXPECT_TRUE(link.system.has_spawn);
  EXPECT_EQ(link.system.spawn_p, (Vec3d{0, 0, 12.5}));
  EXPECT_EQ(link.system.spawn_q.y, 1.0f);
  EXPECT_EQ(link.system.spawn_fr, "p2");
  EXPECT_TRUE(link.system.spawn_landed);
  EXPECT_TRUE(link.system.docked);
  EXPECT_EQ(link.system.dock_name, "Anchorage");
  EXPECT_EQ(link.system.dock_kind, "station");
  EXPECT_EQ(link.system.dock_house, "Vey");
  EXPECT_FALSE(link.system.discovered);
  EXPECT_TRUE(link.system.ships.empty());
  // The index must be emptied together with the list, or it would still speak of ships that are
  // gone.
  EXPECT_TRUE(link.system.ship_index.empty());
  EXPECT_EQ(shown(), (std::vector<Shown>{{"ENTERED sys-1", 0xff96dc96}}));
}

TEST_F(Server_Msgs, AWelcomeWithAZeroSpawnHasNoSpawnPose) {
  // Old values are planted because the zero position has to undo them: the frame and the landed
  // mark are cleared, and those in the message itself are dropped as well. Otherwise the next
  // reader would find a frame without a pose.
  link.system.spawn_fr = "old";
  link.system.spawn_landed = true;
  EXPECT_TRUE(apply({{"t", "welcome"}, {"system", "s"}, {"spawn_p", {0, 0, 0}}, {"spawn_fr", "p1"}, {"spawn_landed", true}}));
  EXPECT_FALSE(link.system.has_spawn);
  EXPECT_TRUE(link.system.spawn_fr.empty());
  EXPECT_FALSE(link.system.spawn_landed);
}

TEST_F(Server_Msgs, JumpedNeverSpawnsNorDocks) {
  // The old dock name must go even though the message's own dock place is ignored. The message
  // holds the same spawn and dock fields that a welcome acts on, so the difference lies in the
  // message type alone.
  link.system.dock_name = "Old";
  EXPECT_TRUE(apply({{"t", "jumped"},
                     {"system", "sys-2"},
                     {"spawn_p", {1, 2, 3}},
                     {"docked", true},
                     {"dock_place", R"({"name":"Anchorage"})"}}));
  EXPECT_FALSE(link.system.has_spawn);
  EXPECT_FALSE(link.system.docked);
  EXPECT_TRUE(link.system.dock_name.empty());
  EXPECT_EQ(shown(), (std::vector<Shown>{{"ENTERED sys-2", 0xff96dc96}}));
}

TEST_F(Server_Msgs, SnapshotSetsTickLawAndTransit) {
  apply({{"t", "snapshot"},
         {"tick", 7},
         {"law", {{"mode", "patrol"}, {"credits", 1200}, {"criminal_until", 0}, {"security_status", -2.5}}},
         {"transit", {{"to", "sys-9"}, {"to_name", "Nine"}, {"progress", 0.25}, {"to_ly", {1, 2, 3}}}}});
  EXPECT_EQ(link.clock.tick, 7u);
  EXPECT_TRUE(link.told.has_law);
  EXPECT_EQ(link.told.law.mode, "patrol");
  EXPECT_EQ(link.told.law.credits, 1200);
  EXPECT_DOUBLE_EQ(link.told.law.security_status, -2.5);
  // The marker follows the presence of the key and not its value, so has_criminal has to be read
  // before criminal_until; testing the number against zero would miss this case.
  EXPECT_TRUE(link.told.law.has_criminal);  // present with the value 0
  EXPECT_DOUBLE_EQ(link.told.law.criminal_until, 0.0);
  EXPECT_FALSE(link.told.law.has_police);
  EXPECT_TRUE(link.told.has_transit);
  EXPECT_EQ(link.told.transit.to_name, "Nine");
  EXPECT_EQ(link.told.transit.to_ly, (Vec3d{1, 2, 3}));

  // A second snapshot on the same link shows that law and transit are replaced as a whole and not
  // merged. A law object with nothing but police_eta_s leaves has_law false while has_police is
  // true, so the flags have to be read apart. With no transit in the message, its old name and
  // progress go back to empty and zero.
  apply({{"t", "snapshot"}, {"tick", 8}, {"law", {{"police_eta_s", 30}}}});
  EXPECT_FALSE(link.told.has_law);
  EXPECT_FALSE(link.told.law.has_criminal);  // absent now
  EXPECT_TRUE(link.told.law.has_police);
  EXPECT_FALSE(link.told.has_transit);
  EXPECT_TRUE(link.told.transit.to_name.empty());
  EXPECT_DOUBLE_EQ(link.told.transit.progress, 0.0);
}

TEST_F(Server_Msgs, TransitTargetNameLosesBlanksAtItsEnds) {
  // The name shown while falling toward a system, as a player reads it; the
  // system's identifier stays as the server sent it.
  apply({{"t", "snapshot"}, {"tick", 7}, {"transit", {{"to", "sys-9 "}, {"to_name", " Nine "}, {"progress", 0.5}}}});
  ASSERT_TRUE(link.told.has_transit);
  EXPECT_EQ(link.told.transit.to_name, "Nine");
  // The blank in the identifier survives: trimming it would give a different key from the one the
  // server uses.
  EXPECT_EQ(link.told.transit.to, "sys-9 ");
}

TEST_F(Server_Msgs, LawKeysAreLookedForOnlyInTheLawObject) {
  // Pilots named like the law keys, and the keys inside other objects, must
  // not raise the police alarm or the criminal marker for everyone.
  apply({{"t", "snapshot"},
         {"tick", 3},
         {"law", {{"mode", "open"}}},
         {"ships", {{{"id", "\"police_eta_s\""}, {"name", "\"criminal_until\""}, {"at", "\"police_eta_s\""}}}},
         {"transit", {{"to_name", "\"criminal_until\""}}},
         {"police_eta_s", 5}});
  // The quotation marks inside the ship's fields make them look like keys to a plain text search,
  // and police_eta_s also stands at the top level of the message. Just the members of the law
  // object itself may set the two flags.
  EXPECT_TRUE(link.told.has_law);
  EXPECT_FALSE(link.told.law.has_police);
  EXPECT_FALSE(link.told.law.has_criminal);
  // The oddly named ship must still be read as an ordinary entry.
  ASSERT_EQ(link.system.ships.size(), 1u);
}

TEST_F(Server_Msgs, VerdictsToastAndCueByActionAndResult) {
  // The docked field is looked at for dock and undock rows alone; for the others the loop expects
  // the earlier dock state to be untouched.
  struct Row {
    json verdict;
    std::vector<Shown> toasts;
    std::vector<uint8_t> cue;
    std::string login_error;
    bool docked;
  };
  // A refused hello goes to login_error and raises no toast. A known code there has its own
  // sentence, which wins over msg; an unknown one shows msg, or the code if msg is missing. Other
  // refusals toast the action with msg before code. A success shows msg when there is one and OK
  // otherwise, but a dock shows the place's name first: the row with msg m gives DOCKED - Vey
  // Yard. Dock data that does not parse costs the name, not the docking.
  const Row rows[] = {
      {{{"action", "hello"}, {"ok", false}, {"code", "ACCOUNT_DISABLED"}}, {}, cues({Link_Cue::Deny}),
       "ACCOUNT DISABLED - contact the operator", false},
      {{{"action", "hello"}, {"ok", false}, {"code", "BAD_CREDENTIALS"}, {"msg", "ignored"}}, {}, cues({Link_Cue::Deny}),
       "WRONG USERNAME OR PASSWORD", false},
      {{{"action", "hello"}, {"ok", false}, {"code", "AUTH_REQUIRED"}}, {}, cues({Link_Cue::Deny}),
       "THIS SERVER NEEDS AN ACCOUNT - register on the portal, then enter your password", false},
      {{{"action", "hello"}, {"ok", false}, {"code", "FULL"}, {"msg", "server full"}}, {}, cues({Link_Cue::Deny}),
       "LOGIN FAILED: server full", false},
      {{{"action", "hello"}, {"ok", false}, {"code", "FULL"}}, {}, cues({Link_Cue::Deny}), "LOGIN FAILED: FULL", false},
      {{{"action", "fit_install"}, {"ok", false}, {"code", "NO_SLOT"}}, {{"INSTALL DENIED: NO_SLOT", 0xff5078ff}},
       cues({Link_Cue::Deny}), "", false},
      {{{"action", "buy"}, {"ok", false}, {"code", "C"}, {"msg", "no credits"}}, {{"BUY DENIED: no credits", 0xff5078ff}},
       cues({Link_Cue::Deny}), "", false},
      {{{"action", "buy"}, {"ok", true}, {"msg", "1 ore"}}, {{"BUY - 1 ore", 0xff96dc96}}, cues({Link_Cue::Ok}), "", false},
      {{{"action", "buy"}, {"ok", true}}, {{"BUY OK", 0xff96dc96}}, cues({Link_Cue::Ok}), "", false},
      {{{"action", "hello"}, {"ok", true}}, {{"HELLO OK", 0xff96dc96}}, cues({Link_Cue::Ok}), "", false},
      {{{"action", "dock"}, {"ok", true}, {"msg", "m"}, {"data_json", R"({"name":"Vey Yard","kind":"pad"})"}},
       {{"DOCKED - Vey Yard", 0xff96dc96}}, cues({Link_Cue::Dock}), "", true},
      {{{"action", "dock"}, {"ok", true}, {"data_json", "not json"}}, {{"DOCK OK", 0xff96dc96}}, cues({Link_Cue::Dock}), "",
       true},
      {{{"action", "undock"}, {"ok", true}}, {{"UNDOCK OK", 0xff96dc96}}, cues({Link_Cue::Undock}), "", false},
  };
  for (const Row& row : rows) {
    reset();
    // Each row starts docked at a named place, so an undock has something to clear and an
    // unrelated verdict has something it could wrongly damage.
    link.system.docked = true;
    link.system.dock_name = "Before";
    // The row is constant, so the type is added to a copy; the rows leave it out because it is the
    // same for all of them.
    json m = row.verdict;
    m["t"] = "verdict";
    apply(m);
    const std::string what = m.dump();
    EXPECT_EQ(shown(), row.toasts) << what;
    EXPECT_EQ(link.raised.sfx_cues, row.cue) << what;
    EXPECT_EQ(link.conn.login_error, row.login_error) << what;
    const bool changes_dock = m["action"] == "dock" || m["action"] == "undock";
    if (changes_dock) {
      EXPECT_EQ(link.system.docked, row.docked) << what;
    } else {
      EXPECT_TRUE(link.system.docked) << what;
      // This covers refused actions as well as successful ones that have nothing to do with
      // docking.
      EXPECT_EQ(link.system.dock_name, "Before") << what;
    }
  }
  // The table checks the toast but not the stored place. Here the undock follows the dock without
  // a reset, which shows that it clears exactly what the dock had filled in.
  reset();
  apply({{"t", "verdict"}, {"action", "dock"}, {"ok", true}, {"data_json", R"({"name":"Yard","kind":"pad","house":"H"})"}});
  EXPECT_EQ(link.system.dock_kind, "pad");
  EXPECT_EQ(link.system.dock_house, "H");
  apply({{"t", "verdict"}, {"action", "undock"}, {"ok", true}});
  EXPECT_TRUE(link.system.dock_name.empty() && link.system.dock_kind.empty() && link.system.dock_house.empty());
}

TEST_F(Server_Msgs, FitDisplayIdDropsTheFitPrefixAndUpperCases) {
  // The prefix is dropped only at the very start, so xfit_a keeps it. The bare prefix leaves an
  // empty string, and an empty input has to pass through without being cut.
  const std::pair<const char*, const char*> rows[] = {
      {"fit_install", "INSTALL"}, {"buy", "BUY"}, {"fit_", ""}, {"hull_buy", "HULL_BUY"}, {"xfit_a", "XFIT_A"}, {"", ""}};
  for (auto [in, out] : rows) EXPECT_EQ(fit_display_id(in), out) << in;
}

TEST_F(Server_Msgs, EventsToastAndCueByKind) {
  struct Row {
    std::string kind;
    std::string data;
    std::vector<Shown> toasts;
    std::vector<uint8_t> cue;
    // For effects beyond toasts and cues; nullptr where a row has none worth checking.
    std::function<void(const Link&)> check;
  };
  // The colour shared by the good-news rows; the other colours are written out in their rows.
  const uint32_t green = 0xff96dc96;
  // Payloads come in two sorts. Some kinds append theirs as plain text to a fixed sentence, as
  // hull_warning does with 40%, while others parse it as JSON and do nothing when that fails. A
  // kind without a sentence of its own, such as meteor_shower, is shown as EVENT with its name.
  // Counts choose the word form: one system gives 1 survey, three give 3 surveys. An attack's
  // payload is not shown at all.
  const std::vector<Row> rows = {
      {"race_finish", "Ann 1:02", {{"RACER FINISHED Ann 1:02", green}}, {},
       [](const Link& l) {
         // A finish is both toasted and queued with its kind and untouched payload.
         ASSERT_EQ(l.raised.race_events.size(), 1u);
         EXPECT_EQ(l.raised.race_events[0].kind, "race_finish");
         EXPECT_EQ(l.raised.race_events[0].data, "Ann 1:02");
       }},
      {"race_roster", R"({"rid":3})", {}, {},
       [](const Link& l) {
         // A roster is queued in the same way but raises no toast, so the queue is its one visible
         // effect here.
         ASSERT_EQ(l.raised.race_events.size(), 1u);
         EXPECT_EQ(l.raised.race_events[0].data, R"({"rid":3})");
       }},
      {"probe_event", R"({"what":"rejoined","text":"probe home"})", {{"probe home", 0xffaaff78}}, cues({Link_Cue::Chime}),
       nullptr},
      {"probe_event", R"({"what":"lost","text":"probe gone"})", {{"probe gone", 0xff5078ff}}, cues({Link_Cue::Deny}),
       nullptr},
      {"probe_event", R"({"what":"ping","text":"probe says hi"})", {{"probe says hi", 0xffffd7aa}}, {}, nullptr},
      {"announce", R"({"text":"Maintenance at noon"})", {{"ANNOUNCEMENT: Maintenance at noon", 0xff5ac8ff}}, {},
       [](const Link& l) {
         EXPECT_EQ(l.told.announce_text, "Maintenance at noon");
         // The event is applied at 1.0, so the announcement stands for 20 seconds. An empty text,
         // in the next row, raises neither the toast nor the flag.
         EXPECT_DOUBLE_EQ(l.told.announce_until, 21.0);
         EXPECT_TRUE(l.raised.has_announce);
       }},
      {"announce", R"({"text":""})", {}, {}, [](const Link& l) { EXPECT_FALSE(l.raised.has_announce); }},
      {"cruise_cap", R"({"max_c":0,"tau_s":5})", {{"CRUISE TUNE: ceiling 67c, governor 5.0s", 0xffffdc96}}, {},
       [](const Link& l) {
         // Zero is stored as zero, while the toast puts the 67c ceiling in its place. Code that
         // reads cruise_ceiling therefore has to handle the zero itself.
         EXPECT_DOUBLE_EQ(l.told.cruise_ceiling, 0.0);
         EXPECT_DOUBLE_EQ(l.told.cruise_tau, 5.0);
       }},
      {"cruise_cap", R"({"max_c":2,"tau_s":0})", {{"CRUISE TUNE: ceiling 2c, governor 8.0s", 0xffffdc96}}, {},
       [](const Link& l) {
         // The ceiling is stored in metres per second, here twice the speed of light, though the
         // message gives it in multiples of c. For the governor time zero is again kept as sent,
         // and the toast says 8.0s.
         EXPECT_DOUBLE_EQ(l.told.cruise_ceiling, 2 * 299792458.0);
         EXPECT_DOUBLE_EQ(l.told.cruise_tau, 0.0);
       }},
      {"cruise_cap", R"({"max_c":-1})", {}, {},
       [](const Link& l) { EXPECT_DOUBLE_EQ(l.told.cruise_ceiling, 0.0); }},
      {"site_state", R"({"site":"ms1","kind":"FORGE","state":"rebuilding","gen":2})",
       {{"THE SWARM IS HERE - FORGE rebuild underway", 0xffff96c8}}, {},
       [](const Link& l) {
         // The state is queued whether or not it has a sentence: the row below with state
         // destroyed raises no toast and still adds one entry.
         ASSERT_EQ(l.raised.site_states.size(), 1u);
         EXPECT_EQ(l.raised.site_states[0].site, "ms1");
         EXPECT_EQ(l.raised.site_states[0].state, "rebuilding");
         EXPECT_EQ(l.raised.site_states[0].gen, 2);
       }},
      {"site_state", R"({"site":"ms1","kind":"FORGE","state":"standing","gen":3})",
       {{"MACHINE FORGE STANDS AGAIN (gen 3)", 0xffff96c8}}, {}, nullptr},
      {"site_state", R"({"site":"ms1","state":"destroyed"})", {}, {},
       [](const Link& l) { EXPECT_EQ(l.raised.site_states.size(), 1u); }},
      {"site_destroyed", R"({"site":"ms2","kind":"SPIRE","gen":1})",
       {{"MACHINE SPIRE DESTROYED - the wave will notice", 0xffff96c8}}, cues({Link_Cue::Go}),
       [](const Link& l) { EXPECT_EQ(l.raised.destroyed_site, "ms2"); }},
      {"machine_reports_filed", R"({"count":1,"paid":40})", {{"REGISTRY: 1 machine report filed - 40 cr", 0xffff96c8}},
       cues({Link_Cue::Go}), nullptr},
      {"machine_reports_filed", R"({"count":2,"paid":80})", {{"REGISTRY: 2 machine reports filed - 80 cr", 0xffff96c8}},
       cues({Link_Cue::Go}), nullptr},
      {"surveys_filed", R"({"systems":["a"],"paid":100})", {{"REGISTRY: 1 survey filed - 100 cr", 0xffaaff78}},
       cues({Link_Cue::Go}), nullptr},
      {"surveys_filed", R"({"systems":["a","b","c"],"paid":300})", {{"REGISTRY: 3 surveys filed - 300 cr", 0xffaaff78}},
       cues({Link_Cue::Go}), nullptr},
      {"discovery", "",
       {{"FIRST DISCOVERY - this system is unrecorded. F10 to name it", 0xffaaff78},
        {"survey aboard - dock in the Core to file it with the registry", 0xebe6c8aa}},
       cues({Link_Cue::Go}), [](const Link& l) { EXPECT_TRUE(l.system.discovered); }},
      {"system_renamed", R"({"name":"Haven"})", {{"SYSTEM NAMED: Haven", green}}, {},
       [](const Link& l) { EXPECT_EQ(l.raised.system_name, "Haven"); }},
      // A name typed with a blank at its end: the blank is no part of it.
      {"system_renamed", R"({"name":" Haven Rest  "})", {{"SYSTEM NAMED: Haven Rest", green}}, {},
       [](const Link& l) { EXPECT_EQ(l.raised.system_name, "Haven Rest"); }},
      {"session_closed", "", {}, cues({Link_Cue::Alarm}),
       [](const Link& l) { EXPECT_EQ(l.conn.session_closed, "SESSION CLOSED BY SERVER"); }},
      {"session_closed", R"({"code":"SESSION_SUPERSEDED"})", {}, cues({Link_Cue::Alarm}),
       [](const Link& l) { EXPECT_EQ(l.conn.session_closed, "SIGNED IN FROM ANOTHER COMPUTER - this session ended"); }},
      {"session_closed", R"({"code":"SESSION_REVOKED"})", {}, cues({Link_Cue::Alarm}),
       [](const Link& l) { EXPECT_EQ(l.conn.session_closed, "SESSION ENDED BY THE OPERATOR"); }},
      {"session_closed", R"({"code":"ACCOUNT_DISABLED"})", {}, cues({Link_Cue::Alarm}),
       [](const Link& l) { EXPECT_EQ(l.conn.session_closed, "ACCOUNT DISABLED"); }},
      {"session_closed", R"({"code":"OTHER"})", {}, cues({Link_Cue::Alarm}),
       [](const Link& l) { EXPECT_EQ(l.conn.session_closed, "SESSION CLOSED BY SERVER"); }},
      {"attacked", "x", {{"UNDER ATTACK", 0xff3ca0ff}}, cues({Link_Cue::Alarm}), nullptr},
      {"hull_warning", "40%", {{"HULL WARNING 40%", 0xff3c50ff}}, cues({Link_Cue::Alarm}), nullptr},
      {"police_inbound", "12s", {{"POLICE INBOUND 12s", 0xff3c50ff}}, cues({Link_Cue::Alarm}), nullptr},
      {"destroyed", "by Ann", {{"SHIP DESTROYED by Ann - rebuy charged", 0xff323cff}}, cues({Link_Cue::Deny}),
       [](const Link& l) {
         // Being destroyed already docks the ship and raises respawned, without waiting for a
         // respawned event.
         EXPECT_TRUE(l.system.docked);
         EXPECT_TRUE(l.raised.respawned);
       }},
      {"respawned", "", {{"RESPAWNED - docked, fresh hull", green}}, {},
       [](const Link& l) {
         // The same two effects as for destroyed, so receiving both events in a row leaves the
         // same dock state.
         EXPECT_TRUE(l.system.docked);
         EXPECT_TRUE(l.raised.respawned);
       }},
      {"npc_hit", "drone", {{"HIT drone", 0xff96dcdc}}, cues({Link_Cue::Ok}), nullptr},
      {"npc_destroyed", "drone", {{"TARGET DESTROYED drone - bounty collected", green}}, cues({Link_Cue::Go}), nullptr},
      {"dive_reward", "f1", {{"FACILITY RESTORED f1", green}}, cues({Link_Cue::Go}), nullptr},
      {"dive_death", "f1", {{"DIVE LOST f1", 0xff323cff}}, cues({Link_Cue::Deny}), nullptr},
      {"ghost_reward", "f2", {{"CORE DECAPITATED f2", green}}, cues({Link_Cue::Go}), nullptr},
      {"ghost_unsealed", "f2", {{"FACILITY UNSEALED f2", green}}, cues({Link_Cue::Go}), nullptr},
      {"ghost_death", "f2", {{"SHIP LOST TO POINT-DEFENSE f2", 0xff323cff}}, cues({Link_Cue::Deny}), nullptr},
      {"meteor_shower", "{}", {{"EVENT: meteor_shower", 0xff3ca0ff}}, {}, nullptr},
      // Payloads that do not parse leave the link as it was.
      {"announce", "not json", {}, {}, [](const Link& l) { EXPECT_TRUE(l.told.announce_text.empty()); }},
      {"machine_reports_filed", R"({"count":"2"})", {}, {}, nullptr},
      {"site_destroyed", R"({"site":5})", {}, {}, [](const Link& l) { EXPECT_TRUE(l.raised.destroyed_site.empty()); }},
      {"system_renamed", "[]", {}, {}, [](const Link& l) { EXPECT_TRUE(l.raised.system_name.empty()); }},
      // Keys of other kinds are unknown to a kind and ignored.
      {"announce", R"({"text":"hi","count":"many"})", {{"ANNOUNCEMENT: hi", 0xff5ac8ff}}, {}, nullptr},
  };
  for (const Row& row : rows) {
    reset();
    event(row.kind, row.data);
    const std::string what = row.kind + " " + row.data;
    EXPECT_EQ(shown(), row.toasts) << what;
    EXPECT_EQ(link.raised.sfx_cues, row.cue) << what;
    // A std::function made from nullptr is empty, and calling it would throw.
    if (row.check) {
      // The checks inside the row's function do not print which row they belong to, so the trace
      // adds it. An ASSERT in there leaves that function alone; the loop goes on with the next
      // row.
      SCOPED_TRACE(what);
      row.check(link);
    }
  }
}

TEST_F(Server_Msgs, ProbesReplaceTheProbeList) {
  // An entry planted beforehand tells replacing from appending: one probe must remain at the end,
  // and not two.
  link.told.probes.push_back({"old", "", "", "", {}, 0, 0});
  event("probes", R"({"aboard":3,"probes":[{"id":"pr1","system":"s","next":"n","state":"flying","pos_m":[1,2,3],"eta_s":4.5,"data":9}]})");
  EXPECT_EQ(link.told.probes_aboard, 3);
  ASSERT_EQ(link.told.probes.size(), 1u);
  EXPECT_EQ(link.told.probes[0].id, "pr1");
  EXPECT_EQ(link.told.probes[0].state, "flying");
  EXPECT_EQ(link.told.probes[0].pos_m, (Vec3d{1, 2, 3}));
  EXPECT_DOUBLE_EQ(link.told.probes[0].eta_s, 4.5);
  EXPECT_EQ(link.told.probes[0].data, 9);
  EXPECT_TRUE(link.raised.probes_new);
  EXPECT_TRUE(link.raised.toasts.empty());
  // The flag is lowered by hand, since nothing in the test consumes it. The payload that follows
  // has text where a number belongs, and such a message must neither empty the list nor raise the
  // flag again.
  link.raised.probes_new = false;
  event("probes", R"({"aboard":"x"})");
  EXPECT_EQ(link.told.probes.size(), 1u);
  EXPECT_FALSE(link.raised.probes_new);
}

TEST_F(Server_Msgs, CoverageAndGroundReplaceTheirLists) {
  // One old entry against the two in the message: a size of 2 shows that the list was replaced,
  // where appending would give 3.
  link.told.coverage.push_back({"old", {1}});
  apply({{"t", "coverage"},
         {"data_json", R"({"bodies":[{"body":"p0","cells":[1,18446744073709551615]},{"body":"m1.0","cells":[]}]})"}});
  ASSERT_EQ(link.told.coverage.size(), 2u);
  EXPECT_EQ(link.told.coverage[0].body, "p0");
  // The largest 64-bit value has to arrive exactly; read through a double it would be rounded to
  // 2^64, which no longer fits.
  EXPECT_EQ(link.told.coverage[0].cells, (std::vector<uint64_t>{1, UINT64_MAX}));
  // A body without any cells still gets its entry.
  EXPECT_EQ(link.told.coverage[1].body, "m1.0");
  EXPECT_TRUE(link.raised.coverage_new);

  // The refused message names just one body, so the size staying at 2 shows that the old list
  // survived whole and was not replaced in part.
  link.raised.coverage_new = false;
  apply({{"t", "coverage"}, {"data_json", R"({"bodies":[{"body":"p0","cells":[-1]}]})"}});
  EXPECT_EQ(link.told.coverage.size(), 2u);  // a cell that is not an exact u64: nothing changes
  EXPECT_FALSE(link.raised.coverage_new);

  // One message fills two lists, the named features and the parked pilots, and a single flag
  // announces both.
  apply({{"t", "ground"},
         {"data_json", R"({"names":[{"body":"p0","feature":"c1","name":"Deep","mine":true}],)"
                       R"("parked":[{"pilot":"Ann","body":"p1","bo":[1,2,3]}]})"}});
  ASSERT_EQ(link.told.ground_names.size(), 1u);
  EXPECT_EQ(link.told.ground_names[0].name, "Deep");
  EXPECT_TRUE(link.told.ground_names[0].mine);
  ASSERT_EQ(link.told.parked.size(), 1u);
  EXPECT_EQ(link.told.parked[0].pilot, "Ann");
  EXPECT_EQ(link.told.parked[0].bo, (Vec3d{1, 2, 3}));
  EXPECT_TRUE(link.raised.ground_new);
}

TEST_F(Server_Msgs, CoverageTakesTheWholeBodyMarkInBothSpellings) {
  struct Case {
    const char* cells;
    bool taken;
  };
  // The signed minimum and 2^63 share one 64-bit pattern, so both spellings have to end up as the
  // same mark, even side by side in one list. A value one step to either side of the minimum is
  // refused, as is a zero written as a fraction.
  const Case cases[] = {
      {"[-9223372036854775808]", true},
      {"[9223372036854775808]", true},
      {"[5,-9223372036854775808,9223372036854775808]", true},
      {"[-9223372036854775807]", false},  // only the minimum itself is the mark
      {"[-9223372036854775809]", false},
      {"[-0.0]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    // Starts from an empty link, so the coverage of an accepted case cannot be taken for that of
    // the refused case after it.
    reset();
    apply({{"t", "coverage"}, {"data_json", std::string(R"({"bodies":[{"body":"p0","cells":)") + c.cells + "}]}"}});
    EXPECT_EQ(link.raised.coverage_new, c.taken);
    if (!c.taken) {
      EXPECT_TRUE(link.told.coverage.empty());
      // A refused message leaves no entry, so coverage[0] must not be touched.
      continue;
    }
    ASSERT_EQ(link.told.coverage.size(), 1u);
    for (uint64_t v : link.told.coverage[0].cells) EXPECT_TRUE(v == 5 || v == kCoverageWholeBody) << v;
  }
}

TEST_F(Server_Msgs, FeatureClaimsAndFiledCoverage) {
  struct Row {
    const char* t;
    const char* data;
    std::vector<Shown> toasts;
    std::vector<uint8_t> cue;
  };
  // Only a claim that was won says anything, and its kind is put in capitals. Filing zero cells
  // for no pay gives a grey notice without a cue, so the player still gets an answer. A won that
  // is text or a count of 2.5 does not fit its field, and the message has no effect.
  const Row rows[] = {
      {"feature_claimed", R"({"body":"p0","feature":"c1","kind":"crater","won":true})",
       {{"FIRST ON THIS CRATER - name it from the surface map (N)", 0xffaaff78}}, cues({Link_Cue::Go})},
      {"feature_claimed", R"({"kind":"crater","won":false})", {}, {}},
      {"feature_claimed", R"({"won":"yes"})", {}, {}},
      {"coverage_filed", R"({"body":"p0","cells":0,"paid":0})", {{"REGISTRY: that ground was already on file", 0xffc8c8c8}},
       {}},
      {"coverage_filed", R"({"body":"p0","cells":12,"paid":340})",
       {{"REGISTRY: 12 cells of ground filed - 340 cr", 0xffaaff78}}, cues({Link_Cue::Go})},
      {"coverage_filed", R"({"cells":2.5})", {}, {}},
  };
  for (const Row& row : rows) {
    reset();
    apply({{"t", row.t}, {"data_json", row.data}});
    EXPECT_EQ(shown(), row.toasts) << row.data;
    EXPECT_EQ(link.raised.sfx_cues, row.cue) << row.data;
  }
  // The claim's toast names the key bound to Nav_Cycle now, as the game
  // keeps it on the link.
  reset();
  // The table above leaves name_key alone, and its toast says N. With a key set, the toast has to
  // follow it.
  link.raised.name_key = "Keypad 5";
  apply({{"t", "feature_claimed"}, {"data_json", R"({"kind":"peak","won":true})"}});
  EXPECT_EQ(shown(), (std::vector<Shown>{{"FIRST ON THIS PEAK - name it from the surface map (Keypad 5)", 0xffaaff78}}));
}

TEST_F(Server_Msgs, PropsAreEmptiedThenFilledFromAView) {
  // This stale entry has to vanish, whatever the new view holds.
  link.told.props.push_back({});
  apply({{"t", "props"},
         {"data_json", R"({"props":[{"id":"pr","model":"crystal","pos_m":[1.0005,-2.5,1e300],)"
                       R"("rot_q":[0,0.5,0,0.5],"scale":2,"parent_planet":3}]})"}});
  ASSERT_EQ(link.told.props.size(), 1u);
  const Link_Prop& p = link.told.props[0];
  EXPECT_EQ(p.id, "pr");
  EXPECT_EQ(p.model, "crystal");
  // The world position is in thousandths: 1.0005 m is 1000.5 and is cut to 1000, not rounded to
  // 1001. The third coordinate does not fit 64 bits and is clamped, while pos_m further down still
  // holds the value as it was sent.
  EXPECT_EQ(p.position, (Vec3i{1000, -2500, INT64_MAX}));  // truncated, saturated
  // The rotation is stored without being normalised; its length here is about 0.71.
  EXPECT_EQ(p.rotation.y, 0.5f);
  EXPECT_EQ(p.scale, 2.0f);
  EXPECT_EQ(p.parent_planet, 3);
  EXPECT_EQ(p.pos_m.z, 1e300);
  // Unlike coverage and probes, which keep their old list when the data is bad, the props are gone
  // from the moment the message is applied.
  apply({{"t", "props"}, {"data_json", "oops"}});
  EXPECT_TRUE(link.told.props.empty());  // emptied even when the view does not parse
}

TEST_F(Server_Msgs, LoadoutFillsTheSummary) {
  // Numbers are given distinct values in most fields, so a value that landed in the wrong one
  // would show. The unknown key holds an object, which the reader has to step over as a whole.
  apply({{"t", "loadout"},
         {"data_json", R"({"hull":"mule","hull_name":"Mule","modules":["a","b","c"],"cargo_cap":40,"max_speed":210.5,)"
                       R"("dive_hull":0.5,"shield":3,"slots":6,"hud_lookat_deg":4,"hud_inner_deg":5,"hud_focus_deg":6,)"
                       R"("hud_near_range_au":0.1,"hud_moon_range_au":0.2,"hud_planet_range_au":0.3,)"
                       R"("hud_install_range_au":0.4,"hud_max_labels":12,"piles":2,"power_out":7,"power_draw":8,)"
                       R"("grav_rating_g":1.5,"hold_mw_per_t_g":9,"mass_kg":12000,"core_frac":0.05,)"
                       R"("core_rate_mwh_h":0.25,"unknown":{"a":1}})"}});
  EXPECT_TRUE(link.raised.has_loadout);
  EXPECT_EQ(link.loadout.hull, "mule");
  EXPECT_EQ(link.loadout.hull_name, "Mule");
  // The summary holds how many modules there are, not their names.
  EXPECT_EQ(link.loadout.module_count, 3);
  EXPECT_EQ(link.loadout.cargo_cap, 40);
  EXPECT_FLOAT_EQ(link.loadout.max_speed, 210.5f);
  EXPECT_FLOAT_EQ(link.loadout.dive_hull, 0.5f);
  EXPECT_FLOAT_EQ(link.loadout.shield, 3.0f);
  EXPECT_EQ(link.loadout.slots, 6);
  EXPECT_FLOAT_EQ(link.loadout.hud_lookat_deg, 4.0f);
  EXPECT_FLOAT_EQ(link.loadout.hud_install_range_au, 0.4f);
  EXPECT_EQ(link.loadout.hud_max_labels, 12);
  EXPECT_EQ(link.loadout.piles, 2);
  EXPECT_FLOAT_EQ(link.loadout.grav_rating_g, 1.5f);
  EXPECT_FLOAT_EQ(link.loadout.mass_kg, 12000.0f);
  EXPECT_FLOAT_EQ(link.loadout.core_frac, 0.05f);
  EXPECT_FLOAT_EQ(link.loadout.core_rate_mwh_h, 0.25f);

  link.raised.has_loadout = false;
  // The hull comes first in the text and is fine by itself, but slots is no integer. The whole
  // message must be dropped, so hull stays mule instead of becoming x beside the older values.
  apply({{"t", "loadout"}, {"data_json", R"({"hull":"x","slots":1.5})"}});
  EXPECT_FALSE(link.raised.has_loadout);
  EXPECT_EQ(link.loadout.hull, "mule");
}

TEST_F(Server_Msgs, ContractsPickTheFirstActiveOne) {
  struct Row {
    const char* data;
    std::string name;
    double premium;
  };
  // Two contracts are active in the first row, and the one that stands first wins: B at 0.25, not
  // C at 0.5. With none active, or with data that does not parse, the result is an empty name and
  // a premium of zero.
  const Row rows[] = {
      {R"({"contracts":[{"name":"A","premium":0.1},{"name":"B","premium":0.25,"active":true},)"
       R"({"name":"C","premium":0.5,"active":true}]})",
       "B", 0.25},
      {R"({"contracts":[{"name":"A","premium":0.1}]})", "", 0.0},
      {"not json", "", 0.0},
  };
  for (const Row& row : rows) {
    // Stale values are planted before each row, so a message that finds no active contract has to
    // clear them actively.
    link.told.active_contract = "stale";
    link.told.contract_premium = 9;
    apply({{"t", "contracts"}, {"data_json", row.data}});
    // The view's text is kept even when nothing could be read from it.
    EXPECT_EQ(link.told.contracts_view.str(), row.data);
    EXPECT_EQ(link.told.active_contract, row.name) << row.data;
    EXPECT_DOUBLE_EQ(link.told.contract_premium, row.premium) << row.data;
  }
}

TEST_F(Server_Msgs, DockPlaceIsClearedFirstAndLeftEmptyOnABadText) {
  // These calls go to the function directly, without a message, so each text meets exactly the
  // state that the previous call left.
  link_set_dock_place(link, R"({"place_id":"p","name":"N","kind":"station","house":"H"})");
  EXPECT_EQ(link.system.dock_name, "N");
  // The name has the wrong type. The place was cleared before the text was read, so the result is
  // no place at all and not the previous one.
  link_set_dock_place(link, R"({"name":7})");
  EXPECT_TRUE(link.system.dock_name.empty() && link.system.dock_kind.empty() && link.system.dock_house.empty());
  link_set_dock_place(link, R"({"name":"N2"})");
  // An empty text works like a bad one and clears the place.
  link_set_dock_place(link, "");
  EXPECT_TRUE(link.system.dock_name.empty());
  link_set_dock_place(link, R"({"name":"N3"})");
  link_clear_dock_place(link);
  EXPECT_TRUE(link.system.dock_name.empty());
}

TEST_F(Server_Msgs, IntegersAreReadExactly) {
  Ws_Server_Msg m;
  ASSERT_TRUE(ws_server_msg_read(R"({"t":"snapshot","tick":18446744073709551615})", m));
  EXPECT_EQ(m.tick, UINT64_MAX);
  // This is 2^53 + 1, the smallest positive integer a double cannot hold; going through a double
  // would give a tick ending in 992.
  ASSERT_TRUE(ws_server_msg_read(R"({"t":"snapshot","tick":9007199254740993})", m));
  EXPECT_EQ(m.tick, 9007199254740993u);  // not rounded through a double
  // Written with an exponent the number counts as floating point and is refused, although its
  // value is whole. The next line is 2^64, one more than the field can hold.
  EXPECT_FALSE(ws_server_msg_read(R"({"t":"snapshot","tick":1e3})", m));
  EXPECT_FALSE(ws_server_msg_read(R"({"t":"snapshot","tick":18446744073709551616})", m));
  // The signed field takes its full range: the minimum passes here, and one above the maximum is
  // refused below.
  ASSERT_TRUE(ws_server_msg_read(R"({"law":{"credits":-9223372036854775808}})", m));
  EXPECT_EQ(m.law.credits, INT64_MIN);
  EXPECT_FALSE(ws_server_msg_read(R"({"law":{"credits":9223372036854775808}})", m));
  EXPECT_FALSE(ws_server_msg_read(R"({"t":"x"} trailing)", m));
  EXPECT_TRUE(m.t.empty());  // a failed read leaves a zeroed record
}

// ---------------------------------------------------------------------------
// Messages read with their data (off the frame loop), then applied.

namespace {

// What the messages below leave in a link, as one comparable text (the
// views kept as text are left out: ViewsAreKeptAsReceived has them).
std::string state_of(const Link& l) {
  // Entries are built as JSON arrays, so the comparison covers their order as well as their
  // values. A list that is empty gets no key at all, which still differs from a list with entries.
  json s;
  s["system"] = {l.system.system_id, l.system.manifest_json, l.system.has_spawn, l.system.spawn_fr,
                 l.system.spawn_landed};
  s["dock"] = {l.system.docked, l.system.dock_name, l.system.dock_kind, l.system.dock_house, l.raised.respawned};
  s["law"] = {l.told.has_law,          l.told.law.mode,       l.told.law.credits,
              l.told.law.has_criminal, l.told.law.has_police, l.told.law.criminal_until};
  s["transit"] = {l.told.has_transit, l.told.transit.to, l.told.transit.progress};
  s["tick"] = l.clock.tick;
  for (const Remote_Ship& r : l.system.ships) s["ships"].push_back({r.id, r.name, r.cur.p.x});
  for (const Link_Coverage_Entry& c : l.told.coverage) s["coverage"].push_back({c.body, c.cells});
  for (const Link_Ground_Name& g : l.told.ground_names) s["names"].push_back({g.body, g.feature, g.name, g.mine});
  for (const Link_Parked& p : l.told.parked) s["parked"].push_back({p.pilot, p.body, p.bo.x, p.bo.y, p.bo.z});
  for (const Link_Prop& p : l.told.props)
    s["props"].push_back({p.id, p.model, p.position.x, p.position.y, p.position.z, p.rotation.w, p.scale,
                          p.parent_planet});
  // The count opens the array and the probes are appended to the same one, so this assignment has
  // to come before the loop.
  s["probes"] = {l.told.probes_aboard};
  for (const Link_Probe& p : l.told.probes)
    s["probes"].push_back({p.id, p.system, p.next, p.state, p.pos_m.x, p.eta_s, p.data});
  s["loadout"] = {l.raised.has_loadout, l.loadout.hull,         l.loadout.hull_name,      l.loadout.cargo_cap,
                  l.loadout.max_speed,  l.loadout.module_count, l.loadout.hud_max_labels, l.loadout.core_rate_mwh_h};
  s["contract"] = {l.told.active_contract, l.told.contract_premium};
  s["new"] = {l.raised.coverage_new, l.raised.ground_new, l.raised.probes_new};
  // The expiry time is part of the text, so two links compare equal only if their messages were
  // applied at the same time; both tests below use 1.0.
  for (const Toast& t : l.raised.toasts) s["toasts"].push_back({t.text, t.colour, t.expires});
  s["cues"] = l.raised.sfx_cues;
  // For the clock just the fact that game_ms is set goes in, so a difference between two nonzero
  // values is not seen by the comparison.
  s["events"] = {l.clock.game_ms != 0,    l.clock.clock_scale,   l.clock.clock_gen,
                 l.told.announce_text,    l.told.cruise_ceiling, l.told.cruise_tau,
                 l.raised.destroyed_site, l.raised.system_name,  l.conn.session_closed};
  for (const Link_Site_State& e : l.raised.site_states) s["sites"].push_back({e.site, e.state, e.gen});
  for (const Link_Race_Event& e : l.raised.race_events) s["race"].push_back({e.kind, e.data});
  return s.dump();
}

// One message of every type whose data is read with it, and some whose data
// stays text.
std::vector<json> data_messages() {
  // The order matters to the test that sends them all to one link: the welcome comes first because
  // entering a system clears the ships, and the dock verdict after it replaces Hub with Pad 9. The
  // other test applies each message to a fresh link, so none of them may depend on an earlier one
  // to have an effect.
  return {
      {{"t", "welcome"}, {"system", "sys-a"}, {"manifest_json", R"({"name":"A"})"}, {"docked", true},
       {"dock_place", R"({"place_id":"s1","name":"Hub","kind":"station","house":"Ore"})"}, {"spawn_p", {1, 2, 3}}},
      {{"t", "snapshot"}, {"tick", 9},
       {"law", {{"mode", "open"}, {"credits", 12}, {"criminal_until", 0}, {"security_status", 0.5}}},
       {"transit", {{"to", "sys-b"}, {"progress", 0.25}}},
       {"ships", {{{"id", "s1"}, {"name", "Bo"}, {"p", {4, 5, 6}}}, {{"id", "s2"}}}}},
      {{"t", "verdict"}, {"action", "dock"}, {"ok", true},
       {"data_json", R"({"place_id":"p9","name":"Pad 9","kind":"pad","house":"Free"})"}},
      {{"t", "coverage"}, {"data_json", R"({"bodies":[{"body":"p0","cells":[1,18446744073709551615]},{"body":"m1.0"}]})"}},
      {{"t", "ground"},
       {"data_json",
        R"({"names":[{"body":"p1","feature":"f2","name":"Ridge","mine":true}],"parked":[{"pilot":"Cy","body":"p1","bo":[1,2,3]}]})"}},
      {{"t", "props"},
       {"data_json",
        R"({"props":[{"id":"b1","model":"beacon","pos_m":[1.5,2,3],"rot_q":[0,0,0,1],"scale":2,"parent_planet":3}]})"}},
      {{"t", "loadout"},
       {"data_json", R"({"hull":"h2","hull_name":"Hauler","modules":["a","b"],"cargo_cap":40,"max_speed":90.5,)"
                     R"("hud_max_labels":7,"core_rate_mwh_h":1.25})"}},
      {{"t", "event"}, {"kind", "probes"},
       {"data_json", R"({"aboard":2,"probes":[{"id":"q1","system":"s","next":"n","state":"out","pos_m":[1,2,3],)"
                     R"("eta_s":5,"data":7}]})"}},
      {{"t", "contracts"},
       {"data_json", R"({"contracts":[{"name":"c0","premium":0.1},{"name":"c1","active":true,"premium":0.25}]})"}},
      {{"t", "event"}, {"kind", "world_clock"}, {"data_json", R"({"game_ms":5000,"scale":2})"}},
      {{"t", "event"}, {"kind", "announce"}, {"data_json", R"({"text":"hello all"})"}},
      {{"t", "event"}, {"kind", "cruise_cap"}, {"data_json", R"({"max_c":10,"tau_s":4})"}},
      {{"t", "event"}, {"kind", "site_state"}, {"data_json", R"({"site":"x1","kind":"forge","state":"standing","gen":3})"}},
      {{"t", "event"}, {"kind", "surveys_filed"}, {"data_json", R"({"systems":["a","b"],"paid":30})"}},
      {{"t", "feature_claimed"}, {"data_json", R"({"body":"p1","feature":"f2","kind":"crater","won":true})"}},
      {{"t", "coverage_filed"}, {"data_json", R"({"body":"p1","cells":12,"paid":340})"}},
      {{"t", "event"}, {"kind", "race_roster"}, {"data_json", "Ann"}},
      {{"t", "event"}, {"kind", "npc_hit"}, {"data_json", "drone"}},
      {{"t", "event"}, {"kind", "session_closed"}, {"data_json", R"({"code":"SESSION_REVOKED"})"}},
  };
}

// `v` as JSON text with every object's keys in reverse order and keys no
// reader knows before and after them (junk with a "t" of its own inside);
// a data text holding an object is written the same way.
std::string decorated(const json& v, const std::string& key = {}) {
  if (v.is_object()) {
    // The pointers refer to values inside v, which outlives this call, so nothing is copied.
    std::vector<std::pair<std::string, const json*>> items;
    for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key(), &it.value());
    // With an unknown key always in front, each real key can be written with a comma before it,
    // and an empty object needs no case of its own. For example {"a":1,"b":2} becomes zz_first,
    // then b, then a, then zz_last.
    std::string s = R"({"zz_first":{"a":[1,{"b":null}],"t":"junk"})";
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      s += "," + json(it->first).dump() + ":" + decorated(*it->second, it->first);
    return s + R"(,"zz_last":[[],{},"x",-1.5e3,true]})";
  }
  // Elements keep their order, since in an array the order carries meaning. Objects inside are
  // still decorated, and nothing is added to the array itself, as an extra element would change
  // the data.
  if (v.is_array()) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + decorated(v[i]);
    return s + "]";
  }
  // These two keys hold JSON written as text. manifest_json does too, but the link keeps it word
  // for word and state_of compares it, so it has to stay as it is.
  if (v.is_string() && (key == "data_json" || key == "dock_place")) {
    // With exceptions turned off, a text that is no JSON gives a discarded value, which is not an
    // object. Ann and drone therefore pass through unchanged, as they must, because their text
    // ends up in a race event or a toast.
    const json inner = json::parse(v.get<std::string>(), nullptr, false);
    // Wrapping the result in a JSON string and dumping it puts back the quotes and escapes that
    // the outer message needs.
    if (inner.is_object()) return json(decorated(inner)).dump();
  }
  return v.dump();
}

}  // namespace

TEST_F(Server_Msgs, EveryKeyOfAMessageIsReadWhateverElseItCarries) {
  // The same messages with their keys in another order and keys no reader
  // knows all around, in the message and in its data: the same link.
  Link plain;
  // The second link is not the fixture's, so the test has to mark it active here and destroy it at
  // the end.
  plain.conn.ws.active = true;
  for (const json& m : data_messages()) {
    SCOPED_TRACE(m.dump());
    inbox_push(plain, m.dump());
    link_update(plain, 1.0, 0.0f, ship, {}, {}, {});
    const std::string text = decorated(m);
    // Guards the helper itself: if it wrote broken JSON, the failure would otherwise look like a
    // fault of the reader.
    ASSERT_TRUE(json::accept(text)) << text;
    inbox_push(link, text);
    link_update(link, 1.0, 0.0f, ship, {}, {}, {});
    // Both links gather state from message to message. Comparing after each one lets the trace
    // name the first message whose extra keys made a difference.
    EXPECT_EQ(state_of(link), state_of(plain));
  }
  // (Each message did something.)
  EXPECT_EQ(link.told.coverage.size(), 2u);
  // The two links would also be equal if both had ignored a message, so these checks look for
  // results of single messages: the name from the dock verdict, the active contract, and the
  // criminal marker set by a value of 0.
  EXPECT_EQ(link.system.dock_name, "Pad 9");
  EXPECT_EQ(link.told.active_contract, "c1");
  EXPECT_EQ(link.told.law.has_criminal, true);
  EXPECT_EQ(link.conn.session_closed, "SESSION ENDED BY THE OPERATOR");
  link_destroy(plain);
}

TEST_F(Server_Msgs, AMessageAppliedTwiceGivesItsDataBothTimes) {
  // A read message is applied from what it holds and keeps it: applied to a
  // fresh link again, it leaves the same link.
  const std::string fresh = state_of(link);
  for (const json& m : data_messages()) {
    SCOPED_TRACE(m.dump());
    Ws_Server_Msg msg;
    // Reading and applying are separate steps here and skip the inbox, so the same record can be
    // applied a second time.
    ASSERT_TRUE(ws_server_msg_read(m.dump(), msg));
    reset();
    link_apply_message(link, msg, 1.0);
    const std::string once = state_of(link);
    // Without this, a message that changes nothing would pass the comparison below for free.
    EXPECT_NE(once, fresh);
    // The second round needs a fresh link too: toasts, cues and queued events add up, and would
    // differ on a link that already had them. What is left to differ is a record whose data was
    // moved out by the first round.
    reset();
    link_apply_message(link, msg, 1.0);
    EXPECT_EQ(state_of(link), once);
  }
}

}  // namespace net_server_msgs_test
}  // namespace
