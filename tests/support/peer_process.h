// A test peer: a Python script that listens on a port of its own choosing and
// prints that port as its first line on standard output. Started with an
// argument vector, ended by its process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class Peer_Process {
 public:
  // Starts `python3 script args...` (Debian's /usr/bin/python3 when present)
  // and waits up to 10 s for the port line.
  Peer_Process(const std::string& script, const std::vector<std::string>& args);
  ~Peer_Process();  // stop()
  Peer_Process(const Peer_Process&) = delete;
  Peer_Process& operator=(const Peer_Process&) = delete;

  // True when the peer is running and named its port.
  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Ends the peer (SIGTERM, then SIGKILL after 2 s) and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;  // kept open so the peer can still write
  int port_ = 0;
};

// A script under tools/peers/ in the source tree.
std::string peer_script(const std::string& name);

}  // namespace testing_support
