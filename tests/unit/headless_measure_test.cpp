#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "game/app.h"
#include "headless/headless.h"
#include "core/text_format.h"
#include "platform/fs.h"
#include "test_support.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace headless_measure_test {

using testing_support::Log_Capture;

namespace {

Gate_Pixels filled(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Gate_Pixels p = gate_pixels();
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = a;
  }
  return p;
}

// The gate names of the list the runner's table is built from, read line by
// line.
std::vector<std::string> listed_gate_names() {
  std::ifstream f(testing_support::source_dir() + "/src/headless/headless_gate_list.inc");
  const std::regex entry("^QIV_GATE\\(([a-z0-9_]+),");
  std::vector<std::string> names;
  std::smatch m;
  for (std::string line; std::getline(f, line);)
    if (std::regex_search(line, m, entry)) names.push_back(m[1]);
  return names;
}

}  // namespace

TEST(GateMeasures, BluenessLitAndDifferences) {
  EXPECT_EQ(gate_blueness(filled(90, 90, 90)), 0.0);
  EXPECT_EQ(gate_blueness(filled(0, 0, 255)), 255.0);
  EXPECT_EQ(gate_count_lit(filled(20, 20, 20)), 0);  // 60 is not above 60
  EXPECT_EQ(gate_count_lit(filled(20, 20, 21)), kGatePixels);

  const Gate_Pixels base = filled(100, 100, 100);
  struct Case {
    int dr, dg, db, da;
    int64_t differ;
  };
  const Case cases[] = {{5, 4, 0, 0, 1}, {4, 4, 0, 0, 0}, {-9, 0, 0, 0, 1}, {0, 0, 0, -50, 0}};
  for (const Case& c : cases) {
    Gate_Pixels other = base;
    other[400] = uint8_t(100 + c.dr);
    other[401] = uint8_t(100 + c.dg);
    other[402] = uint8_t(100 + c.db);
    other[403] = uint8_t(255 + c.da);
    EXPECT_EQ(gate_craters_differ(base, other), c.differ) << c.dr << "," << c.dg;
    EXPECT_EQ(gate_reshape_differ(base, other), c.differ);
  }
  Gate_Pixels alpha = base;
  alpha[3] = 0;
  EXPECT_EQ(gate_differing_bytes(base, alpha), 1);

  // Scene pixels: red 12 and up (7 above the clear colour's 5).
  EXPECT_EQ(gate_scene_pixels(filled(11, 200, 200)), 0);
  EXPECT_EQ(gate_scene_pixels(filled(12, 0, 0)), kGatePixels);
  EXPECT_DOUBLE_EQ(gate_window_mean(filled(1, 2, 3), 256, 208, 383, 287), 6.0);
}

namespace {

void set_px(Gate_Pixels& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  const size_t i = (size_t(y) * kGateWidth + size_t(x)) * 4;
  p[i] = r;
  p[i + 1] = g;
  p[i + 2] = b;
}

}  // namespace

TEST(GateMeasures, CentreRowDips) {
  // A lit row of sum 150 with notches cut into it at the given columns.
  struct Case {
    std::vector<int> notches;
    int notch_sum;  // R + G + B of a notch
    int64_t dips;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{100, 200, 300, 400, 500}, 120, 5},  // 120 < 0.88 x 150
      {{100, 200, 300}, 132, 0},            // 132 is 88% exactly: not a dip
      {{100, 200, 300}, 60, 0},             // a notch at 60 is not lit: no dip
      {{100, 200, 300, 570, 580}, 90, 3},   // 570 and up are past the scanned span
      {{5, 9}, 90, 0},                      // before x 10
      {{100, 101, 102}, 90, 3},             // a band three wide is three dips
  };
  for (const Case& c : cases) {
    Gate_Pixels p = filled(50, 50, 50);
    for (int x : c.notches) set_px(p, x, 180, uint8_t(c.notch_sum / 3), uint8_t(c.notch_sum / 3), uint8_t(c.notch_sum / 3));
    EXPECT_EQ(gate_centre_dips(p), c.dips) << c.notches.size() << " notches of " << c.notch_sum;
    // Only row 180 counts.
    Gate_Pixels off = filled(50, 50, 50);
    for (int x : c.notches) set_px(off, x, 179, 0, 0, 0);
    EXPECT_EQ(gate_centre_dips(off), 0);
  }
  // Near the left end the pixel 12 to the left is off the row: no dip there.
  Gate_Pixels p = filled(50, 50, 50);
  set_px(p, 10, 180, 30, 30, 30);
  set_px(p, 12, 180, 30, 30, 30);
  EXPECT_EQ(gate_centre_dips(p), 1);
}

