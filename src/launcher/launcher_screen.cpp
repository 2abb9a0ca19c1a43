/*
 * Runs the launcher window: it chooses between the command-line modes, then polls input, advances
 * the update and redraws once per pass until something asks to quit. Each pass gathers the
 * updater's and the news worker's results into a Screen_Inputs, turns that into a list of drawing
 * operations and buttons, draws it, and only then acts on what was clicked. Worker threads do the
 * downloading and installing, and the loop learns of their progress by polling the update state.
 * Recovery of an interrupted install comes first, and shutdown must join the installer thread
 * before the run ends.
 */
#include "launcher/launcher_screen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/core_log.h"
#include "launcher/launcher_audio.h"
#include "platform/process.h"
#include "update/updater.h"
#include "update/updater_http.h"
#include "update/updater_install.h"

namespace {

bool path_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

constexpr float kStatusRowGap = 20;
// Between a health item's name and its detail.
constexpr float kColumnGap = 12;
// The two rows of a text too wide for the locked PLAY box.
constexpr float kLockedRowGap = 18;

// A tree that is not installed gets its fixed text whatever the update state is. colour is written
// on every path, starting from grey, so the caller needs no default of its own. Current and Failed
// show the updater's own message.
std::string status_text(const Screen_Inputs& in, bool installed, uint32_t& colour) {
  colour = kGrey;
  if (!installed) return "development tree - updates disabled";
  switch (in.state) {
    case Update_State::Idle: return "contacting the portal...";
    case Update_State::Checking: return "checking the portal...";
    case Update_State::Current: colour = kGreen; return in.message;
    case Update_State::Available: colour = kOrange; return "new version " + in.version + " found";
    case Update_State::Downloading: colour = kOrange; return "downloading " + in.version + "...";
    case Update_State::Verified: colour = kOrange; return "installing " + in.version + "...";
    case Update_State::Failed: colour = kRed; return in.message;
  }
  return {};
}

}  // namespace

// The first recognised argument decides, so "--update --version" updates. Arguments it does not
// know are skipped and the window opens.
Launcher_Command launcher_command(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) return Launcher_Command::Version;
    if (std::strcmp(argv[i], "--update") == 0) return Launcher_Command::Update;
  }
  return Launcher_Command::Run;
}

// Up to 28 characters pass unchanged. A plain ASCII text of 29 becomes its first 25 and three
// dots, which is 28 again.
std::string cut_status(std::string_view text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); i += utf8_char_len(text, i)) ++chars;
  if (chars <= 28) return std::string(text);
  return std::string(text.substr(0, 25)) + "...";
}

namespace {

// The bytes of the first 28 characters of `text`.
size_t first_28_chars(std::string_view text) {
  size_t room = 0;
  for (int chars = 0; room < text.size() && chars < 28; ++chars) room += utf8_char_len(text, room);
  return room;
}

// `text` as one row when it is at most `room` bytes, else two. The first
// breaks after its last " - " or ": " within room (the first of these kinds
// found, in that order) when the rest then fits the second row whole; else
// it is filled up to its last space, so that a long reason starts on the
// first row ("package refused: unsafe" / "entry name ...") and is cut only
// at its end. The rest goes through `cut`. Without such a break, one row:
// `cut` of the whole.
template <typename Cut>
std::vector<std::string> two_rows(std::string_view text, size_t room, Cut cut) {
  if (room >= text.size()) return {std::string(text)};
  // The first row keeps a " - " or ": " up to its dash or colon, and drops
  // the space it breaks at; the character after the room may be that space.
  const std::string_view head = text.substr(0, room + 1);
  // " - " is tried before ": " even when a colon stands further right. With room 28, "package
  // refused: unsafe entry name in it" finds ": " at 15; the remaining 23 characters fit, giving
  // "package refused:" and "unsafe entry name in it".
  for (const std::string_view sep : {" - ", ": "}) {
    const size_t at = head.rfind(sep);
    if (at == std::string_view::npos || at == 0) continue;
    const std::string_view rest = text.substr(at + sep.size());
    std::string second = cut(rest);
    // cut hands back its input unchanged exactly when nothing had to go, so equality is the test
    // for a rest that fits whole. Otherwise the next separator gets its turn.
    if (second == rest) return {std::string(text.substr(0, at + sep.size() - 1)), std::move(second)};
  }
  // A space at index 0 counts as no break, since it would leave the first row empty.
  const size_t at = head.rfind(' ');
  if (at == std::string_view::npos || at == 0) return {cut(text)};
  return {std::string(text.substr(0, at)), cut(text.substr(at + 1))};
}

bool rows_fit(const Launcher_Font& font, const std::vector<std::string>& rows, float width) {
  for (const std::string& row : rows)
    if (fitting_bytes(font, row, 2, width) != row.size()) return false;
  return true;
}

}  // namespace

