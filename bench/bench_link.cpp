// The game server link's hot paths: parsing large masked frames, small
// frames into the inbox as the reader does, and building one masked "pos".
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "net/net_client_msgs.h"
#include "net/net_link.h"
#include "net/net_ws.h"

namespace {

constexpr size_t kChunk = 8192;  // the reader's receive size

std::string server_frame(size_t n, bool masked) {
  std::string payload(n, '\0');
  for (size_t i = 0; i < n; ++i) payload[i] = char('a' + i % 26);
  const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string f;
  ws_frame_encode(f, 1, payload, mask);  // a masked frame; unmask it below if asked
  if (!masked) {
    const size_t head = f.size() - n - 4;
    std::string plain = f.substr(0, head);
    plain[1] = char(uint8_t(plain[1]) & 0x7f);
    f = plain + payload;
  }
  return f;
}

// Feeds the stream in receive-sized pieces straight into the parser's buffer.
template <class After>
void feed_stream(Ws_Frame_Parser& p, const std::string& stream, Ws_Parse_Out& out, After after) {
  for (size_t at = 0; at < stream.size(); at += kChunk) {
    const size_t n = std::min(kChunk, stream.size() - at);
    std::memcpy(ws_parser_space(p, n), stream.data() + at, n);
    ws_parser_commit(p, n, out);
    after();
  }
}

void BM_ParseMasked64KiB(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 64; ++i) stream += server_frame(65536, true);
  Ws_Frame_Parser p;
  Ws_Parse_Out out;
  for (auto _ : state) {
    feed_stream(p, stream, out, [&] { out.messages.clear(); });
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_ParseMasked64KiB);

void BM_Parse200ByteFramesIntoInbox(benchmark::State& state) {
  constexpr int kFrames = 4096;
  std::string stream;
  for (int i = 0; i < kFrames; ++i) stream += server_frame(200, false);
  Link link;
  Ws_Frame_Parser p;
  Ws_Parse_Out out;
  std::vector<std::string> taken;
  for (auto _ : state) {
    feed_stream(p, stream, out, [&] { ws_reader_consume(link.conn.ws, out); });
    // What the main thread's poll does, frame after frame.
    for (bool waiting = true; waiting;) {
      taken = ws_poll(link, &waiting);
      benchmark::DoNotOptimize(taken);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_Parse200ByteFramesIntoInbox);

void BM_PosFrameBuiltAndMasked(benchmark::State& state) {
  Ws_Conn conn;
  ws_mask_seed(conn, 1767225600123456789);
  Pos_Body_Block body;
  body.has = true;
  body.bo[0] = 1234.5;
  body.bo[1] = -6371000.25;
  body.bo[2] = 17.125;
  body.bq[3] = 1;
  std::string frame;
  double t = 0;
  for (auto _ : state) {
    t += 0.5;
    const auto pos = client_msg_pos({149597870700.0 + t, -2.5e9, 1234.567}, {2.5f, -130.25f, 0.01f},
                                    {0.1f, 0.2f, 0.3f, 0.927f}, "m3.1", {1234.5, -6371000.25, 17.125}, body);
    uint8_t mask[4];
    for (auto& m : mask) m = uint8_t(ws_mask_next(conn));
    ws_frame_encode(frame, 1, *pos, mask);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_PosFrameBuiltAndMasked);

}  // namespace