TEST(GateMeasures, HazeOverTheAirlessDisc) {
  // The airless disc: alternate columns of grey 40 and 120 on a dark frame.
  Gate_Pixels dry = filled(5, 8, 15);
  for (int y = 100; y < 260; ++y)
    for (int x = 200; x < 440; ++x) {
      const uint8_t v = (x & 1) ? 120 : 40;
      set_px(dry, x, y, v, v, v);
    }
  struct Case {
    const char* what;
    int scale_num, scale_den;  // brightness about the disc mean scaled by this
    int veil;                  // then raised by this on every channel
    double contrast, change;
  };
  const Case cases[] = {
      {"unchanged", 1, 1, 0, 1.0, 0.0},
      {"a uniform veil", 1, 1, 30, 1.0, 30.0},
      {"contrast halved", 1, 2, 0, 0.5, 20.0},
      {"washed flat", 0, 1, 0, 0.0, 40.0},
  };
  for (const Case& c : cases) {
    Gate_Pixels air = dry;
    for (size_t i = 0; i < air.size(); i += 4) {
      if (dry[i] + dry[i + 1] + dry[i + 2] < 60) continue;
      for (int ch = 0; ch < 3; ++ch) {
        const int v = 80 + (int(dry[i + size_t(ch)]) - 80) * c.scale_num / c.scale_den + c.veil;
        air[i + size_t(ch)] = uint8_t(v);
      }
    }
    const Gate_Haze h = gate_haze(air, dry);
    EXPECT_NEAR(h.contrast_kept, c.contrast, 1e-9) << c.what;
    EXPECT_NEAR(h.change, c.change, 1e-9) << c.what;
  }
  // No disc, or a flat one: nothing kept.
  EXPECT_EQ(gate_haze(filled(90, 90, 90), filled(5, 8, 15)).contrast_kept, 0.0);
  EXPECT_EQ(gate_haze(filled(90, 90, 90), filled(40, 40, 40)).contrast_kept, 0.0);
  EXPECT_NEAR(gate_haze(filled(90, 90, 90), filled(40, 40, 40)).change, 50.0, 1e-9);
}

TEST(GateMeasures, M0ChecksFirstAndLastPixel) {
  struct Case {
    uint8_t first[4];
    bool pass;
    const char* line;
  };
  const Case cases[] = {
      {{6, 9, 16, 254}, true, "M0 clear gate PASS (lavapipe)"},
      {{7, 8, 15, 255}, false, "M0 clear gate FAIL: pixel@0 ch0 = 7, want 5"},
      {{5, 8, 15, 253}, false, "M0 clear gate FAIL: pixel@0 ch3 = 253, want 255"},
  };
  for (const Case& c : cases) {
    Gate_Pixels p = filled(5, 8, 15);
    std::copy(c.first, c.first + 4, p.begin());
    Log_Capture log;
    EXPECT_EQ(gate_m0_verify(p, "lavapipe"), c.pass);
    EXPECT_EQ(log.count_containing(c.line), 1) << c.line;
  }
  Gate_Pixels last = filled(5, 8, 15);
  last[kGateBytes - 2] = 13;
  Log_Capture log;
  EXPECT_FALSE(gate_m0_verify(last, "x"));
  EXPECT_EQ(log.count_containing("pixel@921596 ch2 = 13, want 15"), 1);
}

TEST(GateRunner, NamesAreWholeAndCaseSensitive) {
  App app;  // no device: unknown names never reach a gate
  for (const char* name : {"M0", "m", "m0 ", "", "terrains"}) EXPECT_EQ(gate_dispatch(app, name), 0) << name;
  EXPECT_EQ(quoted_text("M0"), "\"M0\"");
  EXPECT_EQ(quoted_text("a\"b\\\n"), "\"a\\\"b\\\\\\x0a\"");
  // Every gate of the table has its gate.NAME entry, and no entry lacks a gate.
  const std::vector<std::string> listed = listed_gate_names();
  ASSERT_GE(listed.size(), 14u);
  ASSERT_EQ(gate_table().size(), listed.size());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(gate_table()[i].name, listed[i]) << i;
  EXPECT_STREQ(gate_table()[7].name, "terrain");
  EXPECT_STREQ(gate_table()[10].name, "headlights");
  EXPECT_STREQ(gate_table()[11].name, "surface_map");
  EXPECT_STREQ(gate_table()[12].name, "atmosphere");
  EXPECT_STREQ(gate_table()[13].name, "sensor");
  for (const Gate_Entry& g : gate_table()) EXPECT_NE(g.run, nullptr) << g.name;
}