std::vector<std::string> status_rows(std::string_view text) {
  return two_rows(text, first_28_chars(text), [](std::string_view rest) { return cut_status(rest); });
}

// The plain 28-character split is kept when its rows fit the column. Only for wider glyphs is the
// room lowered to what the font can hold, and the second row is then cut by width as well as by
// count.
std::vector<std::string> status_rows(std::string_view text, const Launcher_Font& font) {
  const float width = kLeftColumn.w;
  std::vector<std::string> rows = status_rows(text);
  if (rows_fit(font, rows, width)) return rows;
  const size_t room = std::min(first_28_chars(text), fitting_bytes(font, text, 2, width));
  return two_rows(text, room, [&](std::string_view rest) { return fit_text(font, cut_status(rest), 2, width); });
}

// Keeps the end of the path, counting 12 pixels to a byte in the 340 pixel column. With a version
// part of 96 pixels, room is 244 / 12 = 20, so a 30-byte path becomes "..." and its last 17 bytes.
// The room > 4 test comes first, so a negative room never reaches the cast to size_t; with so
// little room the path is returned whole.
std::string version_dir_part(std::string_view dir, float version_part_width) {
  const int room = int((340.0f - version_part_width) / 12.0f);
  if (room > 4 && dir.size() > size_t(room)) return "..." + std::string(dir.substr(dir.size() - size_t(room - 3)));
  return std::string(dir);
}

// Falls back to the bare program name when there is no installation directory or no game program
// in it. The launch token goes along in both cases.
std::vector<std::string> game_command(const std::string& install) {
  const std::string token = std::string("--launched=") + QIV_LAUNCH_TOKEN;
  const std::string exe = install + "/" + kGameProgram;
  if (!install.empty() && path_exists(exe)) return {exe, token};
  return {kGameProgram, token};
}

// Complete game files are required in every case. The update state counts only for an
// installation; a development tree has no update to wait for.
bool ready_to_play(const Launcher_Screen& s, Update_State state) {
  return s.health.ok && (!s.installed || state == Update_State::Current);
}

Screen_Inputs screen_inputs() {
  Screen_Inputs in;
  in.state = update_state();
  in.message = update_message();
  in.version = update_version();
  in.install_dir = install_dir_display();
  in.news = news_snapshot();
  return in;
}

