// Server frames: any bytes, whole or cut into pieces, must parse without a
// fault, give the same result however they are cut, and never deliver a
// message over the size bound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>

#include "net/net_ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);

  Ws_Frame_Parser whole;
  Ws_Parse_Out a;
  ws_parser_feed(whole, bytes, size, a);

  // Pieces of 1 to 64 bytes, their sizes taken from the input itself, half
  // of them received straight into the parser's buffer.
  Ws_Frame_Parser cut;
  Ws_Parse_Out b;
  size_t at = 0, turn = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(size - at, 1 + data[(at * 7 + turn) % size] % 64);
    if (turn++ % 2) {
      std::memcpy(ws_parser_space(cut, n), bytes + at, n);
      ws_parser_commit(cut, n, b);
    } else {
      ws_parser_feed(cut, bytes + at, n, b);
    }
    at += n;
  }

  if (a.messages != b.messages || a.pings != b.pings || a.ended != b.ended) __builtin_trap();
  for (const auto& m : a.messages)
    if (m.size() > kWsMaxMessage) __builtin_trap();
  return 0;
}
