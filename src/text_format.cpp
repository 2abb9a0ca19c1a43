/*
 * Builds display text by printf rules: distance_text picks a unit, and both number formatters go
 * through strprintf, which measures before it writes.
 */
#include "text_format.h"

#include <cstdarg>
#include <cstdio>
#include <string>

std::string strprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // Measuring uses up ap, so the write needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

std::string distance_text(double metres) {
  // Limits are strict: 10000 m stays "10000 m".
  if (metres > 747989353.5) return strprintf("%.3f AU", metres / 149597870700.0);
  if (metres > 10000.0) return strprintf("%.0f km", metres / 1000.0);
  return strprintf("%.0f m", metres);
}

std::string lat_lon_text(double degrees, std::string_view hemisphere) {
  std::string out = strprintf("%.3f", degrees);
  out.append(hemisphere);
  return out;
}