// Computes positions without drawing. y runs down the left column and each block starts where the
// one before ended, while the PLAY, RETRY and QUIT rows sit at fixed heights. It is not free of
// side effects: it refreshes the news layout cache, and the offer layout records the hovered offer
// for the hover sound.
Screen_Layout layout_screen(Launcher_Screen& s, const Screen_Inputs& in) {
  Screen_Layout l;
  const Launcher_Font& mono = s.mono;
  const Launcher_Font& ui = s.ui;
  const SDL_FRect& column = kLeftColumn;
  std::vector<Draw_Op>& ops = l.left;
  l.ready = ready_to_play(s, in.state);

  Draw_Op title = text_op(ui, 60, 58, kWhite, "QIV TALVOR", column);
  title.scale = 5;
  ops.push_back(std::move(title));
  const std::string version_part = std::string(kLauncherVersion) + "   ";
  const std::string dir = version_dir_part(in.install_dir, text_width(mono, version_part, 2));
  ops.push_back(text_op(mono, 60, 104, kGrey, version_part + dir, column));
  ops.push_back(text_op(ui, 60, 134, kOrange, "GAME FILES", column));

  float y = 156;
  for (const Health_Item& it : s.health.items) {
    const std::string name = std::string(it.ok ? "OK  " : "MISS") + " " + it.name;
    // The detail keeps a character's width from the name.
    const float room = column.x + column.w - (60 + text_width(ui, name, 2)) - kColumnGap;
    const std::string detail = fit_text(mono, it.detail, 2, room);
    ops.push_back(text_op(ui, 60, y, it.ok ? kGreen : kRed, name, column));
    // Right-aligned by measuring the text after it was cut, so that the details end on one edge.
    ops.push_back(text_op(mono, column.x + column.w - text_width(mono, detail, 2), y, kGrey, detail, column));
    y += kStatusRowGap;
  }
  if (!s.health.ok) {
    ops.push_back(text_op(ui, 60, y, kRed, "re-run the installer to repair", column));
    y += kStatusRowGap;
  }
  y += 8;
  ops.push_back(text_op(ui, 60, y, kOrange, "VERSION", column));
  y += 22;
  uint32_t colour = kGrey;
  const std::vector<std::string> rows = status_rows(status_text(in, s.installed, colour), ui);
  // The status always has room for its second row, so what comes under it
  // stays where it is when the status takes one row or two.
  const float status_y = y;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) y += kStatusRowGap;
    ops.push_back(text_op(ui, 60, y, colour, rows[i], column));
  }
  if (!s.local_error.empty()) {
    y += 20;
    ops.push_back(text_op(ui, 60, y, kRed, fit_text(ui, s.local_error, 2, column.w), column));
  }
  // One status row without an error leaves y at status_y and is raised to status_y + 20, where two
  // rows or one row with an error already end. Two rows and an error reach status_y + 40, and the
  // offers move down with them.
  y = std::max(y, status_y + kStatusRowGap);

  // A development tree can be ready whatever the update state is, so ready is excluded first. The
  // flag also ends the offers at 542 instead of 564, because the extra line above RETRY starts
  // there.
  const bool failed = !l.ready && in.state == Update_State::Failed;
  if (in.news.offers && !in.news.offers->empty()) {
    Offer_Layout offers = layout_offers(mono, ui, *in.news.offers, s.pointer, y + 30, failed ? 542 : 564);
    for (Draw_Op& op : offers.ops) ops.push_back(std::move(op));
    l.clicked_offer = offers.clicked;
  }

  if (l.ready) {
    l.buttons.push_back({564, "PLAY", true, Screen_Button_Action::Play});
  } else if (failed) {
    ops.push_back(text_op(ui, 60, 542, kOrange, "cannot verify this build", column));
    l.buttons.push_back({564, "RETRY", true, Screen_Button_Action::Retry});
  } else {
    // Stands at the height of the PLAY button, but as plain drawing operations and not as a
    // button, so a click on it does nothing.
    const SDL_FRect box{60, 564, 340, 38};
    ops.push_back(fill_op(box.x, box.y, box.w, box.h, rgba(26, 30, 40, 200)));
    Draw_Op edge = fill_op(box.x, box.y, box.w, box.h, rgba(58, 66, 84, 200));
    edge.outline = true;
    ops.push_back(edge);
    const char* why = s.health.ok ? "PLAY unlocks when this build is confirmed" : "game files are incomplete";
    // One row centred at y 576; a text wider than the box takes two rows,
    // centred in it together.
    const std::vector<std::string> lines = two_rows(why, fitting_bytes(ui, why, 2, box.w), [&](std::string_view rest) {
      return fit_text(ui, rest, 2, box.w);
    });
    const float cap = cap_height(ui, 2);
    // Two rows are centred as a block one row gap plus one capital height tall. With a capital
    // height of 14, (38 - 18 - 14) / 2 = 3 puts the first row at 567 and the second at 585.
    // Rounding keeps the text on whole pixels.
    float row_y = lines.size() == 1 ? 576 : std::round(box.y + (box.h - kLockedRowGap - cap) / 2);
    for (const std::string& line : lines) {
      ops.push_back(text_op(ui, box.x + (box.w - text_width(ui, line, 2)) / 2, row_y, kGrey, line, box));
      row_y += kLockedRowGap;
    }
  }
  l.buttons.push_back({612, "QUIT", false, Screen_Button_Action::Quit});

  Draw_Op news = text_op(ui, 482, 58, kWhite, "NEWS", kNewsColumn);
  news.scale = 3;
  l.right.push_back(std::move(news));
  // A dashed rule beside the heading: 18 dashes with 3 pixels between them, the last ending at 574
  // + 17 * 25.83 + 22.83 = 1036.
  for (int j = 0; j < 18; ++j)
    l.right.push_back(fill_op(574 + 25.833334f * float(j), 68, 22.833334f, 2, rgba(104, 60, 168, 255)));
  // Points into the cache held by the screen, so it is good until the next layout and must not
  // outlive the screen.
  l.news = &s.news_layout.ops(mono, ui, in.news);
  return l;
}

