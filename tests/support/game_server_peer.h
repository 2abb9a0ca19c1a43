// Our game server peer (tools/peers/game_server.py) playing one scenario,
// with its record of what the game sent.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

}  // namespace testing_support
