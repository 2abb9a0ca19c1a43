#include "ui/shell.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/input_bindings.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "ui/ui_widgets.h"

namespace {

constexpr Ui_Colour kBright{225, 232, 245, 255};
constexpr Ui_Colour kDim{140, 152, 172, 255};
constexpr Ui_Colour kWarning{255, 170, 70, 255};
constexpr Ui_Colour kError{255, 90, 70, 255};
constexpr Ui_Colour kPanelBackground{22, 19, 34, 225};

// The settings page is tall enough for its last row of buttons.
constexpr float kSettingsPanelW = 760;
constexpr float kSettingsPanelH = 650;

void text(std::string_view t, Ui_Colour c, uint16_t size) { ui_text(t, {c, size}); }

// The focused field's buffer and length, or null.
struct Field {
  char* buf = nullptr;
  int64_t* len = nullptr;
};
Field focused_field(Shell_State& sh, Settings& s) {
  switch (sh.focus) {
    case 1: return {s.player, &s.player_len};
    case 2: return {sh.password, &sh.password_len};
    case 3: return {s.server, &s.server_len};
    default: return {};
  }
}

// Where the last character of the field's bytes starts: at the lead byte of
// the UTF-8 character they end in when its continuation bytes are all there,
// else at the last byte.
int64_t last_character_start(const char* buf, int64_t len) {
  int64_t start = len - 1;
  while (start > 0 && len - start < 4 && (uint8_t(buf[start]) & 0xC0) == 0x80) --start;
  const uint8_t lead = uint8_t(buf[start]);
  const int64_t bytes = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  return bytes == len - start ? start : len - 1;
}

// The page to go back to from the settings page.
void leave_settings(Shell_State& sh) {
  sh.page = sh.in_game ? kShellPause : kShellLogin;
  sh.capturing = false;
}

void open_panel(const char* id, Ui_Sizing sizing, uint16_t padding, uint16_t gap) {
  ui_open_element(ui_id(id));
  Ui_Element_Decl d;
  d.layout.sizing = sizing;
  d.layout.padding = {padding, padding, padding, padding};
  d.layout.child_gap = gap;
  d.layout.direction = Ui_Direction::Top_To_Bottom;
  d.background = kPanelBackground;
  d.border = {kGlowColour, {2, 2, 2, 2}};
  ui_configure_element(d);
}

void grow_spacer() {
  ui_open_element();
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  ui_configure_element(d);
  ui_close_element();
}

void open_option_row(const char* id, std::string_view label, Ui_Colour colour) {
  ui_open_element(ui_id(id));
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fit()};
  d.layout.child_gap = 8;
  d.layout.align_y = Ui_Align_Y::Center;
  ui_configure_element(d);
  text(label, colour, 14);
  grow_spacer();
}

bool small_button(const char* id, std::string_view label, bool disabled = false) {
  return ui_button(id, label, false, true, 96, disabled, Ui_Style::Menu, Ui_Cue::Click);
}

// The steps of the settings page land on the decimals the file writes, so
// a stepped value is saved as the page shows it (a step in float arithmetic
// would leave digits past them, 0.008 x 1.25 giving 0.010000001). The file
// takes values beyond the page's bounds: a step never moves one against its
// own direction ("-" at 0.0006 stays there rather than jump to 0.001), and a
// value it does not move keeps every digit it has.
float directed_step(float value, double stepped, bool down, double bound, int decimals) {
  const float to = settings_file_value(down ? std::max(bound, stepped) : std::min(bound, stepped), decimals);
  return down ? std::min(value, to) : std::max(value, to);
}
float sensitivity_step(float value, double factor) {
  return directed_step(value, double(value) * factor, factor < 1, factor < 1 ? 0.001 : 0.05, kSettingsSensDecimals);
}
float dead_zone_step(float value, double delta) {
  return directed_step(value, double(value) + delta, delta < 0, delta < 0 ? 0.0 : 0.4, kSettingsFractionDecimals);
}

const char* on_off(bool b) { return b ? "ON" : "OFF"; }
const char* box(bool b) { return b ? "[X]" : "[ ]"; }

// An element of the given height across the panel, holding `t` only when
// `shown`: a line that keeps its place whether or not it says anything.
void held_line(const char* id, float height, bool shown, std::string_view t, Ui_Colour c, uint16_t size) {
  ui_open_element(ui_id(id));
  Ui_Element_Decl d;
  d.layout.sizing = {ui_grow(), ui_fixed(height)};
  ui_configure_element(d);
  if (shown) text(t, c, size);
  ui_close_element();
}

