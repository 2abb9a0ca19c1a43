// Loaded into the programs of an install under test (LD_PRELOAD) to make one
// file impossible to rename over: a rename of a new copy (a name ending in
// ".qiv-new") onto a path that ends with QIV_TEST_FAIL_RENAME_TO fails with
// EPERM, as it does onto an immutable file or another user's file in a
// sticky folder. Every other rename is the C library's own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int ends_with(const char* s, const char* end) {
  const size_t n = strlen(s), m = strlen(end);
  return n >= m && strcmp(s + n - m, end) == 0;
}

static int refused(const char* from, const char* to) {
  const char* target = getenv("QIV_TEST_FAIL_RENAME_TO");
  if (!target || !*target || !from || !to) return 0;
  if (!ends_with(from, ".qiv-new") || !ends_with(to, target)) return 0;
  errno = EPERM;
  return 1;
}

int rename(const char* from, const char* to) {
  if (refused(from, to)) return -1;
  typedef int (*Rename)(const char*, const char*);
  static Rename real;
  if (!real) real = (Rename)dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (refused(from, to)) return -1;
  typedef int (*Renameat)(int, const char*, int, const char*);
  static Renameat real;
  if (!real) real = (Renameat)dlsym(RTLD_NEXT, "renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (refused(from, to)) return -1;
  typedef int (*Renameat2)(int, const char*, int, const char*, unsigned);
  static Renameat2 real;
  if (!real) real = (Renameat2)dlsym(RTLD_NEXT, "renameat2");
  return real(from_dir, from, to_dir, to, flags);
}
