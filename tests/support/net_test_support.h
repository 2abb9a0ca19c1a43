// Helpers for the tests of the game server connection: the state the reader
// thread shares, read under its lock, and waiting for it to change.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net_ws.h"

namespace testing_support {

// The texts of the inbox's messages.
inline std::vector<std::string> inbox_of(Ws_Conn& c) {
  std::lock_guard<std::mutex> lock(c.lock);
  std::vector<std::string> out;
  for (const Ws_Inbox_Entry& e : c.inbox) out.push_back(e.text);
  return out;
}

// How many messages the inbox holds (without copying them).
inline size_t inbox_count_of(Ws_Conn& c) {
  std::lock_guard<std::mutex> lock(c.lock);
  return c.inbox.size();
}

inline bool closed_of(Ws_Conn& c) {
  std::lock_guard<std::mutex> lock(c.lock);
  return c.closed;
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Polls `pred` until it holds or `seconds` have passed; its last answer.
template <class Pred>
bool within(double seconds, Pred pred) {
  const auto start = std::chrono::steady_clock::now();
  while (seconds_since(start) < seconds) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A loopback port that nothing listens on: bound, named, closed again.
inline int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace testing_support
