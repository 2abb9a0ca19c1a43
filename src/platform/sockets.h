// TCP and UDP over POSIX sockets: address literals, the host-name check and
// A-record lookup, the dial with its failure kinds, and the few socket calls
// the game server link and the race channel make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/types.h>

// Why a dial failed. `Port_Required` is ours (port 0); the others come from
// the system's error code.
enum class Sock_Error : int32_t {
  None = 0,
  Refused,
  Interrupted,
  Access,
  Invalid_Argument,
  Would_Block,
  In_Progress,
  Address_In_Use,
  Network_Down,
  No_Buffers,
  Already_Connected,
  Timed_Out,
  Host_Unreachable,
  Port_Required,
  Other,
};

// The kind's text for log lines ("connection refused", "timed out", ...).
const char* sock_error_name(Sock_Error kind);
// The kind of a connect() errno value.
Sock_Error sock_error_from_errno(int err);

// An address to dial: IPv4 in the first 4 bytes, or the 16 bytes of IPv6,
// in network order.
struct Sock_Addr {
  uint8_t bytes[16] = {};
  uint16_t family = 0;  // 1 IPv4, 2 IPv6, 0 none
};
constexpr uint16_t kSockIpv4 = 1;
constexpr uint16_t kSockIpv6 = 2;

// A literal IPv4 ("127.0.0.1") or IPv6 ("::1") address. False for anything
// else, host names included.
bool sock_parse_literal(std::string_view host, Sock_Addr& out);

// A host name we are willing to look up: 1 to 255 bytes, not starting with
// '-', dot-separated labels of 1 to 63 letters, digits or '-'.
bool sock_host_name_valid(std::string_view host);

// The first IPv4 address the system resolver gives for a valid host name.
// False for an invalid name, a failed lookup or no IPv4 address.
bool sock_resolve_ipv4(std::string_view host, Sock_Addr& out);

// Result of a dial: the connected socket (-1 on failure), the kind, and the
// class: 0 no error, 1 the socket could not be made, 2 the connect failed.
struct Sock_Dial_Result {
  int socket = -1;
  Sock_Error error = Sock_Error::None;
  int32_t error_class = 0;
};
constexpr int32_t kSockClassSocket = 1;
constexpr int32_t kSockClassConnect = 2;

// Blocking TCP connect with address reuse set before it and TCP_NODELAY
// after it (a failure of that option is ignored). Port 0 fails at once with
// Port_Required.
Sock_Dial_Result sock_tcp_dial(const Sock_Addr& addr, int64_t port);

// One send() with MSG_NOSIGNAL (a closed peer gives an error, not SIGPIPE);
// `dont_wait` makes it non-blocking. Retries on EINTR. -1 on error.
ssize_t sock_send(int socket, const void* data, size_t len, bool dont_wait = false);
// One recv(); retries on EINTR. 0 at end of stream, -1 on error or when the
// receive time limit ran out.
ssize_t sock_recv(int socket, void* buf, size_t len);
// Waits until the socket has something to receive (data, end of stream or an
// error) or `microseconds` have passed; retries on EINTR with the time left.
// 1 ready, 0 time out, -1 error.
int sock_wait_readable(int socket, int64_t microseconds);
// Receive and send time limits; 0 lifts a limit.
bool sock_set_recv_timeout(int socket, int64_t microseconds);
bool sock_set_send_timeout(int socket, int64_t microseconds);
// shutdown(SHUT_RDWR): wakes a receive blocked on the socket in another
// thread (closing it does not), and fails a blocked send.
void sock_shutdown(int socket);
void sock_close(int socket);

// UDP. A datagram socket of the address's family (unconnected), or -1 with
// errno kept.
int sock_udp_open(uint16_t family);
// One sendto() of the whole datagram to `addr`:`port` (MSG_NOSIGNAL, never
// waiting on a full buffer); retries on EINTR. -1 on error.
ssize_t sock_udp_send_to(int socket, const Sock_Addr& addr, uint16_t port, const void* data, size_t len);
// One recvfrom(); retries on EINTR. The sender's address and port go to
// `from` and `from_port` (family 0 when it is neither IPv4 nor IPv6). -1 on
// error; 0 for an empty datagram or after shutdown.
ssize_t sock_udp_recv_from(int socket, void* buf, size_t len, Sock_Addr& from, uint16_t& from_port);
