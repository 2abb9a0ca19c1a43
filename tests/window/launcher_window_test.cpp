// The launcher in a real window under Xvfb against a portal on loopback
// (tools/peers/portal_server.py): it shows the news and the store offers,
// clicking an offer hands its link, as one argument, through the real
// xdg-open to the browser named in BROWSER (a recording script), and Escape
// ends it with exit code 0. A screenshot is left in the build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "launcher/updater_health.h"
#include "peer_process.h"
#include "test_support.h"
#include "x_screen.h"

using namespace testing_support;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits until `ok` holds for a fresh shot of the window; the last shot.
Window_Shot wait_for_shot(const std::function<bool(const Window_Shot&)>& ok) {
  Deadline d(std::chrono::seconds(90));
  Window_Shot shot;
  while (!d.passed()) {
    shot = shoot_game_window();
    if (shot.ok() && ok(shot)) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return shot;
}

}  // namespace

TEST(LauncherWindow, NewsOffersBrowserLinkAndEscape) {
  if (ran_under_virtual_display()) return;

  Temp_Dir portal_root;
  portal_root.write("news.json", R"([
    {"kind":"release","title":"v0.183.4","date":"2026-12-01",
     "lines":["Docking clamps release cleanly when the station spins up under load \u2026 and the pilot\u2019s view stays level",
              "Mining lasers keep their heat between jumps"]},
    {"kind":"note","title":"Server maintenance","lines":["Thursday 06:00 to 07:00 UTC"]}
  ])");
  portal_root.write("store.json", R"([
    {"name":"Founder pack","price":"24.99 EUR","blurb":"The full game, a second hull and the soundtrack","url":"store/it\"em one"},
    {"name":"Hull skin","price":"4.99 EUR","blurb":"","url":"https://shop.example/skin?a=1&b=2"}
  ])");
  portal_root.write("releases.json", "[]");
  Peer_Process portal(peer_script("portal_server.py"),
                      {portal_root.path(), "--port", std::to_string(QIV_TEST_PORTAL_PORT)});
  ASSERT_TRUE(portal.started());

  Temp_Dir home;
  const std::string record = home.file("opened.txt");
  const std::string browser = home.write("record-browser.sh",
                                         "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > " +
                                             record + ".tmp && mv " + record + ".tmp " + record + "\n");
  ASSERT_EQ(::chmod(browser.c_str(), 0755), 0);

  Watch_Result run;
  std::thread launcher([&] {
    run = watch_program(QIV_TEST_LAUNCHER_PORTAL_BIN, {},
                        {"HOME=" + home.path(), "BROWSER=" + browser, "SDL_AUDIODRIVER=dummy"}, {},
                        [](std::string_view) { return false; }, std::chrono::seconds(150));
  });

  // Where the offer list lands: under the health rows of the build tree.
  set_asset_prefix(build_dir() + "/");
  const Health_Report h = health();
  set_asset_prefix("");
  const int rows = int(h.items.size()) + (h.ok ? 0 : 1);
  const int offers_y = 156 + 20 * rows + 8 + 22 + 30;

  // News: the release note's orange header; offers: "GET THE GAME" in orange.
  const Window_Shot shot = wait_for_shot([&](const Window_Shot& s) {
    return count_colour(s, 482, 88, 400, 22, 0xEB, 0xAA, 0x5A, 40) > 30 &&
           count_colour(s, 60, offers_y, 200, 22, 0xEB, 0xAA, 0x5A, 40) > 30 &&
           count_colour(s, 482, 110, 500, 22, 0xAC, 0x98, 0x8C, 40) > 30;
  });
  ASSERT_TRUE(shot.ok());
  EXPECT_TRUE(save_shot(shot, build_dir() + "/launcher_window.bmp"));
  EXPECT_GT(count_colour(shot, 482, 88, 400, 22, 0xEB, 0xAA, 0x5A, 40), 30) << "no release note header";
  EXPECT_GT(count_colour(shot, 60, offers_y, 200, 22, 0xEB, 0xAA, 0x5A, 40), 30) << "no offer list";
  // The second news item's title in green.
  EXPECT_GT(count_colour(shot, 482, 110, 550, 120, 0x78, 0xD2, 0x8C, 40), 30) << "no plain news title";

  // The first offer's row: its link goes out whole, quote and space included.
  ASSERT_TRUE(x_click(200, offers_y + 24 + 15));
  Deadline d(std::chrono::seconds(30));
  while (!d.passed() && read_all(record).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_all(record),
            "1\nhttp://127.0.0.1:" + std::to_string(QIV_TEST_PORTAL_PORT) + "/store/it\"em one\n");

  ASSERT_TRUE(x_key_tap("Escape"));
  launcher.join();
  EXPECT_FALSE(run.killed) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
}
