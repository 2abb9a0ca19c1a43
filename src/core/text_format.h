// Number-to-text formatters for the HUD, panels and maps, and the small text
// helpers around them (printf into a string, quoting, trimming).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// "%.3f AU" above 0.005 AU, "%.0f km" above 10 km, else "%.0f m".
std::string distance_text(double metres);

// "%.3f%s": an angle's magnitude in degrees and its hemisphere letter.
std::string lat_lon_text(double degrees, std::string_view hemisphere);

// `"text"` with the double quote and backslash escaped and every byte outside
// 32..126 written as \xHH: outside text (names, codes) shown in a log or
// error line that it cannot break or forge.
std::string quoted_text(std::string_view text);

// printf-style formatting into a std::string (for fixed formats only, never
// outside text as the format).
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same into `out`, replacing its text; its storage is kept, so a caller
// that formats every frame into one string allocates nothing.
void vstrprintf_into(std::string& out, const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

// The first `max` bytes of `text` at most, ending before a UTF-8 sequence
// that the cut would split (outside text kept to what is shown or stored).
std::string_view text_head(std::string_view text, size_t max);

// `s` without blanks (space, tab, CR, LF, VT, FF) at either end.
std::string_view trim_blanks(std::string_view s);

// Calls `fn(line)` for each line of a hand-edited text file (the settings
// file, the developer script): split at line feeds, trimmed (so a CR-LF file
// reads like an LF one), and passed over when empty or a "#" comment.
template <class Fn>
void for_each_text_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.front() != '#') fn(line);
  }
}
