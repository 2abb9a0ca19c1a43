// KVL level reader: every version against the writer's files, the record
// sizes of each version, hostile files (each one stderr line and an empty
// level), values kept as read, and the generated levels.
#include "world/kvl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/core_assets.h"
#include "kvl_writer.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace kvl_test {

using testing_support::Log_Capture;
namespace kw = kvl_writer;

namespace {

struct Parsed {
  Kvl level;
  std::vector<std::string> err;
};

Parsed parse(const std::vector<uint8_t>& bytes) {
  Parsed p;
  Log_Capture log;
  p.level = kvl_from_bytes(bytes);
  p.err = log.stderr_lines();
  return p;
}

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Every field of a level as text, floats by their bits, so two levels compare
// exactly (NaN included) and a difference shows where it is.
std::string describe(const Kvl& k) {
  std::ostringstream s;
  s << "loaded " << k.loaded << "\n";
  auto f = [&](float v) { s << std::hex << bits(v) << std::dec << " "; };
  for (const Kvl_Volume& v : k.volumes) {
    s << "volume " << v.id << " kind " << int(v.kind) << " flags " << int(v.flags) << " at ";
    f(v.position.x), f(v.position.y), f(v.position.z);
    s << "rot ";
    f(v.rotation.x), f(v.rotation.y), f(v.rotation.z), f(v.rotation.w);
    s << "size ";
    f(v.size.x), f(v.size.y), f(v.size.z);
    s << "colour " << int(v.colour[0]) << "," << int(v.colour[1]) << "," << int(v.colour[2]) << ","
      << int(v.colour[3]) << "\n";
    for (const Kvl_Face_Link& l : v.links)
      s << "  link " << int(l.face) << " -> " << l.other_id << ":" << int(l.other_face) << " open " << l.open << "\n";
    s << "  corners ";
    for (const Vec3& c : v.corners) f(c.x), f(c.y), f(c.z);
    s << "\n  covers";
    for (Kvl_Cover c : v.covers) s << " " << int(c);
    s << "\n";
  }
  for (const Kvl_Entity& e : k.entities) {
    s << "entity " << int(e.kind) << " tag " << int(e.tag) << " at ";
    f(e.position.x), f(e.position.y), f(e.position.z);
    s << "rot ";
    f(e.rotation.x), f(e.rotation.y), f(e.rotation.z), f(e.rotation.w);
    s << "colour " << int(e.colour[0]) << "," << int(e.colour[1]) << "," << int(e.colour[2]) << ","
      << int(e.colour[3]) << " light ";
    f(e.intensity), f(e.range), f(e.aux);
    s << "mode " << int(e.anim_mode) << " ";
    f(e.anim_rate), f(e.anim_depth);
    s << "\n";
  }
  return s.str();
}

// What a reader must give for `level`, straight from the record tables:
// positions, sizes and ranges times 3, the fields the version lacks zero,
// covers of 4 or more a wall.
Kvl expected(const kw::Level& level) {
  const uint32_t ver = level.version;
  Kvl k;
  k.loaded = true;
  for (const kw::Volume& w : level.volumes) {
    Kvl_Volume v;
    v.id = w.id;
    v.kind = w.kind;
    v.flags = w.flags;
    v.position = {w.position[0] * 3, w.position[1] * 3, w.position[2] * 3};
    v.rotation = {w.rotation[0], w.rotation[1], w.rotation[2], w.rotation[3]};
    v.size = {w.size[0] * 3, w.size[1] * 3, w.size[2] * 3};
    std::memcpy(v.colour, w.colour, 4);
    for (const kw::Link& l : w.links) v.links.push_back({Kvl_Face(l.face), l.other_id, Kvl_Face(l.other_face), l.open != 0});
    for (int i = 0; i < 8; ++i)
      v.corners[i] = ver >= 6 ? Vec3{w.corners[i][0], w.corners[i][1], w.corners[i][2]} : Vec3{};
    for (int i = 0; i < 6; ++i) v.covers[i] = ver >= 12 && w.covers[i] < 4 ? Kvl_Cover(w.covers[i]) : Kvl_Cover::WALL;
    k.volumes.push_back(v);
  }
  for (const kw::Entity& w : level.entities) {
    Kvl_Entity e;
    e.kind = w.kind;
    e.tag = w.tag;
    e.position = {w.position[0] * 3, w.position[1] * 3, w.position[2] * 3};
    e.rotation = {w.rotation[0], w.rotation[1], w.rotation[2], w.rotation[3]};
    if (ver >= 3) std::memcpy(e.colour, w.colour, 4);
    if (ver >= 4) e.intensity = w.intensity, e.range = w.range * 3;
    if (ver >= 5) e.aux = w.aux, e.anim_mode = w.anim_mode, e.anim_rate = w.anim_rate, e.anim_depth = w.anim_depth;
    k.entities.push_back(e);
  }
  return k;
}

// Records with every field set to something distinct, the read-past ones too.
kw::Volume full_volume(uint32_t id, int links) {
  kw::Volume v;
  v.id = id;
  v.kind = uint8_t(id % 4);
  v.flags = 0x81;
  v.unused[0] = 0xAA, v.unused[1] = 0x55;
  for (int i = 0; i < 3; ++i) {
    v.position[i] = 1.5f * float(id) + float(i);
    v.size[i] = 10.0f + float(i) + float(id);
    v.extra[i] = -7.0f;
  }
  v.rotation[0] = 0.1f, v.rotation[1] = 0.2f, v.rotation[2] = 0.3f, v.rotation[3] = 0.9f;
  v.colour[0] = 10, v.colour[1] = 20, v.colour[2] = 30, v.colour[3] = 40;
  for (int k = 0; k < links; ++k) v.links.push_back({uint8_t(k % 6), uint8_t((k + 1) % 6), uint8_t(k % 3), 0xEE, id + 1 + uint32_t(k)});
  for (int c = 0; c < 8; ++c)
    for (int a = 0; a < 3; ++a) v.corners[c][a] = 0.01f * float(c * 3 + a + 1);
  v.name = "vol" + std::to_string(id);
  for (int i = 0; i < 6; ++i) v.covers[i] = uint8_t(i % 4);
  v.note = "note";
  return v;
}

kw::Entity full_entity(uint8_t kind) {
  kw::Entity e;
  e.kind = kind;
  e.tag = 7;
  e.unused[0] = 0x11;
  e.position[0] = 1, e.position[1] = -2, e.position[2] = 4.5f;
  e.rotation[0] = 0.5f, e.rotation[1] = -0.5f, e.rotation[2] = 0.5f, e.rotation[3] = 0.5f;
  e.extra[0] = 9, e.extra9[2] = 8;
  e.colour[0] = 200, e.colour[1] = 100, e.colour[2] = 50, e.colour[3] = 25;
  e.intensity = 2.5f;
  e.range = 20;
  e.aux = 0.75f;
  e.anim_mode = 2;
  e.anim_rate = 1.25f;
  e.anim_depth = 0.4f;
  e.spare7 = 3, e.spare11 = 4, e.spare11_bytes[3] = 5;
  e.name = "light";
  e.text13 = "ab";
  e.text14 = "xyz";
  return e;
}

// The longest records any version can hold: 64 links, every skipped text
// at the 255 bytes its length byte allows.
kw::Volume longest_volume() {
  kw::Volume v = full_volume(5, int(kKvlMaxLinks));
  v.name.assign(255, 'n');
  v.note.assign(255, 'o');
  return v;
}
kw::Entity longest_entity() {
  kw::Entity e = full_entity(11);
  e.name.assign(255, 'a');
  e.text13.assign(255, 'b');
  e.text14.assign(255, 'c');
  return e;
}

// Two volumes (with 2 and 3 links) and two entities.
kw::Level small_level(uint32_t version) {
  kw::Level l;
  l.version = version;
  l.volumes = {full_volume(1, 2), full_volume(2, 3)};
  l.entities = {full_entity(0), full_entity(12)};
  return l;
}

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void expect_failed(const Parsed& p, const std::string& message, const std::string& what) {
  EXPECT_EQ(p.err, std::vector<std::string>{message}) << what;
  EXPECT_FALSE(p.level.loaded) << what;
  EXPECT_TRUE(p.level.volumes.empty()) << what;
  EXPECT_TRUE(p.level.entities.empty()) << what;
}

void expect_loaded(const Parsed& p, const kw::Level& source, const std::string& what) {
  EXPECT_TRUE(p.err.empty()) << what << ": " << (p.err.empty() ? "" : p.err[0]);
  EXPECT_EQ(describe(p.level), describe(expected(source))) << what;
}

}  // namespace

