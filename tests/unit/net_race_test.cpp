// Race channel without a server: the datagram codec byte for byte, the
// sequence rule, hostile server datagrams, the offer and roster readers with
// their error lines, and starting and ending a race on a loopback socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "flight/flight_ship.h"
#include "net/net_race.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace net_race_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the float's bit pattern, low byte first. The result of race_put_u32 is dropped, so the
// caller must have sized the buffer: a put that does not fit changes nothing.
void put_f32(Bytes& b, size_t at, float v) { race_put_u32(b, at, std::bit_cast<uint32_t>(v)); }

// A server datagram: header, then entries as {rid, rings, flag, x, y, z, qx,
// qy, qz, qw}; `size` cuts or pads it (0: exactly as built).
struct Entry_Spec {
  uint8_t rid, rings, flag;
  float p[3];
  float q[4];
};
// The header fields take bytes 0 to 10 and the fields of an entry 31 bytes: three single bytes,
// three position floats from offset 3, four rotation floats from offset 15. `n` is written as
// given, whatever the number of entries, so a test can make the count disagree with the contents.
Bytes server_datagram(uint32_t seq, uint8_t phase, uint32_t countdown, uint8_t n,
                      const std::vector<Entry_Spec>& entries, size_t size = 0) {
  Bytes d(kRaceServerHeaderSize + kRaceEntrySize * entries.size());
  d[0] = kRaceServerKind;
  race_put_u32(d, 1, seq);
  d[5] = phase;
  race_put_u32(d, 6, countdown);
  d[10] = n;
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = kRaceServerHeaderSize + kRaceEntrySize * i;
    const Entry_Spec& e = entries[i];
    d[at] = e.rid;
    d[at + 1] = e.rings;
    d[at + 2] = e.flag;
    for (int k = 0; k < 3; ++k) put_f32(d, at + 3 + 4 * k, e.p[k]);
    for (int k = 0; k < 4; ++k) put_f32(d, at + 15 + 4 * k, e.q[k]);
  }
  // Done last, so a cut goes through finished fields; a size beyond the built length adds zero
  // bytes.
  if (size) d.resize(size);
  return d;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// y and z are fixed at 2 and 3, so tests tell racers and samples apart by x. Note that qw comes
// before qx in the parameters; left out, they give the identity rotation.
Entry_Spec entry(uint8_t rid, float x, float qw = 1, float qx = 0) { return {rid, 0, 0, {x, 2, 3}, {qx, 0, 0, qw}}; }

// ---------------------------------------------------------------------------
// Codec

TEST(RaceCodec, ClientStateHasEveryFieldAtItsOffset) {
  const Race_Client_State d = race_encode_client_state(0x01020304u, 0x1122334455667788ull, {1.5f, -2.0f, 3.25f},
                                                       {4, 5, 6}, {0.5f, -0.5f, 0.25f, 0.75f});
  // One kind byte, a 4-byte and an 8-byte integer, then ten floats: 1 + 4 + 8 + 40 = 53.
  ASSERT_EQ(d.size(), 53u);
  EXPECT_EQ(d[0], 1);
  // Both integers go low byte first, so 0x01020304 reads 04 03 02 01 on the wire. Their bytes all
  // differ, so a swapped or shifted one shows.
  const Bytes expect_head = {1, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 13), expect_head);
  const float floats[10] = {1.5f, -2.0f, 3.25f, 4, 5, 6, 0.5f, -0.5f, 0.25f, 0.75f};
  for (size_t i = 0; i < 10; ++i) {
    // Compared as bits, not as values: 1.5f is 0x3FC00000 and must appear as 00 00 C0 3F.
    const uint32_t bits = std::bit_cast<uint32_t>(floats[i]);
    for (size_t b = 0; b < 4; ++b)
      EXPECT_EQ(d[13 + 4 * i + b], uint8_t(bits >> (8 * b))) << "float " << i << " byte " << b;
  }
}

