// Frame probe: preloaded into the game (LD_PRELOAD) by
// tools/scene_live_figures.py, it notes the wall-clock time of every
// presented frame and, when the process ends, writes them with the peak
// resident memory (VmHWM) to the file named by QIV_FRAME_PROBE:
//   present <unix seconds with microseconds>
//   vmhwm_kb <kB>
// The game itself knows nothing of it.
#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<int64_t>& presents() {
  static std::vector<int64_t>* list = [] {
    auto* v = new std::vector<int64_t>();
    v->reserve(1 << 16);
    return v;
  }();
  return *list;
}

int64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

long vmhwm_kb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

__attribute__((destructor)) void write_out() {
  const char* path = std::getenv("QIV_FRAME_PROBE");
  // (Nothing from a process that drew nothing, such as a profiler the game runs under.)
  if (!path || !*path || presents().empty()) return;
  FILE* f = std::fopen(path, "w");
  if (!f) return;
  for (int64_t t : presents()) std::fprintf(f, "present %lld.%06lld\n", (long long)(t / 1000000), (long long)(t % 1000000));
  std::fprintf(f, "vmhwm_kb %ld\n", vmhwm_kb());
  std::fclose(f);
}

}  // namespace

using Present_Fn = int32_t (*)(void*, const void*);

extern "C" __attribute__((visibility("default"))) int32_t vkQueuePresentKHR(void* queue, const void* info) {
  static Present_Fn next = reinterpret_cast<Present_Fn>(dlsym(RTLD_NEXT, "vkQueuePresentKHR"));
  const int32_t r = next ? next(queue, info) : -3;  // VK_ERROR_INITIALIZATION_FAILED
  presents().push_back(now_us());
  return r;
}
