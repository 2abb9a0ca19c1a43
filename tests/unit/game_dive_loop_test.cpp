// A dive inside the frame loop: the offer taken off the link, the fixed steps
// that fly it, the keys that behave otherwise while it runs, and what is sent
// when it ends. Online through a socket pair whose far end reads back every
// message; the offers name a generated level, so no level file is read,
// but for a mine's level read beside the frames.
#include <gtest/gtest.h>
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/app_globals.h"
#include "session/session_dive.h"
#include "game/game_keys.h"
#include "game/game.h"
#include "game/activity/game_dive.h"
#include "game/game_shell.h"
#include "game_session.h"
#include "level_fixture.h"
#include "link_test_support.h"
#include "net_test_support.h"
#include "net/net_link.h"
#include "world/kvl.h"
#include "world/scene_system.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace game_dive_loop_test {

using json = nlohmann::json;
using testing_support::inbox_push;
using testing_support::Ws_Test_Peer;

namespace {

// Sol, Aster, the station Port, and the facility Dig (body 3).
json system_json() {
  return json::parse(R"({"schema":1,"name":"Delve",
    "star":{"name":"Sol","radius_m":7e8,"color":[1,1,1]},
    "planets":[{"name":"Aster","type":"rock","orbit_m":1e11,"radius_m":6e6,"color":[1,1,1]}],
    "stations":[{"id":"st-1","name":"Port","pos_m":[2e11,0,0]}],
    "facilities":[{"id":"fac-1","name":"Dig","kind":"pit","pos_m":[2e11,0,9000]}]})");
}
constexpr int64_t kAster = 1;
constexpr int64_t kDig = 3;

std::string offer(int64_t roster) {
  return json{{"facility_id", "fac-1"}, {"name", "Dig"}, {"kind", "pit"}, {"seed", 512}, {"roster", roster}}.dump();
}

const char* const kAborted = R"({"t":"dive_result","data_json":"{\"facility\":\"fac-1\",\"outcome\":\"aborted\"}"})";

struct Dive_Run : testing_support::Peer_Session {
  Dive_Run() {
    enter_system("sys-delve", system_json());
    g.session.run.events.clear();
  }
  // The ship 200 m from the facility, then the offer in a frame too short
  // for a fixed step: the run has begun and not stepped yet.
  void begin(int64_t roster) {
    g.session.run.flight.ship.position = scene_place(g.session.run.scenes.scene->bodies[size_t(kDig)].position, Vec3d{0, 0, 200});
    entry = g.session.run.flight.ship.position;
    g.view.external = true;
    inbox_push(g.session.connection.link, json{{"t", "dive"}, {"data_json", offer(roster)}}.dump());
    g.session.run.flight.step_accumulator = 0;
    frame(10);
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const Toast& t : g.session.connection.link.raised.toasts) out.push_back(t.text);
    return out;
  }

  Vec3i entry;
};

