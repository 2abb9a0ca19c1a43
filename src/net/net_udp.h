// The race's UDP side channel: one unconnected datagram socket to the game
// server's race endpoint, and a reader thread that queues what the server
// sends for the frame loop to take.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sockets.h"

// Largest datagram the reader takes (longer ones arrive cut to this size),
// and the most it keeps queued; further datagrams are dropped until the
// frame loop drains the queue.
constexpr size_t kUdpMaxDatagram = 2048;
constexpr size_t kUdpQueueMax = 256;

using Udp_Datagram = std::vector<uint8_t>;

// Not copyable: it owns a socket, a thread and a lock.
struct Udp_Conn {
  int socket = -1;                  // -1 when none
  Sock_Addr address;                // the server's race endpoint
  uint16_t port = 0;
  std::thread reader;
  std::mutex lock;                  // guards queue and closed
  std::vector<Udp_Datagram> queue;  // received, not yet taken; oldest first
  bool closed = false;              // udp_close ran
  std::atomic<bool> open{false};    // from the reader's start until udp_close

  Udp_Conn() = default;
  Udp_Conn(const Udp_Conn&) = delete;
  Udp_Conn& operator=(const Udp_Conn&) = delete;
};

// Makes the socket for `address`:`port` and starts the reader. False when
// the socket cannot be made (errno kept) or the thread cannot start; nothing
// is left running then. The connection must be closed (or fresh).
bool udp_open(Udp_Conn& conn, const Sock_Addr& address, uint16_t port);

// Body of the reader thread: receives until a receive error or until the
// connection is closed. Only datagrams from the server's own address and
// port are queued; anyone else's are dropped, so no other socket can speak
// for the server.
void udp_reader_main(Udp_Conn* conn);

// Takes every queued datagram, oldest first, and empties the queue.
std::vector<Udp_Datagram> udp_poll(Udp_Conn& conn);

// Sends one whole datagram to the server when the connection is open. False
// when it did not go.
bool udp_send(Udp_Conn& conn, const uint8_t* data, size_t len);

// When open: clears the open flag, shuts the socket down (which wakes the
// reader's blocked receive), joins the reader, closes the socket; then sets
// closed and empties the queue. Safe on a fresh or closed connection.
void udp_close(Udp_Conn& conn);
