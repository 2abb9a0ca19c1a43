// The WebSocket pieces that need no server: frame parsing and encoding, the
// reasons a connection ends, sending on a socket pair nobody reads, the
// address split and host check, the upgrade key and accept value, the mask
// generator and JSON escaping.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "net/net_client_msgs.h"
#include "net/net_ws.h"
#include "platform/sockets.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_ws_test {

namespace {

// A server frame as the wire carries it; `mask` given means a masked frame.
std::string server_frame(bool fin, int opcode, std::string_view payload, const uint8_t* mask = nullptr) {
  std::string f;
  // The first byte holds the final-fragment bit on top and the opcode in the low four bits, so a
  // whole text frame (opcode 1) starts with 0x81.
  f += char((fin ? 0x80 : 0) | opcode);
  const uint8_t mbit = mask ? 0x80 : 0;
  const uint64_t n = payload.size();
  // The shortest length form is picked, as the protocol asks: up to 125 the length sits in the
  // second byte itself, while 126 and 127 there announce a 16-bit or a 64-bit length after it.
  if (n <= 125) {
    f += char(mbit | n);
  } else if (n <= 65535) {
    f += char(mbit | 126);
    // High byte first, each cast keeping the low eight bits: a length of 300 goes out as 0x01
    // 0x2c.
    f += char(n >> 8);
    f += char(n);
  } else {
    f += char(mbit | 127);
    for (int i = 7; i >= 0; --i) f += char(n >> (8 * i));
  }
  if (!mask) return f + std::string(payload);
  f.append(reinterpret_cast<const char*>(mask), 4);
  // The mask repeats every four bytes and starts again at its first byte with each frame, so a
  // continuation frame doesn't carry on where the one before it stopped.
  for (size_t i = 0; i < n; ++i) f += char(payload[i] ^ mask[i % 4]);
  return f;
}

// A frame header alone, announcing `n` bytes with the 64-bit length.
std::string long_header(int opcode, uint64_t n) {
  // No payload follows, so a parser that ends on these bytes must have decided from the announced
  // length alone.
  std::string f;
  f += char(0x80 | opcode);
  f += char(127);
  for (int i = 7; i >= 0; --i) f += char(n >> (8 * i));
  return f;
}

// Each call starts a fresh parser, so an unfinished message or an ended state never leaks from one
// case into the next.
Ws_Parse_Out parse_all(std::string_view bytes) {
  Ws_Frame_Parser p;
  Ws_Parse_Out out;
  ws_parser_feed(p, bytes.data(), bytes.size(), out);
  return out;
}

std::string payload_of(size_t n) {
  std::string s(n, '\0');
  // The pattern repeats after 23 bytes, which shares no factor with the four mask bytes or an
  // eight-byte word. A payload displaced by such a step therefore doesn't compare equal, as a run
  // of one letter would.
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 23);
  return s;
}

// Four different bytes, so masking with the wrong one of them changes the result.
const uint8_t kMask[4] = {0x37, 0xfa, 0x21, 0x3d};

}  // namespace

