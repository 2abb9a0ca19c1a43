// The launcher's own logic: settings volume, command line, status and
// version-line cuts, the status of a refused install, news and blurb
// wrapping, the offer list, offer links, character mapping, hover sounds, and
// the drawing primitives on SDL's software renderer over a surface.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/settings.h"
#include "install_fixture.h"
#include "launcher/launcher_audio.h"
#include "launcher/launcher_news.h"
#include "launcher/launcher_screen.h"
#include "launcher/launcher_ui.h"
#include "temp_home.h"
#include "update/updater_install.h"

// This file's own names, kept from the other files of its batch.
namespace {
namespace launcher_test {

using testing_support::In_Place;
using testing_support::Zip_Entry;

namespace {

// A software renderer drawing into a 1080 x 700 surface, with both fonts.
struct Surface_Canvas {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* r = nullptr;
  Launcher_Font mono, ui;
  Surface_Canvas() {
    surface = SDL_CreateRGBSurfaceWithFormat(0, 1080, 700, 32, SDL_PIXELFORMAT_ARGB8888);
    r = SDL_CreateSoftwareRenderer(surface);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    EXPECT_TRUE(font_init(mono, r, nullptr, 6));
    EXPECT_TRUE(font_init(ui, r, font_dejavu_sans, 0));
  }
  ~Surface_Canvas() {
    font_free(mono);
    font_free(ui);
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(surface);
  }
  void clear() {
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
  }
  uint32_t at(int x, int y) const {
    return static_cast<const uint32_t*>(surface->pixels)[size_t(y) * size_t(surface->pitch / 4) + size_t(x)];
  }
  static int R(uint32_t p) { return int((p >> 16) & 0xFF); }
  static int G(uint32_t p) { return int((p >> 8) & 0xFF); }
  static int B(uint32_t p) { return int(p & 0xFF); }
};

std::vector<const Draw_Op*> texts(const std::vector<Draw_Op>& ops) {
  std::vector<const Draw_Op*> out;
  for (const Draw_Op& op : ops)
    if (op.font) out.push_back(&op);
  return out;
}

}  // namespace

TEST(LauncherSettings, UiVolumeFromText) {
  struct Case {
    const char* text;
    float want;
  } cases[] = {
      {"vol_ui = 0.5\n", 0.5f},
      {"vol_master=0.2\r\nvol_ui=0.25\r\n", 0.25f},  // CRLF lines
      {"  vol_ui  =  0.75  ", 0.75f},
      {"vol_ui=abc\n", 0.0f},                        // not a number
      {"vol_ui=abc\nvol_ui=0.5\n", 0.0f},            // the first line decides
      {"vol_ui=0.5x\n", 0.0f},
      {"vol_ui=\n", 0.0f},
      {"vol_ui=nan\n", 0.0f},
      {"vol_ui=0x1p-1\n", 0.0f},                     // not a decimal number
      {"vol_ui=2.5e-1\n", 0.25f},
      {"vol_ui=2\n", 1.0f},
      {"vol_ui=-1\n", 0.0f},
      {"vol_uix=0.3\nvol_ui 0.3\n", 1.0f},           // no such line
      {"", 1.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ui_volume_from_text(c.text), c.want) << c.text;
}

TEST(LauncherSettings, StartupGainFromSettingsFile) {
  testing_support::Temp_Home home;
  EXPECT_EQ(settings_path(), home.cfg());
  EXPECT_FLOAT_EQ(ui_volume_from_settings(), 1.0f);  // no file: full volume
  std::filesystem::create_directories(home.path() + "/.config");
  std::ofstream(home.cfg()) << "fov=70\r\nvol_ui = 0.5\r\n";
  const float vol = ui_volume_from_settings();
  EXPECT_FLOAT_EQ(vol, 0.5f);
  EXPECT_NEAR(vol * kStartupGain, 0.1174f, 1e-6f);
  // A file over the game's bound is read as the game reads it: its lines
  // within the first MiB.
  std::ofstream(home.cfg()) << "vol_ui=0.25\n" << std::string(kSettingsMaxBytes, '#') << "\nvol_ui=0.75\n";
  EXPECT_FLOAT_EQ(ui_volume_from_settings(), 0.25f);
}

// A settings file that is a FIFO without a writer, or a folder, is not one
// the launcher can read: full volume, at once.
TEST(LauncherSettings, SpecialSettingsFilesGiveFullVolume) {
  testing_support::Temp_Home home;
  std::filesystem::create_directories(home.path() + "/.config");
  testing_support::Temp_Dir other;
  const std::string fifo = other.fifo("settings.fifo");
  for (const std::string& target : {fifo, other.path()}) {
    std::filesystem::remove(home.cfg());
    std::filesystem::create_symlink(target, home.cfg());
    float vol = -1;
    EXPECT_TRUE(testing_support::returns_despite_fifo(fifo, [&] { vol = ui_volume_from_settings(); })) << target;
    EXPECT_FLOAT_EQ(vol, 1.0f) << target;
  }
}

TEST(LauncherAudio, GainAppliedAtMixTime) {
  const int16_t src[4] = {1000, -1000, 32767, -32768};
  int16_t dst[4] = {};
  mix_with_gain(reinterpret_cast<uint8_t*>(dst), reinterpret_cast<const uint8_t*>(src), sizeof src, AUDIO_S16SYS,
                0.1174f);
  EXPECT_EQ(dst[0], 117);
  EXPECT_EQ(dst[1], -117);
  EXPECT_EQ(dst[2], 3847);
  EXPECT_EQ(dst[3], -3847);
  const uint8_t u8[2] = {128, 228};
  uint8_t u8_out[2] = {};
  mix_with_gain(u8_out, u8, 2, AUDIO_U8, 0.5f);
  EXPECT_EQ(u8_out[0], 128);
  EXPECT_EQ(u8_out[1], 178);
}

TEST(LauncherCommandLine, FirstOfVersionAndUpdateActs) {
  struct Case {
    std::vector<const char*> args;
    Launcher_Command want;
  } cases[] = {
      {{"launcher"}, Launcher_Command::Run},
      {{"launcher", "--verbose", "x"}, Launcher_Command::Run},
      {{"launcher", "--update", "--version"}, Launcher_Command::Update},
      {{"launcher", "--version", "--update"}, Launcher_Command::Version},
      {{"launcher", "--other", "--update"}, Launcher_Command::Update},
      {{"launcher", "--versions"}, Launcher_Command::Run},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_command(int(c.args.size()), c.args.data()), c.want) << c.args.size();
}

TEST(LauncherScreen, StatusCut) {
  const std::string forty = "checksum mismatch - refusing to install!";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(cut_status(forty), "checksum mismatch - refus...");
  const std::string twenty_eight(28, 'a');
  EXPECT_EQ(cut_status(twenty_eight), twenty_eight);
  EXPECT_EQ(cut_status(std::string(29, 'b')), std::string(25, 'b') + "...");
  // Characters are counted, not bytes: 28 two-byte characters are not cut.
  std::string wide;
  for (int i = 0; i < 28; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(cut_status(wide), wide);
}

// A status text too long for one row goes on to a second one at a break, so
// its end is seen.
TEST(LauncherScreen, LongStatusTakesTwoRows) {
  std::string wide;
  for (int i = 0; i < 28; ++i) wide += "\xC3\xA9";
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {"development tree - updates disabled", {"development tree -", "updates disabled"}},
      {"v0.183.4 is the newest build", {"v0.183.4 is the newest build"}},
      {"checksum mismatch - refusing to install", {"checksum mismatch -", "refusing to install"}},
      {"portal unreachable (offline, or not on the tailnet)", {"portal unreachable (offline,", "or not on the tailnet)"}},
      // A reason that does not fit the second row whole starts on the first.
      {"download failed: portal timed out (no whole answer within 300 s)",
       {"download failed: portal", "timed out (no whole answe..."}},
      {"download failed: portal timed out", {"download failed:", "portal timed out"}},
      {"package refused: unsafe entry name ../../etc/passwd", {"package refused: unsafe", "entry name ../../etc/passwd"}},
      {"package refused: unsafe entry name ../../etc/passwd.d/x", {"package refused: unsafe", "entry name ../../etc/pass..."}},
      {"cannot replace README.txt: Operation not permitted - installation left as it was",
       {"cannot replace README.txt:", "Operation not permitted -..."}},
      {"another install is running - installation left as it was",
       {"another install is running -", "installation left as it was"}},
      {std::string(40, 'b'), {std::string(25, 'b') + "..."}},
      {wide + " x", {wide, "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(status_rows(c.text), c.rows) << c.text;
}

// The rows of a status or a blurb that fit the column are the rows of the
// character rule, unchanged; wider ones are cut to the column.
TEST(LauncherScreen, RowsThatFitStayAsTheyWere) {
  Surface_Canvas c;
  for (const char* text : {"development tree - updates disabled", "v0.183.4 is the newest build",
                           "checksum mismatch - refusing to install",
                           "portal unreachable (offline, or not on the tailnet)",
                           "download failed: portal timed out (no whole answer within 300 s)"})
    EXPECT_EQ(status_rows(text, c.ui), status_rows(text)) << text;
  for (const char* blurb : {"short blurb", "the full game with every ship and station",
                            "aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccccccccccccccccc dddddddddd eeee"})
    EXPECT_EQ(blurb_rows(blurb, c.ui), blurb_rows(blurb)) << blurb;

  const std::string wide(160, 'W');
  for (const std::vector<std::string>& rows : {status_rows(wide, c.ui), blurb_rows(wide, c.ui)}) {
    ASSERT_FALSE(rows.empty());
    for (const std::string& row : rows) EXPECT_LE(text_width(c.ui, row, 2), 340.0f) << row;
    EXPECT_TRUE(rows.back().ends_with("...")) << rows.back();
  }
  // Under 28 characters but wider than the column: two rows, broken at the
  // last space the column holds, the second cut to the column.
  const std::vector<std::string> rows = status_rows("WWWWWWWW WWWWWWWWWWWWWWWWWWW", c.ui);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "WWWWWWWW");
  EXPECT_TRUE(rows[1].starts_with("WWWWWWWWWW") && rows[1].ends_with("...")) << rows[1];
}

TEST(LauncherScreen, VersionLineCut) {
  Surface_Canvas c;
  const float w = text_width(c.mono, std::string(kLauncherVersion) + "   ", 2);
  EXPECT_FLOAT_EQ(w, 132.0f);  // 11 characters, 12 pixels each
  // room = (340 - 132) / 12 = 17 characters.
  EXPECT_EQ(version_dir_part("~/games/qiv", w), "~/games/qiv");
  EXPECT_EQ(version_dir_part("12345678901234567", w), "12345678901234567");
  EXPECT_EQ(version_dir_part("/opt/games/qiv-talvor/current", w), "...talvor/current");
  // No room worth cutting to: the text stays whole.
  EXPECT_EQ(version_dir_part("/opt/games/qiv-talvor/current", 300), "/opt/games/qiv-talvor/current");
}

TEST(LauncherScreen, GameCommandCarriesTheToken) {
  testing_support::Temp_Dir dir;
  const std::string token = std::string("--launched=") + QIV_LAUNCH_TOKEN;
  EXPECT_EQ(game_command(dir.path()), (std::vector<std::string>{"qiv-talvor", token}));
  std::ofstream(dir.path() + "/qiv-talvor") << "#!/bin/sh\n";
  EXPECT_EQ(game_command(dir.path()), (std::vector<std::string>{dir.path() + "/qiv-talvor", token}));
}

TEST(LauncherText, FitTextKeepsWhatFitsAndCutsTheRest) {
  Surface_Canvas c;
  const std::string e5 = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  struct Case {
    std::string text;
    float width;
    std::string want;
  } cases[] = {
      // The monospaced font: 12 pixels a character at scale 2.
      {"24.99 EUR", 108, "24.99 EUR"},
      {"24.99 EUR", 107, "24.99..."},
      {"ab   cdefgh", 84, "ab..."},  // blanks before the mark go
      {e5, 60, e5},                   // characters, not bytes, are measured
      {e5, 59, "\xC3\xA9..."},        // and cut whole
      {"PLAY", 47, "..."},
      {"", 10, ""},
  };
  for (const Case& k : cases) EXPECT_EQ(fit_text(c.mono, k.text, 2, k.width), k.want) << k.text << " " << k.width;

  // The interface font, a text far wider than the window: the start that
  // fits with its mark.
  const std::string huge(1 << 20, 'm');
  const std::string cut = fit_text(c.ui, huge, 2, 340);
  EXPECT_TRUE(cut.ends_with("..."));
  EXPECT_LE(text_width(c.ui, cut, 2), 340.0f);
  EXPECT_GT(text_width(c.ui, "m" + cut, 2), 340.0f);
  EXPECT_EQ(fitting_bytes(c.ui, huge, 2, 340), fitting_bytes(c.ui, huge.substr(0, 100), 2, 340));
}

TEST(LauncherText, Utf8Mapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain ASCII ~", "plain ASCII ~"},
      {"wait\xE2\x80\xA6", "wait."},                      // ellipsis
      {"pilot\xE2\x80\x99s", "pilot's"},                  // right single quote
      {"\xE2\x80\x98q\xE2\x80\x9C" "d\xE2\x80\x9D", "'q\"d\""},
      {"a\xE2\x80\x93" "b\xE2\x80\x94" "c\xE2\x88\x92" "d", "a-b-c-d"},
      {"no\xC2\xA0" "break", "no break"},
      {"caf\xC3\xA9", "caf?"},
      {"\xF0\x9F\x9A\x80!", "?!"},                         // one character, one mark
      {"tab\there", "tab?here"},
      {"\xFF\xFE", "??"},                                  // stray bytes
      {"cut\xE2\x80", "cut??"},                            // a character cut short
      {"\xC0\xAF", "??"},                                  // overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(map_text(c.in), c.out) << c.in;
}

TEST(LauncherNews, ParseAndRefuseHostileLists) {
  const auto news = parse_news(
      R"([{"kind":"release","title":"v0.184","date":"2026-12-01","lines":["one","two"]},{"title":"t"}])");
  ASSERT_TRUE(news);
  ASSERT_EQ(news->size(), 2u);
  EXPECT_EQ((*news)[0].kind, "release");
  EXPECT_EQ((*news)[0].lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE((*news)[1].lines.empty());
  for (const char* bad : {"", "{}", "\"x\"", "[1]", R"([{"title":3}])", R"([{"lines":"x"}])", R"([{"lines":[1]}])",
                          "[{\"title\":\"x\"", "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]"})
    EXPECT_FALSE(parse_news(bad)) << bad;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_news(deep));
  EXPECT_FALSE(parse_offers(deep));

  const auto offers = parse_offers(R"([{"name":"Pilot","price":"19 EUR","blurb":"b","url":"/store/pilot","x":1}])");
  ASSERT_TRUE(offers);
  EXPECT_EQ((*offers)[0].url, "/store/pilot");
  for (const char* bad : {"null", "[null]", R"([{"name":1}])", R"([{"url":[]}])"}) EXPECT_FALSE(parse_offers(bad)) << bad;
}

TEST(LauncherNews, LongWordKeepsEveryCharacter) {
  Surface_Canvas c;
  std::string word;
  for (int i = 0; i < 300; ++i) word += char('a' + i % 26);
  const auto rows = wrap_news_line(c.ui, word);
  ASSERT_GT(rows.size(), 2u);
  std::string joined;
  for (const auto& r : rows) joined += r;
  EXPECT_EQ(joined, word);
  EXPECT_LE(text_width(c.ui, rows[0], 2), 528 - text_width(c.ui, "- ", 2));
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LE(text_width(c.ui, rows[i], 2), 512.0f);
}

TEST(LauncherNews, WrapsAtTheLastSpaceAndDropsIt) {
  Surface_Canvas c;
  std::string text;
  for (int i = 0; i < 40; ++i) text += (i ? " " : "") + std::string("word") + std::to_string(i);
  const auto rows = wrap_news_line(c.ui, text);
  ASSERT_GT(rows.size(), 1u);
  std::string joined;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NE(rows[i].front(), ' ');
    EXPECT_NE(rows[i].back(), ' ');
    joined += (i ? " " : "") + rows[i];
  }
  EXPECT_EQ(joined, text);
  // The first row is as full as the rule lets it be: the next word and the
  // character after it would not fit.
  const float room = 528 - text_width(c.ui, "- ", 2);
  EXPECT_LE(text_width(c.ui, rows[0], 2), room);
  const std::string next_word = rows[1].substr(0, rows[1].find(' '));
  EXPECT_GT(text_width(c.ui, rows[0] + " " + next_word + " ", 2), room);
}

TEST(LauncherNews, ItemsAndLinesStopAtTheirLimits) {
  Surface_Canvas c;
  std::vector<News_Item> items;
  for (int i = 0; i < 12; ++i) items.push_back({i == 0 ? "release" : "note", "title " + std::to_string(i), "2026-12-0" + std::to_string(i % 9), {"a line", "another line"}});
  News_Snapshot snap;
  snap.state = News_State::Ready;
  snap.items = std::make_shared<const std::vector<News_Item>>(items);
  const auto ops = layout_news(c.mono, c.ui, snap);
  // Per item: header at y, two rows (y + 22, y + 41), next item at y + 70.
  int headers = 0;
  for (const Draw_Op* op : texts(ops)) {
    if (op->x == 482) {
      EXPECT_LE(op->y, 610);
      ++headers;
    } else {
      EXPECT_LE(op->y, 634);
    }
  }
  EXPECT_EQ(headers, 8);  // 90 + 7 * 70 = 580 is the last header at or above 610
  EXPECT_EQ(texts(ops)[0]->text, "title 0   2026-12-00");
  EXPECT_EQ(texts(ops)[0]->font, &c.mono);
  EXPECT_EQ(texts(ops)[0]->colour, kOrange);
  EXPECT_EQ(texts(ops)[3]->font, &c.ui);
  EXPECT_EQ(texts(ops)[3]->colour, kGreen);
  EXPECT_EQ(texts(ops)[1]->text, "- a line");
  EXPECT_EQ(texts(ops)[1]->x, 492);
  // The last item's rows stop once y passes 634: header 580, rows 602, 621.
  EXPECT_EQ(texts(ops).back()->y, 621);

  News_Snapshot failed;
  failed.state = News_State::Failed;
  EXPECT_EQ(texts(layout_news(c.mono, c.ui, failed))[0]->text, "no news - the portal is not answering");
  EXPECT_EQ(texts(layout_news(c.mono, c.ui, News_Snapshot{}))[0]->text, "fetching...");
}

TEST(LauncherNews, LongLineIsLaidOutOnceAndOnlyAsFarAsItShows) {
  Surface_Canvas c;
  std::string line;
  while (line.size() < (1u << 20)) line += "word" + std::to_string(line.size() % 97) + " ";
  // Only the rows asked for are made, and they are the line's first rows.
  const auto first = wrap_news_line(c.ui, line, 29);
  ASSERT_EQ(first.size(), 29u);
  const auto whole_start = wrap_news_line(c.ui, line.substr(0, 20000));
  ASSERT_GT(whole_start.size(), 29u);
  EXPECT_EQ(first, std::vector<std::string>(whole_start.begin(), whole_start.begin() + 29));

  // Frame after frame the published list is laid out once; a new list is
  // laid out again.
  Launcher_Screen screen;
  screen.mono = c.mono;
  screen.ui = c.ui;
  screen.health.ok = true;
  news_publish({{"note", "A long line", "", {line}}}, News_State::Ready);
  for (int frame = 0; frame < 30; ++frame) draw_screen(c.r, screen);
  EXPECT_EQ(screen.news_layout.layouts(), 1u);
  const std::vector<Draw_Op> drawn = screen.news_layout.ops(screen.mono, screen.ui, news_snapshot());
  const std::vector<Draw_Op> fresh = layout_news(screen.mono, screen.ui, news_snapshot());
  ASSERT_EQ(drawn.size(), fresh.size());
  for (size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i].text, fresh[i].text);
  EXPECT_EQ(texts(drawn).back()->y, 90 + 22 + 19 * 27);  // the panel's last row
  news_publish({{"note", "Short", "", {"a line"}}}, News_State::Ready);
  draw_screen(c.r, screen);
  EXPECT_EQ(screen.news_layout.layouts(), 2u);
  EXPECT_EQ(texts(screen.news_layout.ops(screen.mono, screen.ui, news_snapshot())).back()->text, "- a line");
  news_reset();
  reset_hover_keys();
  screen.mono = screen.ui = Launcher_Font{};  // the canvas frees its fonts
}

TEST(LauncherStore, BlurbRows) {
  struct Case {
    const char* blurb;
    std::vector<std::string> rows;
  } cases[] = {
      {"short blurb", {"short blurb"}},
      {"exactly twenty-eight chars!!", {"exactly twenty-eight chars!!"}},
      // The last space among the first 28 bytes at byte 15 or later cuts.
      {"the full game with every ship and station", {"the full game with every", "ship and station"}},
      // A space before byte 15 does not: the row takes 28 bytes.
      {"a bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", {"a bbbbbbbbbbbbbbbbbbbbbbbbbb", "bbbbbbbbbbb"}},
      // Text left after the third row: it ends in "...".
      {"aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccccccccccccccccc dddddddddd eeee",
       {"aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb", "ccccccccccccccccc..."}},
      // A third row loses its trailing blanks before the mark; too short to
      // lose three more bytes, it keeps what is left.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbbbbbbbbbbbc                           d",
       {"aaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbb", "c..."}},
      {"aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccccccccccccccccc dddd",
       {"aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccc dddd"}},
      {"aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccccccccccccccccc",
       {"aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(blurb_rows(c.blurb), c.rows) << c.blurb;
}

TEST(LauncherStore, SevenOffersShowMoreAtThePortal) {
  Surface_Canvas c;
  std::vector<Offer> offers;
  for (int i = 0; i < 7; ++i) offers.push_back({"Offer " + std::to_string(i), "9 EUR", "", ""});
  const Offer_Layout l = layout_offers(c.mono, c.ui, offers, Pointer{}, 316);
  const auto t = texts(l.ops);
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0]->text, "GET THE GAME");
  EXPECT_EQ(t[0]->y, 316);
  std::vector<float> name_y;
  const Draw_Op* more = nullptr;
  for (const Draw_Op* op : t) {
    if (op->text.starts_with("Offer ")) name_y.push_back(op->y);
    if (op->text.starts_with("+")) more = op;
    if (op->text == "9 EUR") {
      EXPECT_FLOAT_EQ(op->x + text_width(c.mono, "9 EUR", 2), 398);
    }
  }
  // Rows at 340, 374, 408, 442; the row at 476 would end at 506 > 502.
  EXPECT_EQ(name_y, (std::vector<float>{348, 382, 416, 450}));
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text, "+3 more at the portal");
  EXPECT_EQ(more->y, 476);
  EXPECT_EQ(more->font, &c.mono);
  EXPECT_EQ(t.back()->text, "hover to see what is in it");
  EXPECT_EQ(t.back()->y, 476 + 18 + 2);
}

TEST(LauncherStore, HoverSoundOnceForTwoSameNamedOffers) {
  Surface_Canvas c;
  reset_hover_keys();
  const std::vector<Offer> offers = {{"Starter pack", "5", "first blurb", "a"},
                                     {"Starter pack", "6", "", "b"},
                                     {"Fleet pack", "9", "", "c"}};
  auto frame = [&](float y, bool click = false) {
    Pointer p;
    p.x = 200;
    p.y = y;
    p.clicked = click;
    Offer_Layout l = layout_offers(c.mono, c.ui, offers, p, 100);
    const bool sound = hover_frame_end();
    return std::make_pair(sound, l.clicked);
  };
  EXPECT_TRUE(frame(124 + 10).first);   // first offer
  EXPECT_FALSE(frame(124 + 15).first);  // staying on it
  EXPECT_FALSE(frame(158 + 10).first);  // the other one of the same name
  EXPECT_TRUE(frame(192 + 10).first);   // a new name
  EXPECT_FALSE(frame(20).first);        // nothing under the pointer
  const auto [sound, clicked] = frame(158 + 10, true);
  EXPECT_TRUE(sound);
  ASSERT_NE(clicked, nullptr);
  EXPECT_EQ(clicked->url, "b");
  reset_hover_keys();
}

TEST(LauncherStore, OfferLinks) {
  const std::string portal = "http://portal.example:8080";
  struct Case {
    const char* url;
    std::string want;
  } cases[] = {
      {"store/item", portal + "/store/item"},
      {"/store/item", portal + "/store/item"},
      {"", portal},
      {"https://shop.example/x?y=1", "https://shop.example/x?y=1"},
      {"http://a.example/", "http://a.example/"},
      {"store/it\"em with space", portal + "/store/it\"em with space"},
      {"ftp://elsewhere/x", portal + "/ftp://elsewhere/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_offer_link(portal, c.url), c.want) << c.url;
}

// A text's rectangle holds every row its glyphs ink: descenders, the
// underscore and the brackets that reach over the capitals, in both fonts at
// each scale the screen draws.
TEST(LauncherText, RectHoldsEveryInkedRow) {
  Surface_Canvas c;
  struct Case {
    const Launcher_Font* font;
    float scale;
    const char* text;
  } cases[] = {
      {&c.ui, 2, "gjpqy"},      {&c.ui, 2, "package refused: duplicate entry"},
      {&c.ui, 2, "a_b (|) `x`"}, {&c.ui, 3, "NEWS"},
      {&c.ui, 5, "QIV TALVOR"},  {&c.mono, 2, "24.99 EUR jpg"},
      {&c.mono, 3, "PLAY"},      {&c.mono, 2, "Wy_"},
  };
  for (const Case& k : cases) {
    c.clear();
    draw_text(c.r, *k.font, 100, 100, k.scale, 0xFFFFFFFFu, k.text);
    SDL_RenderPresent(c.r);
    int top = 700, bottom = -1;
    for (int y = 0; y < 700; ++y)
      for (int x = 0; x < 1080; ++x)
        if (Surface_Canvas::R(c.at(x, y)) > 0) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_GE(bottom, 0) << k.text;
    // Drawn rows are whole pixels: the rectangle reaches each inked row, to
    // within the pixel the renderer rounds to.
    const SDL_FRect r = text_rect(*k.font, 100, 100, k.scale, k.text);
    EXPECT_LE(r.y, float(top) + 1.0f) << k.text << " at scale " << k.scale;
    EXPECT_GE(r.y + r.h, float(bottom + 1) - 1.0f) << k.text << " at scale " << k.scale;
    // And not far past it: a glyph's box may hold a row its edge inks too
    // faintly to show.
    EXPECT_GE(r.y, float(top) - 2.0f) << k.text << " at scale " << k.scale;
    EXPECT_LE(r.y + r.h, float(bottom + 1) + 2.0f) << k.text << " at scale " << k.scale;
  }
}

TEST(LauncherDrawing, PlayLabelIs72PixelsFromX194) {
  Surface_Canvas c;
  EXPECT_FLOAT_EQ(text_width(c.mono, "PLAY", 3), 72.0f);
  c.clear();
  Pointer far;
  EXPECT_FALSE(button(c.r, c.mono, far, 564, "PLAY", true));
  SDL_RenderPresent(c.r);
  // The label's ink: bright pixels inside the button's body.
  int left = 1080, right = -1;
  for (int y = 568; y < 600; ++y)
    for (int x = 70; x < 390; ++x) {
      const uint32_t p = c.at(x, y);
      if (Surface_Canvas::R(p) > 160 && Surface_Canvas::G(p) > 160 && Surface_Canvas::B(p) > 160) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  EXPECT_GE(left, 194);
  EXPECT_LE(left, 194 + 4);   // "P" starts at its small side bearing
  EXPECT_LE(right, 194 + 72);
  EXPECT_GE(right, 194 + 72 - 6);
  // Released over it: the frame reports the click.
  Pointer on;
  on.x = 230;
  on.y = 580;
  on.clicked = true;
  EXPECT_TRUE(button(c.r, c.mono, on, 564, "PLAY", true));
  reset_hover_keys();
}

TEST(LauncherDrawing, WidePanelPlatedWithAMirroredColumn) {
  const auto cols = plating_columns(452, 598);
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_FLOAT_EQ(cols[0].x, 452);
  EXPECT_FLOAT_EQ(cols[0].w, 384);
  EXPECT_FLOAT_EQ(cols[0].src_x, 0);
  EXPECT_FALSE(cols[0].mirrored);
  EXPECT_FLOAT_EQ(cols[1].x, 836);
  EXPECT_FLOAT_EQ(cols[1].w, 214);
  EXPECT_FLOAT_EQ(cols[1].src_x, 170);  // the right part of the picture
  EXPECT_TRUE(cols[1].mirrored);

  // A picture red in its left half and blue in its right half shows where
  // each screen column takes its pixels from.
  Surface_Canvas c;
  std::vector<uint32_t> px(384 * 384);
  for (int y = 0; y < 384; ++y)
    for (int x = 0; x < 384; ++x) px[size_t(y) * 384 + size_t(x)] = x < 192 ? 0xFF0000FFu : 0xFFFF0000u;
  Plating t = plating_from_pixels(c.r, px.data(), 384, 384);
  ASSERT_TRUE(t);
  c.clear();
  draw_panel(c.r, 452, 598, 0.45f, t);
  SDL_RenderPresent(c.r);
  auto reddish = [&](int x, int y) { return Surface_Canvas::R(c.at(x, y)) > Surface_Canvas::B(c.at(x, y)) + 40; };
  auto bluish = [&](int x, int y) { return Surface_Canvas::B(c.at(x, y)) > Surface_Canvas::R(c.at(x, y)) + 40; };
  const int ys[] = {200, 500};  // top row and the flipped bottom row
  for (int y : ys) {
    EXPECT_TRUE(reddish(452 + 100, y));
    EXPECT_TRUE(bluish(452 + 300, y));
    // Mirrored: picture x 383 down to 170; x < 192 (red) lands in its last 22 pixels.
    EXPECT_TRUE(bluish(836 + 100, y));
    EXPECT_TRUE(bluish(836 + 190, y));
    EXPECT_TRUE(reddish(836 + 200, y));
    EXPECT_TRUE(reddish(836 + 210, y));
  }
  plating_free(t);
}

TEST(LauncherDrawing, EmbeddedPicturesDecode) {
  Surface_Canvas c;
  Plating plating = plating_from_image(c.r, launcher_plating_png, launcher_plating_png_size);
  SDL_Texture* background = texture_from_image(c.r, launcher_background_png, launcher_background_png_size);
  ASSERT_TRUE(plating);
  ASSERT_NE(background, nullptr);
  int w = 0, h = 0;
  EXPECT_EQ(plating.w, 384);
  EXPECT_EQ(plating.h, 384);
  SDL_QueryTexture(background, nullptr, nullptr, &w, &h);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 468);
  const uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_EQ(texture_from_image(c.r, junk, sizeof junk), nullptr);
  plating_free(plating);
  SDL_DestroyTexture(background);
}

// ---------------------------------------------------------------------------
// The whole screen laid out for every status it can show, with the longest
// texts its inputs allow: every text stays inside its box and over no other
// text or button.

namespace {

// `unit` repeated to `bytes` bytes.
std::string fill_to(std::string_view unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  out.resize(bytes);
  return out;
}

std::string show(const SDL_FRect& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[x %.1f y %.1f w %.1f h %.1f]", r.x, r.y, r.w, r.h);
  return buf;
}

std::string in_quotes(std::string_view text) {
  return "\"" + (text.size() > 44 ? std::string(text.substr(0, 41)) + "..." : std::string(text)) + "\"";
}

bool inside(const SDL_FRect& r, const SDL_FRect& box) {
  constexpr float e = 0.01f;
  return r.x >= box.x - e && r.y >= box.y - e && r.x + r.w <= box.x + box.w + e && r.y + r.h <= box.y + box.h + e;
}

bool overlap(const SDL_FRect& a, const SDL_FRect& b) {
  constexpr float e = 0.01f;
  return a.w > 0 && b.w > 0 && a.x + a.w > b.x + e && b.x + b.w > a.x + e && a.y + a.h > b.y + e &&
         b.y + b.h > a.y + e;
}

bool same(const SDL_FRect& a, const SDL_FRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// The pixels of the canvas where `op` inks, within `area`.
std::vector<bool> ink_in(Surface_Canvas& c, const Draw_Op& op, const SDL_Rect& area) {
  c.clear();
  draw_ops(c.r, {op});
  SDL_RenderPresent(c.r);
  std::vector<bool> out;
  for (int y = area.y; y < area.y + area.h; ++y)
    for (int x = area.x; x < area.x + area.w; ++x) out.push_back((c.at(x, y) & 0xFFFFFFu) != 0);
  return out;
}

// Whether two texts ink a pixel in common: where their glyphs' boxes meet,
// each is drawn alone and the pixels compared (a box holds edge rows that
// ink nothing, where rows pitched closer than the font's full height meet).
bool inks_meet(Surface_Canvas& c, const Draw_Op& a, const Draw_Op& b) {
  const std::vector<SDL_FRect> ga = glyph_rects(*a.font, a.x, a.y, a.scale, a.text);
  const std::vector<SDL_FRect> gb = glyph_rects(*b.font, b.x, b.y, b.scale, b.text);
  for (const SDL_FRect& g : ga) {
    for (const SDL_FRect& h : gb) {
      if (!overlap(g, h)) continue;
      const int x0 = std::max(0, int(std::floor(std::max(g.x, h.x))));
      const int y0 = std::max(0, int(std::floor(std::max(g.y, h.y))));
      const int x1 = std::min(1080, int(std::ceil(std::min(g.x + g.w, h.x + h.w))));
      const int y1 = std::min(700, int(std::ceil(std::min(g.y + g.h, h.y + h.h))));
      if (x1 <= x0 || y1 <= y0) continue;
      const SDL_Rect area{x0, y0, x1 - x0, y1 - y0};
      const std::vector<bool> one = ink_in(c, a, area), other = ink_in(c, b, area);
      for (size_t i = 0; i < one.size(); ++i)
        if (one[i] && other[i]) return true;
    }
  }
  return false;
}

// What went wrong on one laid-out screen: per fault, the case and a line
// naming the text and the box.
std::vector<std::pair<std::string, std::string>> screen_faults(Surface_Canvas& c, const std::string& name,
                                                                Launcher_Screen& s, const Screen_Inputs& in) {
  const Screen_Layout l = layout_screen(s, in);
  struct Laid_Text {
    Draw_Op op;
    SDL_FRect rect;
  };
  std::vector<Laid_Text> texts;
  std::vector<std::pair<std::string, SDL_FRect>> buttons;  // and the locked PLAY box
  const auto take = [&](const std::vector<Draw_Op>& ops) {
    for (const Draw_Op& op : ops) {
      if (op.font) texts.push_back({op, text_rect(*op.font, op.x, op.y, op.scale, op.text)});
      else if (op.outline) buttons.push_back({"the locked PLAY box", {op.x, op.y, op.w, op.h}});
    }
  };
  take(l.left);
  for (const Screen_Button& b : l.buttons) {
    take({button_label(s.mono, b.y, b.label)});
    buttons.push_back({"the button " + b.label, button_rect(b.y)});
  }
  take(l.right);
  take(*l.news);

  std::vector<std::pair<std::string, std::string>> faults;
  for (size_t i = 0; i < texts.size(); ++i) {
    const Laid_Text& t = texts[i];
    const std::string& text = t.op.text;
    if (!inside(t.rect, t.op.box))
      faults.push_back({name, in_quotes(text) + " " + show(t.rect) + " leaves its box " + show(t.op.box)});
    for (size_t j = i + 1; j < texts.size(); ++j)
      if (overlap(t.rect, texts[j].rect) && inks_meet(c, t.op, texts[j].op))
        faults.push_back({name, in_quotes(text) + " " + show(t.rect) + " overlaps " + in_quotes(texts[j].op.text) +
                                    " " + show(texts[j].rect)});
    for (const auto& [what, rect] : buttons)
      if (!same(rect, t.op.box) && overlap(t.rect, rect))
        faults.push_back({name, in_quotes(text) + " " + show(t.rect) + " covers " + what + " " + show(rect)});
  }
  return faults;
}

struct Status_Case {
  std::string what;
  bool installed = true;
  Update_State state = Update_State::Idle;
  std::string message, version;
};

// Every status line the launcher shows, at the longest its texts get: the
// updater keeps 160 bytes of a message and 32 of a version.
std::vector<Status_Case> every_status() {
  const std::string wide_version = fill_to("v9.9.9-" + std::string(25, 'W'), 32);
  const std::string game_version = wide_version.substr(0, 31);
  std::vector<Status_Case> out = {
      {"development tree", false, Update_State::Idle, "", ""},
      {"Idle", true, Update_State::Idle, "", ""},
      {"Checking", true, Update_State::Checking, "contacting the portal...", ""},
      {"Current", true, Update_State::Current, "v0.183.4 is the newest build", ""},
      {"Current", true, Update_State::Current, game_version + " is the newest build", ""},
      {"Current", true, Update_State::Current, "updated to " + wide_version, ""},
      {"Available", true, Update_State::Available, "", wide_version},
      {"Downloading", true, Update_State::Downloading, "downloading...", wide_version},
      {"Verified", true, Update_State::Verified, "verified - ready to install", wide_version},
  };
  const std::vector<std::string> failures = {
      "cannot start the update check",
      "cannot check for updates: no private temporary folder",
      "portal unreachable (offline, or not on the tailnet)",
      "portal redirected to a " + std::string(40, 'w') + ":// address (refused)",
      "portal timed out (no whole answer within 12 s)",
      "download failed: portal timed out (no whole answer within 300 s)",
      "no build published for this platform (the release list's [999999] is a JSON object, not an array)",
      "no build published for this platform (99 releases for this platform skipped: Name is not a plain file name)",
      "package too large - refusing to install",
      "checksum mismatch - refusing to install",
      "another install is running - installation left as it was",
      "an earlier install was interrupted - start the program once to repair it",
      "package refused: unsafe entry name " + std::string(140, 'W'),
      "package refused: cannot write " + fill_to("qiv-talvor/data/", 140),
      // What the installation refuses, and more of what a package is
      // refused for, with names full of descenders.
      "a file of the package is a device, FIFO or socket in the installation - installation left as it was",
      "a folder of the package is a file in the installation - installation left as it was",
      "the package holds a name the installer keeps for itself - installation left as it was",
      "package refused: entry is both a file and a folder: " + fill_to("qiv-talvor/gjpqy/", 140),
      "package refused: headers of " + fill_to("qiv-talvor/jpg", 120) + " disagree on its size",
      "cannot start the download",
      std::string(160, 'W'),
      fill_to("WWWWW ", 160),
      fill_to("Wm - ", 160),
      fill_to("\xE2\x80\x94", 160),  // dashes: three bytes each
      fill_to("\xC3\xA9", 160),      // two bytes each, drawn as '?'
      "",
  };
  for (const std::string& m : failures) out.push_back({"Failed", true, Update_State::Failed, m.substr(0, 160), ""});
  return out;
}

struct Offer_Set {
  std::string what;
  std::shared_ptr<const std::vector<Offer>> offers;
};

// Offers from the smallest list to texts far past every row; the store list
// is read up to 1 MiB, so one text can take most of it.
std::vector<Offer_Set> every_offer_set() {
  const size_t huge = 256 << 10;
  std::vector<Offer> seven;
  for (int i = 0; i < 7; ++i)
    seven.push_back({"Offer " + std::to_string(i), "9.99 EUR", "the full game with every ship and station", ""});
  std::vector<Offer> wide;
  for (int i = 0; i < 7; ++i)
    wide.push_back({std::string(huge, 'W'), std::string(huge, '9'), std::string(huge, 'W'), ""});
  // Descenders and ascenders on every row of the names and the blurbs.
  std::vector<Offer> deep;
  for (int i = 0; i < 7; ++i)
    deep.push_back({"Jumpy gq(" + std::to_string(i) + ")", "9.99 {gjpqy}", fill_to("jumpy gq|(ldk) ", 400), ""});
  const std::vector<Offer> wide_words = {
      {fill_to("Wide Name ", huge), "24.99 EUR", fill_to("WWWWWWW mmm ", huge), ""},
      {"Hull skin", fill_to("4.99 EUR ", huge), fill_to("wide words and MMMMMMMMMMMMMMMMMMMM ", 4096), ""},
      {"", "", fill_to("\xE2\x80\x94 ", huge), ""}};
  const auto list = [](std::vector<Offer> offers) {
    return std::make_shared<const std::vector<Offer>>(std::move(offers));
  };
  return {
      {"no offers", list({})},
      {"one offer", list({{"Founder pack", "24.99 EUR", "The full game, a second hull and the soundtrack", ""}})},
      {"seven offers", list(seven)},
      {"seven offers of wide texts", list(wide)},
      {"seven offers with deep letters", list(deep)},
      {"offers of wide words", list(wide_words)},
  };
}

struct Health_Case {
  std::string what;
  Health_Report report;
};

// A plain health report, and ones with the longest details: the largest
// counts, and the longest game version the launcher accepts (31 bytes).
std::vector<Health_Case> every_health() {
  const std::string counts = "2147483647 ";
  const std::string game = fill_to("v9.9.9-" + std::string(24, 'W'), 31);
  Health_Report ok;
  add(ok, "shaders", true, counts + "compiled");
  add(ok, "models", true, counts + "meshes");
  add(ok, "levels", true, counts + "mine levels");
  add(ok, "fonts", true, counts + "fonts");
  add(ok, "libraries", true, "bundled");
  add(ok, "game", true, game);
  Health_Report plain;
  add(plain, "shaders", true, "12 compiled");
  add(plain, "models", true, "5 meshes");
  add(plain, "levels", true, "1 mine levels");
  add(plain, "fonts", true, "1 font");
  add(plain, "libraries", true, "system");
  add(plain, "game", true, "v0.183.4");
  Health_Report missing;
  add(missing, "shaders", false, "0 compiled");
  add(missing, "models", true, counts + "meshes");
  add(missing, "levels", true, counts + "mine levels");
  add(missing, "fonts", false, "0 fonts");
  add(missing, "libraries", true, "system");
  add(missing, "game", false, "no answer");
  return {{"health ok", plain}, {"health ok, longest details", ok}, {"health missing, longest details", missing}};
}

News_Snapshot long_news() {
  const size_t huge = 256 << 10;
  std::vector<News_Item> items = {
      {"release", std::string(huge, 'W'), "2026-12-01", {std::string(huge, 'W')}},
      {"release", "v0.184.0", std::string(huge, '9'), {fill_to("WWWW mmm ", 2000)}},
      {"note", fill_to("Wide Title ", huge), "", {"a short line", std::string(3000, 'm')}},
  };
  for (int i = 0; i < 20; ++i) items.push_back({"note", std::string(200, 'W'), "", {std::string(200, 'W')}});
  News_Snapshot n;
  n.state = News_State::Ready;
  n.items = std::make_shared<const std::vector<News_Item>>(std::move(items));
  return n;
}

}  // namespace

TEST(LauncherScreen, EveryTextStaysInsideItsBox) {
  Surface_Canvas c;
  Launcher_Screen screen;
  screen.mono = c.mono;
  screen.ui = c.ui;
  reset_hover_keys();

  // Each distinct fault once, with the first case that showed it.
  std::vector<std::string> faults;
  std::set<std::string> seen;
  size_t layouts = 0, count = 0;
  const auto check = [&](const std::string& name, const Screen_Inputs& in) {
    for (const auto& [where, what] : screen_faults(c, name, screen, in)) {
      ++count;
      if (seen.insert(what).second) faults.push_back(where + ": " + what);
    }
    ++layouts;
  };

  // The left panel for every status, offer list and health report, the
  // pointer on each offer in turn; beside a short news list.
  News_Snapshot short_news;
  short_news.state = News_State::Ready;
  short_news.items = std::make_shared<const std::vector<News_Item>>(
      std::vector<News_Item>{{"note", "Server maintenance", "", {"Thursday 06:00 to 07:00 UTC"}}});
  const std::string long_dir = "/" + std::string(4095, 'W');
  const std::vector<Status_Case> statuses = every_status();
  const std::vector<Offer_Set> offer_sets = every_offer_set();
  for (const Health_Case& h : every_health()) {
    for (const Offer_Set& set : offer_sets) {
      for (const Status_Case& st : statuses) {
        for (const char* error : {"", "could not start the installer"}) {
          screen.health = h.report;
          screen.installed = st.installed;
          screen.local_error = error;
          Screen_Inputs in;
          in.state = st.state;
          in.message = st.message;
          in.version = st.version;
          in.install_dir = st.installed ? long_dir : "(development tree)";
          in.news = short_news;
          in.news.offers = set.offers;
          const std::string name = st.what + " " + in_quotes(st.message + st.version) + ", " + h.what +
                                   (*error ? ", local error, " : ", ") + set.what;
          screen.pointer = Pointer{};
          // Laid out once without the pointer to find the offers' rows, then
          // with the pointer on each of them.
          std::vector<float> rows;
          for (const Draw_Op& op : layout_screen(screen, in).left)
            if (op.font && op.box.h == 30 && op.x == 62) rows.push_back(op.box.y);
          check(name, in);
          for (size_t i = 0; i < rows.size(); ++i) {
            screen.pointer.x = 200;
            screen.pointer.y = rows[i] + 15;
            check(name + ", offer " + std::to_string(i + 1) + " hovered", in);
          }
          hover_frame_end();
        }
      }
    }
  }

  // The news panel in each state, its list at the longest, beside a plain
  // left panel.
  screen.health = every_health()[0].report;
  screen.installed = false;
  screen.local_error.clear();
  screen.pointer = Pointer{};
  for (const News_State state : {News_State::None, News_State::Fetching, News_State::Failed, News_State::Ready}) {
    Screen_Inputs in;
    in.install_dir = "(development tree)";
    in.news = long_news();
    in.news.state = state;
    check("news state " + std::to_string(int(state)) + ", the longest items", in);
  }

  EXPECT_GT(layouts, 1000u);
  std::string shown;
  for (size_t i = 0; i < faults.size() && i < 40; ++i) shown += faults[i] + "\n";
  EXPECT_EQ(count, 0u) << "texts out of place in " << layouts << " layouts, " << faults.size()
                       << " different ones; the first:\n"
                       << shown;
  reset_hover_keys();
  screen.mono = screen.ui = Launcher_Font{};  // the canvas frees its fonts
}

namespace {

// The screen of an installed copy whose game files are all there, drawn
// with the canvas's fonts.
struct Installed_Screen {
  Surface_Canvas c;
  Launcher_Screen screen;
  Installed_Screen() {
    screen.mono = c.mono;
    screen.ui = c.ui;
    screen.installed = true;
    screen.health = every_health()[0].report;
    reset_hover_keys();
  }
  ~Installed_Screen() {
    reset_hover_keys();
    screen.mono = screen.ui = Launcher_Font{};  // the canvas frees its fonts
  }
};

}  // namespace

// A package the installation refuses, installed in place as the launcher's
// install thread does: the status line says why, in red and inside its box,
// and RETRY is offered as for any failure.
TEST(LauncherScreen, RefusedInstallSaysWhy) {
  Installed_Screen fixture;
  Surface_Canvas& c = fixture.c;
  Launcher_Screen& screen = fixture.screen;
  int held = -1;  // the lock of another install
  std::unique_ptr<testing_support::Rename_Seam> seam;
  struct Case {
    const char* what;
    std::vector<Zip_Entry> entries;
    std::function<void(const In_Place&)> prepare;
    std::vector<std::string> rows;
  } cases[] = {
      {"a file where a folder is",
       {{"qiv-talvor/qiv-talvor-launcher", "new launcher"}, {"qiv-talvor/assets/shaders", "a file"}},
       nullptr,
       {"a file of the package is a", "folder in the installatio..."}},
      {"a FIFO where the package has a file",
       {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/docs/pipe", "a file"}},
       [](const In_Place& p) { p.dir.fifo("inst/docs/pipe"); },
       {"a file of the package is a", "device, FIFO or socket in..."}},
      {"another install running",
       {{"qiv-talvor/README.txt", "new readme"}},
       [&held](const In_Place& p) {
         held = ::open(p.inst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
       },
       {"another install is running -", "installation left as it was"}},
      {"the same file twice",
       {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/docs/a.txt", "one"}, {"qiv-talvor/docs/a.txt", "two"}},
       nullptr,
       {"package refused: duplicate", "entry qiv-talvor/docs/a.txt"}},
      {"an entry reaching out of the installation",
       {{"qiv-talvor/README.txt", "new readme"}, {"../../etc/passwd", "root"}},
       nullptr,
       {"package refused: unsafe", "entry name ../../etc/passwd"}},
      {"a file that cannot be renamed over",
       {{"qiv-talvor/README.txt", "new readme"}, {"qiv-talvor/docs/a.txt", "new docs"}},
       [&seam](const In_Place& p) {
         seam = std::make_unique<testing_support::Rename_Seam>([inst = p.inst](const std::string& from,
                                                                               const std::string& to) {
           return to == inst + "/README.txt" && from.ends_with(kNewSuffix) ? EPERM
                                                                            : testing_support::system_rename(from, to);
         });
       },
       {"cannot replace README.txt:", "Operation not permitted -..."}},
  };
  for (const Case& k : cases) {
    In_Place p(k.entries);
    if (k.prepare) k.prepare(p);
    apply_in_place();
    if (held >= 0) ::close(held);
    held = -1;
    seam.reset();
    const Screen_Inputs in = screen_inputs();
    const Screen_Layout l = layout_screen(screen, in);
    std::vector<std::string> red;
    bool cannot_verify = false;
    for (const Draw_Op* op : texts(l.left)) {
      if (op->colour == kRed) red.push_back(op->text);
      cannot_verify = cannot_verify || op->text == "cannot verify this build";
    }
    EXPECT_EQ(red, k.rows) << k.what << ": " << update_message();
    EXPECT_TRUE(cannot_verify) << k.what;
    ASSERT_FALSE(l.buttons.empty()) << k.what;
    EXPECT_EQ(l.buttons[0].label, "RETRY") << k.what;
    EXPECT_EQ(screen_faults(c, k.what, screen, in), (std::vector<std::pair<std::string, std::string>>{})) << k.what;
  }
  update_set(Update_State::Idle, "");
}

// The store's rows stay where they are whether the status takes one row or
// two, before the checks and after.
TEST(LauncherScreen, StoreRowsStayPutWhenTheStatusTakesTwoRows) {
  Installed_Screen fixture;
  Launcher_Screen& screen = fixture.screen;
  struct Case {
    Update_State state;
    std::string message;
    size_t rows;
  } cases[] = {
      {Update_State::Checking, "", 1},
      {Update_State::Current, "v0.183.4 is the newest build", 1},
      {Update_State::Failed, "checksum mismatch - refusing to install", 2},
      {Update_State::Failed, "package refused: unsafe entry name ../../etc/passwd", 2},
      {Update_State::Failed, "cannot replace README.txt: Operation not permitted - installation left as it was", 2},
  };
  Screen_Inputs in;
  in.install_dir = "~/games/qiv-talvor";
  in.news.offers = std::make_shared<const std::vector<Offer>>(
      std::vector<Offer>{{"Founder pack", "24.99 EUR", "The full game", ""}, {"Hull skin", "4.99 EUR", "", ""}});
  std::vector<float> heading, first_row;
  float status_y = -1;
  for (const Case& k : cases) {
    in.state = k.state;
    in.message = k.message;
    const Screen_Layout l = layout_screen(screen, in);
    for (const Draw_Op* op : texts(l.left)) {
      if (op->text == "VERSION") status_y = op->y + 22;
      if (op->text == "GET THE GAME") heading.push_back(op->y);
      if (op->text == "Founder pack") first_row.push_back(op->y);
    }
    // The status rows: under "VERSION", above the offers.
    size_t status_rows = 0;
    for (const Draw_Op* op : texts(l.left))
      if (op->x == 60 && op->y >= status_y && !heading.empty() && op->y < heading.back()) ++status_rows;
    EXPECT_EQ(status_rows, k.rows) << k.message;
  }
  ASSERT_EQ(heading.size(), std::size(cases));
  ASSERT_EQ(first_row.size(), std::size(cases));
  for (size_t i = 0; i < heading.size(); ++i) {
    EXPECT_EQ(heading[i], status_y + 20 + 30) << cases[i].message;
    EXPECT_EQ(first_row[i], heading[0] + 24 + 8) << cases[i].message;
  }
}

}  // namespace launcher_test
}  // namespace
