#include "platform/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The niceness of thread (or process) `who`, 0 when it cannot be read.
int nice_of(id_t who) {
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, who);
  return errno == 0 ? n : 0;
}

}  // namespace

int background_nice() { return std::min(nice_of(id_t(getpid())) + kBackgroundNice, 19); }

void thread_to_background(const char* name) {
  // On Linux the niceness belongs to the thread: 0 names the calling one.
  // (A thread started by one already in the background is there already.)
  const int want = background_nice();
  if (nice_of(0) < want) setpriority(PRIO_PROCESS, 0, want);
  // Named once it is in the background: whoever finds the thread by its
  // name finds it at its priority.
  char short_name[16] = {};
  std::strncpy(short_name, name, sizeof short_name - 1);
  pthread_setname_np(pthread_self(), short_name);
}
