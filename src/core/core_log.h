// Console logger shared by every module, the plain stdout/stderr lines
// some modules print instead of log lines, and the sound library's own lines
// kept off the console.
//
// Levels: Debug, Info, Warning, Error, Fatal; the lowest shown is Info. Each
// line carries the level, date, time, source file, line and function, and is
// coloured by level when the console is a terminal.
//
// Messages use fmt's "{}" placeholders. Outside text (server strings, file
// names) is always passed as an argument, never as the format.
#pragma once

#include <spdlog/spdlog.h>

#include <functional>
#include <string>
#include <string_view>

namespace qlog {

// The process-wide logger; created on first use with the console sink.
spdlog::logger& logger();

// Installs the console logger (level Info and up). Safe to call more than once.
void init();

// Tests: every formatted log message (without the prefix) is also handed to
// this function while it is set; pass nullptr to stop.
using Capture = std::function<void(spdlog::level::level_enum, std::string_view)>;
void set_capture(Capture fn);

}  // namespace qlog

#define QLOG_AT(lvl, ...) \
  (qlog::logger().log(spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, lvl, __VA_ARGS__))
#define LOG_DEBUG(...) QLOG_AT(spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) QLOG_AT(spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(...) QLOG_AT(spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) QLOG_AT(spdlog::level::err, __VA_ARGS__)
#define LOG_FATAL(...) QLOG_AT(spdlog::level::critical, __VA_ARGS__)

// One whole line on standard output or standard error, written at once (the
// line break is added). Tests can capture these too.
void out_line(std::string_view text);
void err_line(std::string_view text);

// Tests: receive every out_line/err_line text (stream 1 = stdout, 2 = stderr);
// with `print` false the lines go only there (fuzz targets, which would
// otherwise print one per input).
using Line_Capture = std::function<void(int stream, std::string_view)>;
void set_line_capture(Line_Capture fn, bool print = true);

// The ALSA library prints a block of its own lines for every device it fails
// to open (on a machine without a sound card, at every start). From this call
// on they go nowhere: a program says it once, in its own warning line. Does
// nothing where the library is not installed.
void quiet_sound_library();
