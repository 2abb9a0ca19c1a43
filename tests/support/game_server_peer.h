// Our game server peer (tools/peers/game_server.py) playing one scenario,
// with its record of what the game sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "game_session.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "test_support.h"

namespace testing_support {

struct Game_Server {
  Temp_Dir dir;
  std::string record_path = dir.file("record.jsonl");
  Peer_Process peer;
  explicit Game_Server(const nlohmann::json& scenario)
      : peer(peer_script("game_server.py"), {dir.write("scenario.json", scenario.dump()), record_path}) {}
  // Every text message the game sent, parsed, in order (one that is not JSON
  // as null).
  std::vector<nlohmann::json> texts() const {
    std::vector<nlohmann::json> out;
    const std::string text = fs_util::read_file(record_path).value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const nlohmann::json line = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
      if (!line.is_object() || line.value("kind", "") != "text") continue;
      nlohmann::json m = nlohmann::json::parse(line.value("text", ""), nullptr, false);
      out.push_back(m.is_discarded() ? nlohmann::json() : std::move(m));
    }
    return out;
  }
  // The messages of one type "t".
  std::vector<nlohmann::json> texts(const std::string& t) const {
    std::vector<nlohmann::json> out;
    for (nlohmann::json& m : texts())
      if (m.is_object() && m.value("t", "") == t) out.push_back(std::move(m));
    return out;
  }
  bool saw_close() const {
    return fs_util::read_file(record_path).value_or("").find("\"closed\"") != std::string::npos;
  }
};

// The game without a window, connected to a game server playing `scenario`.
struct Server_Session {
  Game_Server server;
  Game_Session run;
  explicit Server_Session(const nlohmann::json& scenario) : server(scenario) {}
  // False when the server did not start or the connection failed.
  bool connect() { return server.peer.started() && run.connect(server.peer.address()); }
};

// One run of the windowed game on the software driver against `server`,
// with `script`; `step` is asked every 100 ms (with the standard error so
// far) and ends the run by returning true. Expects a clean end without
// validation messages.
inline Watch_Result run_online_game(const Game_Server& server, const Temp_Dir& home, const std::string& script,
                                    const std::function<bool(std::string_view)>& step) {
  std::vector<std::string> env = {"VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                                  "VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                                  "QIV_GPU_VALIDATION=1", "LP_NUM_THREADS=2", "HOME=" + home.path()};
  keep_game_windowed(home);
  const std::vector<std::string> args = {"--windowed", "--script=" + home.write("script.txt", script),
                                         "--connect=" + server.peer.address(), "--player=Ann", "--mode=open"};
  Watch_Result r = watch_program(game_binary(), args, env, build_dir(), step, std::chrono::seconds(300));
  EXPECT_TRUE(r.seen) << (r.killed ? "killed at the limit" : "the game ended first") << "\n" << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("gpu validation:"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("gpu validation:"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("script: final pose"), std::string::npos) << r.err;
  return r;
}

// A sequence of steps for `run_online_game`, each taken once its condition
// holds.
struct Steps {
  struct Step {
    std::string what;
    std::function<bool(std::string_view)> ready;  // polled
    std::function<void()> act;                   // then run once
  };
  std::vector<Step> list;
  size_t at = 0;
  bool operator()(std::string_view err) {
    while (at < list.size() && list[at].ready(err)) {
      if (list[at].act) list[at].act();
      ++at;
    }
    return at == list.size();
  }
  std::string stuck() const { return at < list.size() ? "stuck before: " + list[at].what : "done"; }
};

}  // namespace testing_support
