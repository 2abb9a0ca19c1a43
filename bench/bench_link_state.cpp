// The link's share of a frame: reading and applying a snapshot of 32 ships
// (the common case) and of 2,000 (a crowded server), and the per-frame link
// step with 64 remote ships and no message, anchors and poses included. Also
// the reader thread's share alone: reading a snapshot of 32 ships, and a
// small event with its payload.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/app_globals.h"
#include "flight/flight_ship.h"
#include "session/session_world.h"
#include "net/net_link.h"
#include "platform/fs.h"
#include "world/scene_system.h"

namespace {

// Frame codes of the fixture's bodies: planets 0-2, moons of planets 0 and 1,
// stations 0-2, facilities 0-2, and none.
const char* const kFrames[] = {"p0", "p1", "p2", "m0.0", "m0.1", "m1.0", "s0", "s1", "s2", "f0", "f1", "f2", ""};

// A snapshot as the server writes it: law, transit and `ships` entries of
// about 400 bytes each.
std::string snapshot_text(int ships, uint64_t tick) {
  std::string s = "{\"t\":\"snapshot\",\"tick\":" + std::to_string(tick) +
                  ",\"law\":{\"security_status\":0.6,\"criminal_until\":0,\"police_eta_s\":42.5,\"open_bounty\":0,"
                  "\"credits\":125000,\"mode\":\"patrol\",\"effective_sec\":0.55,\"drive_ly\":7.5,\"drive_speed\":1.2,"
                  "\"fuel\":80,\"fuel_per_ly\":2.5},\"transit\":{\"to\":\"\",\"to_name\":\"\",\"from_ly\":[0,0,0],"
                  "\"to_ly\":[0,0,0],\"progress\":0,\"left_s\":0,\"ly\":0},\"ships\":[";
  for (int i = 0; i < ships; ++i) {
    const std::string n = std::to_string(i);
    const std::string fr = kFrames[i % 13];
    const double x = 149597870700.0 + 1234.5678 * i;
    // Body-fixed poses come only with planets and moons.
    const bool fixed = fr[0] == 'p' || fr[0] == 'm';
    s += std::string(i ? "," : "") + "{\"id\":\"7f3c2a91-5b7e-4c1d-9e2f-" + std::string(12 - n.size(), '0') + n +
         "\",\"name\":\"Pilot Number " + n + " of the Outer Reach Guild\",\"p\":[" + std::to_string(x) + ",-2048.125," +
         std::to_string(-987654.321 * i) + "],\"v\":[12.25,-0.5,310.75],\"q\":[0.0123,-0.7071,0.0456,0.7054]," +
         "\"docked\":false,\"fr\":\"" + fr + "\",\"off\":[1520.125,-40.5,88231.75]" +
         (fixed ? ",\"bo\":[6371012.5,120.25,-3001.5],\"bq\":[0.1,0.2,0.3,0.927]" : "") + ",\"ld\":" +
         (i % 5 ? "false" : "true") + ",\"at\":\"orbiting " + (fr.empty() ? std::string("deep space") : fr) +
         " near the inner ring, heading for the outer gate at cruise\"}";
  }
  return s + "]}";
}

void time_snapshot(benchmark::State& state, int ships) {
  Link link;
  link.conn.ws.active = true;
  const std::string first = snapshot_text(ships, 100);
  const std::string text = snapshot_text(ships, 101);
  Ws_Server_Msg msg;
  // The ships are known already: every entry updates one (the steady state).
  if (!ws_server_msg_read(first, msg)) state.SkipWithError("snapshot does not read");
  link_apply_message(link, msg, 50.0);
  double now = 50.5;
  for (auto _ : state) {
    msg = Ws_Server_Msg{};
    benchmark::DoNotOptimize(ws_server_msg_read(text, msg));
    link_apply_message(link, msg, now);
    now += 0.5;
  }
  if (link.system.ships.size() != size_t(ships)) state.SkipWithError("ships not applied");
  state.counters["bytes"] = double(text.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  link_destroy(link);
}

}  // namespace

static void BM_LinkSnapshot32(benchmark::State& state) { time_snapshot(state, 32); }
BENCHMARK(BM_LinkSnapshot32)->Unit(benchmark::kMicrosecond);

static void BM_LinkSnapshot2000(benchmark::State& state) { time_snapshot(state, 2000); }
BENCHMARK(BM_LinkSnapshot2000)->Unit(benchmark::kMillisecond);

// ws_server_msg_read alone, as the reader thread runs it on every message.
void time_read(benchmark::State& state, const std::string& text) {
  Ws_Server_Msg msg;
  for (auto _ : state) {
    msg = Ws_Server_Msg{};
    benchmark::DoNotOptimize(ws_server_msg_read(text, msg));
  }
  if (!ws_server_msg_read(text, msg)) state.SkipWithError("message does not read");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

static void BM_ReadSnapshot32(benchmark::State& state) { time_read(state, snapshot_text(32, 100)); }
BENCHMARK(BM_ReadSnapshot32)->Unit(benchmark::kMicrosecond);

static void BM_ReadClockEvent(benchmark::State& state) {
  time_read(state, R"({"t":"event","kind":"world_clock","data_json":"{\"game_ms\":1767225600123,\"scale\":1.0}"})");
}
BENCHMARK(BM_ReadClockEvent);

// One frame of a connected link with 64 ships and an empty inbox: the update
// (with its "pos" every 0.5 s, to a socket that refuses it), the anchors, and
// one pose per ship.
static void BM_LinkFrame64(benchmark::State& state) {
  std::string path = __FILE__;
  path = path.substr(0, path.rfind('/')) + "/../tests/data/scene_fixture.json";
  headless_mode = true;
  System_Scene scene;
  if (!system_scene_from_bytes(scene, false, fs_util::read_file(path).value_or(""), {}, false)) {
    state.SkipWithError("scene did not build");
  }
  headless_mode = false;

  Link link;
  link.conn.ws.active = true;
  link.conn.ws.open = true;
  link.conn.ws.socket = open("/dev/null", O_WRONLY);
  link.conn.welcomed = true;  // in a system: the reports go
  Ws_Server_Msg msg;
  for (uint64_t tick : {100, 101}) {
    msg = Ws_Server_Msg{};
    ws_server_msg_read(snapshot_text(64, tick), msg);
    link_apply_message(link, msg, double(tick) * 0.5);
  }
  Ship_State ship;
  Pos_Body_Block body;
  body.has = true;
  double now = 51.0;
  int64_t anchored = 0;
  for (auto _ : state) {
    link_update(link, now, 1.0f / 60, ship, "p1", Vec3d{1, 2, 3}, body);
    link_resolve_anchors(link, scene.bodies);
    for (const Remote_Ship& r : link.system.ships) {
      World_Pose p = remote_ship_pose(r, now, scene.bodies);
      benchmark::DoNotOptimize(p);
      anchored += r.anchored;
    }
    now += 1.0 / 60;
  }
  if (link.system.ships.size() != 64 || anchored == 0) state.SkipWithError("ships not anchored");
  link_destroy(link);
  system_scene_destroy(scene);
}
BENCHMARK(BM_LinkFrame64)->Unit(benchmark::kMicrosecond);