// Ends the test program, failed, when the scope is still open after `limit`:
// a frame that never returns would otherwise hold the run until ctest's own
// limit.
class Hang_Guard {
 public:
  Hang_Guard(std::chrono::seconds limit, std::string what)
      : thread_([this, limit, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (done_changed_.wait_for(lock, limit, [this] { return done_; })) return;
          ADD_FAILURE() << what << ": not done after " << limit.count() << " s";
          std::fflush(stdout);
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~Hang_Guard() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }
  Hang_Guard(const Hang_Guard&) = delete;
  Hang_Guard& operator=(const Hang_Guard&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// `count` identical rooms 3 m wide piled on the origin, no entities.
kvl_writer::Level piled_rooms(uint32_t count) {
  kvl_writer::Level level;
  level.version = 5;
  for (uint32_t i = 0; i < count; ++i) {
    kvl_writer::Volume v;
    v.id = i + 1;
    v.flags = 1;
    level.volumes.push_back(v);
  }
  return level;
}

// A quit pushed while the game runs ends it at the next frame.
void quit_is_honoured_next_frame(Dive_Run& x) {
  ASSERT_TRUE(x.app.running);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  x.frame();
  EXPECT_FALSE(x.app.running);
}

// The mine offer that flies the --dive-level= file, with two machines (or
// `roster`).
std::string mine_offer(int64_t roster = 2) {
  return json{{"facility_id", "fac-1"}, {"name", "Dig"}, {"kind", "mine"}, {"seed", 512}, {"roster", roster}}.dump();
}

}  // namespace

class Dive_Loop : public testing_support::Game_Session_Test {};

// The offer is taken once: the run begins at the facility, the view goes
// back to the cockpit, and the offer text is gone. An unreadable offer is
// dropped just the same, with no run.
TEST_F(Dive_Loop, OfferBeginsARunOnceAndReturnsTheCockpitView) {
  Dive_Run x;
  x.begin(3);
  ASSERT_TRUE(x.g.session.activity.dive.active);
  EXPECT_TRUE(x.g.session.connection.link.told.dive_view.empty());
  EXPECT_FALSE(x.g.view.external);
  EXPECT_EQ(x.g.session.activity.dive.facility_id, "fac-1");
  EXPECT_EQ(x.g.session.activity.dive.origin, x.g.session.run.scenes.scene->bodies[size_t(kDig)].position);
  EXPECT_EQ(x.g.session.activity.dive.entry_position, x.entry);
  EXPECT_EQ(x.g.session.activity.dive.machine_count, 3);

  Dive_Run y;
  y.g.view.external = true;
  inbox_push(y.g.session.connection.link, R"({"t":"dive","data_json":"{not json"})");
  y.frame();
  EXPECT_FALSE(y.g.session.activity.dive.active);
  EXPECT_TRUE(y.g.session.connection.link.told.dive_view.empty());
  EXPECT_TRUE(y.g.view.external);
}

// While a dive runs each fixed step is one ship step with the activity
// tuning (top speed 180 m/s) and then the dive's own step: a frame of one
// fixed step moves the ship exactly as one such ship step does.
TEST_F(Dive_Loop, OneShipStepPerFixedStepWithTheActivityTuning) {
  Dive_Run x;
  x.begin(3);
  ASSERT_TRUE(x.g.session.activity.dive.active);
  // Forward held, 170 m/s forward already: the 180 m/s target pulls gently,
  // the normal 450 m/s one as hard as the thrusters can.
  x.g.script.loaded = true;
  x.g.script.held[x.g.settings.keys[int(Action::Thrust_Fwd)]] = true;
  x.g.session.run.flight.ship.velocity = rotate(x.g.session.run.flight.ship.orientation, Vec3{0, 0, -170});
  x.g.session.run.flight.ship.angular_velocity = {};
  x.g.session.run.flight.step_accumulator = 0;
  const Ship_State before = x.g.session.run.flight.ship;
  x.frame(17);  // one whole step of 1/60 s
  Flight_Input in = x.g.session.run.flight.input;
  EXPECT_EQ(in.translation.z, -1.0f);  // the key itself: no throttle in a dive
  Ship_State once = before, normal = before;
  ship_step(x.g.session.run.flight.hull, once, x.g.session.run.flight.tuning_activity, in);
  ship_step(x.g.session.run.flight.hull, normal, x.g.session.run.flight.tuning, in);
  EXPECT_EQ(x.g.session.run.flight.ship.position, once.position);
  EXPECT_EQ(x.g.session.run.flight.ship.velocity, once.velocity);
  EXPECT_NE(x.g.session.run.flight.ship.velocity, normal.velocity);
  EXPECT_FALSE(x.g.session.run.flight.flying);  // no collision pass against the system
}

// No mass lock inside: the reference body is let go while the run lasts.
TEST_F(Dive_Loop, NoMassLockWhileADiveRuns) {
  Dive_Run x;
  x.begin(3);
  ASSERT_TRUE(x.g.session.activity.dive.active);
  x.g.session.run.flight.lock.reference = kAster;
  x.frame();
  EXPECT_EQ(x.g.session.run.flight.lock.reference, -1);
}

// The cruise key does nothing in a dive; outside one it charges the drive.
TEST_F(Dive_Loop, CruiseKeyIsRefusedInADive) {
  Dive_Run x;
  x.begin(3);
  ASSERT_TRUE(x.g.session.activity.dive.active);
  key_command(x.g, SDL_SCANCODE_C, SDLK_c);
  EXPECT_EQ(x.g.session.run.flight.cruise.phase, Cruise_Phase::Off);
  dive_free(x.g.session.activity.dive);
  key_command(x.g, SDL_SCANCODE_C, SDLK_c);
  EXPECT_NE(x.g.session.run.flight.cruise.phase, Cruise_Phase::Off);
}

// The Dock key aborts the run: the exact "aborted" result, no dock message,
// the ship back where the dive began at rest, and the toast.
TEST_F(Dive_Loop, DockKeyAbortsTheRun) {
  Dive_Run x;
  x.begin(3);
  ASSERT_TRUE(x.g.session.activity.dive.active);
  x.sent();
  key_command(x.g, SDL_SCANCODE_G, SDLK_g);
  EXPECT_FALSE(x.g.session.activity.dive.active);
  EXPECT_EQ(x.sent(), std::vector<std::string>{kAborted});
  EXPECT_EQ(x.g.session.run.flight.ship.position, x.entry);
  EXPECT_EQ(x.g.session.run.flight.ship.velocity, Vec3{});
  x.frame();
  const std::vector<std::string> t = x.toasts();
  EXPECT_NE(std::find(t.begin(), t.end(), "DIVE ABORTED"), t.end());
  // Not in a dive, G docks again.
  key_command(x.g, SDL_SCANCODE_G, SDLK_g);
  EXPECT_EQ(x.sent(), std::vector<std::string>{R"({"t":"dock"})"});
}

// A roster of 0 is purged at once and the ship is at its entry point: the
// first step ends the run, sends "purged" and returns the cockpit view.
TEST_F(Dive_Loop, EmptyRosterEndsPurgedOnTheFirstStep) {
  Dive_Run x;
  x.begin(0);
  ASSERT_TRUE(x.g.session.activity.dive.active);
  x.g.view.external = true;
  x.frame(17);
  EXPECT_FALSE(x.g.session.activity.dive.active);
  EXPECT_FALSE(x.g.view.external);
  const std::vector<std::string> s = x.sent();
  ASSERT_EQ(s.size(), 1u);
  const json m = json::parse(s[0]);
  EXPECT_EQ(m["t"], "dive_result");
  const json d = json::parse(m["data_json"].get<std::string>());
  EXPECT_EQ(d["facility"], "fac-1");
  EXPECT_EQ(d["outcome"], "purged");
  EXPECT_EQ(d["kills"], 0);
  EXPECT_EQ(x.g.session.run.flight.ship.position, x.entry);
}

// A mine's offer whose level is read beside the frames begins its run only
// in the connection, star system and activity it came in: when one of them
// ends before the read comes back, the read is dropped (its thread's result
// discarded when it comes) and no run begins, not after a new login either.
TEST_F(Dive_Loop, AnOfferWhoseLevelIsStillReadGoesWithItsSession) {
  const testing_support::Read_Aside_Level large;
  const json mine = {{"facility_id", "fac-1"}, {"name", "Dig"}, {"kind", "mine"}, {"seed", 512}, {"roster", 2}};
  struct Row {
    const char* end;
    void (*apply)(Dive_Run&);
    bool begins;
  };
  const Row rows[] = {
      {"nothing", [](Dive_Run&) {}, true},
      {"exit to login, then a new login into the same system",
       [](Dive_Run& x) {
         game_exit_to_login(x.g);
         // As a new connect leaves the link, then the server's welcome.
         x.g.session.connection.link.conn.ws.active = true;
         shell_close(x.g.shell);
         x.g.shell.in_game = true;
         x.push({{"t", "welcome"}, {"system", "sys-delve"}, {"manifest_json", system_json().dump()}});
       },
       false},
      {"a closed session",
       [](Dive_Run& x) {
         x.push({{"t", "event"}, {"kind", "session_closed"}, {"data_json", R"({"code":"SESSION_SUPERSEDED"})"}});
       },
       false},
      {"a new system",
       [](Dive_Run& x) {
         x.push({{"t", "welcome"}, {"system", "sys-delve-2"}, {"manifest_json", system_json().dump()}});
       },
       false},
      {"a lost link",
       [](Dive_Run& x) {
         std::lock_guard<std::mutex> hold(x.g.session.connection.link.conn.ws.lock);
         x.g.session.connection.link.conn.ws.closed = true;
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.end);
    Dive_Run x;
    x.app.dive_level = large.name;
    inbox_push(x.g.session.connection.link, json{{"t", "dive"}, {"data_json", mine.dump()}}.dump());
    x.frame();
    ASSERT_TRUE(game_dive_reading(x.g));
    ASSERT_FALSE(x.g.session.activity.dive.active);
    row.apply(x);
    // Until the run begins, or the read is over and its thread has ended.
    ASSERT_TRUE(testing_support::within(60, [&] {
      x.frame();
      return x.g.session.activity.dive.active || (!game_dive_reading(x.g) && game_dive_reads_dropped(x.g) == 0);
    }));
    EXPECT_EQ(x.g.session.activity.dive.active, row.begins);
    const std::vector<std::string> toasts = x.toasts();
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "DIVE: Dig - purge the machines"), row.begins ? 1 : 0);
    if (row.begins) {
      EXPECT_EQ(x.g.session.activity.dive.level.volumes.size(), large.kVolumes);
    }
  }
}

// Levels whose volumes are piled on the start point, so that every one of
// them pushes the ship (and the machines) in every pass of the collision
// step: 20,000 identical rooms 3 m wide (a 1.1 MB file), and a file as
// large as a level may be whose 100,000 volumes and entities are all zero
// (boxes of no size at the origin, the start point there and no machines,
// so the run is purged at its first step). The frames go on through the
// dive, a step each, and the quit is honoured at the next frame.
TEST_F(Dive_Loop, VolumesPiledOnTheStartPointKeepTheFramesComing) {
  const Hang_Guard guard(std::chrono::seconds(400), "the frames of a dive into piled volumes");
  struct Row {
    const char* what;
    std::function<void(testing_support::Dive_Level_File& file)> write;
    const char* loaded;  // the line of the level read
    bool runs_on;        // the dive still runs after a second
  };
  const Row rows[] = {
      {"20,000 identical rooms",
       [](testing_support::Dive_Level_File& file) {
         kvl_writer::Level level = piled_rooms(20000);
         level.entities.emplace_back();  // the start point, at the rooms' centre
         ASSERT_TRUE(kvl_writer::write_file(level, file.place("rooms.kvl")));
       },
       ": 20000 volumes 1 entities", true},
      {"100,000 zero records at the size bound",
       [](testing_support::Dive_Level_File& file) {
         const std::vector<uint8_t> head = kvl_writer::header(14, kKvlMaxCount, kKvlMaxCount);
         const std::string path = file.place("zeros.kvl");
         file.dir.write("zeros.kvl", std::string(head.begin(), head.end()));
         ASSERT_EQ(::truncate(path.c_str(), off_t(kKvlMaxFileBytes)), 0);  // sparse
       },
       ": 100000 volumes 100000 entities", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing_support::Dive_Level_File file;
    row.write(file);
    if (HasFatalFailure()) return;
    testing_support::Log_Capture log;
    Dive_Run x;
    x.app.dive_level = file.name;
    inbox_push(x.g.session.connection.link, json{{"t", "dive"}, {"data_json", mine_offer()}}.dump());
    // The level is read beside the frames; then the run begins.
    ASSERT_TRUE(testing_support::within(120, [&] {
      x.frame();
      return !game_dive_reading(x.g);
    }));
    const std::vector<std::string> lines = log.stderr_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "kvl: loaded " + file.name + row.loaded), lines.end());
    const std::vector<std::string> toasts = x.toasts();
    EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "DIVE: Dig - purge the machines"), 1);

