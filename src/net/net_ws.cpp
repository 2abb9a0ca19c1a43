#include "net/net_ws.h"

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/core_log.h"
#include "core/core_rand.h"
#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "core/text_format.h"

namespace {

constexpr double kDialLimitSeconds = 8.0;
// The upgrade reply gets the same 8 s in all, however it trickles in.
constexpr int64_t kReplyLimitMicros = 8000000;
constexpr size_t kReplyMaxBytes = 16384;
constexpr size_t kReceiveChunk = 8192;
constexpr int64_t kSendStallMicros = int64_t(kWsSendStallSeconds * 1e6);
constexpr int64_t kQuietPingMicros = int64_t(kWsQuietPingSeconds * 1e6);
constexpr int64_t kSilenceLimitMicros = int64_t(kWsSilenceLimitSeconds * 1e6);
// The longest close text a server may send (a control frame holds 125 bytes).
constexpr size_t kCloseTextMax = 123;

int64_t steady_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

int64_t unix_ns_now() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::string base64(const unsigned char* data, size_t len) {
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only, below 65536.
std::optional<int64_t> parse_port(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v >= 65536) return std::nullopt;
  }
  return v;
}

uint64_t load_be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

bool send_bytes(int socket, std::string_view bytes) {
  constexpr size_t kMaxCall = 0x7fffffff;
  while (!bytes.empty()) {
    const ssize_t n = sock_send(socket, bytes.data(), std::min(bytes.size(), kMaxCall));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The caller holds send_lock. Output is dropped once the connection has
// ended: nothing will ever take it.
void drop_outgoing(Ws_Conn& conn) {
  conn.outgoing.clear();
  conn.outgoing_at = 0;
}

// Sends what the socket takes now, without waiting; the byte count sent, or
// -1 after a send error (the connection then ended with its reason).
ssize_t send_now(Ws_Conn& conn, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = sock_send(conn.socket, bytes.data() + sent, bytes.size() - sent, true);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    const int err = errno;
    if (n < 0 && !would_block(err)) {
      ws_end(conn, "sending failed: " + errno_text(err));
      drop_outgoing(conn);
      return -1;
    }
    break;
  }
  return ssize_t(sent);
}

// The caller holds send_lock. False when the connection ended.
bool flush_locked(Ws_Conn& conn) {
  if (conn.outgoing_at >= conn.outgoing.size()) return true;
  const std::string_view waiting = std::string_view(conn.outgoing).substr(conn.outgoing_at);
  const ssize_t n = send_now(conn, waiting);
  if (n < 0) return false;
  const int64_t now = steady_us();
  if (n > 0) conn.outgoing_since_us = now;
  conn.outgoing_at += size_t(n);
  if (conn.outgoing_at >= conn.outgoing.size()) {
    drop_outgoing(conn);
    return true;
  }
  if (now - conn.outgoing_since_us >= kSendStallMicros) {
    ws_end(conn, strprintf("the server stopped reading: nothing could be sent for %.0f s (%zu bytes waiting)",
                           kWsSendStallSeconds, conn.outgoing.size() - conn.outgoing_at));
    drop_outgoing(conn);
    return false;
  }
  return true;
}

// Caller holds send_lock. Never waits on the socket: a frame behind waiting
// output, or the part of one the socket did not take, waits in `outgoing`.
bool send_frame_locked(Ws_Conn& conn, int opcode, std::string_view payload) {
  // Reused per thread: the main thread's frames and the reader's pongs
  // allocate nothing once it has grown.
  static thread_local std::string frame;
  uint8_t mask[4];
  for (auto& m : mask) m = static_cast<uint8_t>(ws_mask_next(conn));
  ws_frame_encode(frame, opcode, payload, mask);
  const size_t waiting = conn.outgoing.size() - conn.outgoing_at;
  if (waiting > 0) {
    if (waiting + frame.size() > kWsOutgoingMax) {
      ws_end(conn, strprintf("the server stopped reading: more than %zu bytes wait to be sent", kWsOutgoingMax));
      drop_outgoing(conn);
      return false;
    }
    // One move now and then, not per frame: the sent part goes once it is
    // at least half of the buffer.
    if (conn.outgoing_at >= waiting) {
      conn.outgoing.erase(0, conn.outgoing_at);
      conn.outgoing_at = 0;
    }
    conn.outgoing += frame;
    return flush_locked(conn);
  }
  const ssize_t n = send_now(conn, frame);
  if (n < 0) return false;
  if (size_t(n) < frame.size()) {
    conn.outgoing.assign(frame, size_t(n));
    conn.outgoing_at = 0;
    conn.outgoing_since_us = steady_us();
  }
  return true;
}

// The printable form of a line from the server for our own log line.
std::string printable(std::string_view line) {
  std::string q = quoted_text(line);
  return q.substr(1, q.size() - 2);
}

// Dials on the dial thread and waits at most 8 s. The socket, or -1 with
// `status` and the line already given.
int dial_with_limit(Ws_Conn& conn, const Sock_Addr& addr, int64_t port, std::string_view server) {
  auto* job = new Ws_Dial_Job;
  job->address = addr;
  job->port = port;
  try {
    std::thread(ws_dial_main, job).detach();
  } catch (const std::system_error&) {
    delete job;
    conn.status = "DIAL FAILED";
    err_line("ws: dial " + std::string(server) + ": " + sock_error_name(Sock_Error::No_Buffers));
    return -1;
  }
  // A steady clock: a wall-clock step must not stretch or cut the wait.
  const auto start = std::chrono::steady_clock::now();
  while (job->done.load() == 0) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= kDialLimitSeconds) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int64_t expected = 0;
  if (job->done.compare_exchange_strong(expected, 2)) {
    // The dial thread now owns the job and closes a late socket.
    conn.status = "TIMED OUT - server unreachable (tailnet grant for tcp 8137?)";
    err_line("ws: connect " + std::string(server) + ": " + strprintf("timed out after %.0fs", kDialLimitSeconds) +
             " \xe2\x80\x94 no response (a tailnet ACL drop looks exactly like this)");
    return -1;
  }
  const int socket = job->socket;
  const int32_t error_class = job->error_class;
  const Sock_Error error = job->error;
  delete job;
  if (error_class != 0) {
    conn.status = "DIAL FAILED";
    err_line("ws: dial " + std::string(server) + ": " + sock_error_name(error));
    return -1;
  }
  return socket;
}