// The writer's records have the sizes of the format's table: n links, short
// strings of lengths L1, L2, L3.
TEST(Kvl, RecordSizesOfEveryVersion) {
  kw::Volume v = full_volume(5, 3);
  v.name = "abcde";   // L1 = 5
  v.note = "1234567";  // L2 = 7
  kw::Entity e = full_entity(11);
  e.name = "abcde";  // L1 = 5
  e.text13 = "xy";   // L2 = 2
  e.text14 = "pqr";  // L3 = 3
  const size_t links = 8 * 3;
  const size_t volume_size[15] = {0,           56 + links,  56 + links,  56 + links,  56 + links,
                                  56 + links,  152 + links, 152 + links, 164 + links, 164 + links,
                                  170 + links, 170 + links, 176 + links, 184 + links, 184 + links};
  const size_t entity_size[15] = {0, 32, 44, 48, 56, 69, 69, 70, 70, 82, 88, 93, 93, 96, 100};
  for (uint32_t ver = 1; ver <= 14; ++ver) {
    EXPECT_EQ(kw::volume_record(v, ver).size(), volume_size[ver]) << "version " << ver;
    EXPECT_EQ(kw::entity_record(e, ver).size(), entity_size[ver]) << "version " << ver;
  }
  EXPECT_EQ(kw::header(14, 1, 1).size(), 16u);
  // A version-10 entity with a 5-byte string is 88 bytes, a version-1 one 32.
  EXPECT_EQ(kw::entity_record(e, 10).size(), 88u);
}

