// The updater against a real portal on loopback (tools/peers/portal_server.py)
// with the real curl: the release check, the download and its digest check,
// and the "--update" command of the game program in fake installations.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "install_fixture.h"
#include "launcher/launcher_news.h"
#include "net_test_support.h"
#include "peer_process.h"
#include "platform/fs.h"
#include "test_support.h"
#include "update/updater.h"
#include "update/updater_health.h"
#include "update/updater_http.h"
#include "update/updater_install.h"
#include "zip_fixture.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace updater_net_test {

using namespace testing_support;
namespace sfs = std::filesystem;

namespace {

std::string release_json(const std::string& name, const std::string& version, const std::string& sha,
                         int64_t size = 1572864, const std::string& platform = kUpdatePlatform) {
  return R"({"Name":")" + name + R"(","Version":")" + version + R"(","Platform":")" + platform +
         R"(","Size":)" + std::to_string(size) + R"(,"SHA256":")" + sha + R"("})";
}

// Everything under `dir`, relative to it. Walked while the update's own
// script may still be moving and removing files there: an entry that goes
// meanwhile ends the walk (the callers poll again) instead of throwing.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (sfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string());
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void reset_update_status() {
  Update_Status& s = update_status();
  s.state.store(Update_State::Idle);
  std::lock_guard<std::mutex> lock(s.lock);
  s.check_started = false;
  s.message.set("");
  s.version.set("");
  s.name.set("");
  s.sha256.set("");
  s.package_path.set("");
  s.size = 0;
}

// A loopback port where nothing listens, and nothing can while it is held:
// bound, never listened on, so a connection to it is refused. (A port that a
// peer of this test had and let go of could be another test's by now.)
class Closed_Port {
 public:
  Closed_Port() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  ~Closed_Port() { ::close(fd_); }
  Closed_Port(const Closed_Port&) = delete;
  Closed_Port& operator=(const Closed_Port&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A fixture folder the portal serves, and the portal itself.
class Portal {
 public:
  std::string write(const std::string& rel, const std::string& bytes) { return root_.write(rel, bytes); }
  void releases(const std::string& json) { write("releases.json", json); }
  std::string file(const std::string& rel) const { return root_.file(rel); }
  // Writes a package zip under downloads/ and returns its digest.
  std::string package(const std::string& name, const std::vector<Zip_Entry>& entries) {
    const std::string path = root_.file("downloads/" + name);
    fs_util::make_dir(root_.file("downloads"));
    EXPECT_TRUE(write_zip(path, entries));
    return sha256_file(path);
  }
  // The length of a package written by package(): the Size to list.
  int64_t size_of(const std::string& name) const {
    std::error_code ec;
    return int64_t(sfs::file_size(root_.file("downloads/" + name), ec));
  }
  void start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {root_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    peer_ = std::make_unique<Peer_Process>(peer_script("portal_server.py"), args);
    ASSERT_TRUE(peer_->started());
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(peer_->port()); }
  int port() const { return peer_ ? peer_->port() : 0; }
  // The body bytes the portal got out for `path` (summed over its answers),
  // once it has finished answering; -1 while it has not.
  int64_t sent(const std::string& path) const {
    int64_t total = -1;
    std::istringstream in(fs_util::read_file(root_.file("sent.log")).value_or(""));
    std::string p;
    int64_t n = 0;
    while (in >> p >> n) {
      if (p == path) total = (total < 0 ? 0 : total) + n;
    }
    return total;
  }
  // Waits (generously) for the portal to have finished answering `path`.
  int64_t sent_when_done(const std::string& path) const {
    within(30, [&] { return sent(path) >= 0; });
    return sent(path);
  }

 private:
  Temp_Dir root_;
  std::unique_ptr<Peer_Process> peer_;
};

}  // namespace

class UpdaterNet : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_update_status();
    set_running_version("v0.183.4");
  }
  void TearDown() override {
    reset_update_status();
    for (const std::string& e : entries_of(updater_work_dir())) sfs::remove_all(updater_work_dir() + "/" + e);
  }
  void serve(const std::vector<std::string>& extra = {}) {
    portal.start(extra);
    set_portal_base(portal.base());
  }
  Portal portal;
};

TEST_F(UpdaterNet, CheckFindsCurrentAndAvailableBuilds) {
  portal.releases("[" + release_json("old.zip", "v0.180.0", "aa") + "," + release_json("same.zip", "v0.183.4", "bb") +
                  "," + release_json("win.zip", "v9.0.0", "cc", 1, "windows-x86_64") + "]");
  serve();
  check_now();
  EXPECT_EQ(update_state(), Update_State::Current);
  EXPECT_EQ(update_message(), "v0.183.4 is the newest build");
  EXPECT_TRUE(entries_of(updater_work_dir()).empty());

  reset_update_status();
  portal.releases("[" + release_json("a.zip", "v0.184.0", "aa") + "," + release_json("b.zip", "v0.184.1", "bb") + "]");
  check_now();
  EXPECT_EQ(update_state(), Update_State::Available);
  EXPECT_EQ(update_message(), "v0.184.1 available (1.5 MB)");
  EXPECT_EQ(update_version(), "v0.184.1");
  EXPECT_TRUE(entries_of(updater_work_dir()).empty());
}

TEST_F(UpdaterNet, CheckThreadRunsOncePerCycle) {
  portal.releases("[" + release_json("p.zip", "v1.0.0", "aa") + "]");
  serve();
  start_check();
  start_check();
  EXPECT_TRUE(within(30, [] { return update_state() == Update_State::Available; }));
  start_check();  // no longer Idle: nothing happens
  EXPECT_EQ(update_state(), Update_State::Available);
  EXPECT_EQ(update_message(), "v1.0.0 available (1.5 MB)");
}

