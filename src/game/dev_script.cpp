/*
 * Turns a text script into timed entries and replays them as SDL events on the frame clock.
 * script_parse checks and encodes each line once, so script_tick can run the entries without
 * checking them again; numbers travel in two 32-bit fields, as integers or as float bits.
 * script_tick walks the entries in file order and either pushes events or leaves a pending aim,
 * turn or click in Dev_Script for other steps to take up. The times of the releases it pushes wait
 * in `released` until script_release_time takes them or the next tick clears them.
 */
#include "game/dev_script.h"

#include <SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/core_log.h"
#include "platform/fs.h"
#include "core/text_format.h"

namespace {

struct Key_Name {
  std::string_view name;
  uint32_t scancode;
  int32_t keycode;
};

// Keys without a character have SDL's keycode form, the scancode with bit 30 set: f9 is scancode
// 66 (0x42), so its keycode is 0x40000042.
constexpr Key_Name kKeys[] = {
    {"a", 4, 'a'},         {"b", 5, 'b'},          {"c", 6, 'c'},          {"d", 7, 'd'},
    {"e", 8, 'e'},         {"f", 9, 'f'},          {"g", 10, 103},         {"i", 12, 105},
    {"j", 13, 106},        {"k", 14, 107},         {"m", 16, 109},         {"n", 17, 110},
    {"o", 18, 111},        {"q", 20, 113},         {"r", 21, 114},         {"s", 22, 115},
    {"t", 23, 116},        {"v", 25, 118},         {"w", 26, 119},         {"x", 27, 120},
    {"z", 29, 122},        {"space", 44, 32},      {"return", 40, 13},     {"lshift", 225, 0x400000E1},
    {"escape", 41, 27},    {"f9", 66, 0x40000042}, {"f10", 67, 0x40000043}, {"=", 46, 61},
    {"lbracket", 47, 91},  {"rbracket", 48, 93},   {"1", 30, 49},          {"2", 31, 50},
    {"3", 32, 51},         {"4", 33, 52},          {"5", 34, 53},          {"tab", 43, 9},
    {"up", 82, 0x40000052}, {"down", 81, 0x40000051}, {"left", 80, 0x40000050}, {"right", 79, 0x4000004F},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The fields are views into `line`, good only while its text lives. A blank line gives an empty
// list.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    // After trailing blanks both loops stop at the end of the line with `start == i`, which must
    // not become an empty field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// A whole field as a finite number. Infinities and NaN are refused: a NaN
// time would never come due and would block every later entry.
bool read_number(std::string_view field, double& out) {
  // strtod needs a terminating zero, which a string_view does not promise.
  std::string t(field);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // `end` at the start means no number was found, and `end` short of the terminator means trailing
  // characters, as in "1.5x". An overflow comes back from strtod as an infinity and is refused
  // here too. `out` stays untouched on failure.
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// A whole field as a number an f32 can hold, as its bits. A value beyond the
// f32 range has no f32 form: it would come out as an infinity, and a turn by
// that leaves the ship's orientation NaN for the rest of the run.
bool read_f32_bits(std::string_view field, uint32_t& bits) {
  double v;
  if (!read_number(field, v) || !(std::fabs(v) <= std::numeric_limits<float>::max())) return false;
  float f = static_cast<float>(v);
  std::memcpy(&bits, &f, sizeof bits);
  return true;
}

// The inverse of the copy in read_f32_bits: 0x3F800000 gives 1.0 again.
float bits_f32(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// SDL copies the event into its queue, so callers may pass a local one.
void push(SDL_Event& e) { SDL_PushEvent(&e); }

void push_key(uint32_t type, uint32_t scancode, int32_t keycode) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  e.key.keysym.sym = keycode;
  push(e);
}

// The event's own x and y stay 0; the place of the click is kept in `click_pos`.
void push_button(uint32_t type) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  e.button.which = kScriptMouseId;
  e.button.button = SDL_BUTTON_LEFT;
  push(e);
}

// The button of the click under way goes up; SDL stamps the event when it
// is pushed, so its scheduled time goes beside it.
void release_click(Dev_Script& ds) {
  ds.release_frames = 0;
  ds.released.push_back(ds.click_time);
  push_button(SDL_MOUSEBUTTONUP);
}

}  // namespace

// The match is exact and case-sensitive; the outputs are written only when a name is found.
bool script_key_lookup(std::string_view name, uint32_t& scancode, int32_t& keycode) {
  for (const Key_Name& k : kKeys) {
    if (k.name == name) {
      scancode = k.scancode;
      keycode = k.keycode;
      return true;
    }
  }
  return false;
}

// Entries keep the order of the lines and are not sorted. As script_tick stops at the first entry
// not yet due, a line for second 2 placed after one for second 5 runs at second 5, in the same
// tick.
void script_parse(Dev_Script& ds, std::string_view text) {
  for_each_text_line(text, [&ds](std::string_view line) {
    std::vector<std::string_view> f = fields_of(line);
    if (f.size() < 2) return;
    Script_Entry e;
    if (!read_number(f[0], e.time)) return;
    e.command = std::string(f[1]);
    std::string_view cmd = f[1];
    if (cmd == "aim") {
      if (f.size() >= 3) e.text = std::string(f[2]);
    } else if (cmd == "wheel") {
      if (f.size() < 3 || !read_f32_bits(f[2], e.a)) return;
    } else if (cmd == "click") {
      double x, y;
      if (f.size() < 4 || !read_number(f[2], x) || !read_number(f[3], y)) return;
      // Stored as the bits of a signed integer, so a negative coordinate survives: -5 becomes
      // 0xFFFFFFFB, and script_tick casts it back to -5.
      e.a = static_cast<uint32_t>(i32_trunc_sat(x));
      e.b = static_cast<uint32_t>(i32_trunc_sat(y));
    } else if (cmd == "turn") {
      if (f.size() < 4 || !read_f32_bits(f[2], e.a) || !read_f32_bits(f[3], e.b)) return;
    } else if (cmd == "type") {
      // The text is cut from the raw line, not from the fields, so blanks between words are kept:
      // "2 type hello world" gives "hello world". The first "type" found is the command word,
      // because the field before it has already passed as a number.
      size_t at = line.find("type");
      std::string_view rest = trim_blanks(line.substr(at + 4));
      if (rest.empty()) return;
      e.text = std::string(rest);
    } else if (cmd == "quit") {
    } else {
      // Any word not matched above is read as a key command and needs a known key name.
      if (f.size() < 3) return;
      uint32_t sc;
      int32_t kc;
      if (!script_key_lookup(f[2], sc, kc)) {
        err_line("script: unknown key " + quoted_text(f[2]));
        return;
      }
      e.a = static_cast<uint32_t>(kc);
      e.b = sc;
    }
    ds.entries.push_back(std::move(e));
  });
}

// Entry times count from `now`. A failed read leaves `ds` as it was. Because parsing appends and
// `next` returns to 0, entries already in `ds` would be replayed as well; script_free empties it
// first.
bool script_load(Dev_Script& ds, const std::string& path, double now) {
  int err = 0;
  std::optional<std::string> text = fs_util::read_file(path, SIZE_MAX, &err);
  if (!text) {
    err_line("ERROR: cannot read script " + path + ": " + fs_util::read_error_text(err));
    return false;
  }
  script_parse(ds, *text);
  ds.start_time = now;
  ds.next = 0;
  ds.loaded = true;
  err_line("script: " + std::to_string(ds.entries.size()) + " entries from " + path);
  return true;
}

bool script_tick(Dev_Script& ds, double now) {
  bool quit = false;
  ds.released.clear();  // the last tick's were read by its event step
  while (ds.next < static_cast<int64_t>(ds.entries.size()) &&
         now - ds.start_time >= ds.entries[static_cast<size_t>(ds.next)].time) {
    const Script_Entry& e = ds.entries[static_cast<size_t>(ds.next)];
    ++ds.next;
    const std::string& c = e.command;
    if (c == "aim") {
      ds.aim_pending = true;
      ds.aim_target = e.text;
    } else if (c == "wheel") {
      float amount = bits_f32(e.a);
      // Rounds the size to whole notches, one event each: 2.4 gives 2, 2.5 gives 3 and 0.4 gives
      // none. The sign only picks the direction.
      int64_t count = i64_floor_sat(std::fabs(static_cast<double>(amount)) + 0.5);
      for (int64_t i = 0; i < count; ++i) {
        SDL_Event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = SDL_MOUSEWHEEL;
        ev.wheel.y = amount > 0 ? 1 : -1;
        if (SDL_PushEvent(&ev) != 1) break;  // queue full: the rest would be lost anyway
      }
    } else if (c == "click") {
      // Must come before `click_time` is overwritten, since release_click records the old click's
      // time from it.
      if (ds.release_frames > 0) release_click(ds);
      ds.click_time = ds.start_time + e.time;
      ds.click_pos[0] = static_cast<float>(static_cast<int32_t>(e.a));
      ds.click_pos[1] = static_cast<float>(static_cast<int32_t>(e.b));
      ds.click_frames = 20;
      // The countdown at the end of this same tick already takes one off, leaving 7, so the button
      // goes up in the seventh tick after this one.
      ds.release_frames = 8;
      push_button(SDL_MOUSEBUTTONDOWN);
    } else if (c == "turn") {
      // There is room for one turn: a second one due before script_apply_turn has run replaces the
      // first.
      ds.turn_pending = true;
      ds.turn_yaw = bits_f32(e.a);
      ds.turn_pitch = bits_f32(e.b);
    } else if (c == "type") {
      for (char ch : e.text) {
        SDL_Event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = SDL_TEXTINPUT;
        ev.text.text[0] = ch;  // the event carries its own copy of the text
        push(ev);
      }
    } else if (c == "quit") {
      // Entries after `quit` are not run, and the click countdown below is skipped.
      quit = true;
      break;
    } else if (c == "key") {
      // A plain `key` sends a press without a release and leaves `held` alone; `keydown` and
      // `keyup` also keep the held state up to date.
      push_key(SDL_KEYDOWN, e.b, static_cast<int32_t>(e.a));
    } else if (c == "keydown") {
      push_key(SDL_KEYDOWN, e.b, static_cast<int32_t>(e.a));
      if (e.b < kScriptHeldKeys) ds.held[e.b] = true;
    } else if (c == "keyup") {
      push_key(SDL_KEYUP, e.b, static_cast<int32_t>(e.a));
      if (e.b < kScriptHeldKeys) ds.held[e.b] = false;
    }
  }
  if (!quit) {
    if (ds.click_frames > 0) --ds.click_frames;
    if (ds.release_frames > 0) {
      --ds.release_frames;
      if (ds.release_frames == 0) release_click(ds);
    }
  }
  return !quit;
}

bool script_apply_turn(Dev_Script& ds, Quat& orientation, Vec3& angular_velocity) {
  if (!ds.turn_pending) return false;
  ds.turn_pending = false;
  const float deg = 0.017453292f;
  Quat qy = quat_axis_angle(Vec3{0, 1, 0}, ds.turn_yaw * deg);
  Quat qx = quat_axis_angle(Vec3{1, 0, 0}, ds.turn_pitch * deg);
  orientation = normalize(orientation * qy * qx);
  angular_velocity = Vec3{0, 0, 0};
  return true;
}

// The cross product carries the sine of the angle and `w` is 1 plus its cosine, which normalises
// to the half-angle quaternion. For `dir` (1, 0, 0) that is (0, -1, 0, 1) before normalising, a
// quarter turn to the right.
Quat script_aim_orientation(Vec3 dir) {
  const Vec3 fwd{0, 0, -1};
  Vec3 v = cross(fwd, dir);
  float w = 1.0f + dot(fwd, dir);
  // Straight back, both the cross product and `w` vanish, so there would be nothing to normalise.
  if (std::fabs(w) < 2e-7f) return Quat{1, 0, 0, 0};
  return normalize(Quat{v.x, v.y, v.z, w});
}

double script_release_time(Dev_Script& ds, double fallback) {
  if (ds.released.empty()) return fallback;
  const double t = ds.released.front();
  ds.released.erase(ds.released.begin());
  return t;
}

// Assigning a fresh record also drops the held keys and any pending click, turn or aim.
void script_free(Dev_Script& ds) { ds = Dev_Script{}; }
