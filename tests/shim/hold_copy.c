// Loaded into a program under test (LD_PRELOAD) to hold it in the middle
// of its work: a kernel copy into a file whose path ends with
// QIV_TEST_HOLD_COPY_TO never returns, so a test can kill the program
// exactly there, however fast or slow the machine is. Every other copy
// goes to the C library's own copy_file_range.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int held_copy(int fd_out) {
  const char* hold = getenv("QIV_TEST_HOLD_COPY_TO");
  if (!hold || !*hold) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd_out);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const size_t want = strlen(hold);
  return (size_t)n >= want && strcmp(path + n - want, hold) == 0;
}

ssize_t copy_file_range(int fd_in, off64_t* off_in, int fd_out, off64_t* off_out, size_t len, unsigned flags) {
  if (held_copy(fd_out)) {
    for (;;) pause();
  }
  typedef ssize_t (*Copy)(int, off64_t*, int, off64_t*, size_t, unsigned);
  static Copy real;
  if (!real) real = (Copy)dlsym(RTLD_NEXT, "copy_file_range");
  return real(fd_in, off_in, fd_out, off_out, len, flags);
}
