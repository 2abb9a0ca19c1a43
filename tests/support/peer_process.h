// A test peer: a Python script (or another program) that listens on a port
// of its own choosing and prints that port as its first line on standard
// output. Started with an argument vector, ended by its process id. It runs
// in a process group of its own and dies with the thread that started it, so
// a test that crashes or is killed leaves no peer behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

// A peer that is a program of its own rather than a script under
// tools/peers/. `quiet`: its standard error goes to /dev/null.
struct Peer_Program {
  std::string path;
  bool quiet = false;
};

// How long a peer is given to print its first line.
constexpr int kFirstLineSeconds = 60;

class Peer_Process {
 public:
  // Starts `python3 script args...` (Debian's /usr/bin/python3 when present)
  // and waits up to kFirstLineSeconds for the port line.
  Peer_Process(const std::string& script, const std::vector<std::string>& args);
  // Starts `program args...` and waits up to kFirstLineSeconds for its first line.
  Peer_Process(const Peer_Program& program, const std::vector<std::string>& args);
  ~Peer_Process();  // stop()
  Peer_Process(const Peer_Process&) = delete;
  Peer_Process& operator=(const Peer_Process&) = delete;

  // True when the peer is running and named its port.
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The first line it printed ("" when none came).
  const std::string& first_line() const { return line_; }
  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Ends the peer (SIGTERM, then SIGKILL after 2 s, with anything left in
  // its process group) and reaps it.
  void stop();

 private:
  void start(const std::vector<std::string>& argv, bool quiet);
  pid_t pid_ = -1;
  int out_fd_ = -1;  // kept open so the peer can still write
  int port_ = 0;
  std::string line_;
};

// A script under tools/peers/ in the source tree.
std::string peer_script(const std::string& name);

}  // namespace testing_support