// Reports what was clicked and leaves the acting to the caller. Later drawing covers earlier, so
// the background precedes the panels and each panel precedes its text.
Screen_Actions draw_screen(SDL_Renderer* r, Launcher_Screen& s) {
  Screen_Actions act;
  const Screen_Layout l = layout_screen(s, screen_inputs());

  SDL_SetRenderDrawColor(r, 12, 11, 20, 255);
  SDL_RenderClear(r);
  if (s.background) {
    const SDL_Rect whole{0, 0, 1080, 700};
    SDL_RenderCopy(r, s.background, nullptr, &whole);
  }

  draw_panel(r, 30, 400, l.ready ? 1.0f : 0.35f, s.plating);
  draw_ops(r, l.left);
  if (l.clicked_offer) {
    play_ui_sound(Ui_Sound::Click);
    act.open_link = resolve_offer_link(portal_base(), l.clicked_offer->url);
  }
  for (const Screen_Button& b : l.buttons) {
    // button both draws and tests for the click, so the loop has to reach every entry even after
    // one was clicked.
    if (!button(r, s.mono, s.pointer, b.y, b.label, b.primary)) continue;
    switch (b.action) {
      case Screen_Button_Action::Play: act.play = true; break;
      case Screen_Button_Action::Retry: act.retry = true; break;
      case Screen_Button_Action::Quit: act.quit = true; break;
    }
  }

  draw_panel(r, 452, 598, 0.45f, s.plating);
  draw_ops(r, l.right);
  draw_ops(r, *l.news);
  return act;
}

namespace {

// The launcher's own run once the window exists.
struct Launcher_Run {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  Launcher_Screen screen;
  Launcher_Audio audio;
  bool health_done = false, first_frame_done = false, installer_started = false, quit = false;
  // Kept joinable, unlike the detached news and download threads, because shutdown has to wait for
  // it.
  std::thread installer;

  // Called on every pass, but its work happens once. It runs before the drawing, so the first
  // picture already shows the health results.
  void first_frame() {
    if (!health_done) {
      screen.health = health();
      health_done = true;
    }
    if (first_frame_done) return;
    first_frame_done = true;
    if (screen.installed) start_check();
    if (news_begin_fetch()) {
      try {
        std::thread(news_worker).detach();
      } catch (...) {
        // The state stays Fetching; the panel keeps saying so.
      }
    }
  }

  // Polled on every pass. Available starts the download and Verified starts the install; in the
  // other states there is nothing to do here.
  void update_step() {
    if (!is_installed()) return;
    const Update_State st = update_state();
    if (st == Update_State::Verified && !installer_started) {
      installer_started = true;
      try {
        // After a retry the previous installer thread may still be joinable, and assigning over a
        // joinable std::thread ends the process.
        if (installer.joinable()) installer.join();
        installer = std::thread(apply_in_place);
      } catch (...) {
        // With the flag cleared and the state still Verified, the next pass tries again.
        installer_started = false;
        screen.local_error = "could not start the installer";
      }
    } else if (st == Update_State::Available) {
      // The state leaves Available before the thread starts, so the next pass does not start a
      // second download.
      update_set(Update_State::Downloading, "downloading...");
      try {
        std::thread(download_worker).detach();
      } catch (...) {
        update_set(Update_State::Failed, "cannot start the download");
      }
    }
  }

  void act(const Screen_Actions& a) {
    if (!a.open_link.empty()) open_link(a.open_link);
    if (a.play) {
      // The launcher closes only once the game was started; on failure it stays open and shows the
      // error.
      if (run_detached(game_command(install_dir()))) quit = true;
      else screen.local_error = "could not start the game";
    }
    if (a.retry) {
      Update_Status& s = update_status();
      s.state.exchange(Update_State::Idle);
      {
        // The inner scope releases the lock before start_check is called below.
        std::lock_guard<std::mutex> lock(s.lock);
        s.check_started = false;
      }
      // Lets update_step install again when the new check leads to another verified package.
      installer_started = false;
      start_check();
    }
    if (a.quit) quit = true;
  }

