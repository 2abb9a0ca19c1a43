// Fake installations: the files whose health the updater checks, an
// installed copy with a verified package waiting, and an install run by a
// child process that stops for good at a chosen point, so a test can kill a
// real process in the middle of an install.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "test_support.h"
#include "update/updater.h"
#include "update/updater_install.h"
#include "zip_fixture.h"

namespace testing_support {

// A small SPIR-V module: its header and two instructions (OpCapability
// Shader, OpMemoryModel Logical GLSL450), little-endian.
inline std::string spirv_bytes() {
  std::string out;
  for (const uint32_t w : {0x07230203u, 0x00010000u, 0u, 1u, 0u, 0x00020011u, 1u, 0x0003000Eu, 0u, 1u}) {
    for (int b = 0; b < 4; ++b) out += char((w >> (8 * b)) & 0xFF);
  }
  return out;
}

// A stand-in game program: a script that answers "--version" as the game
// does, with `version`.
inline std::string game_stand_in(const std::string& version) {
  return "#!/bin/sh\necho 'qiv-talvor " + version + "'\n";
}

// install_files(from, to) in a forked child that stops once `phase` has done
// `files` files; kill() ends it with SIGKILL (the destructor too).
class Paused_Install {
 public:
  Paused_Install(const std::string& from, const std::string& to, Install_Phase phase, size_t files) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Dies with the thread that started it, as every process a test starts.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
      ::close(fds[0]);
      install_files(from, to, [&](Install_Phase p, size_t done) {
        if (p != phase || done != files) return;
        const char c = 1;
        if (::write(fds[1], &c, 1) == 1) {
          for (;;) ::pause();
        }
      });
      ::_exit(0);  // not exit: the child must not run the parent's exit handlers
    }
    ::close(fds[1]);
    // Nothing is read when the child ended without reaching the point.
    char c = 0;
    ssize_t n = -1;
    while (pid_ > 0 && (n = ::read(fds[0], &c, 1)) < 0 && errno == EINTR) {
    }
    paused_ = n == 1;
    ::close(fds[0]);
  }
  ~Paused_Install() { kill(); }
  Paused_Install(const Paused_Install&) = delete;
  Paused_Install& operator=(const Paused_Install&) = delete;

  bool paused() const { return paused_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool paused_ = false;
};

// A file made immutable (the flag chattr +i sets) while this lives: it can
// then be neither renamed, renamed over, linked nor removed, not even by
// root. Where the file system or the user cannot set the flag, why() says
// so and the file is left as it was.
class Immutable_File {
 public:
  explicit Immutable_File(std::string path) : path_(std::move(path)) {
    error_ = set(true);
    if (error_ == 0) set_ = true;
  }
  ~Immutable_File() {
    if (set_) set(false);
  }
  Immutable_File(const Immutable_File&) = delete;
  Immutable_File& operator=(const Immutable_File&) = delete;
  bool held() const { return set_; }
  std::string why() const {
    return "cannot make " + path_ + " immutable here (" + std::strerror(error_) +
           "): it takes root on a file system that has the flag";
  }

 private:
  int set(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    int flags = 0;
    int error = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (error == 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
    ::close(fd);
    return error;
  }
  std::string path_;
  int error_ = 0;
  bool set_ = false;
};

// Renames of the install through a test's own function while this lives.
class Rename_Seam {
 public:
  explicit Rename_Seam(Install_Rename rename) { set_install_rename_for_tests(std::move(rename)); }
  ~Rename_Seam() { set_install_rename_for_tests(nullptr); }
  Rename_Seam(const Rename_Seam&) = delete;
  Rename_Seam& operator=(const Rename_Seam&) = delete;
};

// The system's rename, as the install's seam answers: 0 or the errno.
inline int system_rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// An installed copy with a launcher, and a verified package for it: the
// updater's install folder and status point at them while it lives.
struct In_Place {
  Temp_Dir dir;
  std::string inst = dir.file("inst");
  std::string package = dir.file("pkg/qiv-talvor-v2.zip");
  explicit In_Place(const std::vector<Zip_Entry>& entries, bool installed = true) {
    dir.write("inst/qiv-talvor", "game");
    dir.write("inst/qiv-talvor-launcher", "old launcher");
    dir.write("inst/qiv-talvor-launcher.old", "stale");
    dir.write("inst/assets/shaders/a.spv", "old spv");
    if (installed) dir.write("inst/README.txt", "old readme");
    fs_util::make_dir(dir.file("pkg"));
    EXPECT_TRUE(write_zip(package, entries));
    set_install_dir_for_tests(inst);
    Update_Status& s = update_status();
    {
      std::lock_guard<std::mutex> lock(s.lock);
      s.package_path.set(package);
      s.version.set("v2.0.0");
    }
    update_set(Update_State::Verified, "verified - ready to install");
  }
  ~In_Place() { set_install_dir_for_tests(""); }
};

}  // namespace testing_support
