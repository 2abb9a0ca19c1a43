// The WebSocket connection to the game server: address split, TCP dial on its
// own thread with an 8 s limit, the HTTP upgrade, the reader thread that turns
// incoming frames into whole messages in an inbox, and the masked frame writer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct Link;

// The connection; the first member of every Link. Not copyable: it owns a
// socket, a thread and two locks.
struct Ws_Conn {
  int socket = -1;                  // -1 when none
  std::thread reader;               // running once the upgrade succeeded
  std::mutex lock;                  // guards inbox and closed
  std::vector<std::string> inbox;   // whole messages, oldest first
  bool closed = false;              // the reader ended, or teardown ran
  bool open = false;                // the upgrade succeeded
  uint64_t mask_state = 0;          // PCG32 state of the mask generator
  uint64_t mask_inc = 0;            // its increment (odd)
  const char* status = "";          // last connect failure (a literal), "" when none
  bool active = false;              // the connect completed; senders test it first
  std::mutex send_lock;             // one frame on the wire at a time

  Ws_Conn() = default;
  Ws_Conn(const Ws_Conn&) = delete;
  Ws_Conn& operator=(const Ws_Conn&) = delete;
};

// Opens the connection, upgrades it, starts the reader, stores `player_id`
// and `mode` in the link and sends "hello". False on any failure, with
// nothing left running (the socket closed, no reader) and `status` kept.
bool ws_connect(Link& link, std::string_view server, std::string_view player_id, std::string_view name,
                std::string_view mode, std::string_view password);

// One masked client frame (FIN set; opcode 1 text, 8 close, 10 pong). True
// when every byte was written.
bool ws_send_frame(Ws_Conn& conn, int opcode, std::string_view payload);

// One text frame when the connection is active, open and not closed; else
// nothing. The result is not reported.
void ws_send_text(Ws_Conn& conn, std::string_view text);

// Ends the connection: a close frame when open, the socket shut down so a
// blocked receive returns, the reader joined, the socket closed, `closed`
// set. Safe on a connection that never opened. Keeps `status`.
void ws_teardown(Ws_Conn& conn);

// The text escaped for a JSON string value.
std::string json_escape(std::string_view text);
