/*
 * Lets a test play the server to a link without a network. The constructor makes a socket pair and
 * attach() gives the link one end; frames() and texts() drain the other and decode what the link
 * sent, keeping an unfinished frame in pending_ for the next call. inbox_push() goes round the
 * sockets and queues a message directly.
 */
#include "link_test_support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

Ws_Test_Peer::Ws_Test_Peer() {
  int sv[2] = {-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  server_ = sv[0];
  client_ = sv[1];
  // frames() reads until recv has nothing left, which on a blocking socket would wait for ever.
  fcntl(server_, F_SETFL, fcntl(server_, F_GETFL) | O_NONBLOCK);
}

Ws_Test_Peer::~Ws_Test_Peer() {
  if (server_ >= 0) close(server_);
  // The client end belongs to the link once attached (its teardown closes it).
  if (!attached_ && client_ >= 0) close(client_);
}

void Ws_Test_Peer::attach(Link& link) {
  link.conn.ws.socket = client_;
  link.conn.ws.active = true;
  link.conn.ws.open = true;
  attached_ = true;
}

std::vector<Client_Frame> Ws_Test_Peer::frames() {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(server_, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending_.append(buf, size_t(n));
  }
  std::vector<Client_Frame> out;
  for (;;) {
    const auto* b = reinterpret_cast<const unsigned char*>(pending_.data());
    const size_t have = pending_.size();
    if (have < 2) break;
    size_t pos = 2;
    uint64_t len = b[1] & 0x7f;
    if (len == 126) {
      if (have < 4) break;
      len = uint64_t(b[2]) << 8 | b[3];
      pos = 4;
    } else if (len == 127) {
      if (have < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | b[2 + i];
      pos = 10;
    }
    const bool masked = b[1] & 0x80;
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked) {
      if (have < pos + 4) break;
      for (int i = 0; i < 4; ++i) mask[i] = b[pos + size_t(i)];
      pos += 4;
    }
    // A frame cut short stays in pending_ with its header and is parsed afresh next time. A masked
    // text of 5 bytes needs 2 + 4 + 5 = 11.
    if (have < pos + len) break;
    Client_Frame f;
    f.opcode = b[0] & 0x0f;
    f.payload.assign(pending_, pos, size_t(len));
    for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = char(f.payload[i] ^ mask[i % 4]);
    out.push_back(std::move(f));
    pending_.erase(0, pos + size_t(len));
  }
  return out;
}

std::vector<std::string> Ws_Test_Peer::texts() {
  std::vector<std::string> out;
  // This takes the frames of other opcodes too, so a later frames() no longer returns them.
  for (Client_Frame& f : frames()) {
    if (f.opcode == 1) out.push_back(std::move(f.payload));
  }
  return out;
}

void inbox_push(Link& link, std::string text) {
  Ws_Inbox_Entry e = ws_inbox_entry(std::move(text));
  std::lock_guard<std::mutex> hold(link.conn.ws.lock);
  // The byte count and the queue change under one hold of the lock, so they agree for whoever
  // takes it next.
  link.conn.ws.inbox_bytes += e.bytes;
  link.conn.ws.inbox.push_back(std::move(e));
}

}  // namespace testing_support
