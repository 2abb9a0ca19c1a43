// Updater pieces that need no network: versions, the release choice, the
// release list reader, digests, folders, the health report and package
// installation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <algorithm>

#include "install_fixture.h"
#include "platform/fs.h"
#include "test_support.h"
#include "update/updater.h"
#include "update/updater_health.h"
#include "update/updater_http.h"
#include "update/updater_install.h"
#include "zip_fixture.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace updater_test {

using testing_support::crc32_of;
using testing_support::deflate_run;
using testing_support::deflate_stored;
using testing_support::In_Place;
using testing_support::game_stand_in;
using testing_support::Immutable_File;
using testing_support::Log_Capture;
using testing_support::Paused_Install;
using testing_support::raw_zip;
using testing_support::Raw_Zip_Entry;
using testing_support::Rename_Seam;
using testing_support::system_rename;
using testing_support::spirv_bytes;
using testing_support::Temp_Dir;
using testing_support::write_zip;
using testing_support::Zip_Entry;
namespace sfs = std::filesystem;

namespace {

// Every regular file under `root` with its bytes.
std::map<std::string, std::string> tree_files(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!sfs::exists(root)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    out[sfs::relative(e.path(), root).string()] = fs_util::read_file(e.path().string()).value_or("?");
  }
  return out;
}

// Every file and folder under `root` (relative paths; folders end in '/').
std::vector<std::string> tree_entries(const std::string& root) {
  std::vector<std::string> out;
  if (!sfs::exists(root)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(root))
    out.push_back(sfs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// Writes `entries` as a package in `dir` and unpacks it into "work/unpack",
// "work" made afresh; the unpacker's answer.
bool unpack_into_fresh_work(const Temp_Dir& dir, const std::vector<Raw_Zip_Entry>& entries, std::string& why,
                            const Unpack_Limits& limits = {}) {
  const std::string zip = dir.write("p.zip", raw_zip(entries));
  const std::string work = dir.file("work");
  sfs::remove_all(work);
  return fs_util::make_dir(work) && extract_package(zip, work + "/unpack", &why, limits);
}

class Env_Var {
 public:
  Env_Var(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Env_Var() {
    if (had_) setenv(name_, saved_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

// An installation and a tree to install over it: files it replaces (one
// through a link to a file elsewhere), files and a folder it adds, and a
// file of the installation's own.
struct Mixed_Install {
  Temp_Dir dir;
  std::string from = dir.file("from"), to = dir.file("to");
  std::vector<std::string> before;             // every entry of the installation
  std::map<std::string, std::string> old_files, new_files;
  // The reason of a failed move onto `rel`.
  static std::string cannot_move(const std::string& rel, int error) {
    const bool replaced = rel == "a.txt" || rel == "b.txt" || rel == "sub/c.txt" || rel == "link.txt";
    return (replaced ? "cannot replace " : "cannot add ") + rel + ": " + std::strerror(error);
  }
  Mixed_Install() {
    for (const char* rel : {"a.txt", "b.txt", "sub/c.txt", "link.txt", "added.txt", "newdir/d.txt"})
      dir.write(std::string("from/") + rel, std::string("new ") + rel);
    for (const char* rel : {"a.txt", "b.txt", "sub/c.txt"}) dir.write(std::string("to/") + rel, std::string("old ") + rel);
    dir.write("to/keep.txt", "kept");
    dir.write("elsewhere.txt", "old link.txt");
    sfs::create_symlink("../elsewhere.txt", to + "/link.txt");
    before = tree_entries(to);
    old_files = tree_files(to);
    new_files = tree_files(from);
    new_files["keep.txt"] = "kept";
  }
  // The installation holds what it held, link and all, and nothing of the
  // install's own.
  void expect_old(const std::string& what) const {
    EXPECT_EQ(tree_entries(to), before) << what;
    EXPECT_EQ(tree_files(to), old_files) << what;
    EXPECT_TRUE(sfs::is_symlink(to + "/link.txt")) << what;
    EXPECT_EQ(fs_util::read_file(dir.file("elsewhere.txt")).value_or(""), "old link.txt") << what;
  }
  void expect_new(const std::string& what) const {
    EXPECT_EQ(tree_files(to), new_files) << what;
    for (const std::string& e : tree_entries(to))
      EXPECT_FALSE(e.ends_with(".qiv-new") || e.ends_with(".qiv-old") || e.ends_with(".journal")) << what << ": " << e;
  }
};

// A rename onto a file of `to` that fails with `error` on the `nth` move of
// a new copy into place; every other rename is the system's. `failed` gets
// the file's path relative to `to`.
Install_Rename failing_move(const std::string& to, int nth, int error, std::string& failed) {
  auto moves = std::make_shared<int>(0);
  return [=, &failed](const std::string& from, const std::string& target) {
    if (from.ends_with(kNewSuffix) && !target.ends_with(kInstallJournal) && target.starts_with(to + "/") &&
        ++*moves == nth) {
      failed = target.substr(to.size() + 1);
      return error;
    }
    return system_rename(from, target);
  };
}

}  // namespace

TEST(UpdaterVersion, PartsAndComparison) {
  struct Part_Case {
    const char* text;
    int n;
    int64_t want;
  } parts[] = {
      {"v1.2.3", 0, 1},     {"v1.2.3", 2, 3},     {"v1.3", 2, 0},        {"0x10", 0, 16},
      {"1_000", 0, 1000},   {"4-rc1", 0, 4},      {"v1.4-rc1.7", 1, 4},  {"V1.2.3", 0, 0},
      {"  v7.8.9 ", 2, 9},  {"v.5", 0, 0},        {"v1..3", 1, 0},       {"-3", 0, -3},
      {"+0b101", 0, 5},     {"0o17", 0, 15},      {"0z1b", 0, 23},       {"0d12", 0, 12},
      {"0xg", 0, 0},        {"", 0, 0},           {"v", 1, 0},           {"v1.2", 5, 0},
      {"1234567890123456789012345678901234567890", 0, INT64_MAX},
      {"-1234567890123456789012345678901234567890", 0, INT64_MIN},
      {"9223372036854775807", 0, INT64_MAX},
  };
  for (const auto& c : parts) EXPECT_EQ(version_part(c.text, c.n), c.want) << c.text << " part " << c.n;

  struct Compare_Case {
    const char* a;
    const char* b;
    int want;
  } compares[] = {
      {"v1.3", "1.3.0", 0},          {"v2", "v1.9.9", 1},       {" v1.2.3 ", "v1.2.3", 0},
      {"V1.2.3", "v0.2.3", 0},       {"v1.2.9", "v1.2.10", -1}, {"v1.2.3.9", "v1.2.3.1", 0},
      {"v0.183.4", "v0.183.4", 0},   {"0x10", "v15", 1},        {"4-rc1", "v4", 0},
      {"1234567890123456789012345678901234567890", "v9223372036854775806", 1},
  };
  for (const auto& c : compares) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(UpdaterRelease, ChoiceTable) {
  auto rel = [](std::string name, std::string version, std::string platform = kUpdatePlatform) {
    return Release{std::move(name), std::move(version), std::move(platform), 100, "ab"};
  };
  const std::string long_name = std::string(157, 'a') + ".zip";  // 161 bytes
  const std::string max_name = std::string(156, 'a') + ".zip";   // 160 bytes
  struct Case {
    const char* what;
    std::vector<Release> list;
    const char* want_name;  // nullptr: none acceptable
  } cases[] = {
      {"higher later", {rel("a.zip", "v1.2.9"), rel("b.zip", "v1.2.10")}, "b.zip"},
      {"higher first", {rel("b.zip", "v1.2.10"), rel("a.zip", "v1.2.9")}, "b.zip"},
      {"equal keeps first", {rel("first.zip", "v1.3"), rel("second.zip", "1.3.0")}, "first.zip"},
      {"other platform", {rel("w.zip", "v9", "windows-x86_64"), rel("l.zip", "v1")}, "l.zip"},
      {"only other platform", {rel("w.zip", "v9", "windows-x86_64")}, nullptr},
      {"slash", {rel("a/b.zip", "v2")}, nullptr},
      {"space", {rel("a b.zip", "v2")}, nullptr},
      {"quote", {rel("a'b.zip", "v2")}, nullptr},
      {"dot first", {rel(".zip", "v2")}, nullptr},
      {"empty", {rel("", "v2")}, nullptr},
      {"161 bytes", {rel(long_name, "v2")}, nullptr},
      {"160 bytes", {rel(max_name, "v2")}, max_name.c_str()},
      {"bad skipped", {rel("../x.zip", "v9"), rel("ok-1_2.zip", "v1")}, "ok-1_2.zip"},
      {"empty list", {}, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = choose_release(c.list);
    if (!c.want_name) {
      EXPECT_FALSE(got) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(got->Name, c.want_name) << c.what;
    }
  }
}

TEST(UpdaterRelease, ListReaderTakesReleasesAndRefusesHostileText) {
  const auto good = parse_release_list(
      R"([{"Name":"p.zip","Version":"v1.2.3","Platform":"linux-x86_64","Size":1048576,"SHA256":"ab","Extra":[1]}])");
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].Name, "p.zip");
  EXPECT_EQ(good[0].Version, "v1.2.3");
  EXPECT_EQ(good[0].Platform, "linux-x86_64");
  EXPECT_EQ(good[0].Size, 1048576);
  EXPECT_EQ(good[0].SHA256, "ab");

  const std::string deep_array(200000, '[');
  const std::string deep_object = [] {
    std::string s = R"([{"Name":)";
    for (int i = 0; i < 100000; ++i) s += R"({"a":)";
    return s;
  }();
  const char* hostile[] = {
      "",
      "not json",
      "{}",
      R"({"Name":"p.zip"})",
      "\"text\"",
      "42",
      "null",
      R"([1,2])",
      R"([{"Name":5,"Version":"v2","Platform":"linux-x86_64","SHA256":"a"}])",
      R"([{"Name":"p.zip","Version":["v2"],"Platform":"linux-x86_64"}])",
      R"([{"Name":"p.zip","Version":"v2","Platform":"linux-x86_64","Size":"big"}])",
      R"([{"Name":"p.zip","Version":"v2","Platform":"linux-x86_64","Size":1.5}])",
      R"([{"Name":"p.zip","Version":"v2","Platform":"linux-x86_64","Size":1e300}])",
      R"([{"Name":"p.zip","Version":"v2","Platform":"linux-x86_64"},7])",
      R"([{"Name":"p.zip","Version":"v2","Platform":"linux-x86_64"})",
      deep_array.c_str(),
      deep_object.c_str(),
  };
  for (const char* text : hostile) {
    EXPECT_FALSE(choose_release(parse_release_list(text))) << std::string(text).substr(0, 60);
  }
}

TEST(UpdaterDigest, PublishedVectorsThroughFiles) {
  Temp_Dir dir;
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Read in several pieces.
      {std::string(2500000, 'a'), "38a637965059125eeb67f54c30e7f48a61859a467a800ba09740ba48a924f2b9"},
  };
  int i = 0;
  for (const auto& c : cases) EXPECT_EQ(sha256_file(dir.write("v" + std::to_string(i++), c.data)), c.digest);
  EXPECT_EQ(sha256_file(dir.file("missing")), "");
  EXPECT_EQ(sha256_file(dir.path()), "");  // a folder cannot be read as a file
}

// The digest's and the copy's read buffers belong to their calls. Static
// thread-local storage is part of every thread the program starts (the
// painters, the terrain workers, the software driver's own), each zeroing
// it when it starts: a megabyte there makes every thread start cost
// milliseconds of the frame that starts it, and keeps a megabyte per thread.
TEST(UpdaterDigest, BuffersAreNoPartOfEveryThread) {
  uint64_t tls = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* sum) {
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_TLS) *static_cast<uint64_t*>(sum) += info->dlpi_phdr[i].p_memsz;
        }
        return 0;
      },
      &tls);
  EXPECT_LT(tls, 64u * 1024) << "bytes of static thread-local storage per thread";
}