TEST(WsFrames, PayloadLengthsRoundTripInEveryLengthForm) {
  struct Case {
    size_t n;
    std::string header;  // the encoder's bytes before the mask
  };
  // The sizes stand on both sides of each change of form: 125 is the last short length, 126 and
  // 65535 are the ends of the 16-bit form, and 65536 is the first to need 64 bits. The mask bit
  // turns 125, 126 and 127 into 0xfd, 0xfe and 0xff. Each literal gives its size because a header
  // with a zero byte would otherwise be cut there.
  const Case cases[] = {
      {0, std::string("\x81\x80", 2)},
      {125, std::string("\x81\xfd", 2)},
      {126, std::string("\x81\xfe\x00\x7e", 4)},
      {65535, std::string("\x81\xfe\xff\xff", 4)},
      {65536, std::string("\x81\xff\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string payload = payload_of(c.n);
    std::string frame;
    ws_frame_encode(frame, 1, payload, kMask);
    // Header, four mask bytes and payload, with nothing after them: 125 bytes of payload make 2 +
    // 4 + 125 = 131. The size is asserted first because the checks below read at fixed offsets.
    ASSERT_EQ(frame.size(), c.header.size() + 4 + c.n);
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header);
    EXPECT_EQ(std::memcmp(frame.data() + c.header.size(), kMask, 4), 0);
    // The masked client frame and plain server frames of the same size parse back.
    for (const std::string& bytes : {frame, server_frame(true, 1, payload), server_frame(true, 2, payload, kMask)}) {
      // A masked frame must parse as well as a plain one, and text and binary payloads arrive in
      // the same `messages` list.
      const auto out = parse_all(bytes);
      ASSERT_EQ(out.messages.size(), 1u);
      EXPECT_EQ(out.messages[0], payload);
      EXPECT_FALSE(out.ended);
    }
  }
}

TEST(WsFrames, EncoderMasksEachByteWithItsMaskByte) {
  std::string frame;
  // Opcode 10 is a pong, which gives 0x80 | 10 = 0x8a; the mask bit with length 3 gives 0x83. The
  // whole frame is 2 + 4 + 3 = 9 bytes, so the payload starts at index 6.
  ws_frame_encode(frame, 10, "abc", kMask);
  ASSERT_EQ(frame.size(), 9u);
  EXPECT_EQ(uint8_t(frame[0]), 0x8a);
  EXPECT_EQ(uint8_t(frame[1]), 0x83);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(uint8_t(frame[6 + i]), uint8_t("abc"[i] ^ kMask[i]));
  // Word-at-a-time masking agrees with the byte rule at every length and offset.
  std::string src = payload_of(100), dst(100, '\0');
  // Offsets 0 to 7 move the source through each position within an eight-byte word. Lengths rise
  // by 7, so they leave each possible remainder after whole words: 7, then 14 leaving 6, then 21
  // leaving 5. The mask index counts from the start of the piece, not from `off`.
  for (size_t off = 0; off < 8; ++off) {
    for (size_t len = 0; off + len <= 100; len += 7) {
      ws_mask_bytes(dst.data(), src.data() + off, len, kMask);
      for (size_t i = 0; i < len; ++i) ASSERT_EQ(uint8_t(dst[i]), uint8_t(src[off + i] ^ kMask[i % 4]));
    }
  }
}

TEST(WsFrames, FrameSizeLimitIsFourMebibytes) {
  // A frame of exactly the limit must still pass, which pins the comparison as "more than" rather
  // than "at least". The literal 4194304 below also pins the constant itself.
  const std::string at_limit = payload_of(kWsMaxMessage);
  auto out = parse_all(server_frame(true, 1, at_limit));
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0].size(), 4194304u);
  EXPECT_FALSE(out.ended);

  // One byte more ends the connection as soon as the header is read.
  out = parse_all(long_header(1, 4194305));
  EXPECT_TRUE(out.ended);
  EXPECT_TRUE(out.messages.empty());
  // So does a length with the top bit set.
  out = parse_all(long_header(2, 0x8000000000000001ull));
  // Taken as a signed number this length would be negative and slip under a plain upper limit, so
  // it has to be compared unsigned.
  EXPECT_TRUE(out.ended);
}

TEST(WsFrames, AssembledMessageLimitIsFourMebibytes) {
  // Half is 2097152 bytes, and the three pieces are 2097152 + 2097151 + 1 = 4194304. No single
  // frame comes near the frame limit, so only the running total of the message is tested here.
  const std::string half = payload_of(kWsMaxMessage / 2);
  // Exactly 4 MiB in three fragments is one message.
  auto out = parse_all(server_frame(false, 1, half) + server_frame(false, 0, half.substr(1)) +
                       server_frame(true, 0, "z"));
  ASSERT_EQ(out.messages.size(), 1u);
  EXPECT_EQ(out.messages[0].size(), kWsMaxMessage);
  EXPECT_FALSE(out.ended);
  // One byte past it ends the connection, and nothing is delivered.
  out = parse_all(server_frame(false, 1, half) + server_frame(false, 0, half) + server_frame(true, 0, "z") +
                  server_frame(true, 1, "after"));
  EXPECT_TRUE(out.ended);
  // The complete frame "after" would show up here if the parser went on reading once it had ended.
  EXPECT_TRUE(out.messages.empty());
}

