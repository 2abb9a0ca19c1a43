/*
 * Builds short display strings around one printf core. strprintf collects its arguments and passes
 * them to vstrprintf_into, and the number and quoting helpers go through strprintf. text_head and
 * trim_blanks copy nothing: they return views into the caller's bytes, valid only while that
 * storage lives.
 */
#include "core/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void vstrprintf_into(std::string& out, const char* fmt, va_list args) {
  va_list copy;
  // The measuring pass uses up the list it is given, so it runs on a copy and args stays fresh for
  // the writing pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) {
    out.clear();
    return;
  }
  // The extra byte holds the terminator vsnprintf writes; the second resize drops it.
  out.resize(static_cast<size_t>(n) + 1);
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
}

std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out;
  vstrprintf_into(out, fmt, ap);
  va_end(ap);
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 32 && c <= 126) {
      out += char(c);
    } else {
      out += strprintf("\\x%02x", c);
    }
  }
  out += '"';
  return out;
}

std::string distance_text(double metres) {
  if (metres > 747989353.5) return strprintf("%.3f AU", metres / 149597870700.0);
  if (metres > 10000.0) return strprintf("%.0f km", metres / 1000.0);
  return strprintf("%.0f m", metres);
}

std::string lat_lon_text(double degrees, std::string_view hemisphere) {
  std::string out = strprintf("%.3f", degrees);
  out.append(hemisphere);
  return out;
}

std::string_view text_head(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Back over the continuation bytes (a sequence has at most three) to the
  // lead byte of the sequence the cut falls in; bytes that are no sequence
  // are cut where they fall.
  size_t n = max;
  while (n > 0 && max - n < 3 && (byte(n) & 0xC0) == 0x80) --n;
  // For "abc" plus a two-byte character and max 4, n steps back from the continuation byte to the
  // lead byte at 3, so three bytes are returned.
  return text.substr(0, (byte(n) & 0xC0) == 0xC0 ? n : max);
}

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}