TEST(UpdaterFolders, TempDirFromTmpdir) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string want;
  } cases[] = {
      {nullptr, P_tmpdir}, {"", P_tmpdir}, {"/", P_tmpdir}, {"///", P_tmpdir},
      {"/var/tmp/", "/var/tmp"}, {"/var/tmp//", "/var/tmp"}, {"/a b/c", "/a b/c"},
  };
  for (const auto& c : cases) {
    Env_Var v("TMPDIR", c.value);
    EXPECT_EQ(temp_dir(), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(UpdaterFolders, WorkDirIsPrivate) {
  const std::string work = updater_work_dir();
  ASSERT_FALSE(work.empty());
  EXPECT_EQ(updater_work_dir(), work);
  struct stat st{};
  ASSERT_EQ(::lstat(work.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(UpdaterHealth, InstallDirDisplay) {
  struct Case {
    const char* home;  // nullptr: unset
    const char* dir;
    const char* want;
  } cases[] = {
      {"/home/al", "/home/al/games/qiv", "~/games/qiv"},
      {"/home/al/", "/home/al/games/qiv", "~/games/qiv"},
      {"/home/al", "/home/alice/x", "/home/alice/x"},
      {"/home/al", "/home/al", "~"},
      {"", "/home/al/x", "/home/al/x"},
      {nullptr, "/home/al/x", "/home/al/x"},
      {"/opt", "/home/al/x", "/home/al/x"},
  };
  for (const auto& c : cases) {
    Env_Var h("HOME", c.home);
    set_install_dir_for_tests(c.dir);
    EXPECT_EQ(install_dir_display(), c.want) << (c.home ? c.home : "(unset)") << " " << c.dir;
  }
  set_install_dir_for_tests("");
}

TEST(UpdaterHealth, CountFiles) {
  Temp_Dir dir;
  dir.write("s/a.spv", "x");
  dir.write("s/b.spv", "xy");
  dir.write("s/C.SPV", "x");      // case counts
  dir.write("s/empty.spv", "");   // empty files do not
  dir.write("s/d.spv.txt", "x");
  dir.write("s/sub/e.spv", "x");  // only the folder itself
  dir.write("s/.spv", "x");
  EXPECT_EQ(count_files(dir.file("s"), ".spv"), 3);
  EXPECT_EQ(count_files(dir.file("s"), ".SPV"), 1);
  EXPECT_EQ(count_files(dir.file("missing"), ".spv"), 0);
  EXPECT_EQ(join_root("", "assets/x"), "assets/x");
  EXPECT_EQ(join_root("/opt/q/", "assets/x"), "/opt/q/assets/x");
}

TEST(UpdaterHealth, Thresholds) {
  Temp_Dir dir;
  const std::string root = dir.path() + "/";
  set_asset_prefix(root);
  set_install_dir_for_tests(dir.path());
  for (int i = 0; i < 11; ++i) dir.write("assets/shaders/s" + std::to_string(i) + ".spv", spirv_bytes());
  for (int i = 0; i < 5; ++i) dir.write("assets/models/m" + std::to_string(i) + ".glb", "x");
  dir.write("assets/levels/a.kvl", "x");
  dir.write("assets/fonts/a.ttf", "x");
  ASSERT_EQ(::chmod(dir.write("qiv-talvor", game_stand_in("v0.183.4")).c_str(), 0755), 0);

  Health_Report r = health();
  ASSERT_EQ(r.items.size(), 6u);
  const char* names[] = {"shaders", "models", "levels", "fonts", "libraries", "game"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.items[i].name, names[i]);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.items[0].ok);
  EXPECT_EQ(r.items[0].detail, "11 compiled");
  EXPECT_EQ(r.items[1].detail, "5 meshes");
  EXPECT_EQ(r.items[2].detail, "1 mine levels");
  EXPECT_EQ(r.items[3].detail, "1 font");
  EXPECT_EQ(r.items[4].detail, "system");
  EXPECT_TRUE(r.items[4].ok);
  EXPECT_EQ(r.items[5].detail, "v0.183.4");
  EXPECT_TRUE(r.items[5].ok);

  dir.write("assets/shaders/s11.spv", spirv_bytes());
  dir.write("assets/fonts/b.ttf", "x");
  dir.write("libSDL2-2.0.so.0", "x");
  r = health();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.items[0].detail, "12 compiled");
  EXPECT_EQ(r.items[3].detail, "2 fonts");
  EXPECT_EQ(r.items[4].detail, "bundled");

  ::remove(dir.file("assets/models/m0.glb").c_str());
  r = health();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.items[1].detail, "4 meshes");
  set_asset_prefix("");
  set_install_dir_for_tests("");
}

TEST(UpdaterHealth, ShadersMustBeSpirvAndTheGameMustAnswerWithItsVersion) {
  Temp_Dir dir;
  set_asset_prefix(dir.path() + "/");
  set_install_dir_for_tests(dir.path());
  const std::string good = spirv_bytes();
  std::string swapped = good;  // the same module written big-endian
  for (size_t i = 0; i < swapped.size(); i += 4) std::reverse(swapped.begin() + ptrdiff_t(i), swapped.begin() + ptrdiff_t(i + 4));
  auto changed = [&](size_t at, uint8_t byte) {
    std::string s = good;
    s[at] = char(byte);
    return s;
  };
  struct Shader_Case {
    const char* what;
    std::string bytes;
    bool counted;
  } shaders[] = {
      {"a module", good, true},
      {"a big-endian module", swapped, true},
      {"three letters", "spv", false},
      {"the header alone", good.substr(0, 20), false},
      {"cut inside its last instruction", good.substr(0, good.size() - 4), false},
      {"a length not of whole words", good + "x", false},
      {"another magic number", changed(0, 0x04), false},
      {"version 2.0", changed(6, 2), false},
      {"no id bound", changed(12, 0), false},
      {"an instruction of no words", changed(22, 0), false},
      {"an instruction past the end", changed(30, 9), false},
  };
  for (const Shader_Case& c : shaders) {
    sfs::remove_all(dir.file("assets"));
    for (int i = 0; i < 12; ++i) dir.write("assets/shaders/s" + std::to_string(i) + ".spv", c.bytes);
    const Health_Report r = health();
    EXPECT_EQ(r.items[0].detail, c.counted ? "12 compiled" : "0 compiled") << c.what;
    EXPECT_EQ(r.items[0].ok, c.counted) << c.what;
  }

  struct Game_Case {
    const char* what;
    std::string script;  // empty: no game
    mode_t mode;
    const char* detail;
  } games[] = {
      {"answers its version", game_stand_in("v0.184.0"), 0755, "v0.184.0"},
      {"answers an older one", game_stand_in("v0.2"), 0755, "v0.2"},
      {"answers with a note after its version", game_stand_in("v9.9.9 (test build)"), 0755, "v9.9.9"},
      {"answers with a tab and a note", "#!/bin/sh\nprintf 'qiv-talvor v0.184.0\\t(nightly)\\n'\n", 0755, "v0.184.0"},
      {"answers with a note stuck to its version", game_stand_in("v0.184.0(x)"), 0755, "no answer"},
      {"says nothing", "#!/bin/sh\nexit 0\n", 0755, "no answer"},
      {"answers, then fails", "#!/bin/sh\necho 'qiv-talvor v0.184.0'\nexit 1\n", 0755, "no answer"},
      {"answers something else", "#!/bin/sh\necho 'hello v0.184.0'\n", 0755, "no answer"},
      {"answers with no version", "#!/bin/sh\necho 'qiv-talvor version'\n", 0755, "no answer"},
      {"answers two lines", "#!/bin/sh\necho 'qiv-talvor v0.184.0'\necho more\n", 0755, "no answer"},
      {"cannot run", game_stand_in("v0.184.0"), 0644, "no answer"},
      {"is not there", "", 0755, "no answer"},
  };
  for (const Game_Case& c : games) {
    sfs::remove(dir.file("qiv-talvor"));
    if (!c.script.empty()) {
      ASSERT_EQ(::chmod(dir.write("qiv-talvor", c.script).c_str(), c.mode), 0);
    }
    const Health_Report r = health();
    const bool answered = std::string(c.detail) != "no answer";
    EXPECT_EQ(r.items.back().name, "game") << c.what;
    EXPECT_EQ(r.items.back().detail, c.detail) << c.what;
    EXPECT_EQ(r.items.back().ok, answered) << c.what;
    EXPECT_EQ(r.game_version, answered ? c.detail : "") << c.what;
    EXPECT_EQ(installed_game_version(), r.game_version) << c.what;
    EXPECT_FALSE(r.ok) << c.what;  // nothing else of the installation is there
  }
  set_asset_prefix("");
  set_install_dir_for_tests("");
}

TEST(UpdaterInstall, HostilePackagesAreRefusedWithNothingOutsideStaging) {
  Temp_Dir dir;
  const std::string outside_abs = dir.file("abs-target");
  struct Case {
    const char* what;
    Zip_Entry bad;
  } cases[] = {
      {"dot-dot", {"../evil", "x"}},
      {"absolute", {outside_abs, "x"}},
      {"inner dot-dot", {"a/../../b", "x"}},
      {"deep dot-dot", {"qiv-talvor/../../../evil2", "x"}},
      {"symlink", {"link", "", AE_IFLNK, "/etc"}},
      {"device", {"dev", "", AE_IFCHR}},
  };
  for (const auto& c : cases) {
    const std::string zip = dir.file(std::string("p-") + c.what + ".zip");
    ASSERT_TRUE(write_zip(zip, {{"good.txt", "fine"}, c.bad})) << c.what;
    const std::string work = dir.file("work");
    sfs::remove_all(work);
    ASSERT_TRUE(fs_util::make_dir(work));
    const std::string staging = work + "/unpack";
    EXPECT_FALSE(extract_package(zip, staging)) << c.what;
    EXPECT_FALSE(sfs::exists(staging)) << c.what;
    EXPECT_TRUE(sfs::is_empty(work)) << c.what;
    EXPECT_FALSE(sfs::exists(dir.file("evil"))) << c.what;
    EXPECT_FALSE(sfs::exists(dir.file("evil2"))) << c.what;
    EXPECT_FALSE(sfs::exists(dir.file("b"))) << c.what;
    EXPECT_FALSE(sfs::exists(outside_abs)) << c.what;
  }
  // A zip holds no hard links: the writer stores one as a plain empty file,
  // and it comes out as a file of its own, never linked to another.
  const std::string zip = dir.file("hard.zip");
  ASSERT_TRUE(write_zip(zip, {{"good.txt", "fine"}, {"hard", "", AE_IFREG, "", "good.txt"}}));
  ASSERT_TRUE(extract_package(zip, dir.file("hard-staging")));
  struct stat st{};
  ASSERT_EQ(::lstat(dir.file("hard-staging/hard").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(fs_util::read_file(dir.file("hard-staging/good.txt")).value_or(""), "fine");
  // Not a zip at all.
  EXPECT_FALSE(extract_package(dir.write("junk.zip", "PK not really"), dir.file("junk-staging")));
  EXPECT_FALSE(sfs::exists(dir.file("junk-staging")));
}

TEST(UpdaterInstall, TopFolderAndRootLayoutsInstallAlike) {
  Temp_Dir dir;
  const std::vector<Zip_Entry> files = {
      {"README.txt", "new readme"}, {"assets/", "", AE_IFDIR, "", "", 0755},
      {"assets/shaders/a.spv", "spv"}, {"bin/tool", "#!/bin/sh\n", AE_IFREG, "", "", 04777},
  };
  std::vector<Zip_Entry> top;
  for (Zip_Entry e : files) {
    e.name = "qiv-talvor/" + e.name;
    top.push_back(e);
  }
  ASSERT_TRUE(write_zip(dir.file("root.zip"), files));
  ASSERT_TRUE(write_zip(dir.file("top.zip"), top));
  for (const char* layout : {"root", "top"}) {
    const std::string dest = dir.file(std::string("inst-") + layout);
    dir.write(std::string("inst-") + layout + "/README.txt", "old readme");
    dir.write(std::string("inst-") + layout + "/keep.txt", "kept");
    const std::string staging = dir.file(std::string("staging-") + layout);
    ASSERT_TRUE(extract_package(dir.file(std::string(layout) + ".zip"), staging)) << layout;
    ASSERT_TRUE(install_files(package_root(staging), dest)) << layout;
    const std::map<std::string, std::string> want = {{"README.txt", "new readme"},
                                                     {"keep.txt", "kept"},
                                                     {"assets/shaders/a.spv", "spv"},
                                                     {"bin/tool", "#!/bin/sh\n"}};
    EXPECT_EQ(tree_files(dest), want) << layout;
    struct stat st{};
    ASSERT_EQ(::stat((dest + "/bin/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << layout;  // only the 0755 bits survive
  }
}

TEST(UpdaterInstall, CopyIsAllOrNothing) {
  Temp_Dir dir;
  dir.write("from/a.txt", "new a");
  dir.write("from/z/blocked", "new");
  dir.write("to/a.txt", "old a");
  ASSERT_TRUE(fs_util::make_dir(dir.file("to/z")));
  ASSERT_TRUE(fs_util::make_dir(dir.file("to/z/blocked")));  // a folder where a file goes
  const auto before = tree_files(dir.file("to"));
  EXPECT_FALSE(install_files(dir.file("from"), dir.file("to")));
  EXPECT_EQ(tree_files(dir.file("to")), before);
  EXPECT_TRUE(sfs::is_directory(dir.file("to/z/blocked")));
}

// What an install replaces is a regular file, a link to one, or nothing. A
// FIFO (a device alike) in the installation, or a link to one, keeps its
// name: the install is refused before anything is written, with a warning
// naming it. A left-over under a new copy's name (".qiv-new") is the
// install's own: it is removed, never opened or written through.
TEST(UpdaterInstall, OnlyRegularFilesAreReplaced) {
  const auto kind = [](const std::string& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  for (const char* target : {"pipe", "linked"}) {
    SCOPED_TRACE(target);
    Temp_Dir dir;
    dir.write("from/a.txt", "new a");
    dir.write("from/pipe", "new pipe");
    dir.write("from/linked", "new linked");
    dir.write("to/a.txt", "old a");
    dir.write("to/linked", "old linked");
    const std::string to = dir.file("to");
    if (std::string_view(target) == "pipe") {
      dir.fifo("to/pipe");
    } else {
      dir.fifo("elsewhere");
      sfs::remove(to + "/linked");
      sfs::create_symlink("../elsewhere", to + "/linked");
    }
    const auto before = tree_entries(to);
    Log_Capture log;
    EXPECT_FALSE(install_files(dir.file("from"), to));
    EXPECT_EQ(tree_entries(to), before);
    EXPECT_EQ(fs_util::read_file(to + "/a.txt").value_or(""), "old a");
    EXPECT_EQ(kind(to + "/pipe"), std::string_view(target) == "pipe" ? S_IFIFO : 0u);
    EXPECT_EQ(kind(to + "/linked"), std::string_view(target) == "pipe" ? S_IFREG : S_IFLNK);
    EXPECT_EQ(kind(dir.file("elsewhere")), std::string_view(target) == "pipe" ? 0u : S_IFIFO);
    EXPECT_EQ(log.count_containing("install: " + to + "/" + target + " is not a regular file"), 1);
  }

  // Left-overs under the new copies' names: a link to a file elsewhere.
  Temp_Dir dir;
  dir.write("from/a.txt", "new a");
  dir.write("to/a.txt", "old a");
  dir.write("outside.txt", "outside");
  const std::string to = dir.file("to");
  sfs::create_symlink("../outside.txt", to + "/a.txt.qiv-new");
  EXPECT_TRUE(install_files(dir.file("from"), to));
  EXPECT_EQ(fs_util::read_file(dir.file("outside.txt")).value_or(""), "outside");
  EXPECT_EQ(tree_entries(to), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(fs_util::read_file(to + "/a.txt").value_or(""), "new a");
}

// A file that cannot be renamed over, met while the new copies are moved
// into place: what was moved goes back, and the installation holds its old
// files, with nothing of the install's own left; the reason names the file
// and says the system's reason. Without the fault the same install puts
// every new file in place.
TEST(UpdaterInstall, AMoveThatFailsPutsBackWhatWasMoved) {
  struct Case {
    const char* what;
    int nth;  // the move that fails
    int error;
  } cases[] = {
      {"the first move", 1, EPERM},
      {"a move half-way", 4, EBUSY},
      {"the last move", 6, EXDEV},
  };
  for (const Case& c : cases) {
    Mixed_Install m;
    std::string failed, why;
    {
      Rename_Seam seam(failing_move(m.to, c.nth, c.error, failed));
      EXPECT_FALSE(install_files(m.from, m.to, {}, &why)) << c.what;
    }
    ASSERT_FALSE(failed.empty()) << c.what;
    EXPECT_EQ(why, Mixed_Install::cannot_move(failed, c.error) + " - installation left as it was") << c.what;
    m.expect_old(c.what);
    std::string again;
    EXPECT_TRUE(install_files(m.from, m.to, {}, &again)) << c.what << ": " << again;
    m.expect_new(c.what);
    EXPECT_TRUE(sfs::is_regular_file(sfs::symlink_status(m.to + "/link.txt"))) << c.what;
  }

  // The journal cannot be turned to its moving phase: nothing was moved.
  Mixed_Install m;
  std::string why;
  {
    Rename_Seam seam([&](const std::string& from, const std::string& to) {
      const std::string journal = m.to + "/" + kInstallJournal;
      if (to == journal && fs_util::read_file(journal).has_value()) return ENOSPC;
      return system_rename(from, to);
    });
    EXPECT_FALSE(install_files(m.from, m.to, {}, &why));
  }
  EXPECT_EQ(why, "cannot write qiv-talvor-install.journal: No space left on device - installation left as it was");
  m.expect_old("the journal's moving phase");
}

// A move fails and so does putting one of the moved files back: the journal
// stays, turned to undoing, and the next start puts the installation back
// as it was, never finishing the install half-way.
TEST(UpdaterInstall, AnUndoThatFailsIsFinishedByTheNextStart) {
  Mixed_Install m;
  std::string failed, why;
  {
    Install_Rename move = failing_move(m.to, 4, EPERM, failed);
    Rename_Seam seam([&](const std::string& from, const std::string& to) {
      if (from.ends_with(kOldSuffix)) return EACCES;
      return move(from, to);
    });
    EXPECT_FALSE(install_files(m.from, m.to, {}, &why));
    EXPECT_EQ(why, Mixed_Install::cannot_move(failed, EPERM) + " - the next start puts it right");
    EXPECT_TRUE(fs_util::read_file(m.to + "/" + kInstallJournal).value_or("").starts_with("copy\n"));
    // While the old copies cannot be put back, a start says so and which.
    std::string stuck;
    EXPECT_EQ(finish_interrupted_install(m.to, &stuck), Install_Recovery::Failed);
    EXPECT_TRUE(stuck.starts_with("cannot put back ")) << stuck;
    EXPECT_TRUE(stuck.ends_with(std::string(": ") + std::strerror(EACCES) + " - an earlier install is unfinished"))
        << stuck;
  }
  EXPECT_EQ(finish_interrupted_install(m.to), Install_Recovery::Undone);
  m.expect_old("after the next start");
}

// A real file that cannot be renamed over (immutable; where the flag cannot
// be set here the test is skipped and says why): it is found while the old
// copies are kept, before any new file is moved in.
TEST(UpdaterInstall, AnImmutableFileIsFoundBeforeAnythingIsReplaced) {
  Mixed_Install m;
  Immutable_File locked(m.to + "/b.txt");
  if (!locked.held()) GTEST_SKIP() << locked.why();
  Log_Capture log;
  std::string why;
  EXPECT_FALSE(install_files(m.from, m.to, {}, &why));
  EXPECT_EQ(why, "cannot replace b.txt: Operation not permitted - installation left as it was");
  m.expect_old("an immutable b.txt");
}

TEST(UpdaterInPlace, InstallsAndMovesTheLauncherAside) {
  In_Place p({{"qiv-talvor/qiv-talvor-launcher", "new launcher"}, {"qiv-talvor/README.txt", "new readme"},
              {"qiv-talvor/assets/shaders/b.spv", "new spv"}});
  apply_in_place();
  EXPECT_EQ(update_state(), Update_State::Current);
  EXPECT_EQ(update_message(), "updated to v2.0.0");
  const std::map<std::string, std::string> want = {
      {"qiv-talvor", "game"},          {"qiv-talvor-launcher", "new launcher"}, {"qiv-talvor-launcher.old", "old launcher"},
      {"README.txt", "new readme"},    {"assets/shaders/a.spv", "old spv"},     {"assets/shaders/b.spv", "new spv"}};
  EXPECT_EQ(tree_files(p.inst), want);
  EXPECT_FALSE(sfs::exists(p.package));
}

TEST(UpdaterInPlace, FailuresLeaveTheInstallationAsItWas) {
  // The installation as a case finds it: a lock another install holds is
  // this descriptor's.
  int held = -1;
  struct Case {
    const char* what;
    std::vector<Zip_Entry> entries;
    std::string message;
    std::function<void(const In_Place&)> prepare = nullptr;
  } cases[] = {
      {"a file named like another file's new copy",
       {{"qiv-talvor/qiv-talvor-launcher", "new launcher"}, {"qiv-talvor/README.txt", "new readme"},
        {"qiv-talvor/README.txt.qiv-new", "other bytes"}},
       "package refused: reserved entry name qiv-talvor/README.txt.qiv-new"},
      {"a file where a folder is",
       {{"qiv-talvor/qiv-talvor-launcher", "new launcher"}, {"qiv-talvor/README.txt", "new readme"},
        {"qiv-talvor/assets/shaders", "a file"}},
       "a file of the package is a folder in the installation - installation left as it was"},
      {"a FIFO where the package has a file",
       {{"qiv-talvor/qiv-talvor-launcher", "new launcher"}, {"qiv-talvor/docs/pipe", "a file"}},
       "a file of the package is a device, FIFO or socket in the installation - installation left as it was",
       [](const In_Place& p) { p.dir.fifo("inst/docs/pipe"); }},
      {"another install running",
       {{"qiv-talvor/qiv-talvor-launcher", "new launcher"}, {"qiv-talvor/README.txt", "new readme"}},
       "another install is running - installation left as it was",
       [&held](const In_Place& p) {
         held = ::open(p.inst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
       }},
      {"zip slip",
       {{"qiv-talvor/qiv-talvor-launcher", "new launcher"}, {"../../../x", "evil"}},
       "package refused: unsafe entry name ../../../x"},
      {"the same file twice",
       {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/assets/dup.txt", "one"},
        {"qiv-talvor/assets/dup.txt", "two"}},
       "package refused: duplicate entry qiv-talvor/assets/dup.txt"},
      // The message is cut where the status text ends; the reason comes first.
      {"a name longer than the system takes",
       {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/" + std::string(300, 'n'), "long"}},
       ("package refused: entry name too long: qiv-talvor/" + std::string(300, 'n')).substr(0, 160)},
      {"a folder where the package has a file",
       {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/README.txt/", "", AE_IFDIR}},
       "package refused: entry is both a file and a folder: qiv-talvor/README.txt"},
      {"a file where the package has a folder",
       {{"qiv-talvor/assets/", "", AE_IFDIR}, {"qiv-talvor/assets", "a file"}},
       "package refused: entry is both a file and a folder: qiv-talvor/assets"},
  };
  for (const auto& c : cases) {
    In_Place p(c.entries);
    if (c.prepare) c.prepare(p);
    auto want = tree_files(p.inst);
    want.erase("qiv-talvor-launcher.old");  // the stale copy is removed at the start
    apply_in_place();
    EXPECT_EQ(update_state(), Update_State::Failed) << c.what;
    EXPECT_EQ(update_message(), c.message) << c.what;
    EXPECT_EQ(tree_files(p.inst), want) << c.what;
    EXPECT_TRUE(sfs::exists(p.package)) << c.what;
    if (held >= 0) ::close(held);
    held = -1;
  }
}

// A file of the installation that cannot be renamed over: the launcher's
// install leaves every file old (the launcher under its own name too) and
// nothing of its own behind, the status and the log name the file and the
// system's reason, and a second try (RETRY) meets the same reason. Made to
// fail by the install's rename, and, where the flag can be set here, by a
// real immutable file.
TEST(UpdaterInPlace, AFileThatCannotBeReplacedLeavesEveryFileOld) {
  const std::vector<Zip_Entry> entries = {{"qiv-talvor/qiv-talvor-launcher", "new launcher"},
                                          {"qiv-talvor/README.txt", "new readme"},
                                          {"qiv-talvor/assets/shaders/a.spv", "new spv"},
                                          {"qiv-talvor/docs/new.txt", "new docs"}};
  for (const bool real : {false, true}) {
    const char* what = real ? "immutable README.txt" : "a rename onto README.txt that fails";
    In_Place p(entries);
    std::unique_ptr<Immutable_File> locked;
    std::unique_ptr<Rename_Seam> seam;
    if (real) {
      locked = std::make_unique<Immutable_File>(p.inst + "/README.txt");
      if (!locked->held()) GTEST_SKIP() << locked->why();
    } else {
      // Every other file is moved in before README.txt fails.
      seam = std::make_unique<Rename_Seam>([&](const std::string& from, const std::string& to) {
        if (to == p.inst + "/README.txt" && from.ends_with(kNewSuffix)) {
          for (const char* rel : {"qiv-talvor-launcher", "assets/shaders/a.spv", "docs/new.txt"}) {
            const std::string fresh = p.inst + "/" + rel + kNewSuffix;
            if (sfs::exists(fresh) && system_rename(fresh, p.inst + "/" + rel) != 0) return EIO;
          }
          return EPERM;
        }
        return system_rename(from, to);
      });
    }
    auto want = tree_files(p.inst);
    want.erase("qiv-talvor-launcher.old");  // the stale copy is removed at the start
    const auto entries_before = [&] {
      std::vector<std::string> e = tree_entries(p.inst);
      std::erase(e, "qiv-talvor-launcher.old");
      return e;
    }();
    const std::string reason = "cannot replace README.txt: Operation not permitted - installation left as it was";
    for (const char* attempt : {"first", "again"}) {
      Log_Capture log;
      update_set(Update_State::Verified, "verified - ready to install");
      apply_in_place();
      EXPECT_EQ(update_state(), Update_State::Failed) << what << ", " << attempt;
      EXPECT_EQ(update_message(), reason) << what << ", " << attempt;
      EXPECT_EQ(tree_files(p.inst), want) << what << ", " << attempt;
      EXPECT_EQ(tree_entries(p.inst), entries_before) << what << ", " << attempt;
      EXPECT_TRUE(sfs::exists(p.package)) << what << ", " << attempt;
      EXPECT_EQ(log.count_containing("install into " + p.inst + " failed: " + reason), 1) << what << ", " << attempt;
    }
  }
}

// An earlier install, killed while it moved files in, whose next file
// cannot be moved: when its old files are kept it is undone, and the
// installation is all old; when they are not (the detached script before it
// kept them), the install is refused with the file and the system's reason,
// until the file can be moved and the next try finishes it.
TEST(UpdaterInPlace, AnEarlierInstallThatCannotBeFinishedSaysWhy) {
  const std::vector<Zip_Entry> entries = {{"qiv-talvor/README.txt", "newer readme"}};
  {
    Mixed_Install m;
    {
      Paused_Install run(m.from, m.to, Install_Phase::Move, 3);
      ASSERT_TRUE(run.paused());
      run.kill();
    }
    std::string failed;
    Rename_Seam seam(failing_move(m.to, 1, EPERM, failed));
    Log_Capture log;
    EXPECT_EQ(finish_interrupted_install(m.to), Install_Recovery::Rolled_Back);
    m.expect_old("killed while moving, kept old copies");
    EXPECT_EQ(log.count_containing("was interrupted while moving files into place and " +
                                   Mixed_Install::cannot_move(failed, EPERM) +
                                   "; undone, the installation is as it was"),
              1);
  }
  // A journal as the detached script wrote it before: a.txt moved in, b.txt
  // waiting, no old copies.
  In_Place p(entries);
  p.dir.write("inst/a.txt", "new a");
  p.dir.write("inst/b.txt", "old b");
  p.dir.write("inst/b.txt.qiv-new", "new b");
  p.dir.write("inst/qiv-talvor-install.journal", "move\nf ./a.txt\nf ./b.txt\n");
  const std::string reason = "cannot replace b.txt: Operation not permitted - an earlier install is unfinished";
  {
    Rename_Seam seam([&](const std::string& from, const std::string& to) {
      return to == p.inst + "/b.txt" ? EPERM : system_rename(from, to);
    });
    std::string why;
    EXPECT_EQ(finish_interrupted_install(p.inst, &why), Install_Recovery::Failed);
    EXPECT_EQ(why, reason);
    Log_Capture log;
    apply_in_place();
    EXPECT_EQ(update_state(), Update_State::Failed);
    EXPECT_EQ(update_message(), reason);
    EXPECT_EQ(log.count_containing("can be neither finished nor undone: cannot replace b.txt: Operation not permitted"),
              1);
    EXPECT_EQ(fs_util::read_file(p.inst + "/README.txt").value_or(""), "old readme");
  }
  // Mended: the next try finishes the earlier install, then installs.
  update_set(Update_State::Verified, "verified - ready to install");
  apply_in_place();
  EXPECT_EQ(update_message(), "updated to v2.0.0");
  EXPECT_EQ(fs_util::read_file(p.inst + "/b.txt").value_or(""), "new b");
  EXPECT_EQ(fs_util::read_file(p.inst + "/README.txt").value_or(""), "newer readme");
  EXPECT_FALSE(sfs::exists(p.inst + "/qiv-talvor-install.journal"));
}

TEST(UpdaterInPlace, PackageWithoutALauncherUpdatesWhatItHolds) {
  In_Place p({{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/assets/shaders/b.spv", "new spv"}});
  apply_in_place();
  EXPECT_EQ(update_state(), Update_State::Current);
  EXPECT_EQ(update_message(), "updated to v2.0.0");
  // The launcher stays as it is, under its own name, and none is set aside.
  const std::map<std::string, std::string> want = {{"qiv-talvor", "game"},
                                                   {"qiv-talvor-launcher", "old launcher"},
                                                   {"README.txt", "new readme"},
                                                   {"assets/shaders/a.spv", "old spv"},
                                                   {"assets/shaders/b.spv", "new spv"}};
  EXPECT_EQ(tree_files(p.inst), want);
  EXPECT_FALSE(sfs::exists(p.package));
}

TEST(UpdaterInPlace, DevelopmentTreeIsRefused) {
  In_Place p({{"qiv-talvor-launcher", "new launcher"}}, false);
  const auto before = tree_files(p.inst);
  apply_in_place();
  EXPECT_EQ(update_state(), Update_State::Failed);
  EXPECT_EQ(update_message(), "not an installed copy - run the installer instead");
  EXPECT_EQ(tree_files(p.inst), before);
  update_set(Update_State::Verified, "");
  EXPECT_FALSE(apply());
  EXPECT_EQ(update_message(), "not an installed copy - run the installer instead");
  EXPECT_EQ(tree_files(p.inst), before);
}

TEST(UpdaterInstall, UnpackedFilesHoldExactlyTheBytesOfTheirData) {
  Temp_Dir dir;
  const std::string sixteen = "sixteen bytes!!!";
  const std::string text(10000, 'q');
  auto entry = [](std::string name, std::string plain) {
    Raw_Zip_Entry e;
    e.name = std::move(name);
    e.plain = std::move(plain);
    return e;
  };
  auto deflated = [&](std::string name, std::string plain, std::string stream) {
    Raw_Zip_Entry e = entry(std::move(name), std::move(plain));
    e.method = 8;
    e.stored = std::move(stream);
    return e;
  };
  struct Case {
    const char* what;
    std::vector<Raw_Zip_Entry> entries;
    Unpack_Limits limits;
  };
  std::vector<Case> cases;
  {
    Raw_Zip_Entry e = entry("qiv-talvor/big.bin", sixteen);
    e.uncompressed = 3u << 30;
    cases.push_back({"stored, claims 3 GiB, holds 16 bytes", {entry("qiv-talvor/README.txt", "new"), e}, {}});
    e.compressed = 3u << 30;
    cases.push_back({"stored, both sizes claim 3 GiB", {entry("qiv-talvor/README.txt", "new"), e}, {}});
    e = entry("big.bin", sixteen);
    e.uncompressed = 8;
    cases.push_back({"stored, claims 8 bytes, holds 16", {e}, {}});
    e.uncompressed = 20;
    cases.push_back({"stored, claims 20 bytes, holds 16", {e}, {}});
    e = entry("big.bin", sixteen);
    e.crc = crc32_of(sixteen) ^ 1u;
    cases.push_back({"a CRC the data do not have", {e}, {}});
    e = deflated("text.txt", text, deflate_stored(text));
    e.uncompressed = 100;
    cases.push_back({"deflated, claims 100 bytes, inflates to 10,000", {e}, {}});
    const size_t runs = 8200;  // 2 MiB from 13 KiB
    cases.push_back({"deflated past the bound of the package",
                     {deflated("run.bin", std::string(1 + 258 * runs, 'a'), deflate_run('a', runs))},
                     {int64_t(1) << 20, 100}});
    cases.push_back({"two files past the bound together",
                     {entry("a.bin", std::string(600000, 'a')), entry("b.bin", std::string(600000, 'b'))},
                     {int64_t(1) << 20, 100}});
    std::vector<Raw_Zip_Entry> many;
    for (int i = 0; i < 11; ++i) many.push_back(entry("f" + std::to_string(i), "x"));
    cases.push_back({"more entries than the bound", many, {int64_t(1) << 20, 10}});
  }
  for (const Case& c : cases) {
    const std::string work = dir.file("work");
    std::string why;
    EXPECT_FALSE(unpack_into_fresh_work(dir, c.entries, why, c.limits)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_TRUE(sfs::is_empty(work)) << c.what;
  }
  // Nothing anywhere grew past what the packages hold.
  for (const auto& e : sfs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file() && e.path().extension() != ".zip") {
      EXPECT_LT(e.file_size(), 1u << 20) << e.path();
    }
  }

  // Honest headers, stored and deflated: each file is its data, written out.
  const std::string run(1 + 258 * 100, 'z');
  const std::string zip =
      dir.write("good.zip", raw_zip({entry("qiv-talvor/a.bin", sixteen), deflated("qiv-talvor/t.txt", text, deflate_stored(text)),
                                     deflated("qiv-talvor/run.bin", run, deflate_run('z', 100)),
                                     entry("qiv-talvor/empty", "")}));
  const std::string staging = dir.file("good");
  std::string why;
  ASSERT_TRUE(extract_package(zip, staging, &why)) << why;
  const std::map<std::string, std::string> want = {
      {"qiv-talvor/a.bin", sixteen}, {"qiv-talvor/t.txt", text}, {"qiv-talvor/run.bin", run}, {"qiv-talvor/empty", ""}};
  EXPECT_EQ(tree_files(staging), want);
  struct stat st{};
  ASSERT_EQ(::stat((staging + "/qiv-talvor/t.txt").c_str(), &st), 0);
  EXPECT_GE(int64_t(st.st_blocks) * 512, int64_t(st.st_size)) << "a sparse file";
}

TEST(UpdaterInstall, AFileNamedLikeAnotherFilesNewCopyIsRefused) {
  Temp_Dir dir;
  dir.write("from/game.dat", "new game data");
  dir.write("from/game.dat.qiv-new", "other bytes");
  dir.write("from/README.txt", "new readme");
  dir.write("to/game.dat", "old game data");
  dir.write("to/README.txt", "old readme");
  const auto before = tree_entries(dir.file("to"));
  const auto bytes = tree_files(dir.file("to"));
  EXPECT_FALSE(install_files(dir.file("from"), dir.file("to")));
  EXPECT_EQ(tree_entries(dir.file("to")), before);
  EXPECT_EQ(tree_files(dir.file("to")), bytes);

  // Packages that hold a reserved name, or a name that would break a line
  // of the journal, are not unpacked.
  for (const std::string name : {"qiv-talvor/game.dat.qiv-new", "qiv-talvor/sub.qiv-new/a.txt",
                                 "qiv-talvor/qiv-talvor-install.journal", "qiv-talvor-install.journal",
                                 "qiv-talvor/line\nbreak.txt", "qiv-talvor/tab\tname"}) {
    const std::string zip = dir.file("p.zip");
    sfs::remove(zip);
    ASSERT_TRUE(write_zip(zip, {{"qiv-talvor/game.dat", "new game data"}, {name, "x"}})) << name;
    EXPECT_FALSE(extract_package(zip, dir.file("staging"))) << name;
    EXPECT_FALSE(sfs::exists(dir.file("staging"))) << name;
  }
}

TEST(UpdaterInstall, KilledInstallIsUndoneOrFinishedByTheNextStart) {
  constexpr int kFiles = 1200;
  constexpr size_t kKilledAt = 503;
  for (const Install_Phase phase : {Install_Phase::Copy, Install_Phase::Move}) {
    const char* what = phase == Install_Phase::Copy ? "copy" : "move";
    Temp_Dir dir;
    // The package: 1,200 files in 12 folders; the installation holds every
    // other one of them (in the first 6 folders) and a file of its own.
    for (int i = 0; i < kFiles; ++i) {
      const std::string rel = "d" + std::to_string(i / 100) + "/f" + std::to_string(i);
      dir.write("from/" + rel, "new " + std::to_string(i));
      if (i % 2 == 0 && i < kFiles / 2) dir.write("to/" + rel, "old " + std::to_string(i));
    }
    dir.write("to/keep.txt", "kept");
    const std::string to = dir.file("to");
    const auto old_entries = tree_entries(to);
    const auto old_files = tree_files(to);
    auto new_files = old_files;
    for (const auto& [rel, bytes] : tree_files(dir.file("from"))) new_files[rel] = bytes;

    Paused_Install run(dir.file("from"), to, phase, kKilledAt);
    ASSERT_TRUE(run.paused()) << what;
    // While the install runs, a start leaves it alone.
    EXPECT_EQ(finish_interrupted_install(to), Install_Recovery::Busy) << what;
    run.kill();
    // What the kill left is a mixed installation.
    size_t fresh = 0, moved = 0;
    for (const auto& [rel, bytes] : tree_files(to)) {
      if (rel.ends_with(".qiv-new")) ++fresh;
      else if (bytes.starts_with("new ")) ++moved;
    }
    EXPECT_EQ(fresh, phase == Install_Phase::Copy ? kKilledAt : kFiles - kKilledAt) << what;
    EXPECT_EQ(moved, phase == Install_Phase::Copy ? 0 : kKilledAt) << what;

    // The next start: all old after a kill while copying, all new after one
    // while moving; nothing of the install's own is left.
    EXPECT_EQ(finish_interrupted_install(to),
              phase == Install_Phase::Copy ? Install_Recovery::Undone : Install_Recovery::Finished)
        << what;
    if (phase == Install_Phase::Copy) {
      EXPECT_EQ(tree_entries(to), old_entries) << what;
      EXPECT_EQ(tree_files(to), old_files) << what;
    } else {
      EXPECT_EQ(tree_files(to), new_files) << what;
    }
    EXPECT_EQ(finish_interrupted_install(to), Install_Recovery::None) << what;
    // And the install can be made again from there.
    EXPECT_TRUE(install_files(dir.file("from"), to)) << what;
    EXPECT_EQ(tree_files(to), new_files) << what;
  }
}

TEST(UpdaterInstall, RecordsThatDisagreeAndKindsOtherThanFilesAreRefused) {
  Temp_Dir dir;
  const std::string sixteen = "sixteen bytes!!!";
  auto entry = [&](std::string name = "qiv-talvor/a.bin") {
    Raw_Zip_Entry e;
    e.name = std::move(name);
    e.plain = sixteen;
    return e;
  };
  auto with = [&](auto change) {
    Raw_Zip_Entry e = entry();
    change(e);
    return std::vector<Raw_Zip_Entry>{entry("qiv-talvor/README.txt"), e};
  };
  struct Case {
    const char* what;
    std::vector<Raw_Zip_Entry> entries;
    bool unpacked;
  } cases[] = {
      {"central record says 8 bytes, local header 16", with([](Raw_Zip_Entry& e) { e.central_uncompressed = 8; }), false},
      {"central record says 20 bytes, local header 16", with([](Raw_Zip_Entry& e) { e.central_uncompressed = 20; }),
       false},
      {"local header says 8 bytes, central record 16", with([](Raw_Zip_Entry& e) {
         e.uncompressed = 8;
         e.central_uncompressed = 16;
       }),
       false},
      {"local header says nothing without a descriptor", with([](Raw_Zip_Entry& e) {
         e.uncompressed = 0;
         e.compressed = 0;
         e.central_uncompressed = 16;
         e.central_compressed = 16;
       }),
       false},
      {"compressed sizes differ", with([](Raw_Zip_Entry& e) { e.central_compressed = 12; }), false},
      {"central CRC differs", with([&](Raw_Zip_Entry& e) { e.central_crc = crc32_of(sixteen) ^ 4u; }), false},
      {"descriptor says 8 bytes, central record 16", with([](Raw_Zip_Entry& e) {
         e.descriptor = true;
         e.uncompressed = 8;
         e.central_uncompressed = 16;
       }),
       false},
      {"FIFO", with([](Raw_Zip_Entry& e) { e.mode = 010644; }), false},
      {"empty FIFO", with([](Raw_Zip_Entry& e) {
         e.mode = 010644;
         e.plain = "";
       }),
       false},
      {"socket", with([](Raw_Zip_Entry& e) { e.mode = 0140644; }), false},
      {"character device", with([](Raw_Zip_Entry& e) { e.mode = 020644; }), false},
      {"block device", with([](Raw_Zip_Entry& e) { e.mode = 060644; }), false},
      {"unknown kind", with([](Raw_Zip_Entry& e) { e.mode = 0170644; }), false},
      // What honest writers make.
      {"sizes in a descriptor", with([](Raw_Zip_Entry& e) { e.descriptor = true; }), true},
      {"a mode without a kind", with([](Raw_Zip_Entry& e) { e.mode = 0644; }), true},
      {"all agree", with([](Raw_Zip_Entry&) {}), true},
  };
  for (const Case& c : cases) {
    const std::string work = dir.file("work");
    std::string why;
    EXPECT_EQ(unpack_into_fresh_work(dir, c.entries, why), c.unpacked) << c.what << ": " << why;
    if (c.unpacked) {
      const std::map<std::string, std::string> want = {{"qiv-talvor/README.txt", sixteen},
                                                       {"qiv-talvor/a.bin", c.entries[1].plain}};
      EXPECT_EQ(tree_files(work + "/unpack"), want) << c.what;
    } else {
      EXPECT_FALSE(why.empty()) << c.what;
      EXPECT_TRUE(sfs::is_empty(work)) << c.what;
    }
  }
  // Written by the archive library's own writer (sizes after the data).
  const std::string zip = dir.file("written.zip");
  ASSERT_TRUE(write_zip(zip, {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/big.bin", std::string(100000, 'a')}}));
  std::string why;
  EXPECT_TRUE(extract_package(zip, dir.file("written"), &why)) << why;
}

}  // namespace updater_test
}  // namespace