TEST(WsFrames, ControlAndFragmentCases) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
    std::vector<std::string> pings;
    bool ended;
  };
  // Each row is one byte stream with all that must come out of it. A ping between fragments is
  // reported apart and leaves the message being assembled alone; a stray continuation is dropped
  // without ending the connection. In the close row the literal is split before "bye" because `b`
  // is a hex digit and would be read as part of the \xe8 escape.
  const Case cases[] = {
      {"fragments with a ping between",
       server_frame(false, 1, "Hel") + server_frame(true, 9, "abc") + server_frame(false, 0, "lo") +
           server_frame(true, 0, " world"),
       {"Hello world"},
       {"abc"},
       false},
      {"masked fragments", server_frame(false, 1, "ab", kMask) + server_frame(true, 0, "cd", kMask), {"abcd"}, {}, false},
      {"continuation without a start", server_frame(true, 0, "x") + server_frame(true, 1, "a"), {"a"}, {}, false},
      {"a new start replaces an unfinished message",
       server_frame(false, 1, "old") + server_frame(false, 2, "new") + server_frame(true, 0, "!"),
       {"new!"},
       {},
       false},
      {"reserved opcodes and pong ignored",
       server_frame(true, 3, "r3") + server_frame(true, 7, "r7") + server_frame(true, 10, "pong") +
           server_frame(true, 11, "rb") + server_frame(true, 15, "rf") + server_frame(true, 1, "kept"),
       {"kept"},
       {},
       false},
      {"close with a code ends; later frames are not read",
       server_frame(true, 1, "a") + server_frame(true, 8, "\x03\xe8" "bye") + server_frame(true, 1, "b"),
       {"a"},
       {},
       true},
      {"close without a code", server_frame(true, 8, ""), {}, {}, true},
      {"binary and bad UTF-8 pass as raw bytes", server_frame(true, 2, std::string("\x00\xff", 2)) +
           server_frame(true, 1, "\xc3\x28"),
       {std::string("\x00\xff", 2), "\xc3\x28"},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = parse_all(c.bytes);
    // Whole lists are compared, so an extra, missing or reordered message fails as well as a wrong
    // one.
    EXPECT_EQ(out.messages, c.messages);
    EXPECT_EQ(out.pings, c.pings);
    EXPECT_EQ(out.ended, c.ended);
  }
}

TEST(WsFrames, EveryEndSaysWhy) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  auto close = [](const std::string& payload) { return server_frame(true, 8, payload); };
  // A close code is two bytes, high one first: 1000 becomes 0x03 0xe8. Braces build a string of
  // exactly these two characters, zero bytes included.
  auto code = [](unsigned c) { return std::string{char(c >> 8), char(c & 0xff)}; };
  // The codes sit on the edges of what counts as valid: 3000 and 4999 get the ordinary wording,
  // while 999, 2999 and 5000 just outside are called invalid, as are 1004, 1005, 1006 and 1015. An
  // empty payload and a lone byte are told apart. The length of 2^63 must be printed unsigned, or
  // it would come out negative.
  const Case cases[] = {
      {"close with a code and text", close(code(1000) + "bye"), "the server closed the connection (code 1000 \"bye\")"},
      {"close text made printable", close(code(1001) + "a\nb"), "the server closed the connection (code 1001 \"a\\x0ab\")"},
      {"close without a code", close(""), "the server closed the connection (no close code)"},
      {"close cut short", close("\x03"), "the server sent a close frame cut short (1 byte, no whole code)"},
      {"1011", close(code(1011)), "the server closed the connection (code 1011)"},
      {"3000", close(code(3000)), "the server closed the connection (code 3000)"},
      {"4999", close(code(4999)), "the server closed the connection (code 4999)"},
      {"999", close(code(999)), "the server closed the connection with an invalid close code 999"},
      {"1004", close(code(1004)), "the server closed the connection with an invalid close code 1004"},
      {"1005", close(code(1005)), "the server closed the connection with an invalid close code 1005"},
      {"1006", close(code(1006)), "the server closed the connection with an invalid close code 1006"},
      {"1015", close(code(1015)), "the server closed the connection with an invalid close code 1015"},
      {"2999", close(code(2999)), "the server closed the connection with an invalid close code 2999"},
      {"5000", close(code(5000)), "the server closed the connection with an invalid close code 5000"},
      {"2^63 bytes", long_header(1, 0x8000000000000000ull),
       "the server announced a frame of 9223372036854775808 bytes (more than 4194304)"},
      {"4 MiB and one", long_header(2, 4194305), "the server announced a frame of 4194305 bytes (more than 4194304)"},
      {"fragments past 4 MiB",
       server_frame(false, 1, payload_of(kWsMaxMessage)) + server_frame(true, 0, "z"),
       "the server sent a message of more than 4194304 bytes in fragments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ws_Parse_Out out = parse_all(c.bytes);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.reason, c.reason);
  }
  // A stream that ends nothing leaves the reason empty, so an empty string can be read as "still
  // connected".
  EXPECT_EQ(parse_all(server_frame(true, 1, "fine")).reason, "");
}

