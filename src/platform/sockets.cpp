/*
 * Wraps the POSIX calls for TCP and UDP so that callers deal in Sock_Addr, Sock_Error and plain
 * descriptors. A host text becomes a Sock_Addr through the literal parser, or through the name
 * check and the resolver; the dial and the UDP send then turn it into the system's form with
 * to_sockaddr. The send and receive calls hand back the system's result with errno left for the
 * caller, and repeat a call only when a signal cut it short. Nothing is remembered between calls:
 * the caller owns the descriptor it gets and has to close it.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <poll.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

const char* sock_error_name(Sock_Error kind) {
  switch (kind) {
    case Sock_Error::None: return "no error";
    case Sock_Error::Refused: return "connection refused";
    case Sock_Error::Interrupted: return "interrupted";
    case Sock_Error::Access: return "access denied";
    case Sock_Error::Invalid_Argument: return "invalid argument";
    case Sock_Error::Would_Block: return "would block";
    case Sock_Error::In_Progress: return "already in progress";
    case Sock_Error::Address_In_Use: return "address in use";
    case Sock_Error::Network_Down: return "network down";
    case Sock_Error::No_Buffers: return "no buffer space";
    case Sock_Error::Already_Connected: return "already connected";
    case Sock_Error::Timed_Out: return "timed out";
    case Sock_Error::Host_Unreachable: return "host unreachable";
    case Sock_Error::Port_Required: return "a port is required";
    case Sock_Error::Other: return "other error";
  }
  // Reached only by a value outside the enumeration, such as a number cast to Sock_Error. The
  // switch has no default, so a compiler can warn when a new kind is left out.
  return "other error";
}

// Several codes share one kind where a caller would treat them alike. Zero has no case and comes
// out as Other, not None, so this is for use after a call has failed.
Sock_Error sock_error_from_errno(int err) {
  switch (err) {
    case ECONNREFUSED: return Sock_Error::Refused;
    case EINTR: return Sock_Error::Interrupted;
    case EACCES:
    case EPERM: return Sock_Error::Access;
    case EINVAL:
    case EAFNOSUPPORT: return Sock_Error::Invalid_Argument;
    case EAGAIN: return Sock_Error::Would_Block;
    case EALREADY:
    case EINPROGRESS: return Sock_Error::In_Progress;
    case EADDRINUSE:
    case EADDRNOTAVAIL: return Sock_Error::Address_In_Use;
    case ENETDOWN: return Sock_Error::Network_Down;
    case ENOBUFS:
    case ENOMEM: return Sock_Error::No_Buffers;
    case EISCONN: return Sock_Error::Already_Connected;
    case ETIMEDOUT: return Sock_Error::Timed_Out;
    case EHOSTUNREACH:
    case ENETUNREACH: return Sock_Error::Host_Unreachable;
    default: return Sock_Error::Other;
  }
}

bool sock_parse_literal(std::string_view host, Sock_Addr& out) {
  // inet_pton wants a terminated string; anything longer than the longest
  // IPv6 text is no literal.
  if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return false;
  // INET6_ADDRSTRLEN counts the terminator, so the size check above leaves room for the zero byte
  // written after the text.
  char text[INET6_ADDRSTRLEN];
  std::memcpy(text, host.data(), host.size());
  text[host.size()] = '\0';
  // Filled apart from `out`, so the caller's address stays as it was when neither form parses.
  Sock_Addr a;
  if (inet_pton(AF_INET, text, a.bytes) == 1) {
    a.family = kSockIpv4;
  } else if (inet_pton(AF_INET6, text, a.bytes) == 1) {
    a.family = kSockIpv6;
  } else {
    return false;
  }
  out = a;
  return true;
}

bool sock_host_name_valid(std::string_view host) {
  if (host.empty() || host.size() > 255 || host.front() == '-') return false;
  // Length of the label being read. A dot needs at least one character before it, so "a..b" fails
  // at the second dot; the check after the loop refuses a trailing dot, as in "a.".
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    // Spelled out as ASCII ranges, so the answer does not depend on the locale and bytes above 127
    // are refused.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

bool sock_resolve_ipv4(std::string_view host, Sock_Addr& out) {
  if (!sock_host_name_valid(host)) return false;
  const std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // With one socket type asked for, the resolver does not list the same address again for each
  // type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
  bool found = false;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      Sock_Addr a;
      std::memcpy(a.bytes, &sin->sin_addr, 4);
      a.family = kSockIpv4;
      out = a;
      found = true;
      // Leaves the loop instead of returning, so the list is freed on the one path below.
      break;
    }
  }
  freeaddrinfo(list);
  return found;
}

namespace {

// The system's form of an address and port; its length, and the family in
// `family`.
socklen_t to_sockaddr(const Sock_Addr& addr, uint16_t port, sockaddr_storage& ss, int& family) {
  // Clears the fields not set below as well, among them the flow and scope numbers of an IPv6
  // address.
  ss = {};
  if (addr.family == kSockIpv6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    std::memcpy(&sin6->sin6_addr, addr.bytes, 16);
    family = AF_INET6;
    return sizeof(sockaddr_in6);
  }
  // Any family other than kSockIpv6 lands here and is read as IPv4 from the first four bytes.
  auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(port);
  std::memcpy(&sin->sin_addr, addr.bytes, 4);
  family = AF_INET;
  return sizeof(sockaddr_in);
}

}  // namespace

Sock_Dial_Result sock_tcp_dial(const Sock_Addr& addr, int64_t port) {
  Sock_Dial_Result r;
  // Checked while the port is still 64 bits wide: cast to 16 bits first, 65537 would turn into
  // port 1. No socket has been made yet, though the class reported is that of a failed connect.
  if (port <= 0 || port > 65535) {
    r.error = Sock_Error::Port_Required;
    r.error_class = kSockClassConnect;
    return r;
  }
  sockaddr_storage ss{};
  int family = 0;
  const socklen_t len = to_sockaddr(addr, static_cast<uint16_t>(port), ss, family);
  // SOCK_CLOEXEC closes the descriptor when a process started from here executes another program,
  // so a child does not hold the connection open.
  const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    r.error = sock_error_from_errno(errno);
    r.error_class = kSockClassSocket;
    return r;
  }
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
    // Read before close(), which may overwrite errno.
    r.error = sock_error_from_errno(errno);
    r.error_class = kSockClassConnect;
    ::close(s);
    return r;
  }
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  r.socket = s;
  return r;
}

// The count returned can be smaller than `len`, since a stream socket may take only part of the
// data; the caller sends the rest. With `dont_wait`, a full buffer gives -1 and EAGAIN.
ssize_t sock_send(int socket, const void* data, size_t len, bool dont_wait) {
  const int flags = MSG_NOSIGNAL | (dont_wait ? MSG_DONTWAIT : 0);
  for (;;) {
    const ssize_t n = ::send(socket, data, len, flags);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t sock_recv(int socket, void* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::recv(socket, buf, len, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int sock_wait_readable(int socket, int64_t microseconds) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once on the steady clock, so neither repeated signals nor a change of
  // the system time stretches the wait.
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(microseconds);
  for (;;) {
    // Worked out anew on each round. With 1500 microseconds left, (1500 + 999) / 1000 gives a poll
    // of 2 ms; with nothing left, or a negative wait asked for, poll gets 0 and only looks.
    const int64_t left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    // Rounded up, so a wait never ends before its time.
    const int ms = left <= 0 ? 0 : int(std::min<int64_t>((left + 999) / 1000, INT32_MAX));
    pollfd p{socket, POLLIN, 0};
    const int r = ::poll(&p, 1, ms);
    // Also true for a hang-up or a socket error, which poll reports without being asked; the
    // receive that follows then tells which it was.
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

static bool set_time_limit(int socket, int option, int64_t microseconds) {
  // A zero timeval means no limit to the system, so zero and negative values both lift it.
  // Otherwise the time is split, because tv_usec must stay below a million: 2500000 becomes 2 s
  // and 500000 us.
  timeval tv{};
  if (microseconds > 0) {
    tv.tv_sec = static_cast<time_t>(microseconds / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
  }
  return ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool sock_set_recv_timeout(int socket, int64_t microseconds) {
  return set_time_limit(socket, SO_RCVTIMEO, microseconds);
}

bool sock_set_send_timeout(int socket, int64_t microseconds) {
  return set_time_limit(socket, SO_SNDTIMEO, microseconds);
}

void sock_shutdown(int socket) {
  // The check lets a caller pass the -1 of a failed dial or open without a system call being made.
  if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void sock_close(int socket) {
  if (socket >= 0) ::close(socket);
}

int sock_udp_open(uint16_t family) {
  return ::socket(family == kSockIpv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

ssize_t sock_udp_send_to(int socket, const Sock_Addr& addr, uint16_t port, const void* data, size_t len) {
  sockaddr_storage ss{};
  int family = 0;
  const socklen_t sl = to_sockaddr(addr, port, ss, family);
  // The address is built once and reused. A datagram goes out whole or not at all, so there is no
  // rest to send after a success.
  for (;;) {
    const ssize_t n =
        ::sendto(socket, data, len, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&ss), sl);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t sock_udp_recv_from(int socket, void* buf, size_t len, Sock_Addr& from, uint16_t& from_port) {
  for (;;) {
    sockaddr_storage ss{};
    // Set again on each try, because recvfrom overwrites the length with that of the address it
    // stored.
    socklen_t sl = sizeof ss;
    const ssize_t n = ::recvfrom(socket, buf, len, 0, reinterpret_cast<sockaddr*>(&ss), &sl);
    if (n < 0 && errno == EINTR) continue;
    // The outputs are reset on an error too, so a sender from an earlier call never remains in
    // them. With no address stored, `ss` is still zero and neither branch below matches.
    from = Sock_Addr{};
    from_port = 0;
    if (ss.ss_family == AF_INET && sl >= sizeof(sockaddr_in)) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
      std::memcpy(from.bytes, &sin->sin_addr, 4);
      from.family = kSockIpv4;
      from_port = ntohs(sin->sin_port);
    } else if (ss.ss_family == AF_INET6 && sl >= sizeof(sockaddr_in6)) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
      std::memcpy(from.bytes, &sin6->sin6_addr, 16);
      from.family = kSockIpv6;
      from_port = ntohs(sin6->sin6_port);
    }
    return n;
  }
}
