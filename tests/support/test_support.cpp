#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/core_log.h"

extern char** environ;

namespace testing_support {

Temp_Dir::Temp_Dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qiv-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* p = ::mkdtemp(buf.data());
  path_ = p ? p : "";
}

Temp_Dir::~Temp_Dir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::string Temp_Dir::file(std::string_view rel) const { return path_ + "/" + std::string(rel); }

std::string Temp_Dir::write(std::string_view rel, std::string_view bytes) const {
  std::string p = file(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

void keep_game_windowed(const Temp_Dir& home) {
  const std::string rel = ".config/qiv-talvor.cfg";
  std::string cfg;
  if (std::ifstream f{home.file(rel), std::ios::binary}) cfg.assign(std::istreambuf_iterator<char>(f), {});
  std::istringstream lines(cfg);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("fullscreen", 0) == 0) return;
  if (!cfg.empty() && cfg.back() != '\n') cfg += '\n';
  home.write(rel, cfg + "fullscreen=false\n");
}

std::string Temp_Dir::fifo(std::string_view rel) const {
  std::string p = file(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
  return p;
}

bool returns_despite_fifo(const std::string& fifo, const std::function<void()>& fn) {
  std::future<void> done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    done.get();
    return true;
  }
  // A writer that comes and goes ends a blocked open and gives read() end-of-file.
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  return false;
}

Log_Capture::Log_Capture() {
  qlog::set_capture([this](spdlog::level::level_enum lvl, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back({lvl, std::string(text)});
  });
  set_line_capture([this](int stream, std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    (stream == 1 ? out_ : err_).emplace_back(text);
  });
}

Log_Capture::~Log_Capture() {
  qlog::set_capture(nullptr);
  set_line_capture(nullptr);
}

std::vector<Log_Capture::Entry> Log_Capture::logs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logs_;
}
std::vector<std::string> Log_Capture::stdout_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}
std::vector<std::string> Log_Capture::stderr_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

bool Log_Capture::has(spdlog::level::level_enum level, std::string_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : logs_)
    if (e.level == level && e.text == text) return true;
  return false;
}

int Log_Capture::count_containing(std::string_view fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& e : logs_)
    if (e.text.find(fragment) != std::string::npos) ++n;
  return n;
}

namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read ends of its standard output and error
  int err = -1;
};

// Starts a program with its standard output and error on pipes. The child
// gets the default actions for the signals a terminal or a session sends and
// no blocked signals, whatever this process (or its test runner) set.
Child spawn_child(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const std::string& cwd) {
  Child c;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return c;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return c;
  }

  // Environment: ours, with the given entries replacing or removing names.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& kv : env) {
    std::string name = kv.substr(0, kv.find('='));
    std::erase_if(envs, [&](const std::string& x) { return x.compare(0, name.size() + 1, name + "=") == 0; });
    if (kv.size() > name.size() + 1) envs.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  c.pid = ::fork();
  if (c.pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (c.pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return c;
  }
  c.out = out_pipe[0];
  c.err = err_pipe[0];
  return c;
}

// Reads the child's output as it comes until both pipes close, asking `seen`
// about the complete standard error lines so far whenever more arrive and
// every 100 ms; once it holds the child gets `signal`. A child still running
// after `limit` is killed. Then reaps it.
Watch_Result collect_child(Child c, const std::function<bool(std::string_view)>& seen,
                           std::chrono::steady_clock::duration limit, int signal) {
  using clock = std::chrono::steady_clock;
  Watch_Result r;
  if (c.pid < 0) return r;
  const bool limited = limit != clock::duration::max();
  const clock::time_point deadline = limited ? clock::now() + limit : clock::time_point::max();
  // After a kill, a grandchild could still hold the pipes open.
  clock::time_point give_up = clock::time_point::max();
  bool signalled = false;
  char buf[4096];
  while ((c.out >= 0 || c.err >= 0) && clock::now() < give_up) {
    pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
    int timeout_ms = -1;
    if ((seen && !signalled) || (limited && !r.killed)) timeout_ms = 100;
    if (give_up != clock::time_point::max()) timeout_ms = 100;
    const int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      int& fd = i == 0 ? c.out : c.err;
      if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
    if (seen && !signalled) {
      const size_t lines_end = r.err.rfind('\n');
      if (seen(std::string_view(r.err).substr(0, lines_end == std::string::npos ? 0 : lines_end + 1))) {
        r.seen = true;
        signalled = true;
        ::kill(c.pid, signal);
      }
    }
    if (limited && !r.killed && clock::now() >= deadline) {
      r.killed = true;
      ::kill(c.pid, SIGKILL);
      give_up = clock::now() + std::chrono::seconds(10);
    }
  }
  if (c.out >= 0) ::close(c.out);
  if (c.err >= 0) ::close(c.err);
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

Run_Result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& cwd) {
  return collect_child(spawn_child(program, args, env, cwd), nullptr, std::chrono::steady_clock::duration::max(), 0);
}

Watch_Result watch_program(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& cwd,
                           const std::function<bool(std::string_view err_lines)>& seen,
                           std::chrono::seconds limit, int signal) {
  return collect_child(spawn_child(program, args, env, cwd), seen, limit, signal);
}

Deadline::Deadline(std::chrono::seconds limit) : end_(std::chrono::steady_clock::now() + limit) {}

bool Deadline::passed() const { return std::chrono::steady_clock::now() >= end_; }

namespace {

std::string self_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool ran_under_virtual_display() {
  if (std::getenv("DISPLAY")) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // Tests run in parallel: each starts its search for a free display number
  // at its own place (xvfb-run's free-number search is not atomic, and two
  // runs sharing one server lose it when the first ends).
  const std::string first_display = std::to_string(1000 + getpid() % 50000);
  // The server must not reset when its last client leaves: a test's own
  // short connections (screenshots, pointer and keys) would otherwise make it
  // refuse the program's connection now and then, and SDL would quietly fall
  // back to a driver without a window.
  const auto r = run_program("/usr/bin/xvfb-run",
                             {"-a", "-n", first_display, "-s", "-screen 0 1280x800x24 -noreset", self_path(), filter});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
  return true;
}

}  // namespace testing_support