namespace {

// A connection whose socket is one end of a pair that nobody reads, with a
// small send buffer.
struct Unread_Conn {
  Ws_Conn conn;
  int other = -1;
  Unread_Conn() {
    // Both ends start at -1 and the check below is an EXPECT, since gtest's ASSERT macros return
    // and can't be used in a constructor. If the pair can't be made, later calls get an invalid
    // descriptor rather than a random one.
    int sv[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    // The kernel adjusts the requested size, so no test counts on exactly 4096 bytes, only on the
    // buffer being far smaller than what is sent.
    const int small = 4096;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    conn.socket = sv[0];
    // There is no handshake on this pair, so the connection is marked as established by hand
    // before anything is sent.
    conn.active = conn.open = true;
    ws_mask_seed(conn, 1767225600123456789);
    other = sv[1];
  }
  // The far end belongs to this struct and is closed here; the near end was handed to `conn` and
  // is left to `ws_teardown`.
  ~Unread_Conn() {
    ws_teardown(conn);
    ::close(other);
  }
  // `n` frames of `size` bytes, given 5 s: a send that waits on the socket
  // is released by shutting it down. How many went (or wait).
  int send(int n, size_t size) {
    // The launch policy matters: a deferred task would never run by itself, and `wait_for` would
    // report it as not ready. Capturing by reference is sound because `get` below waits for the
    // task before these locals go.
    auto sending = std::async(std::launch::async, [&] {
      // Counting stops at the first refused frame, so the result is the number of frames accepted
      // before it.
      int sent = 0;
      for (; sent < n; ++sent)
        if (!ws_send_frame(conn, 1, payload_of(size))) break;
      return sent;
    });
    // Without the shutdown, a sender blocked on the socket would also block `get` for good and the
    // test would hang instead of failing.
    if (sending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "a send waited on the socket";
      sock_shutdown(conn.socket);
    }
    return sending.get();
  }
};

}  // namespace

TEST(WsSend, NoFrameWaitsOnAFullSocketAndNoneIsCut) {
  Unread_Conn u;
  // That is 307200 bytes of payload, far beyond the small send buffer, with nobody reading. All
  // 300 must be accepted, so what the socket doesn't take has to be kept by the connection.
  EXPECT_EQ(u.send(300, 1024), 300);
  EXPECT_GT(u.conn.outgoing.size(), u.conn.outgoing_at);  // some wait
  EXPECT_EQ(ws_end_reason(u.conn), "");
  // Once the other end reads, what waited follows: every frame whole and in
  // order.
  Ws_Frame_Parser p;
  Ws_Parse_Out out;
  char buf[8192];
  // One thread plays both sides: each flush refills the socket and each receive empties some of
  // it. The bound on rounds turns a lost frame into a failed count instead of an endless loop.
  for (int round = 0; round < 10000 && out.messages.size() < 300; ++round) {
    ws_flush(u.conn);
    // The receive must not block, since this same thread does the sending. Pieces of up to 8192
    // bytes cut frames anywhere, and `p` keeps the unfinished part until the next round.
    const ssize_t n = ::recv(u.other, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) ws_parser_feed(p, buf, size_t(n), out);
  }
  ASSERT_EQ(out.messages.size(), 300u);
  for (const std::string& m : out.messages) EXPECT_EQ(m, payload_of(1024));
  EXPECT_EQ(u.conn.outgoing.size(), 0u);
}

TEST(WsSend, OutputStuckForEightSecondsEndsTheConnection) {
  Unread_Conn u;
  EXPECT_EQ(u.send(100, 1024), 100);
  // A flush that makes no progress is no reason to end by itself; the connection stays up until
  // the stall has lasted long enough.
  ws_flush(u.conn);
  EXPECT_EQ(ws_end_reason(u.conn), "");
  // Nothing taken for 8 s (the clock moved back rather than waited for).
  u.conn.outgoing_since_us -= 8000000;
  ws_flush(u.conn);
  const std::string reason = ws_end_reason(u.conn);
  // `rfind` with position 0 tests only for a prefix, which leaves the part in brackets free to
  // vary.
  EXPECT_EQ(reason.rfind("the server stopped reading: nothing could be sent for 8 s (", 0), 0u) << reason;
  EXPECT_EQ(u.conn.outgoing.size(), 0u);
  // Once ended, the connection drops what was waiting and refuses new frames instead of queueing
  // them.
  EXPECT_FALSE(ws_send_frame(u.conn, 1, "later"));
}

TEST(WsSend, MoreThanEightMebibytesWaitingEndsTheConnection) {
  Unread_Conn u;
  // Each frame takes 65536 + 14 bytes (2 of header, 8 of length, 4 of mask). The limit of 8388608
  // is passed at about 128 frames, a little later for what the socket itself took, so 200 are more
  // than enough.
  const int sent = u.send(200, 65536);
  EXPECT_LT(sent, 200);
  // The refused frame is counted too: with it the total must exceed the limit, which shows that
  // the connection didn't give up early.
  EXPECT_GT(size_t(sent + 1) * (65536 + 14), kWsOutgoingMax);
  EXPECT_EQ(ws_end_reason(u.conn), "the server stopped reading: more than 8388608 bytes wait to be sent");
  EXPECT_EQ(u.conn.outgoing.size(), 0u);
}

TEST(WsFrames, InputSplitAtEveryByteGivesTheSameResult) {
  // The stream mixes all three length forms, masked and plain frames, and a ping inside a
  // fragmented message. It yields four messages: "first", one of 200 + 300 bytes, one of 70000 and
  // "last". The closing frame makes the end visible as well.
  const std::string stream = server_frame(true, 1, "first") + server_frame(false, 1, payload_of(200)) +
                             server_frame(true, 9, "ping") + server_frame(true, 0, payload_of(300), kMask) +
                             server_frame(true, 2, payload_of(70000)) + server_frame(true, 1, "last", kMask) +
                             server_frame(true, 8, "");
  const auto whole = parse_all(stream);
  ASSERT_EQ(whole.messages.size(), 4u);
  ASSERT_TRUE(whole.ended);
  // Two pieces, split at each position (the long frame's interior in steps).
  for (size_t cut = 0; cut <= stream.size(); cut += (cut > 600 && cut < stream.size() - 600) ? 997 : 1) {
    // A fresh parser for each cut. Cuts at 0 and at the full size also feed an empty piece, before
    // any data and after the end, and neither may change the result.
    Ws_Frame_Parser p;
    Ws_Parse_Out out;
    ws_parser_feed(p, stream.data(), cut, out);
    ws_parser_feed(p, stream.data() + cut, stream.size() - cut, out);
    ASSERT_EQ(out.messages, whole.messages) << "cut at " << cut;
    ASSERT_EQ(out.pings, whole.pings) << "cut at " << cut;
    ASSERT_TRUE(out.ended) << "cut at " << cut;
  }
  // One byte at a time, received straight into the parser's own buffer.
  Ws_Frame_Parser p;
  Ws_Parse_Out out;
  // The order is fixed: ask for room, write into it, then commit the number of bytes written.
  // Single bytes are the hardest split, as each header and mask arrives in parts.
  for (char c : stream) {
    *ws_parser_space(p, 1) = c;
    ws_parser_commit(p, 1, out);
  }
  EXPECT_EQ(out.messages, whole.messages);
  EXPECT_EQ(out.pings, whole.pings);
  EXPECT_TRUE(out.ended);
}

TEST(WsAddress, SplitAndHostCheck) {
  struct Case {
    std::string server;
    // False means the text is refused outright, and the remaining fields are then unused. A port
    // of 0 stands for an address that names none.
    bool splits;
    std::string host;
    int64_t port;
    const char* kind;  // "v4", "v6", "name" or "bad" (neither literal nor a valid name)
  };
  const std::string label63(63, 'a'), label64(64, 'a');
  // 255 and 256 bytes in labels of 63.
  const std::string name255 = label63 + "." + label63 + "." + label63 + "." + std::string(63, 'b');
  const std::string name256 = name255 + "c";
  // Splitting and judging the host are separate steps, so ":80" splits into an empty host that
  // only the later check refuses. Two or more colons without brackets make the whole text the
  // host, which suits "::1" and leaves "a:b:c" to fail as a name. A port must be plain digits up
  // to 65535.
  const Case cases[] = {
      {"127.0.0.1:8137", true, "127.0.0.1", 8137, "v4"},
      {"[::1]:8137", true, "::1", 8137, "v6"},
      {"game.example:8137", true, "game.example", 8137, "name"},
      {"host:99999", false, "", 0, nullptr},
      {"host:65536", false, "", 0, nullptr},
      {"host:65535", true, "host", 65535, "name"},
      {"host:", false, "", 0, nullptr},
      {"host:+80", false, "", 0, nullptr},
      {"[::1]:x", false, "", 0, nullptr},
      {"x::1]:8137", false, "", 0, nullptr},
      {"host", true, "host", 0, "name"},
      {"a:b:c", true, "a:b:c", 0, "bad"},
      {"::1", true, "::1", 0, "v6"},
      {"h:8137\r\nX: y", true, "h:8137\r\nX: y", 0, "bad"},
      {"-lead:80", true, "-lead", 80, "bad"},
      {"a..b:80", true, "a..b", 80, "bad"},
      {"under_score:80", true, "under_score", 80, "bad"},
      {":80", true, "", 80, "bad"},
      {label63 + ".x:1", true, label63 + ".x", 1, "name"},
      {label64 + ".x:1", true, label64 + ".x", 1, "bad"},
      {name255 + ":1", true, name255, 1, "name"},
      {name256 + ":1", true, name256, 1, "bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const auto a = ws_split_address(c.server);
    ASSERT_EQ(a.has_value(), c.splits);
    // Refused rows hold a null `kind`, which must not reach the string comparison below.
    if (!a) continue;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    Sock_Addr addr;
    // The literal is tried first, and the name rules are asked only about what isn't one.
    const bool literal = sock_parse_literal(a->host, addr);
    const std::string kind = literal ? (addr.family == kSockIpv4 ? "v4" : "v6")
                                     : (sock_host_name_valid(a->host) ? "name" : "bad");
    EXPECT_EQ(kind, c.kind);
  }
  Sock_Addr addr;
  ASSERT_TRUE(sock_parse_literal("127.0.0.1", addr));
  // Address bytes are kept in the order they are written, so 127 comes first.
  EXPECT_EQ(addr.bytes[0], 127);
  EXPECT_EQ(addr.bytes[3], 1);
  // A name the check refuses is never handed to the resolver.
  EXPECT_FALSE(sock_resolve_ipv4("h:8137\r\nX: y", addr));
}

TEST(WsAddress, DialFailureNames) {
  EXPECT_STREQ(sock_error_name(sock_error_from_errno(ECONNREFUSED)), "connection refused");
  EXPECT_STREQ(sock_error_name(sock_error_from_errno(ETIMEDOUT)), "timed out");
  EXPECT_STREQ(sock_error_name(sock_error_from_errno(EHOSTUNREACH)), "host unreachable");
  // EPROTO stands in for an errno without a name of its own, which must still give a usable text.
  EXPECT_STREQ(sock_error_name(sock_error_from_errno(EPROTO)), "other error");
  // Port 0 is refused with its own wording rather than that of a system error, and no socket comes
  // back to be closed.
  const auto r = sock_tcp_dial(Sock_Addr{{127, 0, 0, 1}, kSockIpv4}, 0);
  EXPECT_EQ(r.socket, -1);
  EXPECT_EQ(r.error_class, kSockClassConnect);
  EXPECT_STREQ(sock_error_name(r.error), "a port is required");
}

TEST(WsHandshake, AcceptValueOfTheProtocolExample) {
  // The key and answer are the sample pair of RFC 6455, where the answer is the base64 of a SHA-1
  // over the key and a fixed suffix.
  EXPECT_EQ(ws_accept_value("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHandshake, ReplyAcceptance) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string ok = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  const std::string status = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  struct Case {
    std::string header;
    bool accepted;
  };
  // The header name matches in any letter case and blanks around the value are dropped, but the
  // value itself must match exactly: one missing character or a capital S is refused. The 101 must
  // be the status, so a 200 reply that merely mentions 101 in another header fails.
  const Case cases[] = {
      {status + "Sec-WebSocket-Accept: " + ok, true},
      {status + "sec-websocket-accept:" + ok, true},
      {status + "SEC-WEBSOCKET-ACCEPT: \t" + ok + " ", true},
      {status + "Sec-WebSocket-Accept: " + ok.substr(1), false},
      {status + "Sec-WebSocket-Accept: " + std::string("S3pPLMBiTxaQ9kYGzzhZRbK+xOo="), false},
      {status + "X-Other: 1", false},
      {"HTTP/1.1 403 Forbidden\r\nSec-WebSocket-Accept: " + ok, false},
      {"HTTP/1.1 200 OK\r\nX-Note:  101 \r\nSec-WebSocket-Accept: " + ok, false},
      {"HTTP/1.1 101 Switching Protocols", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(ws_reply_accepts(c.header, key), c.accepted);
  }
}

TEST(WsHandshake, MaskGeneratorAndKeyForAFixedClock) {
  constexpr int64_t t = 1767225600123456789;
  Ws_Conn conn;
  ws_mask_seed(conn, t);
  EXPECT_EQ(conn.mask_inc, 0x63f8f628545076d9ull);
  EXPECT_EQ(conn.mask_state, 0xbc4e8438c47b211cull);
  EXPECT_EQ(ws_mask_next(conn), 0xaacad913u);
  EXPECT_EQ(ws_mask_next(conn), 0x6ff331bdu);
  EXPECT_EQ(ws_mask_next(conn), 0x7b26c84du);
  // Seeding again restarts the sequence, so the key doesn't depend on the three values drawn
  // above.
  ws_mask_seed(conn, t);
  const std::string key = ws_make_key(conn);
  EXPECT_EQ(key, "E71NOBOTstrM3KkS40o4NA==");
  // The generator goes on after the key: the first frame's mask bytes.
  const uint8_t mask[4] = {uint8_t(ws_mask_next(conn)), uint8_t(ws_mask_next(conn)), uint8_t(ws_mask_next(conn)),
                           uint8_t(ws_mask_next(conn))};
  EXPECT_EQ(mask[0], 218);
  EXPECT_EQ(mask[1], 59);
  EXPECT_EQ(mask[2], 183);
  EXPECT_EQ(mask[3], 13);
}

TEST(WsText, JsonEscape) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;
}

}  // namespace net_ws_test
}  // namespace
