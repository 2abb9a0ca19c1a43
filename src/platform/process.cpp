#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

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

// Spawns argv with stdin on /dev/null (and, when `quiet`, stdout and stderr
// too); with `detach` in a session of its own. -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, bool detach) {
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
  if (detach) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    flags |= POSIX_SPAWN_SETSID;
  }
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
  const pid_t pid = spawn(argv, false);
  if (pid < 0) return 127;
  return wait_code(pid);
}

bool run_detached(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, true);
  if (pid < 0) return false;
  std::thread([pid] { wait_code(pid); }).detach();
  return true;
}
