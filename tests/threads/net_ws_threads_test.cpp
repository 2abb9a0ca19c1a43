// The connection's threads against a listener on loopback written here: the
// dial thread and its time limit, the reader feeding the inbox and answering
// pings, and teardown waking a blocked reader.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_ws.h"
#include "net_test_support.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_ws_threads_test {

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::closed_of;
using testing_support::inbox_of;
using testing_support::seconds_since;

// Waits on the other threads and on the peer: only a fault takes a minute,
// a busy machine (or the sanitizers) seconds.
bool eventually(const std::function<bool()>& pred) { return testing_support::within(60, pred); }
constexpr int kPeerWaitMs = 60000;

// A TCP listener on 127.0.0.1 with a kernel-chosen port.
class Listener {
 public:
  explicit Listener(int backlog = 4) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  // The next connection, or -1 when none comes within `ms`.
  int accept_within(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Up to `n` bytes, waiting at most `ms` for each receive; fewer at end of
// stream or time-out.
std::string recv_exact(int fd, size_t n, int ms = kPeerWaitMs) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) break;
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// True when the peer ends the stream within `ms` (data before it is skipped).
bool sees_end_of_stream(int fd, int ms) {
  const auto start = Clock::now();
  char buf[4096];
  while (seconds_since(start) * 1000 < ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return true;
  }
  return false;
}

void send_text(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// The request up to its blank line.
std::string read_request(int fd) {
  std::string req;
  while (req.find("\r\n\r\n") == std::string::npos) {
    const std::string more = recv_exact(fd, 1);
    if (more.empty()) break;
    req += more;
  }
  return req;
}

std::string key_of(const std::string& request) {
  const std::string tag = "Sec-WebSocket-Key: ";
  const size_t at = request.find(tag);
  return at == std::string::npos ? "" : request.substr(at + tag.size(), 24);
}

std::string accept_reply(const std::string& request) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         ws_accept_value(key_of(request)) + "\r\n\r\n";
}

std::string server_frame(bool fin, int opcode, std::string_view payload) {
  std::string f;
  f += char((fin ? 0x80 : 0) | opcode);
  f += char(payload.size());  // short payloads only
  return f + std::string(payload);
}

struct Client_Frame {
  int first_byte = -1;
  bool masked = false;
  std::string payload;
};

// One client frame of at most 65535 bytes, unmasked.
Client_Frame read_client_frame(int fd) {
  Client_Frame f;
  const std::string h = recv_exact(fd, 2);
  if (h.size() < 2) return f;
  f.first_byte = uint8_t(h[0]);
  f.masked = (uint8_t(h[1]) & 0x80) != 0;
  size_t n = uint8_t(h[1]) & 0x7f;
  if (n == 126) {
    const std::string l = recv_exact(fd, 2);
    n = size_t(uint8_t(l[0])) << 8 | uint8_t(l[1]);
  }
  const std::string mask = f.masked ? recv_exact(fd, 4) : std::string(4, '\0');
  f.payload = recv_exact(fd, n);
  for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = char(f.payload[i] ^ mask[i % 4]);
  return f;
}

// The server side of one accepted upgrade: runs `body(fd)` after answering
// (with `after_reply` in the reply's own send) and checking the hello.
class Upgrade_Peer {
 public:
  template <class Body>
  Upgrade_Peer(Listener& l, std::string after_reply, Body body) {
    thread_ = std::thread([&l, after_reply, body] {
      const int fd = l.accept_within(10000);
      ASSERT_GE(fd, 0);
      const std::string req = read_request(fd);
      send_text(fd, accept_reply(req) + after_reply);
      const Client_Frame hello = read_client_frame(fd);
      EXPECT_EQ(hello.first_byte, 0x81);
      EXPECT_TRUE(hello.masked);
      EXPECT_EQ(hello.payload, client_msg_hello("ann", "Ann", "open", ""));
      body(fd);
      ::close(fd);
    });
  }
  ~Upgrade_Peer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

bool connect_ann(Link& link, const std::string& server) { return ws_connect(link, server, "ann", "Ann", "open", ""); }

}  // namespace

TEST(WsThreads, UpgradeDeliversFramesAndSendsHello) {
  Listener l;
  std::string request;
  int server_fd = -1;
  std::thread peer([&] {
    server_fd = l.accept_within(10000);
    request = read_request(server_fd);
    // A text frame rides in the reply's own segment.
    send_text(server_fd, accept_reply(request) + server_frame(true, 1, "in-reply"));
  });
  Link link;
  ASSERT_TRUE(connect_ann(link, l.server()));
  peer.join();
  EXPECT_TRUE(link.conn.ws.active);
  EXPECT_TRUE(link.conn.ws.open);
  EXPECT_STREQ(link.conn.ws.status, "");
  EXPECT_EQ(link.conn.login_name, "ann");
  EXPECT_EQ(link.conn.mode, "open");
  EXPECT_EQ(request, "GET /ws HTTP/1.1\r\nHost: " + l.server() +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_of(request) +
                         "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(key_of(request).size(), 24u);
  EXPECT_EQ(key_of(request).substr(22), "==");

  const Client_Frame hello = read_client_frame(server_fd);
  EXPECT_EQ(hello.first_byte, 0x81);
  EXPECT_TRUE(hello.masked);
  EXPECT_EQ(hello.payload, R"({"t":"hello","player_id":"ann","name":"Ann","mode":"open"})");

  send_text(server_fd, server_frame(false, 1, "frag") + server_frame(true, 0, "ment") + server_frame(true, 1, "{}"));
  EXPECT_TRUE(eventually([&] { return inbox_of(link.conn.ws).size() == 3; }));
  EXPECT_EQ(inbox_of(link.conn.ws), (std::vector<std::string>{"in-reply", "fragment", "{}"}));

  ws_send_text(link.conn.ws, "{\"t\":\"dock\"}");
  const Client_Frame dock = read_client_frame(server_fd);
  EXPECT_EQ(dock.first_byte, 0x81);
  EXPECT_EQ(dock.payload, "{\"t\":\"dock\"}");

  ws_teardown(link.conn.ws);
  // A masked close frame without a code, then the end of the stream.
  const Client_Frame close = read_client_frame(server_fd);
  EXPECT_EQ(close.first_byte, 0x88);
  EXPECT_TRUE(close.masked);
  EXPECT_EQ(close.payload, "");
  EXPECT_TRUE(sees_end_of_stream(server_fd, kPeerWaitMs));
  EXPECT_TRUE(closed_of(link.conn.ws));
  EXPECT_FALSE(link.conn.ws.reader.joinable());
  EXPECT_EQ(link.conn.ws.socket, -1);
  ::close(server_fd);
  // After teardown nothing is sent.
  ws_send_text(link.conn.ws, "late");
}

TEST(WsThreads, PingIsAnsweredWithAMaskedPong) {
  Listener l;
  Client_Frame pong;
  std::atomic<bool> answered{false};
  Upgrade_Peer peer(l, "", [&](int fd) {
    send_text(fd, server_frame(true, 9, "abc"));
    pong = read_client_frame(fd);
    answered = true;
    sees_end_of_stream(fd, 5000);
  });
  Link link;
  ASSERT_TRUE(connect_ann(link, l.server()));
  EXPECT_TRUE(eventually([&] { return answered.load(); }));
  ws_teardown(link.conn.ws);
  peer.join();
  EXPECT_EQ(pong.first_byte, 0x8a);
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.payload, "abc");
  EXPECT_TRUE(inbox_of(link.conn.ws).empty());
}

TEST(WsThreads, ServerCloseSetsClosed) {
  Listener l;
  Upgrade_Peer peer(l, "", [&](int fd) {
    send_text(fd, server_frame(true, 1, "last") + server_frame(true, 8, "\x03\xe8"));
    sees_end_of_stream(fd, 5000);
  });
  Link link;
  ASSERT_TRUE(connect_ann(link, l.server()));
  EXPECT_TRUE(eventually([&] { return closed_of(link.conn.ws); }));
  EXPECT_EQ(inbox_of(link.conn.ws), std::vector<std::string>{"last"});
  EXPECT_TRUE(link.conn.ws.active);
  ws_teardown(link.conn.ws);
  peer.join();
}

TEST(WsThreads, TeardownWakesABlockedReaderPromptly) {
  Listener l;
  Upgrade_Peer peer(l, "", [&](int fd) { sees_end_of_stream(fd, kPeerWaitMs); });
  Link link;
  ASSERT_TRUE(connect_ann(link, l.server()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader is in its receive
  const auto start = Clock::now();
  ws_teardown(link.conn.ws);
  // A reader left in its receive would hold teardown until the peer gives
  // up; a busy machine may keep the woken reader from a core for a while.
  EXPECT_LT(seconds_since(start), 10.0);
  EXPECT_FALSE(link.conn.ws.reader.joinable());
  EXPECT_TRUE(closed_of(link.conn.ws));
  // A second teardown is harmless.
  ws_teardown(link.conn.ws);
  peer.join();
}

TEST(WsThreads, RefusedUpgradeClosesTheSocketAndKeepsNoStatus) {
  Listener l;
  std::thread peer([&] {
    const int fd = l.accept_within(10000);
    read_request(fd);
    send_text(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(sees_end_of_stream(fd, kPeerWaitMs));
    ::close(fd);
  });
  testing_support::Log_Capture log;
  Link link;
  EXPECT_FALSE(connect_ann(link, l.server()));
  peer.join();
  EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{"ws: upgrade refused: HTTP/1.1 403 Forbidden"});
  EXPECT_STREQ(link.conn.ws.status, "");
  EXPECT_EQ(link.conn.ws.socket, -1);
  EXPECT_FALSE(link.conn.ws.active);
}

// A hello that cannot be sent: the connect is false and nothing is left
// running, so the same link connects again at once.
TEST(WsThreads, FailedHelloLeavesNothingRunningAndTheLinkConnectsAgain) {
  Listener l;
  int failed = 0;
  for (int attempt = 0; attempt < 100 && failed == 0; ++attempt) {
    std::thread peer([&] {
      const int fd = l.accept_within(10000);
      const std::string req = read_request(fd);
      send_text(fd, accept_reply(req));
      // Reset at once: the client's hello meets a dead connection.
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      ::close(fd);
    });
    Link link;
    testing_support::Log_Capture log;
    // The connect runs in a thread of the batch class, which does not
    // preempt a running thread when it wakes, so that the peer, once it has
    // sent the reply, closes before the connect reads it and sends the hello
    // (woken on a busy core, an ordinary thread would preempt the peer
    // between its send and its close).
    bool ok = false;
    std::thread connecting([&] {
      sched_param none{};
      ::sched_setscheduler(0, SCHED_BATCH, &none);
      ok = connect_ann(link, l.server());
    });
    connecting.join();
    peer.join();
    if (ok || !log.stderr_lines().empty()) {
      // The reset came too late (the hello went out) or too early (the
      // reply was lost with it): try again.
      ws_teardown(link.conn.ws);
      continue;
    }
    ++failed;
    EXPECT_STREQ(link.conn.ws.status, "");
    EXPECT_FALSE(link.conn.ws.active);
    EXPECT_FALSE(link.conn.ws.open);
    EXPECT_FALSE(closed_of(link.conn.ws));
    EXPECT_FALSE(link.conn.ws.reader.joinable());
    EXPECT_EQ(link.conn.ws.socket, -1);
    EXPECT_TRUE(inbox_of(link.conn.ws).empty());

    Upgrade_Peer good(l, "", [](int fd) { send_text(fd, server_frame(true, 1, "again")); });
    ASSERT_TRUE(connect_ann(link, l.server()));
    EXPECT_TRUE(eventually([&] { return !inbox_of(link.conn.ws).empty(); }));
    EXPECT_EQ(inbox_of(link.conn.ws), std::vector<std::string>{"again"});
    good.join();
    ws_teardown(link.conn.ws);
  }
  EXPECT_EQ(failed, 1) << "the peer's reset never beat the hello";
}

TEST(WsThreads, DialToAListenerThatNeverAcceptsTimesOutAndTheLateSocketIsClosed) {
  Listener l(0);
  // Fill the accept queue: further handshakes are dropped until it drains.
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(l.port()));
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  testing_support::Log_Capture log;
  Link link;
  const auto start = Clock::now();
  EXPECT_FALSE(connect_ann(link, l.server()));
  const double waited = seconds_since(start);
  // (A dial without the limit waits for the system's own, two minutes.)
  EXPECT_GE(waited, 8.0);
  EXPECT_LT(waited, 20.0);
  EXPECT_STREQ(link.conn.ws.status, "TIMED OUT - server unreachable (tailnet grant for tcp 8137?)");
  EXPECT_EQ(log.stderr_lines(),
            std::vector<std::string>{"ws: connect " + l.server() +
                                     ": timed out after 8s \xe2\x80\x94 no response (a tailnet ACL drop looks exactly "
                                     "like this)"});
  EXPECT_EQ(link.conn.ws.socket, -1);

  // Draining the queue lets the dial's next handshake attempt through; the
  // dial thread, finding the caller gone, closes that socket.
  std::vector<int> accepted;
  bool late_closed = false;
  while (!late_closed && seconds_since(start) < 40) {
    const int fd = l.accept_within(200);
    if (fd >= 0) accepted.push_back(fd);
    for (int s : accepted) {
      pollfd p{s, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 0) == 1 && ::recv(s, &c, 1, MSG_PEEK) == 0) late_closed = true;
    }
  }
  EXPECT_TRUE(late_closed);
  for (int s : accepted) ::close(s);
  ::close(filler);
}

namespace {

// Whether this machine resolves the name at all: a bare system without
// /etc/hosts does not know "localhost".
bool ws_name_resolves(const char* name) {
  addrinfo* found = nullptr;
  const bool ok = ::getaddrinfo(name, nullptr, nullptr, &found) == 0;
  if (found) ::freeaddrinfo(found);
  return ok;
}

}  // namespace

TEST(WsThreads, FailuresBeforeTheUpgrade) {
  struct Case {
    std::string server;
    const char* status;
    std::string line;
  };
  const bool localhost_known = ws_name_resolves("localhost");
  const Case cases[] = {
      {"host:99999", "", "ws: bad address \"host:99999\""},
      {"a:b:c", "CANNOT RESOLVE HOST", "ws: cannot resolve \"a:b:c\""},
      {"h:8137\r\nX: y", "CANNOT RESOLVE HOST", "ws: cannot resolve \"h:8137\\x0d\\x0aX: y\""},
      {"-bad.name:8137", "CANNOT RESOLVE HOST", "ws: cannot resolve \"-bad.name\""},
      // No port: the address is fine, the dial is not.
      {"::1", "DIAL FAILED", "ws: dial ::1: a port is required"},
      localhost_known ? Case{"localhost", "DIAL FAILED", "ws: dial localhost: a port is required"}
                      : Case{"localhost", "CANNOT RESOLVE HOST", "ws: cannot resolve \"localhost\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    testing_support::Log_Capture log;
    Link link;
    link.conn.ws.status = "stale";
    EXPECT_FALSE(connect_ann(link, c.server));
    EXPECT_STREQ(link.conn.ws.status, c.status);
    EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(link.conn.ws.socket, -1);
    EXPECT_FALSE(link.conn.ws.active);
  }
}

TEST(WsThreads, ConnectOnALiveLinkEndsTheOldConnectionFirst) {
  Listener l;
  std::atomic<bool> old_ended{false};
  Upgrade_Peer first(l, "", [&](int fd) {
    send_text(fd, server_frame(true, 1, "old"));
    old_ended = sees_end_of_stream(fd, kPeerWaitMs);
  });
  Link link;
  ASSERT_TRUE(connect_ann(link, l.server()));
  EXPECT_TRUE(eventually([&] { return inbox_of(link.conn.ws).size() == 1; }));
  Upgrade_Peer second(l, "", [](int fd) {
    send_text(fd, server_frame(true, 1, "new"));
    sees_end_of_stream(fd, 10000);
  });
  ASSERT_TRUE(connect_ann(link, l.server()));
  first.join();
  EXPECT_TRUE(old_ended);
  EXPECT_TRUE(eventually([&] { return inbox_of(link.conn.ws) == std::vector<std::string>{"new"}; }));
  ws_teardown(link.conn.ws);
  second.join();
}

TEST(WsThreads, AFullInboxHoldsTheReaderAndNothingIsLost) {
  // Far more small messages than the inbox holds, while the game takes
  // none: the reader stops at 4096 and the rest wait in the socket.
  constexpr int kMessages = 10000;
  Listener l;
  Upgrade_Peer peer(l, "", [&](int fd) {
    std::string all;
    for (int i = 0; i < kMessages; ++i) all += server_frame(true, 1, "m" + std::to_string(i));
    send_text(fd, all);
    sees_end_of_stream(fd, 30000);
  });
  Link link;
  ASSERT_TRUE(connect_ann(link, l.server()));
  // 4096 frames read and parsed one by one: seconds on a loaded machine
  // under the sanitizers, so this wait has the peer's own deadline.
  EXPECT_TRUE(testing_support::within(30, [&] { return inbox_of(link.conn.ws).size() >= 4096; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(inbox_of(link.conn.ws).size(), 4096u);
  // Taken frame by frame, every message comes, in order.
  std::vector<std::string> got;
  const auto start = Clock::now();
  while (got.size() < size_t(kMessages) && seconds_since(start) < 120) {
    std::vector<std::string> taken = ws_poll(link);
    EXPECT_LE(taken.size(), 256u);
    if (taken.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (std::string& m : taken) got.push_back(std::move(m));
  }
  ASSERT_EQ(got.size(), size_t(kMessages));
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(got[size_t(i)], "m" + std::to_string(i));
  EXPECT_FALSE(closed_of(link.conn.ws));
  ws_teardown(link.conn.ws);
  peer.join();
}

TEST(WsThreads, AQuietServerIsPingedAndStaysWhileItAnswers) {
  // A server that sends nothing of its own but answers pings, as a server
  // between snapshots does: asked after 5 s of quiet, and kept.
  Listener l;
  std::vector<double> pinged_at;  // s after the hello
  std::atomic<int> pings{0};
  Upgrade_Peer peer(l, "", [&](int fd) {
    const auto start = Clock::now();
    while (pinged_at.size() < 2) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 15000) != 1) break;
      const Client_Frame f = read_client_frame(fd);
      if (f.first_byte != 0x89) break;
      EXPECT_TRUE(f.masked);
      EXPECT_EQ(f.payload, "");
      pinged_at.push_back(seconds_since(start));
      send_text(fd, server_frame(true, 10, ""));
      ++pings;
    }
    sees_end_of_stream(fd, kPeerWaitMs);
  });
  Link link;
  ASSERT_TRUE(connect_ann(link, l.server()));
  // Past the 15 s a silent server is given, and until both pings were
  // answered (a busy machine may send them late).
  const auto start = Clock::now();
  while ((seconds_since(start) < 16.5 || pings < 2) && seconds_since(start) < 60 && !closed_of(link.conn.ws))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed_of(link.conn.ws));
  ws_teardown(link.conn.ws);
  peer.join();
  ASSERT_EQ(pinged_at.size(), 2u);
  // Asked after 5 s of quiet, not at once nor after the silence limit; the
  // reader may wait a while for a core first.
  EXPECT_GE(pinged_at[0], 4.8);
  EXPECT_LT(pinged_at[0], 9.0);
  EXPECT_GE(pinged_at[1] - pinged_at[0], 4.8);
  EXPECT_LT(pinged_at[1] - pinged_at[0], 9.0);
}

}  // namespace net_ws_threads_test
}  // namespace