// Reads the upgrade reply up to its blank line within 8 s. The whole buffer
// (header and whatever followed) and the header's length, or nullopt with
// `status` and the line given as the failure requires.
std::optional<std::string> read_reply(Ws_Conn& conn, size_t& header_len) {
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const int64_t left = kReplyLimitMicros - spent.count();
    const size_t old = reply.size();
    ssize_t n = -1;
    if (left > 0 && sock_set_recv_timeout(conn.socket, left)) {
      reply.resize(old + 512);
      n = sock_recv(conn.socket, reply.data() + old, 512);
    }
    if (n <= 0) {
      conn.status = "HANDSHAKE FAILED";
      err_line("ws: handshake recv failed");
      return std::nullopt;
    }
    reply.resize(old + static_cast<size_t>(n));
    const size_t end = reply.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
    if (end != std::string::npos) {
      header_len = end;
      return reply;
    }
    if (reply.size() > kReplyMaxBytes) return std::nullopt;
  }
}

// Ends whatever runs on the connection and returns it to its zeroed state,
// `status` kept: after a connect that failed once its socket was connected,
// and before a connect on a link that is still connected.
void reset_connection(Ws_Conn& conn) {
  ws_teardown(conn);
  conn.open = false;
  conn.active = false;
  std::lock_guard<std::mutex> lock(conn.lock);
  conn.closed = false;
  conn.stopping = false;
  conn.end_reason.clear();
  conn.inbox.clear();
  conn.inbox_bytes = 0;
}

