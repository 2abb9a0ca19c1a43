// User preferences and the settings file "qiv-talvor.cfg" (key=value lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/input_actions.h"

struct Settings {
  uint32_t keys[kActionCount];  // SDL scancode per action
  int64_t jbind[kActionCount];  // joystick button per action, -1 = none, else 0..63
  float mouse_sens;
  bool invert_y;
  bool joy_enabled;
  bool joy_invert_pitch;
  float joy_deadzone;
  bool check_updates;
  bool auto_gear;
  float vol_ui;
  float vol_sfx;
  bool fullscreen;
  char player[64];  // not terminated; player_len <= 63
  int64_t player_len;
  char server[64];  // "host:port"; server_len <= 63
  int64_t server_len;
};

constexpr int64_t kSettingsTextMax = 63;

// "$HOME/.config/qiv-talvor.cfg" when HOME is set and not empty, else
// "qiv-talvor.cfg" in the working directory.
std::string settings_path();

Settings settings_defaults();

// The most of a settings file that is read, far beyond any real one: of a
// bigger file (say a sparse one of gigabytes) only the lines within it are.
constexpr size_t kSettingsMaxBytes = 1048576;

// The text of the settings file at `path` as it is read: the whole file, or
// of one over kSettingsMaxBytes the complete lines within that bound (`cut`
// then true). nullopt when it cannot be read, read_file's reason in `error`.
std::optional<std::string> settings_file_text(const std::string& path, int* error = nullptr, bool* cut = nullptr);

// A number of the settings file: decimal (digits with a sign, point and
// exponent, or inf or nan), the whole value. A hexadecimal one is not.
bool settings_number(std::string_view value, double& out);

// Overlays `s` from the file at settings_path(); a missing or unreadable file
// leaves it untouched. A file that exists but cannot be read (not a regular
// file, no permission) logs one warning naming it, as does one over
// kSettingsMaxBytes, whose lines within that bound are read.
void settings_load(Settings& s);
void settings_load_from(Settings& s, const std::string& path);
// Applies the text of a settings file to `s`.
void settings_parse(Settings& s, std::string_view text);

// The whole file text for `s`.
std::string settings_format(const Settings& s);

// The decimals the file writes a number with: four for the mouse, three for
// the dead zone and the volumes.
constexpr int kSettingsSensDecimals = 4;
constexpr int kSettingsFractionDecimals = 3;

// A number as the settings page shows it: with `decimals` places where
// they read back as the value set, else with as many more as it takes, so
// that the page never shows a rounded value in place of the one set (the
// file's 0.09999 shows as 0.09999, not 0.1000, which the file would refuse).
std::string settings_shown_number(float value, int decimals);

// What the file keeps of `value`: the number written with `decimals` places
// and read back. The settings page's steps land there, so a stepped value is
// saved with the file's decimals and reads back as it was.
float settings_file_value(double value, int decimals);

// Whether two records hold the same settings: every field, the numbers bit
// for bit, the texts up to their lengths.
bool settings_equal(const Settings& a, const Settings& b);

// The platform's name of the key bound to `a` (SDL's scancode name, as the
// file writes it and as hints show it); empty for a key without a name.
std::string action_key_name(const Settings& s, Action a);

// Writes the record; an empty path means settings_path(). The folder is
// created when missing (one level), and the file is written by
// fs_util::write_file_through: replaced atomically where it can keep its
// mode, owner, extended attributes and hard links, else rewritten in place
// (room made first: a full disk leaves the old file); a symbolic link is
// written through (its target gets the text, the link stays). Only a regular
// file that can be read whole (at most kSettingsMaxBytes), or nothing, is
// replaced: anything else there (a device, a FIFO, a folder, a file that
// cannot be read or is larger, which may hold the player's settings, a
// read-only file or one the user may not write) is left as it is. True when
// the whole file was written; a failure logs a warning.
bool settings_save(const Settings& s, const std::string& path = std::string());

inline std::string_view settings_player(const Settings& s) { return {s.player, size_t(s.player_len)}; }
inline std::string_view settings_server(const Settings& s) { return {s.server, size_t(s.server_len)}; }

// Copies text from outside the file (command line, login page) into one of
// the two text fields as the file reads one: line breaks and NUL are dropped
// (a line break would otherwise forge a settings line), every other byte is
// kept, at most 63 of them, never half a UTF-8 character.
void settings_set_text(char (&buf)[64], int64_t& len, std::string_view text);