TEST(GatePoses, LookAtAndPoints) {
  // Looking along -Z with +Y up is the identity.
  const Quat q = gate_look_at({0, 0, -1}, {0, 1, 0});
  EXPECT_NEAR(q.w, 1.0f, 1e-7f);
  // Any forward: the camera's -Z lands on it, its +Y leans to the hint.
  const Vec3 cases[] = {{1, 0, 0}, {0, -1, 0.001f}, {0.3f, 0.4f, 0.5f}, {0, 0, 1}, {-1, -1, -1}};
  for (Vec3 f : cases) {
    f = normalize(f);
    const Quat o = gate_look_at(f, {0, 1, 0});
    const Vec3 fwd = rotate(o, Vec3{0, 0, -1});
    EXPECT_NEAR(fwd.x, f.x, 2e-6f);
    EXPECT_NEAR(fwd.y, f.y, 2e-6f);
    EXPECT_NEAR(fwd.z, f.z, 2e-6f);
    EXPECT_GE(rotate(o, Vec3{0, 1, 0}).y, -1e-6f);
  }
  // Straight up along the hint: r falls back to +X.
  const Quat up = gate_look_at({0, 1, 0}, {0, 1, 0});
  const Vec3 right = rotate(up, Vec3{1, 0, 0});
  EXPECT_NEAR(right.x, 1.0f, 1e-6f);
  // Metres to millimetres, truncated per coordinate.
  EXPECT_EQ(gate_point(Vec3i{1, 2, 3}, 2.0f, Vec3{0.25f, -0.0004f, 1}), (Vec3i{501, 2, 2003}));
}

namespace {

std::vector<std::string> ran;
bool pass_a(App&) { ran.push_back("a"); return true; }
bool pass_b(App&) { ran.push_back("b"); return true; }
bool fail_c(App&) { ran.push_back("c"); return false; }
bool pass_d(App&) { ran.push_back("d"); return true; }

}  // namespace