constexpr float kSplashPanelW = 420;
constexpr uint16_t kSplashPadding = 24;
constexpr float kSplashInnerW = kSplashPanelW - 2 * kSplashPadding;
constexpr uint16_t kLoginLineSize = 14;  // the Caps Lock warning and the status line

// The status line as the page shows it, and in `slot_lines` the lines the
// page keeps for it: those of the longest status (127 bytes) broken inside
// words. A status is broken at words; one that would take more lines so is
// broken inside words, its line breaks read as blanks, and fits them too.
std::string login_status_lines(std::string_view status, float width, size_t& slot_lines) {
  const std::string longest = ui_break_text(std::string(sizeof(Shell_State::status) - 1, 'x'), kLoginLineSize,
                                            width, slot_lines);
  size_t lines = 1;
  std::string shown = ui_break_text(status, kLoginLineSize, width, lines);
  if (lines <= slot_lines) return shown;
  const size_t fit = std::max<size_t>(1, std::min(longest.find('\n'), longest.size()));
  shown.clear();
  for (size_t at = 0; at < status.size(); ++at) {
    if (at > 0 && at % fit == 0) shown += '\n';
    shown += status[at] == '\n' ? ' ' : status[at];
  }
  return shown;
}

// The login page's fields and buttons never move under the pointer: the
// Caps Lock warning always takes its line, and the status line as many as
// the longest status can take, whatever it says (a click aimed at SETTINGS
// never lands on LAUNCH). The page is centred.
void login_page(Shell_State& sh, Settings& s, const Shell_Env& env, Shell_Requests& req) {
  const Ui_Text_Config status_config{kError, kLoginLineSize};
  const float status_line = ui_text_size("", status_config, kSplashInnerW).height;
  size_t status_lines = 1;
  const std::string status = login_status_lines(shell_status(sh), kSplashInnerW, status_lines);
  const float status_height = status_line * float(status_lines);
  const float caps_height = ui_text_size("CAPS LOCK IS ON", {kWarning, kLoginLineSize}, kSplashInnerW).height;

  open_panel("SplashPanel", {ui_fixed(kSplashPanelW), ui_fit()}, kSplashPadding, 12);
  text("QIV TALVOR", kBright, 34);
  text(strprintf("%.*s - the Murmur is waiting", int(env.version.size()), env.version.data()), kDim, 13);
  ui_text_field(sh, "PILOT", settings_player(s), 1, "FieldPilot");
  ui_text_field(sh, "PASSWORD", std::string(size_t(sh.password_len), '*'), 2, "FieldPassword");
  held_line("CapsLine", caps_height, env.caps_lock, "CAPS LOCK IS ON", kWarning, kLoginLineSize);
  ui_text_field(sh, "SERVER", settings_server(s), 3, "FieldServer");
  text("online play needs a portal account - pilot is your username", kDim, 12);
  text("leave server empty to fly offline", kDim, 12);
  held_line("StatusLine", status_height, sh.status_len > 0, status, kError, kLoginLineSize);
  if (ui_button("BtnLaunch", "LAUNCH", true, false, 0, false, Ui_Style::Menu, Ui_Cue::Click)) req.launch = true;
  if (ui_button("BtnSettings", "SETTINGS", false, false, 0, false, Ui_Style::Menu, Ui_Cue::Click)) {
    sh.page = kShellSettings;
    sh.focus = 0;
  }
  if (ui_button("BtnQuit", "QUIT", false, false, 0, false, Ui_Style::Menu, Ui_Cue::Click)) req.quit = true;
  ui_close_element();
}