TEST_F(UpdaterNet, CheckFailures) {
  // Invalid list, a list of nothing acceptable, a list that is not there.
  struct Case {
    const char* list;
    const char* message;
  } cases[] = {
      {"this is not json", "no build published for this platform (the release list is not JSON)"},
      {"[]", "no build published for this platform"},
      {R"({"Name":"p.zip"})", "no build published for this platform (the release list is a JSON object, not an array)"},
      {nullptr, "portal answered HTTP 404"},
  };
  serve();
  for (const auto& c : cases) {
    reset_update_status();
    if (c.list) portal.releases(c.list);
    else ::remove(portal.write("releases.json", "").c_str());
    check_now();
    EXPECT_EQ(update_state(), Update_State::Failed) << (c.list ? c.list : "404");
    EXPECT_EQ(update_message(), c.message);
    EXPECT_TRUE(entries_of(updater_work_dir()).empty());
  }
}

TEST_F(UpdaterNet, UnreachablePortalLeavesNoFile) {
  const Closed_Port closed;
  set_portal_base("http://127.0.0.1:" + std::to_string(closed.port()));
  check_now();
  EXPECT_EQ(update_state(), Update_State::Failed);
  EXPECT_EQ(update_message(), "portal unreachable (offline, or not on the tailnet)");
  EXPECT_TRUE(entries_of(updater_work_dir()).empty());
}

TEST_F(UpdaterNet, GoodPackageIsVerified) {
  const std::string sha = portal.package("qiv-talvor-v1.zip", {{"README.txt", "new"}});
  portal.releases("[" + release_json("qiv-talvor-v1.zip", "v1.0.0", sha, portal.size_of("qiv-talvor-v1.zip")) + "]");
  serve();
  check_now();
  ASSERT_EQ(update_state(), Update_State::Available);
  update_status().state.exchange(Update_State::Downloading);
  download_now();
  EXPECT_EQ(update_state(), Update_State::Verified);
  EXPECT_EQ(update_message(), "verified - ready to install");
  std::string path;
  {
    std::lock_guard<std::mutex> lock(update_status().lock);
    path = update_status().package_path.str();
  }
  EXPECT_EQ(path, updater_work_dir() + "/qiv-talvor-v1.zip");
  EXPECT_EQ(sha256_file(path), sha);
  EXPECT_EQ(entries_of(updater_work_dir()), std::vector<std::string>{"qiv-talvor-v1.zip"});
}

TEST_F(UpdaterNet, DigestMismatchRemovesThePackage) {
  const std::string sha = portal.package("p.zip", {{"README.txt", "new"}});
  std::string upper = sha;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string wrong = sha;
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  serve();
  for (const std::string& expected : {wrong, std::string(), upper, sha.substr(0, 63)}) {
    reset_update_status();
    portal.releases("[" + release_json("p.zip", "v1.0.0", expected, portal.size_of("p.zip")) + "]");
    check_now();
    ASSERT_EQ(update_state(), Update_State::Available);
    update_status().state.exchange(Update_State::Downloading);
    download_now();
    EXPECT_EQ(update_state(), Update_State::Failed) << expected;
    EXPECT_EQ(update_message(), "checksum mismatch - refusing to install");
    EXPECT_TRUE(entries_of(updater_work_dir()).empty()) << expected;
  }
}

TEST_F(UpdaterNet, TruncatedDownloadFailsWithoutPartFile) {
  const std::string sha = portal.package("p.zip", {{"big.bin", std::string(1 << 20, 'x')}});
  portal.releases("[" + release_json("p.zip", "v1.0.0", sha, portal.size_of("p.zip")) + "]");
  serve({"--mode", "cut", "--only", "/downloads/"});
  check_now();
  ASSERT_EQ(update_state(), Update_State::Available);
  update_status().state.exchange(Update_State::Downloading);
  download_now();
  EXPECT_EQ(update_state(), Update_State::Failed);
  EXPECT_EQ(update_message(), "download failed: portal's answer ended early");
  EXPECT_TRUE(entries_of(updater_work_dir()).empty());
}

TEST_F(UpdaterNet, HugeReleaseListIsRefusedUnread) {
  serve({"--mode", "huge", "--only", "/api/releases", "--size", std::to_string(64 << 20)});
  check_now();
  EXPECT_EQ(update_state(), Update_State::Failed);
  EXPECT_EQ(update_message(), "release list too large (over 1 MB)");
  EXPECT_TRUE(entries_of(updater_work_dir()).empty());
  // The download stopped at the bound: the portal got out no more than the
  // sockets between hold, far from the list's 64 MiB.
  const int64_t sent = portal.sent_when_done("/api/releases");
  EXPECT_GE(sent, 1 << 20);
  EXPECT_LT(sent, 32 << 20);
}

TEST_F(UpdaterNet, ReleaseListUnderTheBoundIsRead) {
  // About 1,000,000 bytes of old releases: the newest of them is older than
  // this build.
  serve({"--mode", "huge", "--only", "/api/releases", "--size", "1000000"});
  check_now();
  EXPECT_EQ(update_state(), Update_State::Current);
  EXPECT_EQ(update_message(), "v0.183.4 is the newest build");
}