// The longest records of each version (64 links, every skipped text 255
// bytes) are as long as the reader's bound says, and read. (The file bound
// itself: TheLargestLevelLoadsAndOneByteMoreIsRefused.)
TEST(Kvl, TheLongestRecordsOfEveryVersionFitTheFileBound) {
  const kw::Volume v = longest_volume();
  const kw::Entity e = longest_entity();
  for (uint32_t ver = kKvlMinVersion; ver <= kKvlMaxVersion; ++ver) {
    SCOPED_TRACE(ver);
    EXPECT_EQ(kw::volume_record(v, ver).size(), kvl_volume_bytes_max(ver));
    EXPECT_EQ(kw::entity_record(e, ver).size(), kvl_entity_bytes_max(ver));
    EXPECT_LE(kvl_volume_bytes_max(ver), kvl_volume_bytes_max(kKvlMaxVersion));
    EXPECT_LE(kvl_entity_bytes_max(ver), kvl_entity_bytes_max(kKvlMaxVersion));
    kw::Level l;
    l.version = ver;
    l.volumes = {v};
    l.entities = {e};
    const std::vector<uint8_t> bytes = kw::write(l);
    EXPECT_EQ(bytes.size(), kKvlHeaderBytes + kvl_volume_bytes_max(ver) + kvl_entity_bytes_max(ver));
    expect_loaded(parse(bytes), l, "longest records");
  }
}