  void frame() {
    // clicked lasts a single pass, while held persists until the button is released.
    screen.pointer.clicked = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) quit = true;
      else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) quit = true;
      else if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) screen.pointer.held = true;
      else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) {
        screen.pointer.held = false;
        screen.pointer.clicked = true;
      }
    }
    // The position is read after the events are drained, so a click is tested against where the
    // pointer is now.
    int mx = -1, my = -1;
    SDL_GetMouseState(&mx, &my);
    screen.pointer.x = float(mx);
    screen.pointer.y = float(my);
    first_frame();
    update_step();
    act(draw_screen(renderer, screen));
    // Comes after draw_screen, because the hovered keys it evaluates are recorded during layout
    // and drawing.
    if (hover_frame_end()) play_ui_sound(Ui_Sound::Hover);
    SDL_RenderPresent(renderer);
    SDL_Delay(16);
  }

  void shutdown() {
    // An install in progress finishes first: its files are all old or all new.
    if (installer.joinable()) installer.join();
    // From here things go in reverse order of dependence: sounds and textures first, then the
    // renderer, its window, and SDL itself last.
    audio_shutdown(audio);
    font_free(screen.mono);
    if (screen.ui.texture != screen.mono.texture) font_free(screen.ui);
    plating_free(screen.plating);
    if (screen.background) SDL_DestroyTexture(screen.background);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

}  // namespace

int launcher_run(int argc, char** argv) {
  qlog::init();
  set_running_version(kLauncherVersion);
  const std::string dir = install_dir();
  // An empty prefix makes asset paths relative to the current directory.
  const std::string prefix = !dir.empty() && path_exists(dir + "/assets") ? dir + "/" : "";
  set_asset_prefix(prefix);
  if (!dir.empty()) {
    // An install killed half-way is finished or undone before anything
    // reads the installation.
    finish_interrupted_install(dir);
    ::unlink((dir + "/" + kLauncherMovedAside).c_str());
  }
  remove_abandoned_work_dirs();

  const Launcher_Command command = launcher_command(argc, argv);
  if (command == Launcher_Command::Version) {
    out_line(kLauncherVersion);
    return 0;
  }
  // A release is compared with what is installed: an update whose package
  // holds no launcher leaves this program older than the installation.
  if (is_installed()) {
    // An empty installed version leaves the launcher's own version in force.
    const std::string installed = installed_game_version();
    if (!installed.empty()) set_running_version(installed);
  }
  // Decided before SDL starts, so an update from the command line needs no display. The exit code
  // is 0 on success and 1 on failure.
  if (command == Launcher_Command::Update) return run_update() ? 0 : 1;


  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
    LOG_FATAL("SDL_Init: {}", SDL_GetError());
    return 1;
  }
  Launcher_Run run;
  run.window = SDL_CreateWindow("qiv-talvor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1080, 700, 0);
  if (!run.window) {
    LOG_FATAL("CreateWindow: {}", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  // SDL reads this hint while creating a renderer, so it has to be set before the next call.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  run.renderer = SDL_CreateRenderer(run.window, -1, 0);
  if (!run.renderer) {
    LOG_FATAL("CreateRenderer: {}", SDL_GetError());
    SDL_DestroyWindow(run.window);
    SDL_Quit();
    return 1;
  }
  // Zeroed so that the name is null, and logged as "?", when the query fails.
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(run.renderer, &info);
  LOG_INFO("renderer: {}", info.name ? info.name : "?");
  SDL_SetRenderDrawBlendMode(run.renderer, SDL_BLENDMODE_BLEND);

  Launcher_Screen& s = run.screen;
  // Fonts and images are optional: a failure is logged and the launcher still opens.
  if (!font_init(s.mono, run.renderer, nullptr, 6)) LOG_ERROR("could not bake the font; text will be missing");
  if (!font_init(s.ui, run.renderer, font_dejavu_sans, 0)) {
    LOG_WARN("could not bake DejaVu Sans; falling back to mono everywhere");
    s.ui = s.mono;
  }
  audio_start(run.audio, prefix, ui_volume_from_settings());
  s.plating = plating_from_image(run.renderer, launcher_plating_png, launcher_plating_png_size);
  if (!s.plating) LOG_WARN("panel plating failed to decode; panels draw flat");
  s.background = texture_from_image(run.renderer, launcher_background_png, launcher_background_png_size);
  // The background is opaque: copied without blending it looks the same and
  // the software renderer copies it several times faster.
  if (s.background) SDL_SetTextureBlendMode(s.background, SDL_BLENDMODE_NONE);
  s.installed = is_installed();

  while (!run.quit) run.frame();
  // Must run before the run object goes out of scope, since destroying a joinable std::thread ends
  // the process.
  run.shutdown();
  return 0;
}