TEST_F(UpdaterNet, PackageMustBeAsLongAsListed) {
  // Bytes that do not compress, so the package is about as long as they are.
  std::string noise(256 * 1024, '\0');
  uint32_t x = 12345;
  for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
  struct Case {
    const char* what;
    int64_t listed;  // 0: the package's own length
    int64_t extra;   // added to the listed length
    std::vector<std::string> portal_args;
    const char* message;
  } cases[] = {
      {"longer than listed", 870, 0, {}, "size mismatch - refusing to install"},
      {"shorter than listed", 0, 1000, {}, "size mismatch - refusing to install"},
      {"longer than listed, length not announced", 870, 0, {"--unannounced"}, "size mismatch - refusing to install"},
      {"256 MiB made up, length not announced", 870, 0,
       {"--mode", "huge", "--only", "/downloads/", "--size", std::to_string(256 << 20)},
       "size mismatch - refusing to install"},
      {"listed past the bound", int64_t(3) << 30, 0, {}, "package too large - refusing to install"},
      {"as long as listed", 0, 0, {}, "verified - ready to install"},
  };
  for (const Case& c : cases) {
    reset_update_status();
    Portal here;
    const std::string sha = here.package("p.zip", {{"qiv-talvor/noise.bin", noise}});
    const int64_t length = int64_t(sfs::file_size(here.file("downloads/p.zip")));
    here.releases("[" + release_json("p.zip", "v1.0.0", sha, (c.listed ? c.listed : length) + c.extra) + "]");
    here.start(c.portal_args);
    set_portal_base(here.base());
    check_now();
    ASSERT_EQ(update_state(), Update_State::Available) << c.what;
    update_status().state.exchange(Update_State::Downloading);
    download_now();
    EXPECT_EQ(update_message(), c.message) << c.what;
    const bool good = std::string(c.message) == "verified - ready to install";
    EXPECT_EQ(update_state(), good ? Update_State::Verified : Update_State::Failed) << c.what;
    EXPECT_EQ(entries_of(updater_work_dir()).size(), good ? 1u : 0u) << c.what;
    if (c.listed == int64_t(3) << 30) {
      EXPECT_EQ(here.sent("/downloads/p.zip"), -1) << "downloaded anyway";
    }
    if (c.portal_args.size() > 1) {
      const int64_t sent = here.sent_when_done("/downloads/p.zip");
      EXPECT_LT(sent, 32 << 20) << c.what;
    }
    for (const std::string& e : entries_of(updater_work_dir())) sfs::remove_all(updater_work_dir() + "/" + e);
  }
}

TEST_F(UpdaterNet, NewsAndOffersPastTheirBoundAreNotRead) {
  Log_Capture log;
  struct Case {
    const char* only;
    News_State state;
    bool offers;
    const char* warning;
  } cases[] = {
      {"/api/news", News_State::Failed, false, "the portal's news are over 1048576 bytes; not shown"},
      {"/api/store", News_State::Ready, false, "the portal's store offers are over 1048576 bytes; not shown"},
      {"/nothing", News_State::Ready, true, nullptr},
  };
  for (const Case& c : cases) {
    Portal here;
    here.write("news.json", R"([{"kind":"note","title":"Fine","lines":["a line"]}])");
    here.write("store.json", R"([{"name":"Founder pack","price":"24.99 EUR","blurb":"","url":"/store"}])");
    // A news line of 26 MB.
    here.start({"--mode", "huge", "--only", c.only, "--size", "26000000"});
    set_portal_base(here.base());
    news_reset();
    news_worker();
    const News_Snapshot snap = news_snapshot();
    EXPECT_EQ(snap.state, c.state) << c.only;
    EXPECT_EQ(snap.offers != nullptr && !snap.offers->empty(), c.offers) << c.only;
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.has(spdlog::level::warn, c.warning)) << c.only;
      EXPECT_LT(here.sent_when_done(c.only), 24 << 20) << c.only;
    }
    EXPECT_TRUE(entries_of(updater_work_dir()).empty()) << c.only;
  }
  news_reset();
}