TEST(RaceCodec, U32AccessStaysInsideTheBuffer) {
  Bytes b = {9, 9, 9, 9, 9, 9};
  // Offset 2 is the last that fits in six bytes.
  EXPECT_TRUE(race_put_u32(b, 2, 0xA1B2C3D4u));
  EXPECT_EQ(b, (Bytes{9, 9, 0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(race_get_u32(b, 2), 0xA1B2C3D4u);
  // One byte too far, exactly at the end, past the end, and an offset where at + 4 wraps round to
  // 2: a bounds check written as that sum would let the last one through.
  for (size_t at : {size_t(3), size_t(6), size_t(7), std::numeric_limits<size_t>::max() - 1}) {
    Bytes c = b;
    EXPECT_FALSE(race_put_u32(c, at, 0)) << at;
    // A refused put must not leave some of its four bytes behind, and a refused get reads as 0.
    EXPECT_EQ(c, b) << at;
    EXPECT_EQ(race_get_u32(b, at), 0u) << at;
  }
}

TEST(RaceCodec, ServerStateRoundTrip) {
  // The first entry has a different value in nearly every field, and the second is there to prove
  // the step from one entry to the next.
  const Bytes d = server_datagram(77, 2, 4, 2, {{5, 3, 1, {1, -2, 3}, {0, 0, 0.6f, 0.8f}}, entry(6, 9)});
  Race_Server_Header h;
  ASSERT_TRUE(race_read_server_header(d, h));
  EXPECT_EQ(h.seq, 77u);
  EXPECT_EQ(h.phase, 2);
  EXPECT_EQ(h.countdown, 4u);
  EXPECT_EQ(h.count, 2);
  EXPECT_TRUE(h.entries_fit);
  const Race_Entry e = race_read_entry(d, 0);
  EXPECT_EQ(e.racer_id, 5);
  EXPECT_EQ(e.rings_passed, 3);
  EXPECT_TRUE(e.flag);
  EXPECT_EQ(e.position.y, -2.0f);
  EXPECT_EQ(e.rotation.z, 0.6f);
  EXPECT_EQ(e.rotation.w, 0.8f);
  EXPECT_EQ(race_read_entry(d, 1).racer_id, 6);
  EXPECT_EQ(race_read_entry(d, 2).racer_id, 0);  // past the end: an empty entry, nothing read
}

// A higher number is newer however far ahead it is. A lower one is late, unless the drop is so
// large that the counter must have wrapped: from 0x3FFFFFFF to 0 is late, from 0x40000000 to 0 is
// newer.
TEST(RaceCodec, SequenceRule) {
  struct Case {
    uint32_t last, s;
    bool newer;
  };
  const Case cases[] = {
      {0, 0, false},           {0, 1, true},           {0xFFFFFFF0u, 5, true},  {5, 3, false},
      {5, 5, false},           {5, 6, true},           {0x40000000u, 0, true},  {0x3FFFFFFFu, 0, false},
      {100, 0x80000000u, true}, {0x80000000u, 100, true},
  };
  for (const Case& c : cases) EXPECT_EQ(race_seq_newer(c.last, c.s), c.newer) << c.last << " then " << c.s;
}

// ---------------------------------------------------------------------------
// Applying server datagrams

// A race with racer 5 already seen at x = 1 and the last sequence 10.
void seed(Race& race) {
  // These values are what a refused datagram must leave standing: sequence 10, phase 1, countdown
  // 3.
  race.last_server_seq = 10;
  race.phase = Race_Phase::Countdown;
  race.countdown = 3;
  // The entry is applied directly, past the sequence check, which would refuse this datagram's 0
  // after 10.
  race_apply_entry(race, race_read_entry(server_datagram(0, 0, 0, 1, {entry(5, 1)}), 0), 1.0);
}

// Three outcomes are told apart: the datagram is refused and nothing changes; the header is taken
// but its entries are not; or the entries are taken one by one, leaving out those with a position
// that is not finite.
TEST(RaceApply, HostileDatagrams) {
  struct Case {
    const char* what;
    Bytes d;
    bool accepted;
    uint32_t seq;
    uint8_t phase;
    uint32_t countdown;
    size_t ships;
    float x5;  // racer 5's current x
  };
  const Bytes full = server_datagram(11, 2, 0, 2, {entry(5, 4), entry(6, 8)});
  Bytes wrong_kind = full;
  // 1 is the kind byte that clients send, so a client's own datagram coming back is refused.
  wrong_kind[0] = 1;
  // When n promises more entries than the bytes hold, none is read: with n = 255 and one whole
  // entry, racer 5 stays at x = 1. When n is smaller than the contents, n decides: with n = 1 and
  // two entries, racer 5 moves to 4 and racer 6 is not added. A NaN position costs that entry
  // alone, so racer 6 still joins.
  const Case cases[] = {
      {"empty", {}, false, 10, 1, 3, 1, 1},
      {"ten bytes", server_datagram(11, 2, 0, 0, {}, 10), false, 10, 1, 3, 1, 1},
      {"client kind", wrong_kind, false, 10, 1, 3, 1, 1},
      {"older sequence", server_datagram(9, 2, 0, 2, {entry(5, 4), entry(6, 8)}), false, 10, 1, 3, 1, 1},
      {"same sequence", server_datagram(10, 2, 0, 2, {entry(5, 4), entry(6, 8)}), false, 10, 1, 3, 1, 1},
      {"header only, n = 0", server_datagram(11, 2, 7, 0, {}), true, 11, 2, 7, 1, 1},
      {"n = 2 in 60 bytes", server_datagram(11, 2, 7, 2, {entry(5, 4), entry(6, 8)}, 60), true, 11, 2, 7, 1, 1},
      {"n = 255 with one entry", server_datagram(11, 2, 7, 255, {entry(5, 4)}), true, 11, 2, 7, 1, 1},
      {"n = 1 with two entries", server_datagram(11, 2, 7, 1, {entry(5, 4), entry(6, 8)}), true, 11, 2, 7, 1, 4},
      {"whole", full, true, 11, 2, 0, 2, 4},
      {"far ahead", server_datagram(0xFFFFFFF0u, 2, 0, 1, {entry(5, 4)}), true, 0xFFFFFFF0u, 2, 0, 1, 4},
      {"NaN position", server_datagram(11, 2, 0, 2, {entry(5, kNaN), entry(6, 8)}), true, 11, 2, 0, 2, 1},
      {"infinite position", server_datagram(11, 2, 0, 1, {entry(5, -kInf)}), true, 11, 2, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // A new race per row, since an accepted row raises the sequence and would make the next row's
    // 11 old.
    Race race;
    seed(race);
    EXPECT_EQ(race_apply_datagram(race, c.d, 2.0), c.accepted) << c.what;
    EXPECT_EQ(race.last_server_seq, c.seq) << c.what;
    EXPECT_EQ(race.phase, Race_Phase{c.phase}) << c.what;
    EXPECT_EQ(race.countdown, c.countdown) << c.what;
    EXPECT_EQ(race.ships.size(), c.ships) << c.what;
    // Fatal, because the next check goes through the pointer.
    ASSERT_NE(race_ship(race, 5), nullptr) << c.what;
    EXPECT_EQ(race_ship(race, 5)->current.position.x, c.x5) << c.what;
    for (const Race_Ship& s : race.ships) {
      // Both samples are checked, because the current one becomes the previous one when the next
      // arrives.
      for (const Race_Sample* m : {&s.previous, &s.current}) {
        EXPECT_TRUE(std::isfinite(m->position.x) && std::isfinite(m->rotation.x) && std::isfinite(m->rotation.w))
            << c.what;
      }
    }
  }
}

// Unlike a position, a bad rotation does not cost the entry: the racer is kept and turned to
// identity. The limit is a length of 0.5, which itself still passes.
TEST(RaceApply, ShortOrNonFiniteRotationBecomesIdentity) {
  struct Case {
    float qx, qw;
    Quat want;
  };
  const Case cases[] = {
      {0, 0.4f, {0, 0, 0, 1}},
      {0, 2.0f, {0, 0, 0, 2.0f}},  // long ones are kept as sent
      {0.3f, 0.3f, {0, 0, 0, 1}},  // length 0.42
      {0.5f, 0, {0.5f, 0, 0, 0}},  // length exactly 0.5
      {kNaN, 1, {0, 0, 0, 1}},
      {kInf, 1, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    Race race;
    ASSERT_TRUE(race_apply_datagram(race, server_datagram(1, 2, 0, 1, {entry(3, 1, c.qw, c.qx)}), 1.0));
    const Quat q = race.ships.at(0).current.rotation;
    // Exact comparison is right here, since kept values are copied and not normalised. A NaN that
    // got through would equal nothing and fail.
    EXPECT_TRUE(q.x == c.want.x && q.y == c.want.y && q.z == c.want.z && q.w == c.want.w)
        << c.qx << " " << c.qw << " -> " << q.x << " " << q.w;
  }
}

TEST(RaceApply, FirstSeenRacerHasNoJumpAndLaterSamplesShift) {
  Race race;
  ASSERT_TRUE(race_apply_datagram(race, server_datagram(1, 2, 0, 1, {{7, 2, 1, {10, 20, 30}, {0, 0, 0, 1}}}), 5.0));
  // The reference is used again after the second datagram. That one names the same racer, so the
  // ship is updated in place and the list does not grow.
  const Race_Ship& s = race.ships.at(0);
  EXPECT_EQ(s.racer_id, 7);
  EXPECT_EQ(s.rings_passed, 2);
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.previous.position.x, s.current.position.x);
  EXPECT_EQ(s.previous.position.z, 30.0);
  EXPECT_DOUBLE_EQ(s.current.time, 5.0);
  // The made-up previous sample lies a thirtieth of a second back at the same place, so the pair
  // has a time span above zero and shows no movement.
  EXPECT_DOUBLE_EQ(s.previous.time, 5.0 - 1.0 / 30.0);

  ASSERT_TRUE(race_apply_datagram(race, server_datagram(2, 2, 0, 1, {{7, 3, 0, {11, 20, 30}, {0, 0, 0, 1}}}), 5.5));
  EXPECT_EQ(race.ships.size(), 1u);
  EXPECT_EQ(s.rings_passed, 3);
  EXPECT_FALSE(s.flag);
  // The old current sample, x = 10 at 5.0 s, has moved down to previous.
  EXPECT_EQ(s.previous.position.x, 10.0);
  EXPECT_DOUBLE_EQ(s.previous.time, 5.0);
  EXPECT_EQ(s.current.position.x, 11.0);
  EXPECT_DOUBLE_EQ(s.current.time, 5.5);
}

// ---------------------------------------------------------------------------
// Offer, endpoint, roster

std::string good_offer(int64_t port, const std::string& rid = "4") {
  // The port is 64 bits wide and rid is text so that callers can ask for values out of range. The
  // token is the largest 64-bit number, which a double cannot hold exactly, so a reader going
  // through floating point would change it.
  return R"({"udp_port":)" + std::to_string(port) + R"(,"token":18446744073709551615,"rid":)" + rid +
         R"(,"origin_m":[1000.0006,-2.5009,0],"phase":1,)"
         R"("rings":[{"c":[0,0,100],"n":[0,0,2],"r":30},{"c":[50,0,300],"n":[1,0,1],"r":25}],)"
         R"("rocks":[{"pos_m":[5,6,7],"radius_m":12.5}]})";
}

TEST(RaceOffer, ReadsEveryField) {
  Race_Offer o;
  std::string error;
  // Reading alone opens no socket and fills only the offer; race_begin does the rest.
  ASSERT_TRUE(race_offer_read(good_offer(9000), o, error)) << error;
  EXPECT_EQ(o.udp_port, 9000);
  EXPECT_EQ(o.token, 18446744073709551615ull);
  EXPECT_EQ(o.rid, 4);
  EXPECT_EQ(o.phase, 1);
  ASSERT_EQ(o.rings.size(), 2u);
  EXPECT_EQ(o.rings[1].c.x, 50);
  // The normal is kept with the length it was sent with.
  EXPECT_EQ(o.rings[0].n.z, 2);
  EXPECT_EQ(o.rings[1].r, 25);
  ASSERT_EQ(o.rocks.size(), 1u);
  EXPECT_EQ(o.rocks[0].pos_m.y, 6);
  EXPECT_EQ(o.rocks[0].radius_m, 12.5);
}

TEST(RaceOffer, StartsARaceAtTheLiteralEndpoint) {
  Race race;
  // The address comes from the server's host, the port from the offer: 8137 is cut off and 9000 is
  // used.
  ASSERT_TRUE(race_begin(race, race_server_host("127.0.0.1:8137"), good_offer(9000)));
  EXPECT_TRUE(race.active);
  EXPECT_TRUE(race.udp.open);
  EXPECT_GE(race.udp.socket, 0);
  EXPECT_EQ(race.udp.port, 9000);
  EXPECT_EQ(race.udp.address.family, kSockIpv4);
  EXPECT_EQ(Bytes(race.udp.address.bytes, race.udp.address.bytes + 4), (Bytes{127, 0, 0, 1}));
  EXPECT_EQ(race.token, 18446744073709551615ull);
  EXPECT_EQ(race.racer_id, 4);
  // 1000.0006 m is 1000000.6 mm; rounding would give 1000001.
  EXPECT_EQ(race.origin.x, 1000000);  // truncated toward zero
  // -2500.9 mm becomes -2500, where rounding down would give -2501.
  EXPECT_EQ(race.origin.y, -2500);
  EXPECT_EQ(race.origin.z, 0);
  EXPECT_EQ(race.rings.size(), 2u);
  EXPECT_EQ(race.rocks.size(), 1u);
  EXPECT_EQ(race.phase, Race_Phase::Countdown);
  EXPECT_EQ(race.countdown, 0u);
  EXPECT_EQ(race.send_seq, 0u);
  EXPECT_EQ(race.last_server_seq, 0u);
  EXPECT_TRUE(race.ships.empty());
  race_end(race);
  EXPECT_FALSE(race.active);
  EXPECT_FALSE(race.udp.open);
  // The reader thread must have been joined by now, as the race it works for is about to go away.
  EXPECT_FALSE(race.udp.reader.joinable());
  EXPECT_EQ(race.udp.socket, -1);
  EXPECT_EQ(race.udp.port, 0);
  EXPECT_TRUE(race.rings.empty());
  race_end(race);  // twice is harmless
}

TEST(RaceOffer, IPv6LiteralEndpoint) {
  Race race;
  // The brackets belong to the host and port notation, so they are taken off before the address is
  // parsed.
  ASSERT_TRUE(race_begin(race, race_server_host("[::1]:8137"), good_offer(9000)));
  EXPECT_EQ(race.udp.address.family, kSockIpv6);
  // In ::1 the last of the 16 bytes is the one that is set.
  EXPECT_EQ(race.udp.address.bytes[15], 1);
  race_end(race);
}

TEST(RaceOffer, SecondOfferEndsTheFirstRace) {
  Race race;
  ASSERT_TRUE(race_begin(race, "127.0.0.1", good_offer(9000)));
  // Roster, ships and sequence are filled first, so anything carried over into the second race
  // would show.
  race_roster_add(race, R"({"rid":1,"player":"Ann"})");
  race_apply_datagram(race, server_datagram(4, 2, 0, 1, {entry(1, 1)}), 1.0);
  ASSERT_TRUE(race_begin(race, "127.0.0.1", good_offer(9001, "7")));
  EXPECT_TRUE(race.active);
  EXPECT_EQ(race.udp.port, 9001);
  EXPECT_EQ(race.racer_id, 7);
  EXPECT_TRUE(race.roster.empty());
  EXPECT_TRUE(race.ships.empty());
  // Were the old 4 kept, the new race would refuse its first datagrams, numbered 1 to 4, as late.
  EXPECT_EQ(race.last_server_seq, 0u);
  race_end(race);
}

// The offer is read in full before the running race is touched, so a bad offer costs nothing. An
// endpoint is tried only after the old race has ended, so a bad one leaves no race at all.
TEST(RaceOffer, FailuresPrintOneLineAndStartNothing) {
  struct Case {
    const char* host;
    std::string offer;
    const char* line;
    bool first_race_kept;  // a bad offer leaves a running race alone
  };
  // Most rows give a single field, and the line names just that one: fields left out are not
  // complained about. The host must be a literal address, so localhost is refused, and so is [::1]
  // with its brackets still on.
  const Case cases[] = {
      {"127.0.0.1", "not json", "race: bad offer: [json.exception.parse_error.101] parse error at line 1, column 2: "
                                "syntax error while parsing value - invalid literal; last read: 'no'", true},
      {"127.0.0.1", "", "race: bad offer: [json.exception.parse_error.101] parse error at line 1, column 1: "
                        "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal",
       true},
      {"127.0.0.1", "[1]", "race: bad offer: want an object, got array", true},
      {"127.0.0.1", R"({"udp_port":"9000"})", "race: bad offer: udp_port: want an integer, got string", true},
      {"127.0.0.1", R"({"udp_port":9000.5})", "race: bad offer: udp_port: want an integer, got number", true},
      {"127.0.0.1", R"({"token":-1})", "race: bad offer: token: want an unsigned 64-bit integer, got integer", true},
      {"127.0.0.1", R"({"rid":300})", "race: bad offer: rid: want an integer from 0 to 255, got 300", true},
      {"127.0.0.1", R"({"rid":-1})", "race: bad offer: rid: want an integer from 0 to 255, got -1", true},
      {"127.0.0.1", R"({"rid":true})", "race: bad offer: rid: want an integer, got bool", true},
      {"127.0.0.1", R"({"origin_m":[1,2]})", "race: bad offer: origin_m: want an array of 3 numbers, got array", true},
      {"127.0.0.1", R"({"rings":[{"c":[1,2,3],"n":[0,0,1],"r":"x"}]})",
       "race: bad offer: rings[0].r: want a number, got string", true},
      {"127.0.0.1", R"({"rings":[7]})", "race: bad offer: rings[0]: want an object, got integer", true},
      {"127.0.0.1", R"({"rocks":{}})", "race: bad offer: rocks: want an array, got object", true},
      {"127.0.0.1", R"({"phase":"go"})", "race: bad offer: phase: want an integer, got string", true},
      {"127.0.0.1", good_offer(-1), "udp: bad endpoint 127.0.0.1:-1", false},
      {"127.0.0.1", good_offer(0), "udp: bad endpoint 127.0.0.1:0", false},
      {"127.0.0.1", good_offer(70000), "udp: bad endpoint 127.0.0.1:70000", false},
      {"localhost", good_offer(9000), "udp: bad endpoint localhost:9000", false},
      {"", good_offer(9000), "udp: bad endpoint :9000", false},
      {"[::1]", good_offer(9000), "udp: bad endpoint [::1]:9000", false},
  };
  for (const Case& c : cases) {
    Race race;
    ASSERT_TRUE(race_begin(race, "127.0.0.1", good_offer(9000, "2")));
    // Starts after the first race has begun, so it holds the lines of the second offer alone.
    testing_support::Log_Capture capture;
    EXPECT_FALSE(race_begin(race, c.host, c.offer)) << c.offer;
    EXPECT_EQ(capture.stderr_lines(), std::vector<std::string>{c.line}) << c.offer;
    EXPECT_EQ(race.active, c.first_race_kept) << c.offer;
    EXPECT_EQ(race.udp.open, c.first_race_kept) << c.offer;
    // 2 is the running race's racer; 0 is what an ended race goes back to.
    EXPECT_EQ(race.racer_id, c.first_race_kept ? 2 : 0) << c.offer;
    race_end(race);
  }
}

TEST(RaceOffer, RingsAndRocksPastTheBoundAreLeftOutWithOneLineEach) {
  // An offer of `rings` rings and `rocks` rocks; the last of each list is
  // one no reader would take, so a list read past its bound is refused.
  auto offer = [](size_t rings, size_t rocks) {
    // With 256 rings the ring at index 255 gets the bad radius; with 255 the last index is 254, so
    // all of them are good.
    std::string s = R"({"udp_port":9000,"rid":1,"rings":[)";
    for (size_t i = 0; i < rings; ++i)
      s += std::string(i ? "," : "") + (i + 1 == rings && i >= kRaceRingsMax ? R"({"r":"x"})"
                                                                              : R"({"c":[0,0,1],"n":[0,0,1],"r":5})");
    s += R"(],"rocks":[)";
    for (size_t i = 0; i < rocks; ++i)
      s += std::string(i ? "," : "") + (i + 1 == rocks && i >= kRaceRocksMax ? "7" : R"({"pos_m":[1,2,3],"radius_m":2})");
    return s + "]}";
  };
  struct Case {
    size_t rings, rocks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {255, 1023, {}},
      {256, 0, {"race: the offer lists 256 rings; only the first 255 are raced (passes are counted in a byte)"}},
      {0, 1024, {"race: the offer lists 1024 rocks; only the first 1023 are placed (the race world's body limit)"}},
      {3000, 20000,
       {"race: the offer lists 3000 rings; only the first 255 are raced (passes are counted in a byte)",
        "race: the offer lists 20000 rocks; only the first 1023 are placed (the race world's body limit)"}},
  };
  // Pinned here because the rows and the expected lines spell these numbers out.
  EXPECT_EQ(kRaceRingsMax, 255u);
  EXPECT_EQ(kRaceRocksMax, 1023u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rings) + " rings, " + std::to_string(c.rocks) + " rocks");
    Race race;
    testing_support::Log_Capture capture;
    // Starting at all proves that the bad last item was not read, for a bad ring or rock refuses
    // the whole offer.
    ASSERT_TRUE(race_begin(race, "127.0.0.1", offer(c.rings, c.rocks)));
    EXPECT_EQ(capture.stderr_lines(), c.lines);
    EXPECT_EQ(race.rings.size(), std::min(c.rings, kRaceRingsMax));
    EXPECT_EQ(race.rocks.size(), std::min(c.rocks, kRaceRocksMax));
    // The rows without rings have no last one to look at; calling back() on an empty vector is
    // undefined.
    if (!race.rings.empty()) {
      EXPECT_EQ(race.rings.back().r, 5);
    }
    race_end(race);
  }
}

TEST(RaceOffer, ServerHost) {
  // A port is cut off with or without brackets, and a bare name or an empty string passes through
  // unchanged: judging the address is left to race_begin.
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3.4:8137", "1.2.3.4"}, {"host", "host"}, {"[::1]:8137", "::1"}, {"[fe80::1]", "fe80::1"},
      {"10.0.0.1", "10.0.0.1"},     {"", ""},
  };
  for (auto [server, host] : cases) EXPECT_EQ(race_server_host(server), host) << server;
}

TEST(RaceRoster, AddsReplacesAndIgnoresWhatDoesNotRead) {
  Race race;
  race_roster_add(race, R"({"rid":3,"player":"Ann"})");
  race_roster_add(race, R"({"rid":255,"player":"Bo"})");
  race_roster_add(race, R"({"rid":3,"player":"Cyd"})");
  // A careless reader would do harm with these: -1 cut to a byte is 255 and would rename Bo, and
  // 3.5 cut to 3 would rename Cyd.
  for (const char* bad : {"{", "[]", R"({"rid":300,"player":"X"})", R"({"rid":-1,"player":"X"})",
                          R"({"rid":"3","player":"X"})", R"({"rid":3,"player":7})", R"({"rid":3.5,"player":"X"})"}) {
    race_roster_add(race, bad);
  }
  EXPECT_EQ(race.roster, (std::map<uint8_t, std::string>{{3, "Cyd"}, {255, "Bo"}}));
}

TEST(RaceTick, NothingWithoutARace) {
  Race race;
  Ship_State ship;
  race_tick(race, ship, 1.0);
  // The number stays 0 because a race that has not begun sends no state.
  EXPECT_EQ(race.send_seq, 0u);
}

}  // namespace

}  // namespace net_race_test
}  // namespace
