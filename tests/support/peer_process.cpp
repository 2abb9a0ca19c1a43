#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_support.h"

extern char** environ;

namespace testing_support {

namespace {
constexpr const char* kDebianPython = "/usr/bin/python3";
}  // namespace

Peer_Process::Peer_Process(const std::string& script, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Debian's own interpreter, where python3-websockets is installed: a
  // python3 found earlier on PATH (a per-user one) may lack it.
  const char* python = ::access(kDebianPython, X_OK) == 0 ? kDebianPython : "python3";
  std::vector<std::string> argv_s{python, "-u", script};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, python, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  out_fd_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // The first line, read a byte at a time so nothing after it is taken.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char c;
    if (::read(out_fd_, &c, 1) != 1) break;
    if (c == '\n') {
      port_ = std::atoi(line.c_str());
      break;
    }
    line += c;
  }
}

Peer_Process::~Peer_Process() { stop(); }

void Peer_Process::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
  port_ = 0;
}

std::string peer_script(const std::string& name) { return source_dir() + "/tools/peers/" + name; }

}  // namespace testing_support
