/*
 * Carries text to the console by two paths that tests can tap. Log messages go through one logger,
 * built on first use, which feeds a stderr sink and a sink that calls the test callback. Plain
 * lines bypass the logger and go straight to stdout or stderr. One mutex guards both callbacks and
 * the print switch and is held while a callback runs, so a callback must not log, print a line or
 * install another one.
 */
#include "core/core_log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Our level names (spdlog's own say "warn", "critical", ...).
class Level_Flag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "Trace"; break;
      case spdlog::level::debug: name = "Debug"; break;
      case spdlog::level::info: name = "Info"; break;
      case spdlog::level::warn: name = "Warning"; break;
      case spdlog::level::err: name = "Error"; break;
      case spdlog::level::critical: name = "Fatal"; break;
      default: name = "Off"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // A cloned pattern formatter clones its custom flags through this, so the copy keeps these level
  // names.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<Level_Flag>(); }
};

std::mutex g_capture_mutex;
qlog::Capture g_capture;
Line_Capture g_line_capture;
bool g_line_print = true;  // guarded by g_capture_mutex

// Hands each message to the test capture, if one is installed.
class Capture_Sink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // Passes on the raw payload, untouched by the console's pattern. The view is good only during
  // the call, so a callback that keeps the text must copy it.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard<std::mutex> lock(g_capture_mutex);
    if (g_capture) g_capture(msg.level, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

std::shared_ptr<spdlog::logger> make_logger() {
  auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag has to be known before set_pattern, which compiles "%*" into a call to it.
  formatter->add_flag<Level_Flag>('*');
  // [Level] date time file:line function: message
  formatter->set_pattern("%^[%*]%$ %Y-%m-%d %H:%M:%S.%e %s:%# %!: %v");
  console->set_formatter(std::move(formatter));
  auto capture = std::make_shared<Capture_Sink>();
  auto logger = std::make_shared<spdlog::logger>("qiv", spdlog::sinks_init_list{console, capture});
  // The logger filters before either sink, so Debug messages do not reach the test callback at
  // this level either.
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  return logger;
}

}  // namespace

namespace qlog {

spdlog::logger& logger() {
  static std::shared_ptr<spdlog::logger> instance = make_logger();
  return *instance;
}

void init() { logger(); }

void set_capture(Capture fn) {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  g_capture = std::move(fn);
}

}  // namespace qlog

// The print switch is read under the same lock as the callback, but the lock is released before
// the slower file write.
static void write_line(int stream, std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(g_capture_mutex);
    if (g_line_capture) g_line_capture(stream, text);
    if (!g_line_print) return;
  }
  // Text and line break go out in one fwrite, so lines from two threads do not mix within a
  // stream.
  std::string line(text);
  line.push_back('\n');
  FILE* f = stream == 1 ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

void out_line(std::string_view text) { write_line(1, text); }
void err_line(std::string_view text) { write_line(2, text); }

void set_line_capture(Line_Capture fn, bool print) {
  std::lock_guard<std::mutex> lock(g_capture_mutex);
  g_line_capture = std::move(fn);
  g_line_print = print;
}

namespace {

void drop_library_message(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quiet_sound_library() {
  // Loaded here if no one has yet (the sound engines load it when they look
  // for a device), and kept for the life of the process: a library unloaded
  // and loaded again would start with its own handler again.
  static void* const lib = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using Set_Handler = int (*)(Handler);
  void* set = ::dlsym(lib, "snd_lib_error_set_handler");
  Set_Handler set_handler = nullptr;
  static_assert(sizeof set == sizeof set_handler);
  // Copying the bytes avoids a cast from an object pointer to a function pointer; a missing symbol
  // stays null and is caught below.
  std::memcpy(&set_handler, &set, sizeof set);
  if (set_handler) set_handler(drop_library_message);
}