TEST(Kvl, EveryVersionReadsTheFieldsItCarries) {
  for (uint32_t ver = 1; ver <= 14; ++ver) {
    kw::Level l = small_level(ver);
    l.volumes.push_back(full_volume(9, 0));
    l.entities.push_back(full_entity(3));
    const Parsed p = parse(kw::write(l));
    expect_loaded(p, l, "version " + std::to_string(ver));
    ASSERT_EQ(p.level.volumes.size(), 3u);
    ASSERT_EQ(p.level.entities.size(), 3u);
    // Spot checks against the table, independent of the expectation builder.
    const Kvl_Entity& e = p.level.entities[1];
    EXPECT_EQ(e.colour[0], ver >= 3 ? 200 : 0) << ver;
    EXPECT_EQ(e.range, ver >= 4 ? 60.0f : 0.0f) << ver;
    EXPECT_EQ(e.anim_mode, ver >= 5 ? 2 : 0) << ver;
    EXPECT_EQ(p.level.volumes[0].corners[7].z, ver >= 6 ? l.volumes[0].corners[7][2] : 0.0f) << ver;
    EXPECT_EQ(p.level.volumes[0].covers[uint8_t(Kvl_Face::LEFT)], ver >= 12 ? Kvl_Cover::OPEN : Kvl_Cover::WALL)
        << ver;
  }
}

TEST(Kvl, HostileFilesGiveOneLineAndAnEmptyLevel) {
  const std::vector<uint8_t> magic = {'K', 'V', 'L', 0};
  auto with_header = [](uint32_t ver, uint32_t volumes, uint32_t entities) { return kw::header(ver, volumes, entities); };
  kw::Level one_volume;
  one_volume.version = 10;
  one_volume.volumes = {full_volume(1, 1)};
  one_volume.volumes[0].name = "abc";
  std::vector<uint8_t> string_past_end = kw::write(one_volume);
  string_past_end[string_past_end.size() - 4] = 200;  // the name's length byte
  kw::Level wide;
  wide.version = 3;
  wide.volumes = {full_volume(1, 65)};
  std::vector<uint8_t> all_links = kw::write(small_level(7));
  put_u32(all_links, 16 + 52, 0xFFFFFFFFu);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {"empty file", {}, "kvl: bad magic"},
      {"3 bytes", {'K', 'V', 'L'}, "kvl: bad magic"},
      {"third byte differs", concat({'K', 'V', 'X', 0}, std::vector<uint8_t>(12, 0)), "kvl: bad magic"},
      {"no zero byte", concat({'K', 'V', 'L', 'X'}, with_header(1, 0, 0)), "kvl: bad magic"},
      {"bare magic", magic, "kvl: unsupported version 0"},
      {"magic and part of a version", {'K', 'V', 'L', 0, 1, 0, 0}, "kvl: unsupported version 0"},
      {"version 0", with_header(0, 0, 0), "kvl: unsupported version 0"},
      {"version 15", with_header(15, 0, 0), "kvl: unsupported version 15"},
      {"version 0xFFFFFFFF", with_header(0xFFFFFFFFu, 0, 0), "kvl: unsupported version 4294967295"},
      {"100001 volumes", with_header(14, 100001, 0), "kvl: implausible counts"},
      {"0xFFFFFFFF volumes", with_header(14, 0xFFFFFFFFu, 0), "kvl: implausible counts"},
      {"100001 entities", with_header(1, 0, 100001), "kvl: implausible counts"},
      {"0xFFFFFFFF entities", with_header(1, 2, 0xFFFFFFFFu), "kvl: implausible counts"},
      {"65 links", kw::write(wide), "kvl: corrupt volume"},
      {"0xFFFFFFFF links", all_links, "kvl: corrupt volume"},
      {"short string past the end", string_past_end, "kvl: truncated data"},
      {"volumes promised, none there", with_header(6, 1, 0), "kvl: corrupt volume"},
      {"entities promised, none there", with_header(6, 0, 3), "kvl: truncated data"},
  };
  for (const Case& c : cases) expect_failed(parse(c.bytes), c.message, c.what);
}

// A file cut at every byte fails with the message the parse order decides:
// before the last volume's link count has been read whole the volume is
// corrupt, after it the data is truncated.
TEST(Kvl, FileCutAtEveryByte) {
  for (uint32_t ver = 1; ver <= 14; ++ver) {
    const kw::Level l = small_level(ver);
    const std::vector<uint8_t> whole = kw::write(l);
    const size_t last_count_end = 16 + kw::volume_record(l.volumes[0], ver).size() + 56;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
      std::string message;
      if (cut < 4) message = "kvl: bad magic";
      else if (cut < 8) message = "kvl: unsupported version 0";
      else if (cut < 12) message = "kvl: truncated data";  // the counts read as 0
      else if (cut < last_count_end) message = "kvl: corrupt volume";
      else message = "kvl: truncated data";
      expect_failed(parse(bytes), message, "version " + std::to_string(ver) + " cut at " + std::to_string(cut));
    }
    expect_loaded(parse(whole), l, "whole, version " + std::to_string(ver));
  }
}