TEST_F(UpdaterNet, NoCurlOnPathFailsAtOnce) {
  portal.releases("[" + release_json("p.zip", "v1.0.0", "aa") + "]");
  serve();  // any curl that runs shows in its request log
  // The working directory holds a curl that only notes that it ran: the
  // relative entry "." (and the empty one) must never be searched.
  Temp_Dir empty, cwd_with_curl;
  const std::string ran = cwd_with_curl.file("curl ran");
  const std::string fake = cwd_with_curl.write("curl", "#!/bin/sh\ntouch '" + ran + "'\n");
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
  ASSERT_FALSE(updater_work_dir().empty());  // made first: only the check is timed
  const sfs::path saved_cwd = sfs::current_path();
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  sfs::current_path(cwd_with_curl.path());
  setenv("PATH", (empty.path() + ":.:").c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  const bool found = curl_available();
  check_now();
  const double took = seconds_since(start);
  setenv("PATH", saved.c_str(), 1);
  sfs::current_path(saved_cwd);
  EXPECT_FALSE(found);
  EXPECT_FALSE(sfs::exists(ran)) << "the curl in the working directory ran";
  EXPECT_FALSE(sfs::exists(portal.file("requests.log"))) << "a curl asked the portal";
  // At once: without curl the check is a few system calls; only a wait (a
  // sleep, a retry) would come near this bound.
  EXPECT_LT(took, 10.0);
  EXPECT_EQ(update_message(), "portal unreachable (offline, or not on the tailnet)");
  EXPECT_TRUE(entries_of(updater_work_dir()).empty());
}

// ---------------------------------------------------------------------------
// The game program's "--update" in fake installations (a test copy whose
// portal is the loopback port its environment names), each with a TMPDIR of
// its own.

namespace {

struct Fake_Install {
  Temp_Dir top;
  Temp_Dir tmp;  // the program's TMPDIR
  std::string dir;
  explicit Fake_Install(bool installed = true) {
    dir = top.path() + "/inst it's $HOME";
    sfs::create_directories(dir + "/assets/shaders");
    sfs::copy_file(QIV_TEST_GAME_PORTAL_BIN, dir + "/qiv-talvor");
    for (int i = 0; i < 11; ++i) top.write("inst it's $HOME/assets/shaders/s" + std::to_string(i) + ".spv", spirv_bytes());
    top.write("inst it's $HOME/assets/shaders/tonemap.vert.spv", spirv_bytes());
    if (installed) top.write("inst it's $HOME/README.txt", "old readme");
  }
  // The program's environment entries; `portal_port`: the port of the
  // test's portal (none: nothing answers).
  std::vector<std::string> env(int portal_port, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {"TMPDIR=" + tmp.path(), "HOME=/nonexistent-home",
                                  "QIV_TEST_PORTAL_PORT=" + std::to_string(portal_port)};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  Run_Result update(const std::vector<std::string>& extra_env = {}, int portal_port = 0) const {
    return run_program(dir + "/qiv-talvor", {"--update"}, env(portal_port, extra_env), dir);
  }
  // The detached install's log under TMPDIR, "" while there is none.
  std::string update_log() const {
    for (const std::string& e : entries_of(tmp.path())) {
      if (e.ends_with("/qiv-talvor-update.log")) return tmp.path() + "/" + e;
    }
    return {};
  }
  // Waits (generously) for the detached install to log its end.
  bool installed() const {
    return within(120, [&] {
      return fs_util::read_file(update_log()).value_or("").find("update: installed into") != std::string::npos;
    });
  }
};

std::vector<std::string> header_lines(const std::string& dir) {
  return {"qiv-talvor v0.183.4  (" + dir + ")",
          "  ok   shaders    12 compiled",
          "  MISS models     0 meshes",
          "  MISS levels     0 mine levels",
          "  MISS fonts      0 fonts",
          "  ok   libraries  system",
          "  ok   game       v0.183.4"};
}

std::vector<Zip_Entry> new_build() {
  return {{"qiv-talvor/README.txt", "new readme"},
          {"qiv-talvor/NEWS it's $x.txt", "news"},
          {"qiv-talvor/assets/shaders/extra.spv", "spv"}};
}

}  // namespace

TEST(UpdaterProgram, UpdateInstallsIntoAnAwkwardPath) {
  Portal portal;
  const std::string sha = portal.package("qiv-talvor-v0.184.0.zip", new_build());
  const int64_t size = portal.size_of("qiv-talvor-v0.184.0.zip");
  portal.releases("[" + release_json("qiv-talvor-v0.184.0.zip", "v0.184.0", sha, size) + "]");
  portal.start();
  Fake_Install inst;
  const Run_Result r = inst.update({}, portal.port());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> want = header_lines(inst.dir);
  char listed[64];
  std::snprintf(listed, sizeof listed, "(%.1f MB)", double(size) / 1048576.0);
  want.push_back(std::string("update available: v0.184.0 available ") + listed);
  want.push_back("verified; installing...");
  want.push_back("installing v0.184.0 into " + inst.dir + " (this process exits so files can be replaced)");
  EXPECT_EQ(lines_of(r.out), want) << r.err;
  EXPECT_NE(r.err.find("game files are incomplete - re-run the installer to repair"), std::string::npos);

  // The detached script finishes the job once the program has ended; its
  // last act is the log line.
  EXPECT_TRUE(inst.installed());
  EXPECT_EQ(fs_util::read_file(inst.dir + "/README.txt").value_or(""), "new readme");
  EXPECT_EQ(fs_util::read_file(inst.dir + "/NEWS it's $x.txt").value_or(""), "news");
  EXPECT_EQ(fs_util::read_file(inst.dir + "/assets/shaders/extra.spv").value_or(""), "spv");
  EXPECT_TRUE(fs_util::file_exists(inst.dir + "/qiv-talvor"));
  // Only the private folder with its log stays.
  const auto left = entries_of(inst.tmp.path());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_FALSE(inst.update_log().empty());
  for (const auto& e : sfs::recursive_directory_iterator(inst.dir)) {
    EXPECT_FALSE(e.path().string().ends_with(".qiv-new")) << e.path();
  }
}

TEST(UpdaterProgram, DevelopmentTreeIsRefused) {
  Portal portal;
  const std::string sha = portal.package("p.zip", new_build());
  portal.releases("[" + release_json("p.zip", "v0.184.0", sha, portal.size_of("p.zip")) + "]");
  portal.start();
  Fake_Install inst(false);
  const Run_Result r = inst.update({}, portal.port());
  EXPECT_EQ(r.exit_code, 1);
  const auto err = lines_of(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "install failed: not an installed copy - run the installer instead");
  EXPECT_TRUE(entries_of(inst.tmp.path()).empty());  // the private folder went with the process
}

TEST(UpdaterProgram, WithoutCurl) {
  Fake_Install inst;
  Temp_Dir empty;
  const Run_Result r = inst.update({"PATH=" + empty.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_of(r.out), header_lines(inst.dir));
  const auto err = lines_of(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "curl not found - cannot check for updates");
}

namespace {

// Every regular file under `dir` with its bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[sfs::relative(e.path(), dir).string()] = fs_util::read_file(e.path().string()).value_or("?");
  }
  return out;
}

}  // namespace

TEST(UpdaterProgram, UnsafePackagesAreNotStaged) {
  Raw_Zip_Entry readme;
  readme.name = "qiv-talvor/README.txt";
  readme.plain = "new readme";
  Raw_Zip_Entry fifo;
  fifo.name = "qiv-talvor/pipe";
  fifo.mode = 010644;
  Raw_Zip_Entry claims_less = readme;
  claims_less.name = "qiv-talvor/notes.txt";
  claims_less.central_uncompressed = 4;
  Raw_Zip_Entry dup = readme;
  dup.name = "qiv-talvor/assets/dup.txt";
  Raw_Zip_Entry long_name = readme;
  long_name.name = "qiv-talvor/" + std::string(300, 'n');
  Raw_Zip_Entry readme_folder;
  readme_folder.name = "qiv-talvor/README.txt/";
  readme_folder.mode = 040755;
  struct Case {
    const char* what;
    std::string zip;  // empty: the zip slip package
    std::string why;
  } cases[] = {
      {"an entry outside the package", "", "unsafe entry name ../../escaped.txt"},
      {"a FIFO", raw_zip({readme, fifo}), "special file entry qiv-talvor/pipe"},
      {"sizes that disagree", raw_zip({readme, claims_less}), "headers of qiv-talvor/notes.txt disagree on its size"},
      {"the same entry twice", raw_zip({readme, dup, dup}), "duplicate entry qiv-talvor/assets/dup.txt"},
      // The status text ends at 160 bytes, "package refused: " included.
      {"a name longer than the system takes", raw_zip({readme, long_name}),
       ("entry name too long: qiv-talvor/" + std::string(300, 'n')).substr(0, 160 - 17)},
      {"a folder where the package has a file", raw_zip({readme, readme_folder}),
       "entry is both a file and a folder: qiv-talvor/README.txt"},
  };
  for (const Case& c : cases) {
    Portal portal;
    std::string sha;
    if (c.zip.empty()) {
      sha = portal.package("p.zip", {{"qiv-talvor/README.txt", "new readme"}, {"../../escaped.txt", "evil"}});
    } else {
      sha = sha256_file(portal.write("downloads/p.zip", c.zip));
    }
    portal.releases("[" + release_json("p.zip", "v0.184.0", sha, portal.size_of("p.zip")) + "]");
    portal.start();
    Fake_Install inst;
    const auto before = entries_of(inst.top.path());
    const Run_Result r = inst.update({}, portal.port());
    EXPECT_EQ(r.exit_code, 1) << c.what;
    const auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(err.back(), "install failed: package refused: " + c.why) << c.what;
    EXPECT_NE(r.err.find("refused: " + c.why), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(entries_of(inst.top.path()), before) << c.what;
    EXPECT_EQ(fs_util::read_file(inst.dir + "/README.txt").value_or(""), "old readme") << c.what;
    EXPECT_TRUE(entries_of(inst.tmp.path()).empty()) << c.what;
    EXPECT_FALSE(sfs::exists(inst.tmp.path() + "/../escaped.txt")) << c.what;
  }
}

namespace {

// `zip` with a zip64 end record in front of its end record that claims
// `entries` entries (the plain end record holds at most 65535).
std::string claiming_entries(std::string zip, uint64_t entries) {
  const auto le = [](std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
  };
  const auto field = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n; i-- > 0;) v = v << 8 | uint8_t(zip[at + size_t(i)]);
    return v;
  };
  const size_t end = zip.size() - 22;
  std::string end64;
  le(end64, 0x06064b50, 4);
  le(end64, 44, 8);  // the size of the rest of this record
  le(end64, 0x031E, 2);
  le(end64, 45, 2);
  le(end64, 0, 4);
  le(end64, 0, 4);
  le(end64, entries, 8);
  le(end64, entries, 8);
  le(end64, field(end + 12, 4), 8);  // the central directory's size
  le(end64, field(end + 16, 4), 8);  // and where it starts
  std::string locator;
  le(locator, 0x07064b50, 4);
  le(locator, 0, 4);
  le(locator, end, 8);
  le(locator, 1, 4);
  return zip.substr(0, end) + end64 + locator + zip.substr(end);
}

}  // namespace

