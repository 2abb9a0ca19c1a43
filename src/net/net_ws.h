// The WebSocket connection to the game server: address split, TCP dial on its
// own thread with an 8 s limit, the HTTP upgrade, the reader thread that turns
// incoming frames into whole messages in an inbox, and the masked frame writer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/net_server_msgs.h"
#include "platform/sockets.h"

struct Link;

// One message in the inbox: its text as received, and that text read as a
// server message by the reader thread, so the frame loop only applies it.
struct Ws_Inbox_Entry {
  std::string text;
  bool read = false;  // the text read as a message
  Ws_Server_Msg msg;  // what it read as
  size_t bytes = 0;   // what the entry holds: its text and what it read as
};

// The entry for a message text, read then and there.
Ws_Inbox_Entry ws_inbox_entry(std::string text);

// The connection; the first member of every Link. Not copyable: it owns a
// socket, a thread and two locks.
struct Ws_Conn {
  int socket = -1;                  // -1 when none
  std::thread reader;               // running once the upgrade succeeded
  std::mutex lock;                  // guards inbox, inbox_bytes, closed, stopping, end_reason
  std::deque<Ws_Inbox_Entry> inbox;  // whole messages, oldest first
  bool closed = false;              // the reader ended, or teardown ran
  bool open = false;                // the upgrade succeeded
  uint64_t mask_state = 0;          // PCG32 state of the mask generator
  uint64_t mask_inc = 0;            // its increment (odd)
  const char* status = "";          // last connect failure (a literal), "" when none
  bool active = false;              // the connect completed; senders test it first
  std::mutex send_lock;             // one frame on the wire at a time; guards the mask and outgoing

  size_t inbox_bytes = 0;           // bytes of the messages in the inbox
  std::condition_variable room;     // the inbox has room again, or the reader must stop
  bool stopping = false;            // teardown asks a waiting reader to end
  std::string end_reason;           // why the connection ended by itself; the first cause is kept
  // Frame bytes the socket has not taken yet: sends never wait for a server
  // that reads slowly, they leave the rest here for the next try.
  std::string outgoing;
  size_t outgoing_at = 0;           // bytes of `outgoing` already sent
  int64_t outgoing_since_us = 0;    // steady time of the last progress while bytes waited

  Ws_Conn() = default;
  Ws_Conn(const Ws_Conn&) = delete;
  Ws_Conn& operator=(const Ws_Conn&) = delete;
};

// Opens the connection, upgrades it, starts the reader, stores `player_id`
// and `mode` in the link and sends "hello". False on any failure, with
// nothing left running (the socket closed, no reader) and `status` kept.
bool ws_connect(Link& link, std::string_view server, std::string_view player_id, std::string_view name,
                std::string_view mode, std::string_view password);

// One masked client frame (FIN set; opcode 1 text, 8 close, 9 ping, 10
// pong). Never waits on the socket: what it does not take now waits in
// `outgoing` and goes with the next send or ws_flush. True when the whole
// frame was written or is waiting; false when the connection has ended, in
// which case it is ended with its reason (a send error, or a server that
// stopped reading, see kWsOutgoingMax).
bool ws_send_frame(Ws_Conn& conn, int opcode, std::string_view payload);

// Moves waiting output to the socket without waiting. Output that has made
// no progress for kWsSendStallSeconds ends the connection. Called by the
// link once a frame and by the reader after each receive.
void ws_flush(Ws_Conn& conn);

// Ends the connection for `reason` (kept when no earlier reason was): the
// socket is shut down, so the reader ends and the link reports the loss.
void ws_end(Ws_Conn& conn, std::string reason);

// Why the connection ended by itself ("" while it runs, or when teardown
// ended it).
std::string ws_end_reason(Ws_Conn& conn);

// One text frame when the connection is active, open and not closed; else
// nothing. The result is not reported.
void ws_send_text(Ws_Conn& conn, std::string_view text);
// The same, telling whether the frame went: false when the connection is not
// active, open and unclosed, or when not every byte was written. For
// messages whose content must not be lost when they could not go.
bool ws_try_send_text(Ws_Conn& conn, std::string_view text);

// Ends the connection: a close frame when open, the socket shut down so a
// blocked receive returns, the reader joined, the socket closed, `closed`
// set. Safe on a connection that never opened. Keeps `status`.
void ws_teardown(Ws_Conn& conn);

// ---------------------------------------------------------------------------
// The pieces ws_connect and the reader are made of, open to tests, the fuzz
// target and the benchmarks.

// Largest frame payload and largest assembled message the reader takes; one
// byte more ends the connection.
constexpr size_t kWsMaxMessage = 4194304;

// The inbox holds at most this many bytes and messages (a single message of
// any allowed size always fits an empty inbox); an entry's bytes are its
// text's and those of what it read as. A reader that has more waits
// for the frame loop to take some: a server that sends faster than the game
// reads is slowed down by the socket, not stored.
constexpr size_t kWsInboxMaxBytes = 4 * kWsMaxMessage;
constexpr size_t kWsInboxMaxMessages = 4096;
// What one ws_poll takes at most, so one frame never applies without bound:
// 256 messages and 4 MiB of entries' bytes (the first message always,
// whatever its size).
constexpr size_t kWsPollMaxMessages = 256;
constexpr size_t kWsPollMaxBytes = kWsMaxMessage;

