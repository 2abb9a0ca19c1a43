#include "core/settings.h"

#include <SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/core_log.h"
#include "platform/fs.h"
#include "core/text_format.h"

namespace {

bool parse_i64(std::string_view v, int64_t& out) {
  if (v.empty()) return false;
  std::string s(v);
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  out = n;
  return true;
}

int find_action(std::string_view name) {
  for (int i = 0; i < kActionCount; ++i)
    if (action_name(static_cast<Action>(i)) == name) return i;
  return -1;
}

// Bytes a text field can never hold: a line break would end the settings
// line early (and could forge the next one), and NUL ends the text for every
// C-string reader of it.
bool breaks_the_file(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// What a text field holds of `text`: every byte but those that would break
// the file, at most 63 of them, cut before a character whose UTF-8 bytes the
// limit would split.
void copy_text(char (&buf)[64], int64_t& len, std::string_view text) {
  const auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  size_t n = 0;
  std::memset(buf, 0, sizeof buf);
  for (char c : text) {
    if (breaks_the_file(c)) continue;
    if (n == size_t(kSettingsTextMax)) {
      // The first byte left out continues a character: the bytes of it that
      // fit go too (a character has at most three after its first).
      size_t start = n;
      while (continues(c) && start > 0 && n - start < 3 && continues(buf[start - 1])) --start;
      if (continues(c) && start > 0 && static_cast<unsigned char>(buf[start - 1]) >= 0xC0) {
        n = start - 1;
        std::memset(buf + n, 0, sizeof buf - n);
      }
      break;
    }
    buf[n++] = c;
  }
  len = static_cast<int64_t>(n);
}

// A number as the file writes it: with `decimals` places, as the file
// always has, where those digits read back as the very same value; else
// (a value typed with more digits, or one the decimals would round onto a
// bound) with as many digits as it needs, so that whatever was taken on
// reading is saved as it was and never refused after its own save.
using Range_Test = bool (*)(double);

bool reads_back_as(const std::string& text, float v) {
  return static_cast<float>(std::strtod(text.c_str(), nullptr)) + 0.0f == v;
}

std::string number_text(float v, int decimals, Range_Test in_range) {
  const auto keeps = [&](const std::string& text) {
    return in_range(std::strtod(text.c_str(), nullptr)) && reads_back_as(text, v);
  };
  std::string text = fmt::format("{:.{}f}", v, decimals);
  if (!in_range(double(v)) || keeps(text)) return text;
  text = fmt::format("{}", v);  // the shortest text that reads back as `v`
  if (keeps(text)) return text;
  return fmt::format("{:.9g}", v);  // every digit the float has
}

// A ranged number from the file, taken as written when it lies in the range
// (and so does the float that holds it); minus zero as zero.
void read_ranged(float& field, std::string_view value, Range_Test in_range) {
  double d = 0;
  if (!settings_number(value, d)) return;
  const float kept = static_cast<float>(d) + 0.0f;
  if (in_range(d) && in_range(double(kept))) field = kept;
}

bool sens_in_range(double v) { return v > 0.0005 && v < 0.1; }
bool deadzone_in_range(double v) { return v >= 0.0 && v < 0.5; }
bool fraction_in_range(double v) { return v >= 0.0 && v <= 1.0; }


// A text field from the file, without the blanks at either end that the
// next read would trim away (a 63-byte cut can end on one), so it reads back
// as it is written.
void read_text(char (&buf)[64], int64_t& len, std::string_view value) {
  char cut[64];
  int64_t n = 0;
  copy_text(cut, n, value);
  copy_text(buf, len, trim_blanks(std::string_view(cut, size_t(n))));
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

bool settings_number(std::string_view value, double& out) {
  // strtod would also skip blanks in front, and take C's hexadecimal form
  // ("0x1p-1"), which the file never has.
  if (value.empty() || trim_blanks(value).size() != value.size()) return false;
  std::string_view digits = value;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return false;
  const std::string s(value);
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return false;
  out = d;
  return true;
}

std::string settings_path() {
  auto home = fs_util::env("HOME");
  if (home && !home->empty()) return *home + "/.config/qiv-talvor.cfg";
  return "qiv-talvor.cfg";
}

Settings settings_defaults() {
  Settings s{};
  for (int i = 0; i < kActionCount; ++i) {
    s.keys[i] = action_default_scancode(static_cast<Action>(i));
    s.jbind[i] = -1;
  }
  s.mouse_sens = 0.008f;
  s.invert_y = false;
  s.joy_enabled = true;
  s.joy_invert_pitch = false;
  s.joy_deadzone = 0.12f;
  s.check_updates = true;
  s.auto_gear = true;
  s.vol_ui = 1.0f;
  s.vol_sfx = 1.0f;
  s.fullscreen = true;
  copy_text(s.player, s.player_len, "pilot");
  copy_text(s.server, s.server_len, "127.0.0.1:8137");
  return s;
}

void settings_parse(Settings& s, std::string_view text) {
  for_each_text_line(text, [&s](std::string_view piece) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = trim_blanks(piece.substr(0, eq));
    std::string_view value = trim_blanks(piece.substr(eq + 1));
    double d = 0;
    if (key == "mouse_sens") {
      read_ranged(s.mouse_sens, value, sens_in_range);
    } else if (key == "joy_deadzone") {
      read_ranged(s.joy_deadzone, value, deadzone_in_range);
    } else if (key == "vol_ui" || key == "vol_sfx") {
      if (settings_number(value, d)) {
        const double v = std::isnan(d) ? 0.0 : std::clamp(d, 0.0, 1.0) + 0.0;
        (key == "vol_ui" ? s.vol_ui : s.vol_sfx) = static_cast<float>(v);
      }
    } else if (key == "invert_y") {
      s.invert_y = value == "true";
    } else if (key == "joy_enabled") {
      s.joy_enabled = value == "true";
    } else if (key == "joy_invert_pitch") {
      s.joy_invert_pitch = value == "true";
    } else if (key == "check_updates") {
      s.check_updates = value == "true";
    } else if (key == "auto_gear") {
      s.auto_gear = value == "true";
    } else if (key == "fullscreen") {
      s.fullscreen = value == "true";
    } else if (key == "player") {
      read_text(s.player, s.player_len, value);
    } else if (key == "server") {
      read_text(s.server, s.server_len, value);
    } else if (key.substr(0, 6) == "jbind.") {
      int a = find_action(key.substr(6));
      int64_t n = 0;
      if (a >= 0 && parse_i64(value, n) && n >= 0 && n <= 63) s.jbind[a] = n;
    } else if (key.substr(0, 5) == "bind.") {
      int a = find_action(key.substr(5));
      if (a >= 0) {
        std::string name(value);
        SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
        if (sc != SDL_SCANCODE_UNKNOWN) s.keys[a] = static_cast<uint32_t>(sc);
      }
    }
  });
}

std::optional<std::string> settings_file_text(const std::string& path, int* error, bool* cut) {
  // One byte past the bound is enough to tell a file over it.
  std::optional<std::string> text = fs_util::read_file(path, kSettingsMaxBytes + 1, error);
  if (cut) *cut = false;
  if (text && text->size() > kSettingsMaxBytes) {
    // The lines that end within the bound; the one it splits is not read.
    const size_t end = text->rfind('\n');
    text->resize(end == std::string::npos ? 0 : end + 1);
    if (cut) *cut = true;
  }
  return text;
}

void settings_load_from(Settings& s, const std::string& path) {
  int err = 0;
  bool cut = false;
  const std::optional<std::string> text = settings_file_text(path, &err, &cut);
  if (!text) {
    if (err == ENOENT || err == ENOTDIR) return;  // no file yet: the defaults stand
    LOG_WARN("settings: cannot read {}: {}; using the defaults", quoted_text(path), fs_util::read_error_text(err));
    return;
  }
  if (cut) {
    LOG_WARN("settings: {} is larger than {} bytes; its lines within the first {} bytes are read, the rest is ignored",
             quoted_text(path), kSettingsMaxBytes, kSettingsMaxBytes);
  }
  settings_parse(s, *text);
}

void settings_load(Settings& s) { settings_load_from(s, settings_path()); }

std::string settings_format(const Settings& s) {
  std::string out;
  out += "# qiv-talvor settings (regenerated by the settings screen)\n";
  out += "mouse_sens=" + number_text(s.mouse_sens, kSettingsSensDecimals, sens_in_range) + "\n";
  out += fmt::format("invert_y={}\n", bool_text(s.invert_y));
  out += fmt::format("joy_enabled={}\n", bool_text(s.joy_enabled));
  out += fmt::format("joy_invert_pitch={}\n", bool_text(s.joy_invert_pitch));
  out += "joy_deadzone=" + number_text(s.joy_deadzone, kSettingsFractionDecimals, deadzone_in_range) + "\n";
  out += fmt::format("check_updates={}\n", bool_text(s.check_updates));
  out += fmt::format("auto_gear={}\n", bool_text(s.auto_gear));
  out += "vol_ui=" + number_text(s.vol_ui, kSettingsFractionDecimals, fraction_in_range) + "\n";
  out += "vol_sfx=" + number_text(s.vol_sfx, kSettingsFractionDecimals, fraction_in_range) + "\n";
  out += fmt::format("fullscreen={}\n", bool_text(s.fullscreen));
  out += "player=";
  out.append(settings_player(s));
  out += "\nserver=";
  out.append(settings_server(s));
  out += "\n";
  for (int i = 0; i < kActionCount; ++i) {
    std::string_view name = action_name(static_cast<Action>(i));
    out += fmt::format("bind.{}={}\n", name, action_key_name(s, static_cast<Action>(i)));
    if (s.jbind[i] >= 0) out += fmt::format("jbind.{}={}\n", name, s.jbind[i]);
  }
  return out;
}

std::string settings_shown_number(float value, int decimals) {
  // Places are added up to nine; a value that needs more (a tiny one, or
  // one typed with many digits) gets the shortest text that reads back.
  constexpr int kPlacesMax = 9;
  for (int places = decimals; places <= std::max(decimals, kPlacesMax); ++places) {
    std::string text = fmt::format("{:.{}f}", value, places);
    if (reads_back_as(text, value)) return text;
  }
  return fmt::format("{}", value);
}

float settings_file_value(double value, int decimals) {
  const std::string text = fmt::format("{:.{}f}", value, decimals);
  return static_cast<float>(std::strtod(text.c_str(), nullptr)) + 0.0f;  // minus zero as zero, as read
}

bool settings_equal(const Settings& a, const Settings& b) {
  const auto same_bits = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return std::equal(std::begin(a.keys), std::end(a.keys), std::begin(b.keys)) &&
         std::equal(std::begin(a.jbind), std::end(a.jbind), std::begin(b.jbind)) &&
         same_bits(a.mouse_sens, b.mouse_sens) && a.invert_y == b.invert_y && a.joy_enabled == b.joy_enabled &&
         a.joy_invert_pitch == b.joy_invert_pitch && same_bits(a.joy_deadzone, b.joy_deadzone) &&
         a.check_updates == b.check_updates && a.auto_gear == b.auto_gear && same_bits(a.vol_ui, b.vol_ui) &&
         same_bits(a.vol_sfx, b.vol_sfx) && a.fullscreen == b.fullscreen &&
         settings_player(a) == settings_player(b) && settings_server(a) == settings_server(b);
}

std::string action_key_name(const Settings& s, Action a) {
  const int i = static_cast<int>(a);
  if (i < 0 || i >= kActionCount) return {};
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(s.keys[i]));
  return name ? name : "";
}

bool settings_save(const Settings& s, const std::string& path_in) {
  std::string path = path_in.empty() ? settings_path() : path_in;
  const auto refuse = [&path](const std::string& why) {
    std::string where = quoted_text(path);
    const std::optional<std::string> target = fs_util::link_target(path);
    if (target && *target != path) where += " (a link to " + quoted_text(*target) + ")";
    LOG_WARN("settings: could not write {}: {}", where, why);
    return false;
  };
  // A file that cannot be read, or was read only in part, may hold settings
  // (or anything else the player wrote) that the game does not have: it is
  // not replaced by what the game holds without them.
  int err = 0;
  bool cut = false;
  if (fs_util::file_exists(path)) {
    if (!settings_file_text(path, &err, &cut)) {
      return refuse("the file there cannot be read (" + fs_util::read_error_text(err) + ") and is left as it is");
    }
    if (cut) {
      return refuse(fmt::format("the file there is larger than {} bytes, so not all of it was read, and is left as it is",
                                kSettingsMaxBytes));
    }
  }
  std::string dir = fs_util::parent_dir(path);
  // The one folder level is made when missing: on a fresh account there is
  // no ".config" yet, and without it no setting could ever be kept.
  if (!dir.empty() && !fs_util::dir_exists(dir)) fs_util::make_dir(dir);
  if (!fs_util::write_file_through(path, settings_format(s), &err)) return refuse(fs_util::read_error_text(err));
  return true;
}

void settings_set_text(char (&buf)[64], int64_t& len, std::string_view text) { copy_text(buf, len, text); }