// What a failed "--update" says, one case at a time, against the portal and
// the real curl: the last line on standard error names what went wrong, and
// curl's own lines never reach it.
TEST(UpdaterProgram, FailuresSayWhy) {
  Raw_Zip_Entry readme;
  readme.name = "qiv-talvor/README.txt";
  readme.plain = "new readme";
  Raw_Zip_Entry claims_less = readme;
  claims_less.name = "qiv-talvor/notes.txt";
  claims_less.central_uncompressed = 4;
  const std::string good_release = "[" + release_json("p.zip", "v0.184.0", "aa", 10) + "]";
  const std::string unsafe_names =
      "[" + release_json("../p.zip", "v0.184.0", "aa") + "," + release_json("p zip", "v0.185.0", "aa") + "]";
  struct Case {
    const char* what;
    const char* releases;                  // nullptr: none (a 404)
    std::vector<Zip_Entry> package;        // or
    std::string raw_package;               // bytes of a package written by hand
    std::vector<std::string> portal_args;  // how the portal answers
    bool portal = true;                    // false: nothing listens
    std::string line;                      // the last line on standard error
  } cases[] = {
      {"nothing listens", nullptr, {}, "", {}, false,
       "update check failed: portal unreachable (offline, or not on the tailnet)"},
      {"the list comes a byte a second", good_release.c_str(), {}, "", {"--mode", "drip", "--only", "/api/releases"},
       true, "update check failed: portal timed out (no whole answer within 12 s)"},
      {"no list", nullptr, {}, "", {}, true, "update check failed: portal answered HTTP 404"},
      {"a list that is not JSON", "[{\"Name\":", {}, "", {}, true,
       "update check failed: no build published for this platform (the release list is not JSON)"},
      {"a list that is one object", R"({"Name":"p.zip"})", {}, "", {}, true,
       "update check failed: no build published for this platform (the release list is a JSON object, not an "
       "array)"},
      {"a field of the wrong kind", R"([{"Name":"p.zip","Size":"big"}])", {}, "", {}, true,
       "update check failed: no build published for this platform (the release list's [0].Size: want an "
       "integer, got string)"},
      {"only unsafe names", unsafe_names.c_str(), {}, "", {}, true,
       "update check failed: no build published for this platform (2 releases for this platform skipped: Name "
       "is not a plain file name)"},
      {"a redirect to a file", nullptr, {{"qiv-talvor/README.txt", "new readme"}}, "",
       {"--mode", "redirect", "--only", "/downloads/", "--to", "file:///etc/passwd"}, true,
       "download failed: portal redirected to a file:// address (refused)"},
      {"a package cut half-way", nullptr, {{"qiv-talvor/README.txt", "new readme"}}, "",
       {"--mode", "cut", "--only", "/downloads/"}, true, "download failed: portal's answer ended early"},
      {"an entry outside the package", nullptr, {{"qiv-talvor/README.txt", "new readme"}, {"../escaped.txt", "x"}},
       "", {}, true, "install failed: package refused: unsafe entry name ../escaped.txt"},
      {"a link", nullptr, {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/link", "", AE_IFLNK, "/etc"}}, "",
       {}, true, "install failed: package refused: link entry qiv-talvor/link"},
      {"too many entries", nullptr, {}, claiming_entries(raw_zip({readme}), 200000), {}, true,
       "install failed: package refused: more than 100000 entries"},
      {"sizes that disagree", nullptr, {}, raw_zip({readme, claims_less}), {}, true,
       "install failed: package refused: headers of qiv-talvor/notes.txt disagree on its size"},
  };
  for (const Case& c : cases) {
    Portal portal;
    if (c.releases) portal.releases(c.releases);
    if (!c.package.empty() || !c.raw_package.empty()) {
      const std::string sha = c.raw_package.empty() ? portal.package("p.zip", c.package)
                                                    : sha256_file(portal.write("downloads/p.zip", c.raw_package));
      portal.releases("[" + release_json("p.zip", "v0.184.0", sha, portal.size_of("p.zip")) + "]");
    }
    if (c.portal) portal.start(c.portal_args);
    const Closed_Port closed;
    Fake_Install inst;
    const Run_Result r = inst.update({}, c.portal ? portal.port() : closed.port());
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out << r.err;
    const auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(err.back(), c.line) << c.what << "\n" << r.err;
    for (const std::string& line : err) EXPECT_FALSE(line.starts_with("curl:")) << c.what << ": " << line;
    EXPECT_TRUE(entries_of(inst.tmp.path()).empty()) << c.what;
  }
}

// Run from any folder, "--update" counts the game files where the game finds
// its assets: the working directory, beside the program, or in its parent.
TEST(UpdaterProgram, HealthCountsTheFilesWhereTheGameFindsThem) {
  struct Case {
    const char* what;
    const char* program;  // under the installation
    const char* cwd;      // under the test's folder
  } cases[] = {
      {"beside the program, started from elsewhere", "qiv-talvor", "elsewhere"},
      {"in the program's parent folder", "bin/qiv-talvor", "elsewhere"},
      {"beside the program, started there", "qiv-talvor", "inst"},
  };
  for (const Case& c : cases) {
    Temp_Dir top;
    const std::string dir = top.path() + "/inst";
    const std::string program = dir + "/" + c.program;
    sfs::create_directories(sfs::path(program).parent_path());
    sfs::create_directories(top.path() + "/elsewhere");
    sfs::copy_file(QIV_TEST_GAME_PORTAL_BIN, program);
    for (int i = 0; i < 11; ++i) top.write("inst/assets/shaders/s" + std::to_string(i) + ".spv", spirv_bytes());
    top.write("inst/assets/shaders/tonemap.vert.spv", spirv_bytes());
    for (int i = 0; i < 5; ++i) top.write("inst/assets/models/m" + std::to_string(i) + ".glb", "glb");
    top.write("inst/assets/levels/l.kvl", "kvl");
    top.write("inst/assets/fonts/f.ttf", "ttf");
    Temp_Dir tmp, empty;
    const Run_Result r = run_program(program, {"--update"},
                                     {"TMPDIR=" + tmp.path(), "HOME=/nonexistent-home", "PATH=" + empty.path()},
                                     top.path() + "/" + c.cwd);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.err;
    const std::string program_dir = sfs::path(program).parent_path().string();
    const std::vector<std::string> want = {"qiv-talvor v0.183.4  (" + program_dir + ")",
                                           "  ok   shaders    12 compiled",
                                           "  ok   models     5 meshes",
                                           "  ok   levels     1 mine levels",
                                           "  ok   fonts      1 font",
                                           "  ok   libraries  system",
                                           "  ok   game       v0.183.4"};
    EXPECT_EQ(lines_of(r.out), want) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err.find("game files are incomplete"), std::string::npos) << c.what << "\n" << r.err;
  }
}

