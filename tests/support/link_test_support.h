// Helpers for the link tests: a connected socket pair standing in for the
// server side of the WebSocket, the client frames read back from it, and
// server messages queued in the inbox as the reader thread would.
#pragma once

#include <string>
#include <vector>

#include "net/net_link.h"

namespace testing_support {

struct Client_Frame {
  int opcode = 0;
  std::string payload;  // unmasked
};

// The server end of a socket pair whose other end the link sends on.
class Ws_Test_Peer {
 public:
  Ws_Test_Peer();
  ~Ws_Test_Peer();
  Ws_Test_Peer(const Ws_Test_Peer&) = delete;
  Ws_Test_Peer& operator=(const Ws_Test_Peer&) = delete;

  // Makes the link connected: its socket is the client end, active and open.
  void attach(Link& link);
  // Every whole frame received since the last call.
  std::vector<Client_Frame> frames();
  // The text payloads among them.
  std::vector<std::string> texts();

 private:
  int server_ = -1;
  int client_ = -1;
  bool attached_ = false;
  std::string pending_;
};

// Queues a server message as the reader thread would.
void inbox_push(Link& link, std::string text);

}  // namespace testing_support
