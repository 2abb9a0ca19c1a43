/*
 * Passes datagrams between one server endpoint and the caller. A reader thread filters arrivals by
 * sender and appends them to a bounded queue, which udp_poll takes whole under the same lock. A
 * connection runs from udp_open to udp_close, which joins the reader before the socket goes.
 */
#include "net/net_udp.h"

#include <cstring>
#include <system_error>

namespace {

bool same_endpoint(const Sock_Addr& a, uint16_t a_port, const Sock_Addr& b, uint16_t b_port) {
  if (a.family != b.family || a_port != b_port) return false;
  const size_t n = a.family == kSockIpv6 ? 16 : 4;
  return std::memcmp(a.bytes, b.bytes, n) == 0;
}

}  // namespace

bool udp_open(Udp_Conn& conn, const Sock_Addr& address, uint16_t port) {
  const int s = sock_udp_open(address.family);
  if (s < 0) return false;
  conn.socket = s;
  conn.address = address;
  conn.port = port;
  {
    std::lock_guard<std::mutex> lock(conn.lock);
    conn.closed = false;
    conn.queue.clear();
  }
  // Set before the thread starts, because the reader returns once it finds this false after a
  // receive.
  conn.open = true;
  try {
    conn.reader = std::thread(udp_reader_main, &conn);
  } catch (const std::system_error&) {
    conn.open = false;
    sock_close(conn.socket);
    conn.socket = -1;
    return false;
  }
  return true;
}

void udp_reader_main(Udp_Conn* c) {
  Udp_Conn& conn = *c;
  uint8_t buf[kUdpMaxDatagram];
  for (;;) {
    Sock_Addr from;
    uint16_t from_port = 0;
    const ssize_t n = sock_udp_recv_from(conn.socket, buf, sizeof buf, from, from_port);
    if (n < 0) return;
    // Tested before the zero-length case: a receive woken by shutdown can return 0, and continuing
    // on that would spin.
    if (!conn.open) return;
    if (n == 0 || !same_endpoint(from, from_port, conn.address, conn.port)) continue;
    Udp_Datagram d(buf, buf + n);
    std::lock_guard<std::mutex> lock(conn.lock);
    if (conn.queue.size() < kUdpQueueMax) conn.queue.push_back(std::move(d));
  }
}

std::vector<Udp_Datagram> udp_poll(Udp_Conn& conn) {
  std::vector<Udp_Datagram> out;
  std::lock_guard<std::mutex> lock(conn.lock);
  // The swap keeps the lock held only briefly, however much is queued.
  out.swap(conn.queue);
  return out;
}

bool udp_send(Udp_Conn& conn, const uint8_t* data, size_t len) {
  if (!conn.open || conn.socket < 0) return false;
  return sock_udp_send_to(conn.socket, conn.address, conn.port, data, len) == static_cast<ssize_t>(len);
}

void udp_close(Udp_Conn& conn) {
  if (conn.open) {
    conn.open = false;
    sock_shutdown(conn.socket);
  }
  // Joined without holding the lock, which the reader may need to finish queueing.
  if (conn.reader.joinable()) conn.reader.join();
  sock_close(conn.socket);
  conn.socket = -1;
  std::lock_guard<std::mutex> lock(conn.lock);
  conn.closed = true;
  conn.queue.clear();
  conn.queue.shrink_to_fit();
}
