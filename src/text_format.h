// Number-to-text formatters for the HUD, panels and maps.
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