// How long the server has said nothing, for the reason line.
std::string silence_reason(size_t pending_frame_bytes) {
  std::string r = strprintf("no data from the server for %.0f s", kWsSilenceLimitSeconds);
  if (pending_frame_bytes > 0)
    r += strprintf(", %zu byte%s into a frame it never finished", pending_frame_bytes,
                   pending_frame_bytes == 1 ? "" : "s");
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Address, mask generator, key

std::optional<Ws_Address> ws_split_address(std::string_view server) {
  Ws_Address a;
  const size_t bracket = server.find("]:");
  if (bracket != std::string_view::npos) {
    // Only a text that opens with '[' is the bracketed form: any other first
    // byte would ride along into the upgrade request's Host line.
    if (server.front() != '[') return std::nullopt;
    auto port = parse_port(server.substr(bracket + 2));
    if (!port) return std::nullopt;
    a.host = std::string(server.substr(1, bracket - 1));
    a.port = *port;
    return a;
  }
  const size_t colon = server.find(':');
  if (colon != std::string_view::npos && server.find(':', colon + 1) == std::string_view::npos) {
    auto port = parse_port(server.substr(colon + 1));
    if (!port) return std::nullopt;
    a.host = std::string(server.substr(0, colon));
    a.port = *port;
    return a;
  }
  a.host = std::string(server);
  return a;
}

void ws_mask_seed(Ws_Conn& conn, int64_t unix_ns) {
  const uint64_t t = static_cast<uint64_t>(unix_ns);
  conn.mask_inc = (splitmix64(t + 1) << 1) | 1;
  conn.mask_state = splitmix64(t) * kPcgMult + conn.mask_inc;
}

uint32_t ws_mask_next(Ws_Conn& conn) {
  const uint32_t out = pcg32_output(conn.mask_state);
  conn.mask_state = conn.mask_state * kPcgMult + conn.mask_inc;
  return out;
}

std::string ws_make_key(Ws_Conn& conn) {
  unsigned char raw[16];
  for (auto& b : raw) b = static_cast<unsigned char>(ws_mask_next(conn));
  return base64(raw, sizeof raw);
}

std::string ws_accept_value(std::string_view key) {
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr) != 1) return {};
  return base64(digest, len);
}

