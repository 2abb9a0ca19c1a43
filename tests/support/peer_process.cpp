#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_support.h"

namespace testing_support {

namespace {

constexpr const char* kDebianPython = "/usr/bin/python3";

// Debian's own interpreter, where python3-websockets is installed: a
// python3 found earlier on PATH (a per-user one) may lack it.
std::string python_path() {
  if (::access(kDebianPython, X_OK) == 0) return kDebianPython;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, end - at);
    if (!dir.empty() && dir[0] == '/' && ::access((dir + "/python3").c_str(), X_OK) == 0) return dir + "/python3";
    at = end + 1;
  }
  return kDebianPython;
}

}  // namespace

Peer_Process::Peer_Process(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{python_path(), "-u", script};
  argv.insert(argv.end(), args.begin(), args.end());
  start(argv, false);
}

Peer_Process::Peer_Process(const Peer_Program& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.path};
  argv.insert(argv.end(), args.begin(), args.end());
  start(argv, program.quiet);
}

void Peer_Process::start(const std::vector<std::string>& argv, bool quiet) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  const int null_fd = quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  pid_ = spawn_tied(argv, environment_with({}), {}, out[1], null_fd);
  if (null_fd >= 0) ::close(null_fd);
  ::close(out[1]);
  out_fd_ = out[0];
  if (pid_ <= 0) {
    pid_ = -1;
    return;
  }
  // The first line, read a byte at a time so nothing after it is taken. An
  // interpreter that starts on a busy machine may take seconds to get there.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFirstLineSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char c;
    if (::read(out_fd_, &c, 1) != 1) break;
    if (c == '\n') {
      port_ = std::atoi(line.c_str());
      line_ = line;
      break;
    }
    line += c;
  }
}

Peer_Process::~Peer_Process() { stop(); }

void Peer_Process::stop() {
  if (pid_ > 0) end_tied(pid_, SIGTERM, std::chrono::seconds(2));
  pid_ = -1;
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
  port_ = 0;
}

std::string peer_script(const std::string& name) { return source_dir() + "/tools/peers/" + name; }

}  // namespace testing_support
