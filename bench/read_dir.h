// The one reading of a directory both floors do: its entries by getdents64
// into a buffer of kBuffer bytes, every subdirectory but "." and ".."
// handed to visit, nothing else looked at.
#pragma once

#include <dirent.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kBuffer = 32 * 1024 };

struct linux_dirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

static void for_each_subdirectory(int fd, char* buffer,
                                  void (*visit)(const char* name, void* data),
                                  void* data) {
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, kBuffer);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const struct linux_dirent64* entry =
          (const struct linux_dirent64*)(buffer + at);
      at += entry->d_reclen;
      if (entry->d_type != DT_DIR || strcmp(entry->d_name, ".") == 0 ||
          strcmp(entry->d_name, "..") == 0) {
        continue;
      }
      visit(entry->d_name, data);
    }
  }
}
