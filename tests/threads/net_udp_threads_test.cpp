// The race channel's reader thread against a UDP socket of the test's own:
// started and stopped again and again, fed while it is being closed, its
// queue bounded, and deaf to every socket but the server's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "net/net_udp.h"
#include "net_test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_udp_threads_test {

namespace {

using testing_support::within;

// Waits on the reader thread: only a fault takes a minute, a busy machine
// (or the sanitizers) seconds.
constexpr double kWait = 60;

// A UDP socket on 127.0.0.1 with a kernel-chosen port, playing the server.
class Server_Socket {
 public:
  Server_Socket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Server_Socket() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // Waits for the client's first datagram and remembers where it came from.
  bool learn_client(int ms = 60000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    char buf[64];
    client_len_ = sizeof client_;
    return ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client_), &client_len_) >= 0;
  }
  void send(uint8_t tag) const {
    const uint8_t d[3] = {2, tag, 0};
    ::sendto(fd_, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&client_), client_len_);
  }
  void send_empty() const { ::sendto(fd_, "", 0, 0, reinterpret_cast<const sockaddr*>(&client_), client_len_); }
  const sockaddr_in& client() const { return client_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in client_{};
  socklen_t client_len_ = 0;
};

Sock_Addr loopback() {
  Sock_Addr a;
  sock_parse_literal("127.0.0.1", a);
  return a;
}

size_t queued(Udp_Conn& c) {
  std::lock_guard<std::mutex> lock(c.lock);
  return c.queue.size();
}

// Opens the connection to `server` and lets the server learn its port.
void connect(Udp_Conn& conn, Server_Socket& server) {
  ASSERT_TRUE(udp_open(conn, loopback(), server.port()));
  const uint8_t hello = 1;
  ASSERT_TRUE(udp_send(conn, &hello, 1));
  ASSERT_TRUE(server.learn_client());
}

TEST(UdpThreads, ReaderStartsAndStopsRepeatedly) {
  Server_Socket server;
  for (int run = 0; run < 30; ++run) {
    Udp_Conn conn;
    connect(conn, server);
    server.send(uint8_t(run));
    server.send_empty();  // ignored
    ASSERT_TRUE(within(kWait, [&] { return queued(conn) == 1; })) << run;
    const std::vector<Udp_Datagram> got = udp_poll(conn);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Udp_Datagram{2, uint8_t(run), 0}));
    EXPECT_TRUE(udp_poll(conn).empty());
    if (run % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // reader surely blocked
    const auto t0 = std::chrono::steady_clock::now();
    udp_close(conn);
    // A reader left in its receive would hold the close for good; a busy
    // machine may keep the woken reader from a core for a while.
    EXPECT_LT(testing_support::seconds_since(t0), 10.0);
    EXPECT_FALSE(conn.open);
    EXPECT_FALSE(conn.reader.joinable());
    EXPECT_EQ(conn.socket, -1);
    EXPECT_FALSE(udp_send(conn, reinterpret_cast<const uint8_t*>("x"), 1));
    udp_close(conn);  // a second close is harmless
  }
}

TEST(UdpThreads, CloseWhileTheServerFloods) {
  Server_Socket server;
  for (int run = 0; run < 10; ++run) {
    Udp_Conn conn;
    connect(conn, server);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      while (!stop) server.send(7);
    });
    ASSERT_TRUE(within(kWait, [&] { return queued(conn) > 0; }));
    std::vector<Udp_Datagram> taken = udp_poll(conn);
    EXPECT_LE(taken.size(), kUdpQueueMax);
    udp_close(conn);
    stop = true;
    flood.join();
    EXPECT_EQ(queued(conn), 0u);
    std::lock_guard<std::mutex> lock(conn.lock);
    EXPECT_TRUE(conn.closed);
  }
}

TEST(UdpThreads, QueueHoldsAtMost256) {
  Server_Socket server;
  Udp_Conn conn;
  connect(conn, server);
  // In bursts the reader keeps up with, so that the kernel drops nothing.
  for (int sent = 0; sent < 300;) {
    for (int i = 0; i < 20; ++i, ++sent) server.send(uint8_t(sent));
    const size_t want = std::min<size_t>(sent, kUdpQueueMax);
    ASSERT_TRUE(within(kWait, [&] { return queued(conn) == want; })) << sent;
  }
  // The bursts past the bound are read (and dropped) before the queue is
  // taken, or they would arrive after it: a datagram from another socket
  // follows them, and once the reader has taken it off the socket it has
  // dealt with every one before it (the reader drops it too).
  const int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const uint8_t foreign[3] = {2, 77, 0};
  ::sendto(other, foreign, sizeof foreign, 0, reinterpret_cast<const sockaddr*>(&server.client()),
           sizeof(sockaddr_in));
  ::close(other);
  ASSERT_TRUE(within(kWait, [&] {
    int pending = -1;
    return ::ioctl(conn.socket, FIONREAD, &pending) == 0 && pending == 0;
  }));
  const std::vector<Udp_Datagram> got = udp_poll(conn);
  ASSERT_EQ(got.size(), kUdpQueueMax);
  EXPECT_EQ(got.front()[1], 0);
  EXPECT_EQ(got.back()[1], 255);  // the oldest are kept, the rest dropped
  server.send(1);
  EXPECT_TRUE(within(kWait, [&] { return queued(conn) == 1; }));
  udp_close(conn);
}

TEST(UdpThreads, OnlyTheServerEndpointIsHeard) {
  Server_Socket server;
  Udp_Conn conn;
  connect(conn, server);
  // Another socket on the same address writes to the client's port, which
  // the server learned.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  for (int i = 0; i < 5; ++i) {
    const uint8_t d[3] = {2, 99, 0};
    ::sendto(fd, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&server.client()), sizeof(sockaddr_in));
  }
  ::close(fd);
  server.send(1);
  ASSERT_TRUE(within(kWait, [&] { return queued(conn) >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::vector<Udp_Datagram> got = udp_poll(conn);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][1], 1);
  udp_close(conn);
}

}  // namespace

}  // namespace net_udp_threads_test
}  // namespace