void settings_page(Shell_State& sh, Settings& s, const Shell_Env& env) {
  open_panel("SettingsPanel", {ui_fixed(kSettingsPanelW), ui_fixed(kSettingsPanelH)}, 12, 2);
  text("SETTINGS - CONTROLS", kBright, 22);

  open_option_row("JoyRow", std::string("JOYSTICK  ") + on_off(s.joy_enabled) + "  DZ " +
                                settings_shown_number(s.joy_deadzone, 2), kBright);
  if (small_button("JoyToggle", "ON/OFF")) s.joy_enabled = !s.joy_enabled;
  if (small_button("JoyInvert", s.joy_invert_pitch ? "PITCH INV" : "PITCH STD")) s.joy_invert_pitch = !s.joy_invert_pitch;
  if (small_button("JoyDzDown", "-")) s.joy_deadzone = dead_zone_step(s.joy_deadzone, -0.02);
  if (small_button("JoyDzUp", "+")) s.joy_deadzone = dead_zone_step(s.joy_deadzone, 0.02);
  ui_close_element();

  open_option_row("MouseRow", "MOUSE SENS  " + settings_shown_number(s.mouse_sens, 4), kBright);
  if (small_button("SensDown", "-")) s.mouse_sens = sensitivity_step(s.mouse_sens, 0.8);
  if (small_button("SensUp", "+")) s.mouse_sens = sensitivity_step(s.mouse_sens, 1.25);
  ui_close_element();

  open_option_row("InvertRow", strprintf("INVERT MOUSE Y  %s", on_off(s.invert_y)), kBright);
  if (small_button("InvertToggle", "TOGGLE")) s.invert_y = !s.invert_y;
  ui_close_element();

  open_option_row("UpdRow", strprintf("CHECK FOR UPDATES  %s", box(s.check_updates)), kBright);
  if (small_button("UpdToggle", "TOGGLE")) s.check_updates = !s.check_updates;
  ui_close_element();

  open_option_row("GearRow", strprintf("AUTO LANDING GEAR  %s", box(s.auto_gear)), kBright);
  if (small_button("GearToggle", "TOGGLE")) s.auto_gear = !s.auto_gear;
  ui_close_element();

  if (env.software_profile) open_option_row("FullRow", "FULLSCREEN  [ ] (low memory)", kDim);
  else open_option_row("FullRow", strprintf("FULLSCREEN  %s", box(s.fullscreen)), kBright);
  if (small_button("FullToggle", "TOGGLE", env.software_profile)) s.fullscreen = !s.fullscreen;
  ui_close_element();

  ui_volume_row("VolUi", "INTERFACE VOLUME", &s.vol_ui);
  ui_volume_row("VolSfx", "EFFECTS VOLUME", &s.vol_sfx);

  text(strprintf("KEY BINDINGS - click a key, then press the new one%s", s.auto_gear ? "" : "   (gear is manual)"),
       kWarning, 13);
  ui_open_element(ui_id("BindColumns"));
  Ui_Element_Decl cols;
  cols.layout.sizing = {ui_grow(), ui_fit()};
  cols.layout.child_gap = 22;
  ui_configure_element(cols);
  for (int c = 0; c < 2; ++c) {
    ui_open_element(ui_id(c == 0 ? "BindColL" : "BindColR"));
    Ui_Element_Decl col;
    col.layout.sizing = {ui_grow(), ui_fit()};
    col.layout.child_gap = 2;
    col.layout.direction = Ui_Direction::Top_To_Bottom;
    ui_configure_element(col);
    for (int i = c * 16; i < c * 16 + 16; ++i) shell_bind_row(sh, s, static_cast<Action>(i));
    ui_close_element();
  }
  ui_close_element();

  ui_open_element(ui_id("BindSpacer"));
  Ui_Element_Decl sp;
  sp.layout.sizing = {ui_fit(), ui_grow()};
  ui_configure_element(sp);
  ui_close_element();

  ui_open_element(ui_id("SettingsActions"));
  Ui_Element_Decl act;
  act.layout.sizing = {ui_grow(), ui_fit()};
  act.layout.child_gap = 8;
  ui_configure_element(act);
  if (ui_button("BtnDefaults", "DEFAULTS", false, false, 0, false, Ui_Style::Menu, Ui_Cue::Click)) {
    Settings d = settings_defaults();
    std::memcpy(d.player, s.player, sizeof d.player);
    d.player_len = s.player_len;
    std::memcpy(d.server, s.server, sizeof d.server);
    d.server_len = s.server_len;
    s = d;
  }
  if (ui_button("BtnSave", "SAVE", true, false, 0, false, Ui_Style::Menu, Ui_Cue::Click)) {
    if (settings_save(s)) sh.status_len = 0;
    leave_settings(sh);
  }
  if (ui_button("BtnBack", "BACK", false, false, 0, false, Ui_Style::Menu, Ui_Cue::Back)) leave_settings(sh);
  ui_close_element();
  ui_close_element();
}