    x.frames(16);  // a quarter of a second
    EXPECT_EQ(x.g.session.activity.dive.active, row.runs_on);
    if (row.runs_on) {
      ASSERT_EQ(x.g.session.activity.dive.machines.size(), 2u);
      for (const Dive_Machine& m : x.g.session.activity.dive.machines) EXPECT_GT(m.phase, 0.2f);
    } else {
      std::vector<std::string> sent = x.sent();
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(json::parse(json::parse(sent.back())["data_json"].get<std::string>())["outcome"], "purged");
    }

    quit_is_honoured_next_frame(x);
  }
}

// A full roster of machines spawned in a pile of 20,000 rooms 3 m wide, the
// ship 20 m off it firing into it: each step pushes every machine out of
// the pile's walls and casts the shots that reach it through them. The
// frames go on, a step each, the machines and shots move, and the quit is
// honoured at the next frame. (With every volume of the pile looked at, a
// step took tens of seconds.)
TEST_F(Dive_Loop, AFullRosterInPiledRoomsKeepsTheFramesComing) {
  const Hang_Guard guard(std::chrono::seconds(300), "the frames of a full roster in piled rooms");
  testing_support::Dive_Level_File file;
  {
    kvl_writer::Level level = piled_rooms(20000);
    kvl_writer::Entity start;  // facing -z, towards the pile
    start.position[2] = 20.0f / 3.0f;
    level.entities.push_back(start);
    for (int64_t i = 0; i < kDiveMaxRoster; ++i) {
      kvl_writer::Entity machine;
      machine.kind = 2;
      level.entities.push_back(machine);
    }
    ASSERT_TRUE(kvl_writer::write_file(level, file.place("roster.kvl")));
  }
  Dive_Run x;
  x.app.dive_level = file.name;
  inbox_push(x.g.session.connection.link, json{{"t", "dive"}, {"data_json", mine_offer(kDiveMaxRoster)}}.dump());
  ASSERT_TRUE(testing_support::within(120, [&] {
    x.frame();
    return !game_dive_reading(x.g);
  }));
  const Dive& dive = x.g.session.activity.dive;
  ASSERT_TRUE(dive.active);
  ASSERT_EQ(dive.machines.size(), size_t(kDiveMaxRoster));
  EXPECT_EQ(dive.spawn, (Vec3{0, 0, 20}));
  std::vector<float> phases;
  for (const Dive_Machine& m : dive.machines) phases.push_back(m.phase);

  x.g.script.loaded = true;
  x.g.script.held[x.g.settings.keys[int(Action::Fire)]] = true;
  size_t shots = 0;
  const int kFrames = 16;  // a quarter of a second
  for (int i = 0; i < kFrames; ++i) {
    x.frame();
    shots = std::max(shots, dive.shots.size());
  }
  EXPECT_GT(shots, 0u);
  ASSERT_TRUE(dive.active);
  ASSERT_EQ(dive.machines.size(), size_t(kDiveMaxRoster));
  for (size_t i = 0; i < dive.machines.size(); ++i) EXPECT_GT(dive.machines[i].phase, phases[i] + 0.2f) << i;

  quit_is_honoured_next_frame(x);
}

