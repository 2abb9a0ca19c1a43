#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

extern char** environ;

static bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_in_path(std::string_view name) {
  if (name.empty()) return {};
  std::string n(name);
  if (n.find('/') != std::string::npos) return is_executable_file(n) ? n : std::string();
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry would search the working directory.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += n;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

namespace {

struct Spawn_Args {
  std::vector<std::string> own;
  std::vector<char*> ptrs;
  explicit Spawn_Args(const std::vector<std::string>& argv) : own(argv) {
    for (auto& a : own) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
  }
};

// How spawn sets the child up besides its arguments.
struct Spawn_Setup {
  bool detach = false;  // a session of its own, output and error on /dev/null
  int out_fd = -1;      // standard output (and error on /dev/null) when not -1
  int pass_fd = -1;     // open in the child as kPassedFd when not -1
};

// Spawns argv with stdin on /dev/null, set up as `setup` says. -1 when it
// cannot start.
pid_t spawn(const std::vector<std::string>& argv, const Spawn_Setup& setup) {
  if (argv.empty()) return -1;
  const std::string program = find_in_path(argv[0]);
  if (program.empty()) return -1;
  Spawn_Args args(argv);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (setup.detach) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    flags |= POSIX_SPAWN_SETSID;
  }
  if (setup.out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, setup.out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // A descriptor duplicated onto another number loses its close-on-exec
  // mark; one that has the number already is first moved off it.
  int moved = -1;
  if (setup.pass_fd == kPassedFd) moved = ::fcntl(setup.pass_fd, F_DUPFD_CLOEXEC, kPassedFd + 1);
  const int pass = moved >= 0 ? moved : setup.pass_fd;
  if (pass >= 0) posix_spawn_file_actions_adddup2(&actions, pass, kPassedFd);
  // The child starts with no blocked signals and default handlers, whatever
  // this process has set up for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.ptrs.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (moved >= 0) ::close(moved);
  return rc == 0 ? pid : -1;
}

int wait_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace

int shell_exit(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, {});
  if (pid < 0) return 127;
  return wait_code(pid);
}

bool run_detached(const std::vector<std::string>& argv, int pass_fd) {
  const pid_t pid = spawn(argv, {.detach = true, .pass_fd = pass_fd});
  if (pid < 0) return false;
  std::thread([pid] { wait_code(pid); }).detach();
  return true;
}

Program_Run program_run(const std::vector<std::string>& argv, size_t max_bytes, int seconds) {
  Program_Run run;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
  const pid_t pid = spawn(argv, {.out_fd = pipe_fds[1]});
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool ok = true;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int n = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[4096];
    const ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // every writer has closed it
    run.out.append(buf, size_t(got));
    if (run.out.size() > max_bytes) {
      ok = false;
      break;
    }
  }
  ::close(pipe_fds[0]);
  // A program past its time or its output bound ends here; kill is harmless
  // on one that has ended by itself and not yet been reaped.
  if (!ok) ::kill(pid, SIGKILL);
  run.code = wait_code(pid);
  run.finished = ok;
  return run;
}

std::optional<std::string> program_output(const std::vector<std::string>& argv, size_t max_bytes, int seconds) {
  Program_Run run = program_run(argv, max_bytes, seconds);
  if (!run.finished || run.code != 0) return std::nullopt;
  return std::move(run.out);
}
