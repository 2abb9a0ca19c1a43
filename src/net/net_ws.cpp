#include "net/net_ws.h"

#include <openssl/evp.h>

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
// A send that makes no progress for this long fails instead of blocking the
// game on a server that stopped reading.
constexpr int64_t kSendLimitMicros = 8000000;
constexpr size_t kReplyMaxBytes = 16384;
constexpr size_t kReceiveChunk = 8192;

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

bool send_bytes(int socket, std::string_view bytes, bool dont_wait) {
  constexpr size_t kMaxCall = 0x7fffffff;
  while (!bytes.empty()) {
    const ssize_t n = sock_send(socket, bytes.data(), std::min(bytes.size(), kMaxCall), dont_wait);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Caller holds send_lock. A frame cut short leaves the stream unusable, so a
// failed send shuts the socket down and the reader ends the link.
bool send_frame_locked(Ws_Conn& conn, int opcode, std::string_view payload, bool dont_wait) {
  // Reused per thread: the main thread's frames and the reader's pongs
  // allocate nothing once it has grown.
  static thread_local std::string frame;
  uint8_t mask[4];
  for (auto& m : mask) m = static_cast<uint8_t>(ws_mask_next(conn));
  ws_frame_encode(frame, opcode, payload, mask);
  const bool ok = send_bytes(conn.socket, frame, dont_wait);
  if (!ok) sock_shutdown(conn.socket);
  return ok;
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
  conn.inbox.clear();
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

bool ws_reader_consume(Ws_Conn& conn, Ws_Parse_Out& out) {
  if (!out.messages.empty()) {
    std::lock_guard<std::mutex> lock(conn.lock);
    if (conn.inbox.empty()) {
      conn.inbox.swap(out.messages);
    } else {
      for (auto& m : out.messages) conn.inbox.push_back(std::move(m));
    }
    out.messages.clear();
  }
  bool ok = true;
  for (const auto& ping : out.pings) {
    if (ok) ok = ws_send_frame(conn, 10, ping);
  }
  out.pings.clear();
  return ok && !out.ended;
}

void ws_reader_main(Ws_Reader_Start* start_record) {
  std::unique_ptr<Ws_Reader_Start> start(start_record);
  Ws_Conn& conn = start->link->ws;
  Ws_Frame_Parser parser;
  Ws_Parse_Out out;
  ws_parser_feed(parser, start->bytes.data(), start->bytes.size(), out);
  start.reset();
  bool going = ws_reader_consume(conn, out);
  while (going) {
    char* room = ws_parser_space(parser, kReceiveChunk);
    const ssize_t n = sock_recv(conn.socket, room, kReceiveChunk);
    if (n <= 0) break;
    ws_parser_commit(parser, static_cast<size_t>(n), out);
    going = ws_reader_consume(conn, out);
  }
  std::lock_guard<std::mutex> lock(conn.lock);
  conn.closed = true;
}

// ---------------------------------------------------------------------------
// Sending

bool ws_send_all(Ws_Conn& conn, std::string_view bytes) {
  if (bytes.empty()) return true;
  if (conn.socket < 0) return false;
  return send_bytes(conn.socket, bytes, false);
}

bool ws_send_frame(Ws_Conn& conn, int opcode, std::string_view payload) {
  if (conn.socket < 0) return false;
  std::lock_guard<std::mutex> lock(conn.send_lock);
  return send_frame_locked(conn, opcode, payload, false);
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
  if (conn.socket >= 0) {
    if (conn.open) {
      // The close frame is a courtesy: it never waits on a full send buffer,
      // nor long on a reader stuck mid-pong to a server that stopped reading.
      for (int tries = 0; tries < 50; ++tries) {
        if (conn.send_lock.try_lock()) {
          send_frame_locked(conn, 8, {}, true);
          conn.send_lock.unlock();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // Wakes the reader's blocked receive (closing the socket would not).
    sock_shutdown(conn.socket);
  }
  if (conn.reader.joinable()) conn.reader.join();
  sock_close(conn.socket);
  conn.socket = -1;
  std::lock_guard<std::mutex> lock(conn.lock);
  conn.closed = true;
}

// ---------------------------------------------------------------------------
// Connect

bool ws_connect(Link& link, std::string_view server, std::string_view player_id, std::string_view name,
                std::string_view mode, std::string_view password) {
  Ws_Conn& conn = link.ws;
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
  // The reader blocks without a limit; sends get one (see kSendLimitMicros).
  sock_set_recv_timeout(conn.socket, 0);
  sock_set_send_timeout(conn.socket, kSendLimitMicros);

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
  link.login_name = std::string(player_id);
  link.mode = std::string(mode);

  const std::string hello = client_msg_hello(player_id, name, mode, password);
  if (conn.open && ws_send_frame(conn, 1, hello)) return true;
  // Nothing may outlive a false result: the caller may zero this link or
  // connect it again.
  reset_connection(conn);
  return false;
}

std::string json_escape(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20) {
      out += ch;
    } else {
      out += '\\';
      switch (c) {
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
          out += "u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
          break;
      }
    }
  }
  return out;
}