TEST(UpdaterProgram, AnInstallThatWouldBeRefusedFailsTheCommand) {
  struct Case {
    const char* what;
    std::vector<Zip_Entry> build;
    bool lock_held;  // another install holds the installation
    const char* message;
    const char* fifo = nullptr;  // a FIFO the installation holds there
  } cases[] = {
      {"a file where the installation has a folder",
       {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/assets/shaders", "a file"}},
       false,
       "a file of the package is a folder in the installation - installation left as it was"},
      {"a folder where the installation has a file",
       {{"qiv-talvor/NEWS.txt", "news"}, {"qiv-talvor/README.txt/inner.txt", "inner"}},
       false,
       "a folder of the package is a file in the installation - installation left as it was"},
      {"another install running", new_build(), true, "another install is running - installation left as it was"},
      {"a file where the installation has a FIFO",
       {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/pipe", "a file"}},
       false,
       "a file of the package is a device, FIFO or socket in the installation - installation left as it was",
       "pipe"},
  };
  for (const Case& c : cases) {
    Portal portal;
    const std::string sha = portal.package("p.zip", c.build);
    portal.releases("[" + release_json("p.zip", "v0.184.0", sha, portal.size_of("p.zip")) + "]");
    portal.start();
    Fake_Install inst;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((inst.dir + "/" + c.fifo).c_str(), 0644), 0);
    }
    const auto before = files_of(inst.dir);
    const int held = ::open(inst.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (c.lock_held) {
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    const Run_Result r = inst.update({}, portal.port());
    ::close(held);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
    const auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty()) << c.what;
    EXPECT_EQ(out.back(), "verified; installing...") << c.what;
    const auto err = lines_of(r.err);
    ASSERT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(err.back(), std::string("install failed: ") + c.message) << c.what;
    EXPECT_EQ(files_of(inst.dir), before) << c.what;
    EXPECT_TRUE(entries_of(inst.tmp.path()).empty()) << c.what;  // no install went on after the program
    struct stat st{};
    if (c.fifo) {
      EXPECT_TRUE(::lstat((inst.dir + "/" + c.fifo).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.what;
    }
  }
}

// The detached install writes its new copies afresh: a left-over under a
// new copy's name that links elsewhere is removed, never written through.
TEST(UpdaterProgram, DetachedInstallWritesNothingThroughALeftOverLink) {
  Portal portal;
  const std::string sha = portal.package("p.zip", new_build());
  portal.releases("[" + release_json("p.zip", "v0.184.0", sha, portal.size_of("p.zip")) + "]");
  portal.start();
  Fake_Install inst;
  const std::string outside = inst.top.write("outside.txt", "outside");
  sfs::create_symlink(outside, inst.dir + "/README.txt.qiv-new");
  const Run_Result r = inst.update({}, portal.port());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(inst.installed()) << fs_util::read_file(inst.update_log()).value_or("");
  EXPECT_EQ(fs_util::read_file(outside).value_or(""), "outside");
  EXPECT_FALSE(sfs::is_symlink(inst.dir + "/README.txt"));
  EXPECT_EQ(fs_util::read_file(inst.dir + "/README.txt").value_or(""), "new readme");
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(inst.dir + "/README.txt.qiv-new")));
}

namespace {

// Arguments of every running process (argv[0] first).
std::vector<std::pair<pid_t, std::vector<std::string>>> processes() {
  std::vector<std::pair<pid_t, std::vector<std::string>>> out;
  std::error_code ec;
  for (sfs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = fs_util::read_file((it->path() / "cmdline").string()).value_or("");
    std::vector<std::string> argv;
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end_at = cmdline.find('\0', at);
      argv.push_back(cmdline.substr(at, end_at - at));
      at = end_at == std::string::npos ? cmdline.size() : end_at + 1;
    }
    if (!argv.empty()) out.emplace_back(pid_t(std::stol(name)), std::move(argv));
  }
  return out;
}

// The first process with an argument that `match` accepts; 0 when none.
pid_t process_with_argument(const std::function<bool(std::string_view)>& match) {
  for (const auto& [pid, argv] : processes()) {
    for (const std::string& a : argv) {
      if (match(a)) return pid;
    }
  }
  return 0;
}

// The detached install script of a fake installation, by the path of its
// script under the installation's TMPDIR; 0 when it is not running.
pid_t find_update_script(const std::string& tmp) {
  for (const auto& [pid, argv] : processes()) {
    if (argv.size() > 1 && argv[1].starts_with(tmp + "/") && argv[1].ends_with("/qiv-talvor-update.sh")) return pid;
  }
  return 0;
}

// Every regular file under `dir` with its digest.
std::map<std::string, std::string> digests_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[sfs::relative(e.path(), dir).string()] = sha256_file(e.path().string());
  }
  return out;
}

