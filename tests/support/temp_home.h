// HOME pointed at a fresh folder while alive (the settings file lands in
// "<HOME>/.config"), restored afterwards.
#pragma once

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace testing_support {

class Temp_Home {
 public:
  Temp_Home() {
    if (const char* h = std::getenv("HOME")) {
      had_ = true;
      saved_ = h;
    }
    setenv("HOME", dir_.path().c_str(), 1);
  }
  ~Temp_Home() {
    if (had_) setenv("HOME", saved_.c_str(), 1);
    else unsetenv("HOME");
  }
  Temp_Home(const Temp_Home&) = delete;
  Temp_Home& operator=(const Temp_Home&) = delete;
  const std::string& path() const { return dir_.path(); }
  std::string cfg() const { return dir_.path() + "/.config/qiv-talvor.cfg"; }

 private:
  Temp_Dir dir_;
  bool had_ = false;
  std::string saved_;
};

}  // namespace testing_support
