#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/core_log.h"
#include "peer_process.h"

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

std::string cases_not_run(const std::vector<std::string>& not_run, size_t cases) {
  std::string text = std::to_string(not_run.size()) + " of " + std::to_string(cases) + " cases did not run: ";
  for (size_t i = 0; i < not_run.size(); ++i) text += (i ? "; " : "") + not_run[i];
  return text;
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

using Clock = std::chrono::steady_clock;

// Waits for `pid` to end without reaping it; past `deadline` it is killed
// with its group and `killed` set. Then whatever is left in its group goes
// too (its id stays taken until it is reaped, so the group cannot be
// another's), and it is reaped. Its exit code, 128 + signal when a signal
// ended it.
int reap_tied(pid_t pid, Clock::time_point deadline, bool& killed) {
  for (;;) {
    siginfo_t info{};
    const int rc = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0 && errno == EINTR) continue;
    if (rc != 0 || info.si_pid == pid) break;
    if (!killed && Clock::now() >= deadline) {
      killed = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string limit_text(Clock::duration limit) {
  return "still running after " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
         " s, its limit";
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // read ends of its standard output and error
  int err = -1;
};

// Starts a program with its standard output and error on pipes.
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
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  c.pid = spawn_tied(argv, environment_with(env), cwd, out_pipe[1], err_pipe[1]);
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

// True once `pid` (a child not yet reaped) has ended.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reads the child's output as it comes until both pipes close, asking `seen`
// about the complete standard error lines so far whenever more arrive and
// every 100 ms; once it holds the child gets `signal`. A child still running
// after `limit`, or when `stop` is set, is killed with its process group.
// Once the child has ended, what is left of its group goes too. Then reaps
// it.
Watch_Result collect_child(const std::string& program, Child c, const std::function<bool(std::string_view)>& seen,
                           Clock::duration limit, int signal, const std::atomic<bool>* stop = nullptr) {
  Watch_Result r;
  if (c.pid < 0) {
    r.err = "[test] cannot start " + program + "\n";
    return r;
  }
  const Clock::time_point deadline = Clock::now() + limit;
  // Once the child has ended or been killed, a process outside its group
  // (one that made a session of its own) could still hold the pipes open:
  // it is given 10 s to let go of them.
  Clock::time_point give_up = Clock::time_point::max();
  bool ended = false;
  bool signalled = false;
  std::string why;
  char buf[4096];
  while ((c.out >= 0 || c.err >= 0) && Clock::now() < give_up) {
    pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
    const int n = ::poll(fds, 2, 100);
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
    const bool abandoned = stop && stop->load();
    if (!r.killed && (abandoned || Clock::now() >= deadline)) {
      r.killed = true;
      why = abandoned ? "abandoned by its test" : limit_text(limit);
      ::kill(-c.pid, SIGKILL);
      ::kill(c.pid, SIGKILL);
      give_up = Clock::now() + std::chrono::seconds(10);
    }
    if (!ended && !r.killed && has_ended(c.pid)) {
      ended = true;
      ::kill(-c.pid, SIGKILL);  // its id is not free again until it is reaped
      give_up = Clock::now() + std::chrono::seconds(10);
    }
  }
  if (c.out >= 0) ::close(c.out);
  if (c.err >= 0) ::close(c.err);
  const bool was_killed = r.killed;
  r.exit_code = reap_tied(c.pid, r.killed ? Clock::now() : deadline, r.killed);
  if (r.killed && !was_killed) why = limit_text(limit);
  if (r.killed) {
    if (!r.err.empty() && r.err.back() != '\n') r.err += '\n';
    r.err += "[test] killed " + program + ": " + why + "\n";
  }
  return r;
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& kv : changes) {
    std::string name = kv.substr(0, kv.find('='));
    std::erase_if(envs, [&](const std::string& x) { return x.compare(0, name.size() + 1, name + "=") == 0; });
    if (kv.size() > name.size() + 1) envs.push_back(kv);
  }
  return envs;
}

pid_t spawn_tied(const std::vector<std::string>& argv_in, const std::vector<std::string>& envp_in,
                 const std::string& cwd, int out_fd, int err_fd) {
  if (argv_in.empty()) return -1;
  // Everything the child needs is made before the fork: after it, in a
  // process with threads, only plain system calls are safe.
  std::vector<std::string> argv_s = argv_in, env_s = envp_in;
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // Dies with the thread that started it: a test killed or crashed
    // leaves nothing running. (Checked after asking, in case the parent
    // was already gone.)
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(127);
    // The default actions for the signals a terminal or a session sends and
    // no blocked signals, whatever this process (or its test runner) set.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Its own process group is not the terminal's: it must never read it.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Both sides set the group, so it is set whichever runs first.
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

bool process_gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z');
}

Process_Handle::Process_Handle(pid_t pid) : fd_(pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}

Process_Handle::~Process_Handle() {
  if (fd_ >= 0) ::close(fd_);
}

bool Process_Handle::ended_within(std::chrono::milliseconds limit) const {
  if (fd_ < 0) return true;
  const Clock::time_point until = Clock::now() + limit;
  for (;;) {
    // The descriptor turns readable when the process ends.
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    const int n = ::poll(&p, 1, int(std::max<int64_t>(0, std::min<int64_t>(left, 1000))));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (Clock::now() >= until) return false;
  }
}

bool Process_Handle::alive() const { return fd_ >= 0 && !ended_within(std::chrono::milliseconds(0)); }

bool Process_Handle::signal(int sig) const {
  return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0;
}

int end_tied(pid_t pid, int signal, std::chrono::milliseconds grace) {
  if (pid <= 0) return -1;
  if (signal) ::kill(pid, signal);
  bool killed = false;
  return reap_tied(pid, Clock::now() + grace, killed);
}

Run_Result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& cwd, std::chrono::seconds limit) {
  return collect_child(program, spawn_child(program, args, env, cwd), nullptr, limit, 0);
}

Watch_Result watch_program(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& cwd,
                           const std::function<bool(std::string_view err_lines)>& seen,
                           std::chrono::seconds limit, int signal) {
  return collect_child(program, spawn_child(program, args, env, cwd), seen, limit, signal);
}

Background_Program::Background_Program(const std::string& program, const std::vector<std::string>& args,
                                       const std::vector<std::string>& env, const std::string& cwd,
                                       std::function<bool(std::string_view)> seen, std::chrono::seconds limit,
                                       int signal) {
  const Child c = spawn_child(program, args, env, cwd);
  thread_ = std::thread([this, program, c, seen = std::move(seen), limit, signal] {
    result_ = collect_child(program, c, seen, limit, signal, &stop_);
    done_ = true;
  });
}

Background_Program::~Background_Program() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool Background_Program::wait(std::chrono::seconds limit) {
  const Deadline d(limit);
  while (!done_ && !d.passed()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done_ && thread_.joinable()) thread_.join();
  return done_;
}

bool Background_Program::done() const { return done_; }

Deadline::Deadline(std::chrono::seconds limit) : end_(std::chrono::steady_clock::now() + limit) {}

bool Deadline::passed() const { return std::chrono::steady_clock::now() >= end_; }

namespace {

std::string self_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool ran_under_virtual_display(std::chrono::seconds limit) {
  if (std::getenv("DISPLAY")) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // The server picks a free display number itself and names it (tests run
  // in parallel; a search from outside is not atomic). It must not reset
  // when its last client leaves: a test's own short connections
  // (screenshots, pointer and keys) would otherwise make it refuse the
  // program's connection now and then, and SDL would quietly fall back to a
  // driver without a window.
  Peer_Process server(Peer_Program{"/usr/bin/Xvfb", true},
                      {"-displayfd", "1", "-screen", "0", "1280x800x24", "-noreset", "-nolisten", "tcp"});
  const std::string display = server.first_line();
  if (display.empty() || display.find_first_not_of("0123456789") != std::string::npos) {
    ADD_FAILURE() << "the virtual X server did not start (no display number within " << kFirstLineSeconds << " s)";
    return true;
  }
  const auto r = run_program(self_path(), {"--gtest_filter=" + name}, {"DISPLAY=:" + display, "XAUTHORITY="}, {},
                             limit);
  EXPECT_FALSE(r.killed) << name << " did not end within " << limit.count() << " s\n" << r.out << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
  return true;
}

}  // namespace testing_support