// Values are not validated: odd faces, NaN and negative sizes, zero
// quaternions and links to missing volumes are kept; bytes after the last
// entity are ignored.
TEST(Kvl, OddValuesAreKeptAsRead) {
  kw::Level l;
  l.version = 12;
  kw::Volume v = full_volume(1, 0);
  v.links = {{6, 255, 1, 0, 4242}, {255, 6, 0, 0, 1}};
  v.size[0] = std::numeric_limits<float>::quiet_NaN();
  v.size[1] = -4;
  v.size[2] = 0;
  for (float& q : v.rotation) q = 0;
  v.covers[0] = 4, v.covers[1] = 9, v.covers[2] = 255, v.covers[3] = 3, v.covers[4] = 2, v.covers[5] = 1;
  l.volumes.push_back(v);
  kw::Entity e = full_entity(200);
  for (float& q : e.rotation) q = 0;
  l.entities.push_back(e);
  const Parsed p = parse(concat(kw::write(l), {1, 2, 3, 4, 5}));
  expect_loaded(p, l, "odd values");
  ASSERT_EQ(p.level.volumes.size(), 1u);
  const Kvl_Volume& got = p.level.volumes[0];
  EXPECT_TRUE(std::isnan(got.size.x));
  EXPECT_EQ(got.size.y, -12.0f);
  EXPECT_EQ(uint8_t(got.links[0].face), 6);
  EXPECT_EQ(uint8_t(got.links[0].other_face), 255);
  EXPECT_EQ(got.links[0].other_id, 4242u);
  const Kvl_Cover want[6] = {Kvl_Cover::WALL, Kvl_Cover::WALL, Kvl_Cover::WALL, Kvl_Cover::SKY, Kvl_Cover::WINDOW, Kvl_Cover::OPEN};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got.covers[i], want[i]) << i;
  EXPECT_EQ(got.rotation.w, 0.0f);
  EXPECT_EQ(p.level.entities[0].rotation.w, 0.0f);
}

TEST(Kvl, SixtyFourLinksAndFullCountsLoad) {
  kw::Level l;
  l.version = 9;
  l.volumes = {full_volume(1, 64)};
  const Parsed p = parse(kw::write(l));
  expect_loaded(p, l, "64 links");
  ASSERT_EQ(p.level.volumes.size(), 1u);
  EXPECT_EQ(p.level.volumes[0].links.size(), 64u);

  // 100000 entities of version 1 (32 bytes each) are accepted when present.
  kw::Level many;
  many.version = 1;
  many.entities.assign(100000, full_entity(4));
  const Parsed q = parse(kw::write(many));
  EXPECT_TRUE(q.err.empty());
  EXPECT_TRUE(q.level.loaded);
  EXPECT_EQ(q.level.entities.size(), 100000u);
}

TEST(Kvl, LengthsAreScaledAndCornersAndRotationsAreNot) {
  kw::Level l;
  l.version = 14;
  kw::Volume v;
  v.position[0] = 1, v.position[1] = 2, v.position[2] = 3;
  v.size[0] = 1, v.size[1] = 2, v.size[2] = 3;
  v.rotation[0] = 0.25f, v.rotation[3] = 0.5f;
  v.corners[3][1] = 0.25f;
  l.volumes.push_back(v);
  kw::Entity e;
  e.position[0] = 1, e.position[1] = 2, e.position[2] = 3;
  e.intensity = 2, e.range = 5;
  l.entities.push_back(e);
  const Parsed p = parse(kw::write(l));
  ASSERT_TRUE(p.level.loaded);
  const Kvl_Volume& got = p.level.volumes[0];
  EXPECT_EQ(got.position.x, 3.0f);
  EXPECT_EQ(got.position.y, 6.0f);
  EXPECT_EQ(got.position.z, 9.0f);
  EXPECT_EQ(got.size.x, 3.0f);
  EXPECT_EQ(got.size.z, 9.0f);
  EXPECT_EQ(got.corners[3].y, 0.25f);
  EXPECT_EQ(got.rotation.x, 0.25f);
  EXPECT_EQ(got.rotation.w, 0.5f);
  const Kvl_Entity& ge = p.level.entities[0];
  EXPECT_EQ(ge.position.z, 9.0f);
  EXPECT_EQ(ge.intensity, 2.0f);
  EXPECT_EQ(ge.range, 15.0f);
}