// New copies waiting beside their targets; counted while an install may be
// making and moving them.
size_t count_new_copies(const std::string& dir) {
  size_t n = 0;
  for (const std::string& e : entries_of(dir)) n += e.ends_with(".qiv-new") ? 1 : 0;
  return n;
}

}  // namespace

// The detached install over a file that cannot be renamed over: a rename of
// its new copy onto it that fails while the new copies are moved in (a
// library loaded into the install's programs), or an immutable README.txt,
// found while the old copies are kept (skipped, saying why, where the flag
// cannot be set here). The installation stays wholly old, with nothing of
// the install's own left, and the install's log names the file and the
// system's reason.
TEST(UpdaterProgram, DetachedInstallOverAFileThatCannotBeReplacedLeavesItOld) {
  std::vector<Zip_Entry> build = new_build();
  // Shaders replaced too, so that some files are likely moved in before
  // README.txt and must be put back.
  for (int i = 0; i < 11; ++i) build.push_back({"qiv-talvor/assets/shaders/s" + std::to_string(i) + ".spv", "new"});
  for (const bool immutable : {false, true}) {
    const char* what = immutable ? "an immutable README.txt" : "a rename onto README.txt that fails";
    Portal portal;
    const std::string sha = portal.package("p.zip", build);
    portal.releases("[" + release_json("p.zip", "v0.184.0", sha, portal.size_of("p.zip")) + "]");
    portal.start();
    Fake_Install inst;
    std::unique_ptr<testing_support::Immutable_File> locked;
    std::vector<std::string> env;
    if (immutable) {
      locked = std::make_unique<testing_support::Immutable_File>(inst.dir + "/README.txt");
      if (!locked->held()) GTEST_SKIP() << locked->why();
    } else {
      env = {std::string("LD_PRELOAD=") + QIV_TEST_FAIL_RENAME_LIB, "QIV_TEST_FAIL_RENAME_TO=/README.txt"};
    }
    const auto before = digests_of(inst.dir);
    const Run_Result r = inst.update(env, portal.port());
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;  // the script was started
    // The script ends by itself whatever happens; then its last line says how.
    EXPECT_TRUE(within(120, [&] { return find_update_script(inst.tmp.path()) == 0; })) << what;
    const std::string log = fs_util::read_file(inst.update_log()).value_or("");
    const std::vector<std::string> lines = lines_of(log);
    ASSERT_FALSE(lines.empty()) << what;
    EXPECT_EQ(lines.back(), "update: cannot replace ./README.txt - installation left as it was") << what << "\n" << log;
    EXPECT_NE(log.find("Operation not permitted"), std::string::npos) << what << "\n" << log;
    EXPECT_EQ(digests_of(inst.dir), before) << what;
    for (const auto& e : sfs::recursive_directory_iterator(inst.dir)) {
      const std::string p = e.path().string();
      EXPECT_FALSE(p.ends_with(".qiv-new") || p.ends_with(".qiv-old") || p.ends_with(".journal")) << what << ": " << p;
    }
  }
}

