// The least a walk of a tree can do: open every directory relative to its
// parent, read its entries with getdents64 and close it, with nothing
// matched and nothing printed. Its time on a tree is the file system's own
// cost of reading that tree, the floor under any program that has to look
// into every directory. Depth first, one descriptor per level.
//
//   read_floor DIRECTORY
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include "read_dir.h"

static unsigned long directories;

static void walk(int fd);

static void enter(const char* name, void* parent) {
  const int child = openat(*(const int*)parent, name,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child >= 0) walk(child);
}

static void walk(int fd) {
  char* buffer = malloc(kBuffer);
  if (buffer == NULL) abort();
  ++directories;
  for_each_subdirectory(fd, buffer, enter, &fd);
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