bool ws_reply_accepts(std::string_view header, std::string_view key) {
  const size_t first_end = header.find("\r\n");
  const std::string_view status = header.substr(0, first_end);
  if (status.find(" 101 ") == std::string_view::npos) return false;
  if (first_end == std::string_view::npos) return false;
  const std::string expected = ws_accept_value(key);
  std::string_view rest = header.substr(first_end + 2);
  while (!rest.empty()) {
    const size_t eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (iequals(trim_ows(line.substr(0, colon)), "Sec-WebSocket-Accept") &&
        trim_ows(line.substr(colon + 1)) == expected)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Frames

void ws_mask_bytes(char* dst, const char* src, size_t len, const uint8_t mask[4]) {
  uint32_t m32;
  std::memcpy(&m32, mask, 4);
  const uint64_t m64 = (uint64_t(m32) << 32) | m32;
  size_t i = 0;
  for (; i + 32 <= len; i += 32) {
    uint64_t w[4];
    std::memcpy(w, src + i, 32);
    w[0] ^= m64;
    w[1] ^= m64;
    w[2] ^= m64;
    w[3] ^= m64;
    std::memcpy(dst + i, w, 32);
  }
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    w ^= m64;
    std::memcpy(dst + i, &w, 8);
  }
  for (; i < len; ++i) dst[i] = static_cast<char>(src[i] ^ mask[i & 3]);
}

void ws_frame_encode(std::string& out, int opcode, std::string_view payload, const uint8_t mask[4]) {
  const uint64_t n = payload.size();
  unsigned char head[14];
  size_t h = 0;
  head[h++] = static_cast<unsigned char>(0x80 | (opcode & 0x0f));
  if (n <= 125) {
    head[h++] = static_cast<unsigned char>(0x80 | n);
  } else if (n <= 65535) {
    head[h++] = 0xFE;
    head[h++] = static_cast<unsigned char>(n >> 8);
    head[h++] = static_cast<unsigned char>(n);
  } else {
    // The whole 64-bit length: for anything under 4 GiB the first four
    // bytes are zero anyway, and a longer payload is not cut to its low bits.
    head[h++] = 0xFF;
    for (int i = 7; i >= 0; --i) head[h++] = static_cast<unsigned char>(n >> (8 * i));
  }
  std::memcpy(head + h, mask, 4);
  h += 4;
  out.resize(h + n);
  std::memcpy(out.data(), head, h);
  ws_mask_bytes(out.data() + h, payload.data(), n, mask);
}

char* ws_parser_space(Ws_Frame_Parser& p, size_t n) {
  if (p.cap - p.len < n) {
    size_t cap = p.cap ? p.cap : 16384;
    while (cap - p.len < n) cap *= 2;
    auto grown = std::unique_ptr<char[]>(new char[cap]);
    if (p.len) std::memcpy(grown.get(), p.buf.get(), p.len);
    p.buf = std::move(grown);
    p.cap = cap;
  }
  return p.buf.get() + p.len;
}

void ws_parser_commit(Ws_Frame_Parser& p, size_t n, Ws_Parse_Out& out) {
  if (p.ended) {
    out.ended = true;
    return;
  }
  p.len += n;
  char* const base = p.buf.get();
  size_t at = 0;
  while (p.len - at >= 2) {
    const auto* f = reinterpret_cast<const unsigned char*>(base + at);
    const size_t avail = p.len - at;
    const bool fin = (f[0] & 0x80) != 0;
    const int opcode = f[0] & 0x0f;
    const bool masked = (f[1] & 0x80) != 0;
    uint64_t plen = f[1] & 0x7f;
    size_t head = 2;
    if (plen == 127) {
      if (avail < 10) break;
      plen = load_be(f + 2, 8);
      head = 10;
    } else if (plen == 126) {
      if (avail < 4) break;
      plen = load_be(f + 2, 2);
      head = 4;
    }
    if (plen > kWsMaxMessage) {
      p.ended = true;
      out.reason = strprintf("the server announced a frame of %llu bytes (more than %zu)",
                             static_cast<unsigned long long>(plen), kWsMaxMessage);
      break;
    }
    const size_t mask_at = head;
    if (masked) head += 4;
    if (avail < head + plen) break;
    char* payload = base + at + head;
    const size_t len = static_cast<size_t>(plen);
    if (masked) {
      uint8_t mask[4];
      std::memcpy(mask, f + mask_at, 4);
      ws_mask_bytes(payload, payload, len, mask);
    }
    at += head + len;
    switch (opcode) {
      case 1:
      case 2:
        if (fin) {
          out.messages.emplace_back(payload, len);
        } else {
          p.fragments.assign(payload, len);
          p.in_progress = true;
        }
        break;
      case 0:
        if (!p.in_progress) break;
        // An assembled message is held to the same bound as a single frame.
        if (p.fragments.size() + len > kWsMaxMessage) {
          p.ended = true;
          out.reason = strprintf("the server sent a message of more than %zu bytes in fragments", kWsMaxMessage);
          break;
        }
        p.fragments.append(payload, len);
        if (fin) {
          out.messages.push_back(std::move(p.fragments));
          p.fragments.clear();
          p.in_progress = false;
        }
        break;
      case 8:
        p.ended = true;
        out.reason = ws_close_reason(std::string_view(payload, len));
        break;
      case 9:
        out.pings.emplace_back(payload, len);
        break;
      default:
        break;
    }
    if (p.ended) break;
  }
  if (p.ended) {
    out.ended = true;
    p.len = 0;
    p.fragments = std::string();
    p.in_progress = false;
    return;
  }
  // One move per call for what is left of an unfinished frame.
  if (at > 0) {
    if (at < p.len) std::memmove(base, base + at, p.len - at);
    p.len -= at;
  }
}

void ws_parser_feed(Ws_Frame_Parser& p, const char* data, size_t n, Ws_Parse_Out& out) {
  if (p.ended) {
    out.ended = true;
    return;
  }
  if (n) std::memcpy(ws_parser_space(p, n), data, n);
  ws_parser_commit(p, n, out);
}

// ---------------------------------------------------------------------------
// Threads

void ws_dial_main(Ws_Dial_Job* job) {
  const Sock_Dial_Result r = sock_tcp_dial(job->address, job->port);
  job->socket = r.socket;
  job->error = r.error;
  job->error_class = r.error_class;
  int64_t expected = 0;
  if (job->done.compare_exchange_strong(expected, 1)) return;  // the caller takes it from here
  sock_close(r.socket);
  delete job;
}

std::string ws_close_reason(std::string_view payload) {
  if (payload.empty()) return "the server closed the connection (no close code)";
  if (payload.size() == 1) return "the server sent a close frame cut short (1 byte, no whole code)";
  const unsigned code = unsigned(load_be(reinterpret_cast<const unsigned char*>(payload.data()), 2));
  // The codes a server may put on the wire: 1004 is reserved, and 1005,
  // 1006 and 1015 stand only for what an endpoint saw, never sent.
  const bool valid = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                     (code >= 3000 && code <= 4999);
  if (!valid) return strprintf("the server closed the connection with an invalid close code %u", code);
  std::string r = strprintf("the server closed the connection (code %u", code);
  const std::string_view text = payload.substr(2, kCloseTextMax);
  if (!text.empty()) r += " " + quoted_text(text);
  return r + ")";
}

Ws_Inbox_Entry ws_inbox_entry(std::string text) {
  Ws_Inbox_Entry e;
  e.text = std::move(text);
  e.read = ws_server_msg_read(e.text, e.msg);
  e.bytes = e.text.size() + (e.read ? ws_server_msg_held_bytes(e.msg) : 0);
  return e;
}

bool ws_reader_consume(Ws_Conn& conn, Ws_Parse_Out& out) {
  bool stopping = false;
  if (!out.messages.empty()) {
    // Read here, on this thread and before the lock: the frame loop only
    // applies what was read.
    std::vector<Ws_Inbox_Entry> entries;
    entries.reserve(out.messages.size());
    for (std::string& m : out.messages) entries.push_back(ws_inbox_entry(std::move(m)));
    std::unique_lock<std::mutex> lock(conn.lock);
    for (Ws_Inbox_Entry& e : entries) {
      // A full inbox holds the reader here, and with it the socket: the
      // server is slowed down instead of the game's memory filling up.
      const size_t size = e.bytes;
      conn.room.wait(lock, [&] {
        return conn.stopping || conn.inbox.empty() ||
               (conn.inbox.size() < kWsInboxMaxMessages && conn.inbox_bytes + size <= kWsInboxMaxBytes);
      });
      if (conn.stopping) break;
      conn.inbox_bytes += size;
      conn.inbox.push_back(std::move(e));
    }
    stopping = conn.stopping;
    out.messages.clear();
  }
  bool ok = !stopping;
  for (const auto& ping : out.pings) {
    if (ok) ok = ws_send_frame(conn, 10, ping);
  }
  out.pings.clear();
  if (out.ended) {
    std::lock_guard<std::mutex> lock(conn.lock);
    if (conn.end_reason.empty() && !conn.stopping) conn.end_reason = out.reason;
  }
  return ok && !out.ended;
}

void ws_reader_main(Ws_Reader_Start* start_record) {
  std::unique_ptr<Ws_Reader_Start> start(start_record);
  Ws_Conn& conn = start->link->conn.ws;
  Ws_Frame_Parser parser;
  Ws_Parse_Out out;
  ws_parser_feed(parser, start->bytes.data(), start->bytes.size(), out);
  start.reset();
  bool going = ws_reader_consume(conn, out);
  int64_t heard_us = steady_us();  // when the server was last heard from
  bool asked = false;              // a liveness ping went since then
  std::string reason;
  while (going) {
    const int64_t wait = (asked ? kSilenceLimitMicros : kQuietPingMicros) - (steady_us() - heard_us);
    if (wait <= 0) {
      if (asked) {
        reason = silence_reason(parser.len);
        break;
      }
      // Any server answers a ping at once; one that does not is gone.
      asked = true;
      if (!ws_send_frame(conn, 9, {})) break;
      continue;
    }
    const int ready = sock_wait_readable(conn.socket, wait);
    if (ready == 0) continue;
    if (ready < 0) {
      reason = "waiting for the server failed: " + errno_text(errno);
      break;
    }
    char* room = ws_parser_space(parser, kReceiveChunk);
    const ssize_t n = sock_recv(conn.socket, room, kReceiveChunk);
    if (n <= 0) {
      reason = n == 0 ? "the server ended the connection" : "receiving failed: " + errno_text(errno);
      break;
    }
    ws_parser_commit(parser, static_cast<size_t>(n), out);
    going = ws_reader_consume(conn, out);
    if (going) ws_flush(conn);
    // (After any wait for room in the inbox: the server is heard from now.)
    heard_us = steady_us();
    asked = false;
  }
  std::lock_guard<std::mutex> lock(conn.lock);
  if (conn.end_reason.empty() && !conn.stopping) conn.end_reason = reason;
  conn.closed = true;
}

// ---------------------------------------------------------------------------
// Sending

bool ws_send_all(Ws_Conn& conn, std::string_view bytes) {
  if (bytes.empty()) return true;
  if (conn.socket < 0) return false;
  return send_bytes(conn.socket, bytes);
}

bool ws_send_frame(Ws_Conn& conn, int opcode, std::string_view payload) {
  if (conn.socket < 0) return false;
  std::lock_guard<std::mutex> lock(conn.send_lock);
  return send_frame_locked(conn, opcode, payload);
}

void ws_flush(Ws_Conn& conn) {
  if (conn.socket < 0) return;
  std::lock_guard<std::mutex> lock(conn.send_lock);
  flush_locked(conn);
}

void ws_end(Ws_Conn& conn, std::string reason) {
  {
    std::lock_guard<std::mutex> lock(conn.lock);
    if (conn.end_reason.empty() && !conn.stopping) conn.end_reason = std::move(reason);
  }
  sock_shutdown(conn.socket);
}

std::string ws_end_reason(Ws_Conn& conn) {
  std::lock_guard<std::mutex> lock(conn.lock);
  return conn.end_reason;
}

bool ws_try_send_text(Ws_Conn& conn, std::string_view text) {
  if (!conn.active) return false;
  {
    std::lock_guard<std::mutex> lock(conn.lock);
    if (conn.closed) return false;
  }
  if (!conn.open) return false;
  return ws_send_frame(conn, 1, text);
}

void ws_send_text(Ws_Conn& conn, std::string_view text) { ws_try_send_text(conn, text); }

void ws_teardown(Ws_Conn& conn) {
  {
    // A reader waiting for room in the inbox goes now.
    std::lock_guard<std::mutex> lock(conn.lock);
    conn.stopping = true;
  }
  conn.room.notify_all();
  if (conn.socket >= 0) {
    if (conn.open) {
      // The close frame is a courtesy: like every send it never waits on a
      // full send buffer.
      std::lock_guard<std::mutex> lock(conn.send_lock);
      send_frame_locked(conn, 8, {});
    }
    // Wakes the reader's blocked receive (closing the socket would not).
    sock_shutdown(conn.socket);
  }
  if (conn.reader.joinable()) conn.reader.join();
  sock_close(conn.socket);
  conn.socket = -1;
  {
    std::lock_guard<std::mutex> lock(conn.send_lock);
    drop_outgoing(conn);
  }
  std::lock_guard<std::mutex> lock(conn.lock);
  conn.closed = true;
}

// ---------------------------------------------------------------------------
// Connect

bool ws_connect(Link& link, std::string_view server, std::string_view player_id, std::string_view name,
                std::string_view mode, std::string_view password) {
  Ws_Conn& conn = link.conn.ws;
  // A second reader over a running one would abort the program.
  if (conn.reader.joinable() || conn.socket >= 0) reset_connection(conn);
  conn.status = "";
  const auto address = ws_split_address(server);
  if (!address) {
    err_line("ws: bad address " + quoted_text(server));
    return false;
  }
  Sock_Addr target;
  if (!sock_parse_literal(address->host, target) && !sock_resolve_ipv4(address->host, target)) {
    conn.status = "CANNOT RESOLVE HOST";
    err_line("ws: cannot resolve " + quoted_text(address->host));
    return false;
  }
  const int socket = dial_with_limit(conn, target, address->port, server);
  if (socket < 0) return false;

  conn.socket = socket;
  auto give_up = [&conn] {
    sock_close(conn.socket);
    conn.socket = -1;
    return false;
  };
  ws_mask_seed(conn, unix_ns_now());
  const std::string key = ws_make_key(conn);
  std::string request = "GET /ws HTTP/1.1\r\nHost: ";
  request += server;
  request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  request += key;
  request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!ws_send_all(conn, request)) return give_up();

  size_t header_len = 0;
  auto reply = read_reply(conn, header_len);
  if (!reply) return give_up();
  const std::string_view header(reply->data(), header_len);
  if (!ws_reply_accepts(header, key)) {
    err_line("ws: upgrade refused: " + printable(header.substr(0, header.find("\r\n"))));
    return give_up();
  }
  // The reader waits with a limit of its own (the liveness limit); sends
  // never wait on the socket.
  sock_set_recv_timeout(conn.socket, 0);

  auto start = std::make_unique<Ws_Reader_Start>();
  start->link = &link;
  start->bytes.assign(*reply, header_len + 4);
  reply.reset();
  conn.open = true;
  try {
    conn.reader = std::thread(ws_reader_main, start.get());
    start.release();
  } catch (const std::system_error&) {
    conn.open = false;
    return give_up();
  }
  conn.active = true;
  link.conn.login_name = std::string(player_id);
  link.conn.mode = std::string(mode);
  link.conn.server = std::string(server);
  // A new hello waits for its own welcome.
  link.conn.welcomed = false;
  link.conn.welcome_due.reset();
  link.conn.welcome_missed = false;

  const std::string hello = client_msg_hello(player_id, name, mode, password);
  if (conn.open && ws_send_frame(conn, 1, hello)) return true;
  // Nothing may outlive a false result: the caller may zero this link or
  // connect it again.
  reset_connection(conn);
  return false;
}