TEST(UpdaterProgram, KilledInstallIsWholeAndLeavesNothingAtTheNextStart) {
  // 100 small files, which the script copies and moves one program run at a
  // time, long enough to be caught in either phase; and blobs that make the
  // unpacking long while the package stays small.
  std::vector<Zip_Entry> build = {{"qiv-talvor/README.txt", "new readme"}};
  for (int i = 0; i < 100; ++i)
    build.push_back({"qiv-talvor/data/d" + std::to_string(i / 25) + "/f" + std::to_string(i), "new " + std::to_string(i)});
  for (int i = 0; i < 16; ++i)
    build.push_back({"qiv-talvor/blobs/b" + std::to_string(i) + ".bin", std::string(size_t(4) << 20, char('a' + i))});
  Portal newer, slow, current;
  for (Portal* p : {&newer, &slow}) {
    const std::string sha = p->package("p.zip", build);
    p->releases("[" + release_json("p.zip", "v0.184.0", sha, p->size_of("p.zip")) + "]");
  }
  newer.start();
  // The package's answer waits: the download is under way meanwhile.
  slow.start({"--mode", "slow", "--only", "/downloads/", "--delay", "60"});
  current.releases("[" + release_json("same.zip", "v0.183.4", "aa") + "]");
  current.start();

  enum class Moment { Download, Unpack, Copy, Move };
  struct Case {
    const char* what;
    Moment moment;
    bool script_alone;  // only the script is killed, not its process group
  } cases[] = {
      {"download", Moment::Download, false},
      {"unpack", Moment::Unpack, false},
      {"copy, the script and everything it started", Moment::Copy, false},
      {"copy, the script alone", Moment::Copy, true},
      {"move, the script and everything it started", Moment::Move, false},
      {"move, the script alone", Moment::Move, true},
  };
  for (const Case& c : cases) {
    Fake_Install inst;
    for (int i = 0; i < 100; i += 3) inst.top.write("inst it's $HOME/data/d" + std::to_string(i / 25) + "/f" + std::to_string(i), "old");
    inst.top.write("inst it's $HOME/blobs/b3.bin", "old blob");
    const auto before = digests_of(inst.dir);
    auto after_all = before;
    {
      Temp_Dir staged;
      for (const Zip_Entry& e : build) staged.write(e.name.substr(std::string("qiv-talvor/").size()), e.data);
      for (const auto& [rel, sum] : digests_of(staged.path())) after_all[rel] = sum;
    }
    const std::string journal = inst.dir + "/qiv-talvor-install.journal";
    const auto of_this_install = [&](std::string_view a) {
      return a.find(inst.tmp.path()) != std::string_view::npos || a.find(inst.dir) != std::string_view::npos;
    };

    if (c.moment == Moment::Download || c.moment == Moment::Unpack) {
      // The program itself, caught in the moment and killed with its group
      // (curl with it).
      const int port = c.moment == Moment::Download ? slow.port() : newer.port();
      const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      const pid_t pid = spawn_tied({inst.dir + "/qiv-talvor", "--update"}, environment_with(inst.env(port)), inst.dir,
                                   quiet, quiet);
      ::close(quiet);
      ASSERT_GT(pid, 0);
      const auto in_moment = [&] {
        if (c.moment == Moment::Download) {
          return process_with_argument([&](std::string_view a) {
                   return a.starts_with(inst.tmp.path() + "/") && a.ends_with("/p.zip.part");
                 }) != 0;
        }
        std::error_code ec;
        for (sfs::directory_iterator it(inst.tmp.path(), ec), end; !ec && it != end; it.increment(ec)) {
          if (sfs::exists(it->path() / "qiv-talvor-unpack", ec)) return true;
        }
        return false;
      };
      bool caught = false;
      Deadline d(std::chrono::seconds(120));
      while (!d.passed() && !caught && !process_gone(pid)) {
        caught = in_moment();
        if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::kill(-pid, SIGKILL);
      end_tied(pid, 0, std::chrono::seconds(30));
      ASSERT_TRUE(caught) << c.what;
    } else {
      const Run_Result r = inst.update({}, newer.port());
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // The script, caught in the middle of the phase (some files copied, or
      // some moved) and killed.
      const std::string phase = c.moment == Moment::Copy ? "copy\n" : "move\n";
      const auto under_way = [&] {
        const size_t fresh = count_new_copies(inst.dir);
        return c.moment == Moment::Copy ? fresh > 0 : fresh < build.size();
      };
      // The script is not the test's child: it is held by a handle, so that
      // its id, once free, is never signalled (its group is only while it
      // runs: its id is not free again until it has ended).
      pid_t script = 0;
      std::unique_ptr<Process_Handle> held;
      bool caught = false;
      Deadline d(std::chrono::seconds(120));
      while (!d.passed() && !caught) {
        if (!held) {
          script = find_update_script(inst.tmp.path());
          if (script) {
            held = std::make_unique<Process_Handle>(script);
            if (!held->held() || find_update_script(inst.tmp.path()) != script) held.reset();
          }
        }
        if (held && fs_util::read_file(journal).value_or("").starts_with(phase) && under_way() && held->alive()) {
          if (c.script_alone) held->signal(SIGKILL);
          else ::kill(-script, SIGKILL);
          caught = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(caught) << c.what;
      within(30, [&] { return find_update_script(inst.tmp.path()) == 0; });
      ASSERT_TRUE(fs_util::read_file(journal).value_or("").starts_with(phase)) << c.what;
      // Nothing the script started goes on without it: the copying or
      // moving stopped with it.
      EXPECT_TRUE(within(30, [&] { return process_with_argument(of_this_install) == 0; })) << c.what;
      if (c.moment == Moment::Copy) {
        EXPECT_LT(count_new_copies(inst.dir), build.size()) << c.what;
      } else {
        EXPECT_GT(count_new_copies(inst.dir), 0u) << c.what;
      }
    }

    // The next start, with this build the newest: the installation is old
    // (killed before the move) or new (killed while moving) as a whole, and
    // nothing is left in the temporary folder.
    const Run_Result next = inst.update({}, current.port());
    EXPECT_EQ(next.exit_code, 0) << c.what << "\n" << next.err;
    EXPECT_EQ(lines_of(next.out).back(), "up to date: v0.183.4 is the newest build") << c.what;
    EXPECT_EQ(digests_of(inst.dir), c.moment == Moment::Move ? after_all : before) << c.what;
    EXPECT_FALSE(sfs::exists(journal)) << c.what;
    EXPECT_EQ(entries_of(inst.tmp.path()), std::vector<std::string>{}) << c.what;

    // And the next update installs.
    const Run_Result again = inst.update({}, newer.port());
    EXPECT_EQ(again.exit_code, 0) << c.what << "\n" << again.err;
    EXPECT_TRUE(inst.installed()) << c.what;
    EXPECT_EQ(digests_of(inst.dir), after_all) << c.what;
    EXPECT_EQ(count_new_copies(inst.dir), 0u) << c.what;
  }
}

}  // namespace updater_net_test
}  // namespace