// Output waiting for the socket: past this many bytes, or with no byte taken
// for kWsSendStallSeconds, the server has stopped reading and the connection
// ends. Room for the largest frame on top of a full socket buffer.
constexpr size_t kWsOutgoingMax = 2 * kWsMaxMessage;
constexpr double kWsSendStallSeconds = 8.0;

// Liveness: a server sends a snapshot twice a second. After this long
// without a byte the reader asks with a ping (any server answers one at
// once); after kWsSilenceLimitSeconds without a byte the connection ends.
constexpr double kWsQuietPingSeconds = 5.0;
constexpr double kWsSilenceLimitSeconds = 15.0;

// "host:port", "[v6]:port", or a bare host (port 0). nullopt when the port
// does not parse or is 65536 or more.
struct Ws_Address {
  std::string host;
  int64_t port = 0;
};
std::optional<Ws_Address> ws_split_address(std::string_view server);

// The mask generator (PCG32, XSH-RR): seeded from Unix time in nanoseconds;
// each output advances the state. Masks and key bytes use its low byte.
void ws_mask_seed(Ws_Conn& conn, int64_t unix_ns);
uint32_t ws_mask_next(Ws_Conn& conn);
// The upgrade key: 16 generator bytes in Base64 (24 characters).
std::string ws_make_key(Ws_Conn& conn);
// The accept value a server must answer `key` with: Base64 of the SHA-1 of
// the key and the protocol's fixed GUID.
std::string ws_accept_value(std::string_view key);
// The reply header (up to, without, its blank line) accepts the upgrade: a
// status line with " 101 " and an accept header (name in any case) carrying
// ws_accept_value(key).
bool ws_reply_accepts(std::string_view header, std::string_view key);

// One client frame into `out` (replacing its text): FIN, the opcode, the
// length in its shortest form with the mask bit, the mask, the masked payload.
void ws_frame_encode(std::string& out, int opcode, std::string_view payload, const uint8_t mask[4]);
// dst[i] = src[i] ^ mask[i % 4]; dst may be src.
void ws_mask_bytes(char* dst, const char* src, size_t len, const uint8_t mask[4]);

// What parsing produced: whole messages (text and binary alike, as raw
// bytes), ping payloads to answer, and whether the connection must end (a
// close frame, or a frame or message over kWsMaxMessage), with why.
struct Ws_Parse_Out {
  std::vector<std::string> messages;
  std::vector<std::string> pings;
  bool ended = false;
  std::string reason;  // one line for the log, set with `ended`
};

// The reason line for a close frame's payload: its code (and text), or that
// the code is missing, cut short or not one a server may send.
std::string ws_close_reason(std::string_view payload);

// Server frames to messages, with no socket: bytes in, results out. Whole
// frames are parsed in place from a buffer that is compacted once per call,
// not per frame. After the end, further input is ignored.
struct Ws_Frame_Parser {
  std::unique_ptr<char[]> buf;
  size_t cap = 0;
  size_t len = 0;              // bytes held, all of an unfinished frame
  std::string fragments;       // the fragmented message being assembled
  bool in_progress = false;
  bool ended = false;
};
// Appends bytes and parses every whole frame, adding to `out`.
void ws_parser_feed(Ws_Frame_Parser& p, const char* data, size_t n, Ws_Parse_Out& out);
// Room for `n` bytes to be received straight into the buffer; then
// ws_parser_commit with the count actually written.
char* ws_parser_space(Ws_Frame_Parser& p, size_t n);
void ws_parser_commit(Ws_Frame_Parser& p, size_t n, Ws_Parse_Out& out);

// The reader's hand-over after each parse: messages read (outside the lock),
// then into the inbox under the lock (waiting while the inbox is full, until
// teardown), pings answered with pongs. False when the connection must end
// (the reason then kept).
bool ws_reader_consume(Ws_Conn& conn, Ws_Parse_Out& out);

// Shared by ws_connect and the dial thread; whichever side finds `done` still
// 0 in its compare-and-exchange hands the job over, the other frees it.
struct Ws_Dial_Job {
  Sock_Addr address;
  int64_t port = 0;
  int socket = -1;                        // result; -1 on failure
  Sock_Error error = Sock_Error::None;    // result kind
  int32_t error_class = 0;                // 0 none, 1 socket, 2 connect
  std::atomic<int64_t> done{0};           // 0 waiting, 1 dial first, 2 caller gave up
};
// The dial thread: dials, stores the result, then either hands the job back
// or, when the caller has gone, closes the socket and frees the job.
void ws_dial_main(Ws_Dial_Job* job);

// The reader thread's start record: the link and the bytes that followed the
// reply header. The reader owns and frees it.
struct Ws_Reader_Start {
  Link* link = nullptr;
  std::string bytes;
};
void ws_reader_main(Ws_Reader_Start* start);

// Writes every byte, in sends of at most 2^31 - 1 bytes. True when all went;
// an empty range is success.
bool ws_send_all(Ws_Conn& conn, std::string_view bytes);
