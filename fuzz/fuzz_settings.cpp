// The settings file: any bytes must read without a fault into a record the
// game can use, and reading is a fixed point of saving: the text saved from
// what was read reads back to the same record and saves to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings.h"
#include "core/text_format.h"

namespace {

// A text field keeps what was typed, any bytes but those that would break
// the file's lines or end a C string.
void check_text(std::string_view text) {
  if (text.size() > size_t(kSettingsTextMax) || trim_blanks(text) != text) std::abort();
  for (char c : text)
    if (c == '\n' || c == '\r' || c == '\0') std::abort();
}

void check_usable(const Settings& s) {
  if (!(s.mouse_sens > 0.0005f && s.mouse_sens < 0.1f)) std::abort();
  if (!(s.joy_deadzone >= 0.0f && s.joy_deadzone < 0.5f)) std::abort();
  if (!(s.vol_ui >= 0.0f && s.vol_ui <= 1.0f) || !(s.vol_sfx >= 0.0f && s.vol_sfx <= 1.0f)) std::abort();
  for (int i = 0; i < kActionCount; ++i) {
    if (s.keys[i] == 0 || s.jbind[i] < -1 || s.jbind[i] > 63) std::abort();
    if (action_key_name(s, static_cast<Action>(i)).empty()) std::abort();
  }
  check_text(settings_player(s));
  check_text(settings_server(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  Settings read = settings_defaults();
  settings_parse(read, file);
  check_usable(read);

  const std::string saved = settings_format(read);
  if (saved.empty() || saved.back() != '\n') std::abort();
  Settings again = settings_defaults();
  settings_parse(again, saved);
  if (!settings_equal(again, read) || settings_format(again) != saved) std::abort();
  // The saved text sets every field: read over the record it came from, it
  // changes nothing.
  Settings over = read;
  settings_parse(over, saved);
  if (!settings_equal(over, read)) std::abort();
  return 0;
}
