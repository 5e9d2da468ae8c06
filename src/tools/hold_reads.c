// Test-only, preloaded into the application by an end-to-end case: reads of one file wait while a
// flag file exists, as reads from a disk spinning up or a stalled network share do.
//   MORAVEL_QC_HOLD_PATH  the file whose reads wait (its canonical path)
//   MORAVEL_QC_HOLD_FROM  only reads that start at this byte offset or later wait (default 0)
//   MORAVEL_QC_HOLD_FLAG  while this file exists, they wait; a minute at most, so a lost test
//                         cannot hang the application for good
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { kPollMicroseconds = 10000, kMostPolls = 6000 };

static int held(int fd, off_t offset) {
  const char* flag = getenv("MORAVEL_QC_HOLD_FLAG");
  const char* path = getenv("MORAVEL_QC_HOLD_PATH");
  const char* from = getenv("MORAVEL_QC_HOLD_FROM");
  if (flag == NULL || path == NULL || access(flag, F_OK) != 0) return 0;
  if (from != NULL && offset < (off_t)strtoll(from, NULL, 10)) return 0;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  return strcmp(target, path) == 0;
}

static void wait_while_held(int fd, off_t offset) {
  for (int i = 0; i < kMostPolls && held(fd, offset); ++i) usleep(kPollMicroseconds);
}

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static pread_fn real = NULL;
  if (real == NULL) real = (pread_fn)dlsym(RTLD_NEXT, "pread");
  wait_while_held(fd, offset);
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static pread_fn real = NULL;
  if (real == NULL) real = (pread_fn)dlsym(RTLD_NEXT, "pread64");
  wait_while_held(fd, offset);
  return real(fd, buffer, count, offset);
}
