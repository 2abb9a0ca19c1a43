// The reader thread on a socket pair: any bytes a server sends, some of them
// already in the reply's segment, reach the inbox as the frame parser reads
// them, every ping is answered by a masked pong with its payload, in order,
// nothing waits on a socket, and teardown ends with a close frame.
//
// Input: the first byte says how many of the rest came with the upgrade
// reply (handed to the reader at its start); the rest is sent on the socket
// in pieces whose sizes come from the input itself.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core_log.h"
#include "net/net_link.h"
#include "net/net_ws.h"

namespace {

struct Client_Frame {
  int first_byte = 0;
  bool masked = false;
  std::string payload;
};

// Splits the client's stream into frames; traps on a frame cut short.
std::vector<Client_Frame> client_frames(const std::string& s) {
  std::vector<Client_Frame> out;
  size_t at = 0;
  while (at < s.size()) {
    if (s.size() - at < 2) __builtin_trap();
    const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
    Client_Frame f;
    f.first_byte = b[0];
    f.masked = (b[1] & 0x80) != 0;
    uint64_t n = b[1] & 0x7f;
    size_t head = 2;
    if (n == 126) {
      if (s.size() - at < 4) __builtin_trap();
      n = uint64_t(b[2]) << 8 | b[3];
      head = 4;
    } else if (n == 127) {
      if (s.size() - at < 10) __builtin_trap();
      n = 0;
      for (int i = 0; i < 8; ++i) n = n << 8 | b[2 + i];
      head = 10;
    }
    const size_t mask_at = head;
    if (f.masked) head += 4;
    if (s.size() - at < head + n) __builtin_trap();
    f.payload.assign(s, at + head, size_t(n));
    if (f.masked)
      for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = char(f.payload[i] ^ b[mask_at + (i & 3)]);
    out.push_back(std::move(f));
    at += head + size_t(n);
  }
  return out;
}

// What the server end has received so far, without waiting.
void drain(int fd, std::string& into) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    into.append(buf, size_t(n));
  }
}

bool closed(Link& link) {
  std::lock_guard<std::mutex> hold(link.conn.ws.lock);
  return link.conn.ws.closed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (set_line_capture([](int, std::string_view) {}, false), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t in_reply = std::min<size_t>(data[0], input.size());

  // What the reader must make of it.
  Ws_Frame_Parser parser;
  Ws_Parse_Out expected;
  ws_parser_feed(parser, input.data(), input.size(), expected);

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  Link link;
  link.conn.ws.socket = sv[0];
  link.conn.ws.open = link.conn.ws.active = true;
  ws_mask_seed(link.conn.ws, int64_t(size) * 7919);
  auto* start = new Ws_Reader_Start;
  start->link = &link;
  start->bytes = input.substr(0, in_reply);
  link.conn.ws.reader = std::thread(ws_reader_main, start);

  // The rest in pieces, while the messages are taken frame by frame and the
  // pongs read back.
  std::vector<std::string> inbox;
  std::string client;
  size_t at = in_reply, turn = 0;
  while (at < input.size()) {
    const size_t n = std::min<size_t>(input.size() - at, 1 + uint8_t(input[(at * 5 + turn++) % input.size()]) % 97);
    const ssize_t sent = ::send(sv[1], input.data() + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) at += size_t(sent);
    if (sent < 0 && closed(link)) break;  // the reader ended the connection
    for (std::string& m : ws_poll(link)) inbox.push_back(std::move(m));
    drain(sv[1], client);
  }
  ::shutdown(sv[1], SHUT_WR);
  while (!closed(link)) {
    for (std::string& m : ws_poll(link)) inbox.push_back(std::move(m));
    drain(sv[1], client);
    pollfd p{sv[1], POLLIN, 0};
    ::poll(&p, 1, 1);
  }
  for (bool waiting = true; waiting;)
    for (std::string& m : ws_poll(link, &waiting)) inbox.push_back(std::move(m));
  // Every pong out before the close frame.
  for (int i = 0; i < 100000; ++i) {
    ws_flush(link.conn.ws);
    drain(sv[1], client);
    std::lock_guard<std::mutex> hold(link.conn.ws.send_lock);
    if (link.conn.ws.outgoing_at >= link.conn.ws.outgoing.size()) break;
  }
  ws_teardown(link.conn.ws);
  for (;;) {
    char buf[8192];
    const ssize_t n = ::recv(sv[1], buf, sizeof buf, 0);
    if (n <= 0) break;
    client.append(buf, size_t(n));
  }
  ::close(sv[1]);

  if (inbox != expected.messages) __builtin_trap();
  const std::vector<Client_Frame> frames = client_frames(client);
  // The pongs, each masked with FIN set, then the close frame.
  if (frames.size() != expected.pings.size() + 1) __builtin_trap();
  for (size_t i = 0; i < expected.pings.size(); ++i) {
    if (frames[i].first_byte != 0x8a || !frames[i].masked || frames[i].payload != expected.pings[i]) __builtin_trap();
  }
  if (frames.back().first_byte != 0x88 || !frames.back().masked || !frames.back().payload.empty()) __builtin_trap();
  // The end of the stream, or the server's own end, says why.
  const std::string reason = ws_end_reason(link.conn.ws);
  if (expected.ended ? reason != expected.reason : reason != "the server ended the connection") __builtin_trap();
  return 0;
}