// A frame due for six fixed steps (0.1 s) runs all six while a dive's steps
// are light, and no more than its level work allows where each step is
// heavy: in 2,000 slabs piled on the start point, 64 links each, with a full
// roster there, a step does over a million units of level work and the frame
// runs one (six would make the next frame as long again, six times over).
TEST_F(Dive_Loop, AFrameRunsNoMoreDiveStepsThanItsLevelWorkAllows) {
  const Hang_Guard guard(std::chrono::seconds(300), "the frames of a dive into piled slabs");
  struct Row {
    const char* what;
    bool slabs;  // else the generated level of a pit's offer
    int steps;
  };
  const Row rows[] = {{"a generated level", false, 6}, {"2,000 piled slabs", true, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testing_support::Dive_Level_File file;
    Dive_Run x;
    if (row.slabs) {
      kvl_writer::Level level = kvl_writer::piled_slabs(2000);
      level.version = 5;
      level.entities.emplace_back();  // the start point
      for (int64_t i = 0; i < kDiveMaxRoster; ++i) level.entities.emplace_back().kind = 2;
      ASSERT_TRUE(kvl_writer::write_file(level, file.place("slabs.kvl")));
      x.app.dive_level = file.name;
      inbox_push(x.g.session.connection.link, json{{"t", "dive"}, {"data_json", mine_offer(kDiveMaxRoster)}}.dump());
      ASSERT_TRUE(testing_support::within(120, [&] {
        x.frame();
        return !game_dive_reading(x.g);
      }));
    } else {
      x.begin(3);
    }
    const Dive& dive = x.g.session.activity.dive;
    ASSERT_TRUE(dive.active);
    ASSERT_FALSE(dive.machines.empty());
    x.frame();  // a step, so that the next frame's are all due now
    std::vector<float> phases;
    for (const Dive_Machine& m : dive.machines) phases.push_back(m.phase);
    x.g.session.run.flight.step_accumulator = 0.5f / 60.0f;  // with the clamped 0.1 s: six steps due
    x.frame(100);
    ASSERT_TRUE(dive.active);
    ASSERT_EQ(dive.machines.size(), phases.size());
    for (size_t i = 0; i < phases.size(); ++i)
      ASSERT_NEAR(dive.machines[i].phase, phases[i] + float(row.steps) / 60.0f, 1e-4f) << i;
  }
}

// Leaving for the login page frees the run and sends nothing.
TEST_F(Dive_Loop, ExitToLoginFreesTheRunWithoutAResult) {
  Dive_Run x;
  x.begin(3);
  ASSERT_TRUE(x.g.session.activity.dive.active);
  x.sent();
  game_exit_to_login(x.g);
  EXPECT_FALSE(x.g.session.activity.dive.active);
  EXPECT_TRUE(x.g.session.activity.dive.machines.empty());
  EXPECT_TRUE(x.sent().empty());
}

}  // namespace game_dive_loop_test
}  // namespace