TEST(Kvl, SkippedFieldsDoNotChangeTheLevel) {
  for (uint32_t ver : {1u, 5u, 10u, 14u}) {
    kw::Level a = small_level(ver);
    kw::Level b = a;
    for (kw::Volume& v : b.volumes) {
      v.unused[0] = 0, v.unused[1] = 0xFF;
      v.extra[0] = 123;
      v.name = std::string(255, 'n');
      v.note = "";
      for (kw::Link& k : v.links) k.unused = 0x42;
    }
    for (kw::Entity& e : b.entities) {
      e.unused[1] = 9;
      e.extra[1] = -1, e.extra9[0] = 77;
      e.spare7 = 0xFF, e.spare11 = 1, e.spare11_bytes[0] = 2;
      e.name = "", e.text13 = std::string(100, 't'), e.text14 = "";
    }
    const Parsed pa = parse(kw::write(a));
    const Parsed pb = parse(kw::write(b));
    ASSERT_TRUE(pa.level.loaded && pb.level.loaded) << ver;
    EXPECT_EQ(describe(pa.level), describe(pb.level)) << ver;
  }
}

TEST(Kvl, ReaderStopsAtTheEnd) {
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  Kvl_Reader r;
  r.data = bytes;
  r.size = sizeof bytes;
  EXPECT_EQ(kvl_read_u32(r), 0x04030201u);
  EXPECT_FALSE(r.short_read);
  EXPECT_EQ(kvl_read_u32(r), 0u);  // two bytes left
  EXPECT_TRUE(r.short_read);
  EXPECT_EQ(r.position, 4u);
  kvl_skip(r, 3);
  EXPECT_EQ(r.position, 4u);
  EXPECT_EQ(kvl_read_u8(r), 5);  // still readable; the flag stays set
  EXPECT_TRUE(r.short_read);
  const Vec3 v = kvl_read_vec3(r);
  EXPECT_EQ(v.x, 0.0f);
  EXPECT_EQ(r.position, 5u);

  const uint8_t text[3] = {5, 'a', 'b'};  // a string claiming 5 bytes
  Kvl_Reader s;
  s.data = text;
  s.size = sizeof text;
  kvl_skip_short_string(s);
  EXPECT_TRUE(s.short_read);
  EXPECT_LE(s.position, sizeof text);
}

TEST(Kvl, DestroyZeroesTheLevel) {
  Kvl level = kvl_from_bytes(kw::write(small_level(14)));
  ASSERT_TRUE(level.loaded);
  kvl_destroy(level);
  EXPECT_FALSE(level.loaded);
  EXPECT_TRUE(level.volumes.empty());
  EXPECT_TRUE(level.entities.empty());
  kvl_destroy(level);  // a zero record
  EXPECT_FALSE(level.loaded);
}

namespace {

class Level_Root {
 public:
  explicit Level_Root(const std::string& root) : saved_(assets_root) { assets_root = root; }
  ~Level_Root() { assets_root = saved_; }

 private:
  std::string saved_;
};

bool inside(const Kvl_Volume& room, Vec3 p) {
  // The rooms of the generated levels are not rotated.
  return std::fabs(p.x - room.position.x) < room.size.x / 2 && std::fabs(p.y - room.position.y) < room.size.y / 2 &&
         std::fabs(p.z - room.position.z) < room.size.z / 2;
}

}  // namespace

