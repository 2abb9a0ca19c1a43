// Helpers shared by the tests: temporary folders, captured log lines,
// running the game program.
#pragma once

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace testing_support {

// A fresh folder under TMPDIR, removed with everything in it at destruction.
class Temp_Dir {
 public:
  Temp_Dir();
  ~Temp_Dir();
  Temp_Dir(const Temp_Dir&) = delete;
  Temp_Dir& operator=(const Temp_Dir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string file(std::string_view rel) const;
  // Writes a file (creating parent folders) and returns its path.
  std::string write(std::string_view rel, std::string_view bytes) const;
  // Makes a FIFO (named pipe) with no writer and returns its path.
  std::string fifo(std::string_view rel) const;

 private:
  std::string path_;
};

// Keeps the game's window a 1280 x 720 window for a run with `home` as its
// HOME, as a pilot who wants a window does: the game follows the fullscreen
// setting from its first frame, `--windowed` or not (visible where a window
// manager honours it, as on a developer's own display), so the settings file
// gets "fullscreen=false" unless it already sets fullscreen.
void keep_game_windowed(const Temp_Dir& home);

// The text a table test ends with, skipped, when some of its cases could
// not run here (each named with why): "2 of 7 cases did not run: a (why);
// b (why)". Skipped, the run counts them; dropped silently, none would know.
std::string cases_not_run(const std::vector<std::string>& not_run, size_t cases);

// Records every log message and every out_line/err_line while alive.
class Log_Capture {
 public:
  struct Entry {
    spdlog::level::level_enum level;
    std::string text;
  };
  Log_Capture();
  ~Log_Capture();
  std::vector<Entry> logs() const;
  std::vector<std::string> stdout_lines() const;
  std::vector<std::string> stderr_lines() const;
  // True when some log message at `level` equals `text`.
  bool has(spdlog::level::level_enum level, std::string_view text) const;
  // Number of log messages that contain `fragment`.
  int count_containing(std::string_view fragment) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> logs_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
};

// Runs `fn` on another thread and gives it 10 s. Code that opens or reads the
// FIFO at `fifo` would block there forever; if it is still running then, the
// FIFO is opened for writing and closed again, which releases such a reader
// with end-of-file, so the test fails instead of hanging. True when `fn`
// returned by itself in time.
bool returns_despite_fifo(const std::string& fifo, const std::function<void()>& fn);

struct Run_Result {
  int exit_code = -1;
  std::string out;      // standard output
  std::string err;      // standard error
  bool killed = false;  // still running at the limit (or when abandoned): killed
};

// Every program and peer a test starts runs in a process group of its own and
// is killed (SIGKILL) when the thread that started it ends: a test that
// crashes or is killed takes them with it. Ending such a program at its limit
// takes its whole group, so helpers it started cannot keep the test waiting.

// Runs a program with arguments (no shell), with extra environment entries
// "NAME=value" (an entry "NAME=" with no value... removes NAME), in `cwd` when
// not empty. Waits for it to end, at most `limit`: then it is killed, and a
// line saying so ends `err`.
Run_Result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}, const std::string& cwd = {},
                       std::chrono::seconds limit = std::chrono::seconds(480));

// What watch_program saw: the program's output and exit code, whether what
// it waited for appeared, and whether the limit ran out.
struct Watch_Result : Run_Result {
  bool seen = false;  // `seen` held while the program ran; it was then signalled
};

// Runs a program as run_program does, reading its standard error as it comes.
// Whenever complete lines arrive (and every 100 ms) `seen` is asked about all
// the lines so far; once it holds, the program gets `signal` (by default the
// polite end a terminal or session sends), and the rest of its output and
// its exit code are collected. A program that ends by itself first leaves
// `seen` false. One still running after `limit` is killed.
Watch_Result watch_program(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& cwd,
                           const std::function<bool(std::string_view err_lines)>& seen,
                           std::chrono::seconds limit = std::chrono::seconds(300), int signal = SIGTERM);

// watch_program on a thread of its own, for a test that acts while the
// program runs. The program is started on the calling thread (so it dies
// with the test). Leaving the scope before the program ended, as a failed
// assertion does, kills it with its process group and joins the thread, so
// the test ends at once instead of hanging or aborting.
class Background_Program {
 public:
  Background_Program(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& cwd,
                     std::function<bool(std::string_view err_lines)> seen = nullptr,
                     std::chrono::seconds limit = std::chrono::seconds(300), int signal = SIGTERM);
  ~Background_Program();
  Background_Program(const Background_Program&) = delete;
  Background_Program& operator=(const Background_Program&) = delete;
  // Waits up to `limit` for the program to end; true when it has (the
  // result is then complete).
  bool wait(std::chrono::seconds limit);
  bool done() const;
  // Complete once done().
  const Watch_Result& result() const { return result_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  Watch_Result result_;
  std::thread thread_;
};

// The wall-clock limit of a wait on other threads or processes, instead of a
// count of polls: generous, so that a slow or busy machine only makes the
// wait longer.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit = std::chrono::seconds(120));
  // For work of threads below the normal priority (the surface painters): a
  // loaded machine gives them a few hundredths of a core while it is busy.
  static constexpr std::chrono::seconds kBackground{600};
  bool passed() const;

 private:
  std::chrono::steady_clock::time_point end_;
};

// Window tests: without a display, runs the current test again in a child
// with a virtual X server of its own (Xvfb), reports its result here and
// returns true (the caller then returns at once); with a display returns
// false and the test goes on. The child gets `limit` (below ctest's own), and
// is then killed with everything it started.
bool ran_under_virtual_display(std::chrono::seconds limit = std::chrono::seconds(540));

// Low level, for the peers: starts `argv` (argv[0] a path) with the
// environment `envp` ("NAME=value" entries) in `cwd` when not empty, with
// its standard output on `out_fd` and error on `err_fd` (-1: ours), in a
// process group of its own and killed when the calling thread ends. The
// child's process id, or -1.
pid_t spawn_tied(const std::vector<std::string>& argv, const std::vector<std::string>& envp, const std::string& cwd,
                 int out_fd, int err_fd);
// True once process `pid` has ended: gone, or a zombie nobody has reaped yet.
bool process_gone(pid_t pid);

// A process that is not this test's child (found in /proc), held through a
// process file descriptor: once it has ended its id may be another
// process's, perhaps another test's, and a signal sent by id could reach
// that one. The signals and tests here reach only the process it was.
class Process_Handle {
 public:
  explicit Process_Handle(pid_t pid);
  ~Process_Handle();
  Process_Handle(const Process_Handle&) = delete;
  Process_Handle& operator=(const Process_Handle&) = delete;
  // Whether it could be held (it had not ended and been reaped yet).
  bool held() const { return fd_ >= 0; }
  bool alive() const;
  // False when it had ended already (or was never held).
  bool signal(int sig) const;
  // Waits up to `limit` for it to end; whether it has.
  bool ended_within(std::chrono::milliseconds limit) const;

 private:
  int fd_ = -1;
};
// Our environment with `changes` applied as run_program takes them.
std::vector<std::string> environment_with(const std::vector<std::string>& changes);
// Ends a process started by spawn_tied and everything left in its group:
// `signal` first, SIGKILL after `grace`; reaps it. Its exit code as
// Run_Result has it.
int end_tied(pid_t pid, int signal, std::chrono::milliseconds grace);

// The game program built beside the tests.
inline std::string game_binary() { return QIV_TEST_GAME_BIN; }
inline std::string build_dir() { return QIV_TEST_BUILD_DIR; }
inline std::string source_dir() { return QIV_TEST_SOURCE_DIR; }

}  // namespace testing_support