TEST(GateRunner, OneGateOrTheWholeTable) {
  struct Case {
    const char* gate;
    std::vector<Gate_Entry> table;
    int code;
    std::vector<std::string> ran;
    std::vector<const char*> lines;  // each logged once
    bool all_pass;
  };
  const std::vector<Gate_Entry> good = {{"a", pass_a}, {"b", pass_b}, {"d", pass_d}};
  const std::vector<Gate_Entry> failing = {{"a", pass_a}, {"b", pass_b}, {"c", fail_c}, {"d", pass_d}};
  const std::vector<Gate_Entry> missing = {{"a", pass_a}, {"x", nullptr}, {"b", pass_b}, {"y", nullptr}, {"d", pass_d}};
  const Case cases[] = {
      {"", good, 0, {"a", "b", "d"}, {}, true},
      {"b", good, 0, {"b"}, {"GATE PASS: b"}, false},
      {"c", failing, 1, {"c"}, {}, false},
      {"B", good, 1, {}, {"no gate named \"B\""}, false},
      // A failure stops the run; nothing after it runs.
      {"", failing, 1, {"a", "b", "c"}, {}, false},
      // Gates missing from the build are named, the rest still run, and the
      // run never claims that all gates passed.
      {"", missing, 1, {"a", "b", "d"},
       {"gate x is not in this build", "gate y is not in this build", "gates missing from this build: x, y"}, false},
      {"x", missing, 1, {}, {"gate x is not in this build"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("gate '") + c.gate + "'");
    ran.clear();
    App app;
    app.gate = c.gate;
    Log_Capture log;
    EXPECT_EQ(headless_run_gates(app, c.table), c.code);
    EXPECT_EQ(ran, c.ran);
    for (const char* line : c.lines) EXPECT_EQ(log.count_containing(line), 1) << line;
    EXPECT_EQ(log.count_containing("ALL GATES PASS"), c.all_pass ? 1 : 0);
    if (std::string(c.gate) != "b") {
      EXPECT_EQ(log.count_containing("GATE PASS:"), 0);
    }
  }
}

// A shot is written as the settings file is: a new file, or a regular file
// that keeps its mode, owner and hard links. A path that leads to anything
// else (a FIFO, a device, a folder) or to a read-only file is refused and
// left as it is, with a warning that names it and why. Each case in its own
// folder; a FIFO has a reader, so a writer that opened it would not block.
TEST(GateShots, WrittenOnlyWhereAFileMayBeKept) {
  const std::vector<uint8_t> pixels(4 * 4 * 4, 200);
  enum class Thing { Nothing, File, Fifo, Folder, Device_Link };
  struct Case {
    const char* name;
    Thing thing;
    mode_t mode;
    bool hard_link;
    bool other_owner;  // the file belongs to nobody (set up as root)
    bool written;
    const char* why;
  } cases[] = {
      {"a new file", Thing::Nothing, 0644, false, false, true, ""},
      {"private 0600", Thing::File, 0600, false, false, true, ""},
      {"a hard link", Thing::File, 0644, true, false, true, ""},
      {"another owner", Thing::File, 0640, false, true, true, ""},
      {"read-only 0444", Thing::File, 0444, false, false, false, "read-only (no write permission for anyone)"},
      {"a FIFO", Thing::Fifo, 0600, false, false, false, "not a regular file"},
      {"a link to a device", Thing::Device_Link, 0, false, false, false, "not a regular file"},
      {"a folder", Thing::Folder, 0755, false, false, false, "not a regular file"},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && ::geteuid() != 0) {
      not_run.push_back(std::string(c.name) + " (needs root to set up)");
      continue;
    }
    testing_support::Temp_Dir dir;
    const std::string file = dir.file("out.shot.bmp");
    int reader = -1;
    if (c.thing == Thing::File) dir.write("out.shot.bmp", "old");
    if (c.thing == Thing::Fifo) reader = ::open(dir.fifo("out.shot.bmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (c.thing == Thing::Folder) std::filesystem::create_directories(file);
    if (c.thing == Thing::Device_Link) std::filesystem::create_symlink("/dev/null", file);
    if (c.hard_link) {
      ASSERT_EQ(::link(file.c_str(), dir.file("second.bmp").c_str()), 0);
    }
    if (c.other_owner) {
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    if (c.thing == Thing::File) {
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    struct stat before{};
    ::lstat(file.c_str(), &before);

    Log_Capture log;
    EXPECT_EQ(rgba_write_bmp(pixels, 4, 4, file), c.written);
    std::vector<std::string> warnings;
    for (const auto& e : log.logs()) warnings.push_back(e.text);
    EXPECT_EQ(warnings, c.written ? std::vector<std::string>{}
                                  : std::vector<std::string>{"shot " + quoted_text(file) + " not written: " + c.why});

    struct stat after{};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, c.thing == Thing::Nothing ? S_IFREG : before.st_mode & S_IFMT);
    if (c.thing == Thing::Nothing || c.thing == Thing::File) {
      const std::string bytes = fs_util::read_file(file).value_or("");
      if (c.written) {
        EXPECT_EQ(bytes.substr(0, 2), "BM");
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, c.thing == Thing::Nothing ? ::geteuid() : before.st_uid);
      } else {
        EXPECT_EQ(bytes, "old");
      }
      if (c.hard_link) {
        EXPECT_EQ(fs_util::read_file(dir.file("second.bmp")).value_or(""), bytes);
      }
    }
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written into it
      ::close(reader);
    }
  }
  if (!not_run.empty()) GTEST_SKIP() << testing_support::cases_not_run(not_run, std::size(cases));
}

namespace {

// A gate that passes and asks for one shot of its picture, "<prefix>.pic.bmp".
bool pass_with_shot(App& app) {
  ran.push_back("shot");
  gate_save_shot(app, gate_pixels(), "pic");
  return true;
}

}  // namespace

// A shot asked for (--shot) that cannot be written fails the run, which
// passed otherwise: exit code 1 and a line that says how many, after the
// gates' own lines and the warning that names the file. Where every shot is
// written, or none is asked for, the run passes.
TEST(GateShots, AShotNotWrittenFailsTheRun) {
  testing_support::Temp_Dir dir;
  const std::vector<Gate_Entry> table = {{"a", pass_a}, {"s", pass_with_shot}, {"d", pass_d}};
  struct Case {
    const char* name;
    const char* gate;
    std::string prefix;
    int code;
    bool error;  // "1 shot not written"
  } cases[] = {
      {"one gate, a folder that is not there", "s", dir.file("missing/out"), 1, true},
      {"the whole table, a folder that is not there", "", dir.file("missing/out"), 1, true},
      {"one gate, a folder in place of the shot", "s", dir.file("taken"), 1, true},
      {"one gate, a shot written", "s", dir.file("out"), 0, false},
      {"the whole table, a shot written", "", dir.file("out"), 0, false},
      {"one gate, no shot asked for", "s", "", 0, false},
  };
  std::filesystem::create_directories(dir.file("taken.pic.bmp"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ran.clear();
    App app;
    app.gate = c.gate;
    app.shot = c.prefix;
    Log_Capture log;
    EXPECT_EQ(headless_run_gates(app, table), c.code);
    EXPECT_EQ(log.count_containing("1 shot not written"), c.error ? 1 : 0);
    EXPECT_EQ(log.count_containing("shot \"" + c.prefix + ".pic.bmp\" not written: "), c.error ? 1 : 0);
    EXPECT_EQ(log.count_containing(std::string("GATE PASS: ") + c.gate), *c.gate ? 1 : 0);
  }
  // A run after a failed one starts counting afresh.
  App app;
  app.gate = "s";
  app.shot = dir.file("again");
  EXPECT_EQ(headless_run_gates(app, table), 0);
}

}  // namespace headless_measure_test
}  // namespace