TEST(Kvl, MissingFileGivesTheCannotReadLine) {
  testing_support::Temp_Dir dir;
  Level_Root root(dir.path() + "/");
  Log_Capture log;
  Kvl level = kvl_load("assets/levels/nowhere.kvl");
  EXPECT_FALSE(level.loaded);
  EXPECT_EQ(log.stderr_lines(),
            std::vector<std::string>{"kvl: cannot read " + dir.path() + "/assets/levels/nowhere.kvl: No such file or directory"});
  EXPECT_TRUE(log.logs().empty());
}

// A file larger than the largest level is refused by its size before any of
// it is read: the same line as any unreadable file, and the memory of the
// process that tried stays where it was. Its header claims the most rooms
// and zeros read as records, so read whole it would load. Each try runs in
// a child, whose peak memory the kernel reports.
TEST(Kvl, AFileLargerThanAnyLevelIsRefusedUnread) {
  testing_support::Temp_Dir dir;
  Level_Root root(dir.path() + "/");
  const std::vector<uint8_t> head = kw::header(1, kKvlMaxCount, kKvlMaxCount);
  const std::string name = "assets/levels/huge.kvl";
  const std::string path = dir.write(name, std::string(head.begin(), head.end()));
  const std::string err_path = dir.file("stderr.txt");
  constexpr long kGrowthMostKb = 64 * 1024;
  for (const uint64_t size : {uint64_t(kKvlMaxFileBytes) + 1, uint64_t(2) << 30}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);  // sparse: no disk, no memory
    struct rusage self{};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &self), 0);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(2);
      Kvl level = kvl_load(name);
      ::_exit(level.loaded ? 1 : 0);
    }
    int status = 0;
    struct rusage use{};
    ASSERT_EQ(::wait4(child, &status, 0, &use), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the file loaded";
    std::ifstream err(err_path);
    std::string line;
    std::getline(err, line);
    EXPECT_EQ(line, "kvl: cannot read " + path + ": File too large");
    // The child starts with this process's pages; reading the file would add
    // hundreds of megabytes.
    EXPECT_LT(use.ru_maxrss, self.ru_maxrss + kGrowthMostKb) << "peak " << use.ru_maxrss / 1024 << " MB";
  }
}

// The file bound is what the largest level takes: a file of the most
// records of the longest kind in the last version, written here record by
// record (205 MB), loads whole, and the same file with one byte more is
// refused unread (the reader ignores bytes after the last entity, so only
// the bound can refuse it).
TEST(Kvl, TheLargestLevelLoadsAndOneByteMoreIsRefused) {
  testing_support::Temp_Dir dir;
  Level_Root root(dir.path() + "/");
  const std::string name = "assets/levels/largest.kvl";
  const std::string path = dir.write(name, "");
  const kw::Volume volume = longest_volume();
  const kw::Entity entity = longest_entity();
  {
    const std::vector<uint8_t> head = kw::header(kKvlMaxVersion, kKvlMaxCount, kKvlMaxCount);
    const std::vector<uint8_t> v = kw::volume_record(volume, kKvlMaxVersion);
    const std::vector<uint8_t> e = kw::entity_record(entity, kKvlMaxVersion);
    std::ofstream out(path, std::ios::binary);
    auto put = [&](const std::vector<uint8_t>& bytes) {
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    put(head);
    for (uint32_t i = 0; i < kKvlMaxCount; ++i) put(v);
    for (uint32_t i = 0; i < kKvlMaxCount; ++i) put(e);
    ASSERT_TRUE(out.flush());
  }
  {
    Log_Capture log;
    Kvl level = kvl_load(name);
    EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{});
    ASSERT_TRUE(level.loaded);
    ASSERT_EQ(level.volumes.size(), size_t(kKvlMaxCount));
    ASSERT_EQ(level.entities.size(), size_t(kKvlMaxCount));
    // The last records read whole.
    kw::Level last;
    last.version = kKvlMaxVersion;
    last.volumes = {volume};
    last.entities = {entity};
    Kvl tail;
    tail.loaded = true;
    tail.volumes = {level.volumes.back()};
    tail.entities = {level.entities.back()};
    EXPECT_EQ(describe(tail), describe(expected(last)));
  }
  std::ofstream(path, std::ios::binary | std::ios::app).put('\0');
  Log_Capture log;
  EXPECT_FALSE(kvl_load(name).loaded);
  EXPECT_EQ(log.stderr_lines(), std::vector<std::string>{"kvl: cannot read " + path + ": File too large"});
}