void pause_page(Shell_State& sh, Shell_Requests& req) {
  open_panel("PausePanel", {ui_fixed(340), ui_fit()}, 20, 10);
  text("PAUSED", kBright, 26);
  text("the universe keeps moving", kDim, 12);
  if (ui_button("BtnResume", "RESUME", true, false, 0, false, Ui_Style::Menu, Ui_Cue::Back)) req.resume = true;
  if (ui_button("BtnPauseSettings", "SETTINGS", false, false, 0, false, Ui_Style::Menu, Ui_Cue::Click)) {
    sh.page = kShellSettings;
  }
  if (ui_button("BtnExitLogin", "EXIT TO LOGIN", false, false, 0, false, Ui_Style::Menu, Ui_Cue::Back)) {
    req.exit_to_login = true;
  }
  if (ui_button("BtnPauseQuit", "QUIT GAME", false, false, 0, false, Ui_Style::Menu, Ui_Cue::Click)) req.quit = true;
  ui_close_element();
}

}  // namespace

std::string_view shell_status(const Shell_State& sh) { return {sh.status, size_t(sh.status_len)}; }

void shell_set_status(Shell_State& sh, std::string_view text) {
  const size_t n = std::min(text.size(), sizeof sh.status - 1);
  std::memcpy(sh.status, text.data(), n);
  sh.status[n] = 0;
  sh.status_len = int64_t(n);
}

void shell_text_input(Shell_State& sh, bool on) {
  sh.text_input = on;
  if (on) SDL_StartTextInput();
  else SDL_StopTextInput();
}

void shell_open_pause(Shell_State& sh) {
  sh.open = true;
  sh.in_game = true;
  sh.page = kShellPause;
  shell_text_input(sh, true);
}

void shell_open_login(Shell_State& sh, std::string_view status) {
  shell_set_status(sh, status);
  sh.open = true;
  sh.in_game = false;
  sh.page = kShellLogin;
  sh.focus = 2;
  shell_text_input(sh, true);
}

void shell_close(Shell_State& sh) {
  sh.open = false;
  shell_text_input(sh, false);
}

void shell_key(Shell_State& sh, Settings& s, int32_t keycode, uint32_t scancode, Shell_Requests& req) {
  if (sh.capturing) {
    Key_Capture cap{true, sh.capture_action};
    if (!binding_capture_key(s, cap, scancode)) ui_play_cue(Ui_Cue::Back);
    sh.capturing = cap.active;
    return;
  }
  switch (keycode) {
    case SDLK_BACKSPACE: {
      Field f = focused_field(sh, s);
      if (f.len && *f.len > 0) *f.len = last_character_start(f.buf, *f.len);
      break;
    }
    case SDLK_TAB: sh.focus = sh.focus == 1 ? 2 : sh.focus == 2 ? 3 : 1; break;
    case SDLK_RETURN:
      if (sh.page == kShellLogin) req.launch = true;
      break;
    case SDLK_ESCAPE:
      if (sh.page == kShellLogin) {
        req.quit = true;
      } else if (sh.page == kShellSettings) {
        ui_play_cue(Ui_Cue::Back);
        leave_settings(sh);
      } else {
        ui_play_cue(Ui_Cue::Back);
        shell_close(sh);
      }
      break;
    default: break;
  }
}

void shell_text(Shell_State& sh, Settings& s, std::string_view text) {
  Field f = focused_field(sh, s);
  if (!f.buf) return;
  for (char c : text) {
    const uint8_t b = uint8_t(c);
    if (b < 32 || b > 126 || *f.len >= kShellFieldMax) continue;
    f.buf[(*f.len)++] = c;
  }
}

Shell_Requests shell_layout(Shell_State& sh, Settings& s, const Shell_Env& env) {
  Shell_Requests req;
  ui_open_element(ui_id("ShellRoot"));
  Ui_Element_Decl root;
  root.layout.sizing = {ui_grow(), ui_grow()};
  root.layout.align_x = Ui_Align_X::Center;
  root.layout.align_y = Ui_Align_Y::Center;
  root.layout.direction = Ui_Direction::Top_To_Bottom;
  root.layout.child_gap = 14;
  ui_configure_element(root);
  switch (sh.page) {
    case kShellLogin: login_page(sh, s, env, req); break;
    case kShellSettings: settings_page(sh, s, env); break;
    default: pause_page(sh, req); break;
  }
  ui_close_element();
  return req;
}
