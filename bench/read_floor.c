// The least a walk of a tree can do: open every directory relative to its
// parent, read its entries with getdents64 and close it, with nothing
// matched and nothing printed. Its time on a tree is the file system's own
// cost of reading that tree, the floor under any program that has to look
// into every directory. Depth first, one descriptor per level.
//
//   read_floor DIRECTORY
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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

static unsigned long directories;

static void walk(int fd) {
  char* buffer = malloc(kBuffer);
  if (buffer == NULL) abort();
  ++directories;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer, kBuffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const struct linux_dirent64* entry =
          (const struct linux_dirent64*)(buffer + at);
      at += entry->d_reclen;
      if (entry->d_type != DT_DIR || strcmp(entry->d_name, ".") == 0 ||
          strcmp(entry->d_name, "..") == 0) {
        continue;
      }
      const int child = openat(fd, entry->d_name,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(child);
    }
  }
  free(buffer);
  close(fd);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: read_floor DIRECTORY\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  walk(fd);
  printf("%lu directories\n", directories);
  return 0;
}