TEST(Kvl, GeneratedLevelsLoad) {
  Level_Root root(testing_support::build_dir() + "/");
  struct Want {
    const char* name;
    size_t rooms, volumes, entities;
    bool deformed, covers;
  };
  const Want wants[] = {{"demo-mine.kvl", 4, 8, 13, true, true},
                        {"ktest001.kvl", 3, 7, 13, true, true},
                        {"shake-001.kvl", 3, 7, 13, true, false},
                        {"shake-002.kvl", 2, 6, 13, false, false}};
  for (const Want& w : wants) {
    Log_Capture log;
    Kvl level = kvl_load(std::string("assets/levels/") + w.name);
    ASSERT_TRUE(level.loaded) << w.name;
    EXPECT_TRUE(log.stderr_lines().empty()) << w.name;
    EXPECT_EQ(level.volumes.size(), w.volumes) << w.name;
    EXPECT_EQ(level.entities.size(), w.entities) << w.name;

    std::vector<const Kvl_Volume*> rooms;
    bool deformed = false, window = false, open_cover = false;
    int obstacle_kinds = 0;
    for (const Kvl_Volume& v : level.volumes) {
      if (v.is_room()) rooms.push_back(&v);
      else obstacle_kinds |= 1 << v.kind;
      for (const Vec3& c : v.corners) deformed |= c.x != 0 || c.y != 0 || c.z != 0;
      for (Kvl_Cover c : v.covers) window |= c == Kvl_Cover::WINDOW, open_cover |= c == Kvl_Cover::OPEN;
      for (const Kvl_Face_Link& l : v.links) {
        EXPECT_TRUE(l.open) << w.name;
        bool found = false;
        for (const Kvl_Volume& o : level.volumes) found |= o.id == l.other_id;
        EXPECT_TRUE(found) << w.name << " link to " << l.other_id;
      }
    }
    EXPECT_EQ(rooms.size(), w.rooms) << w.name;
    EXPECT_EQ(obstacle_kinds, 0xF) << w.name;
    EXPECT_EQ(deformed, w.deformed) << w.name;
    EXPECT_EQ(window, w.covers) << w.name;
    EXPECT_EQ(open_cover, w.covers) << w.name;
    // Rooms big enough to fly in.
    for (const Kvl_Volume* r : rooms) EXPECT_GE(std::min({r->size.x, r->size.y, r->size.z}), 60.0f) << w.name;

    ASSERT_FALSE(level.entities.empty());
    EXPECT_EQ(level.entities[0].kind, 0) << w.name;
    int light_modes[2] = {0, 0};
    int machines = 0;
    for (const Kvl_Entity& e : level.entities) {
      if (e.kind == 11 || e.kind == 12) light_modes[e.kind - 11] |= 1 << e.anim_mode;
      if (e.kind >= 2 && e.kind <= 4) ++machines;
      if (e.kind == 0 || (e.kind >= 2 && e.kind <= 4)) {
        bool in_a_room = false;
        for (const Kvl_Volume* r : rooms) in_a_room |= inside(*r, e.position);
        EXPECT_TRUE(in_a_room) << w.name << " entity kind " << int(e.kind);
      }
    }
    EXPECT_TRUE(inside(*rooms[0], level.entities[0].position)) << w.name;
    EXPECT_EQ(machines, 3) << w.name;
    EXPECT_EQ(light_modes[0], 0xF) << w.name;
    EXPECT_EQ(light_modes[1], 0xF) << w.name;
    kvl_destroy(level);
  }
}

}  // namespace kvl_test
}  // namespace
