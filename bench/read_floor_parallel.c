// The least a walk of a tree can do on all cores: a pool of threads, one
// per core (or THREADS), opens every directory relative to its parent,
// reads its entries with getdents64 and closes it, in no order, with
// nothing matched and nothing printed. Its time on a tree is how far a walk
// can scale on this machine and this file system; read_floor.c is the same
// walk on one thread.
//
//   read_floor_parallel DIRECTORY [THREADS]
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "read_dir.h"

// A directory being read or waiting for its children to be opened: it
// stays open until the last of them is, so that each child is opened by
// the thread that reads it, relative to its parent, and a wide directory's
// opens spread over the pool.
struct dir {
  int fd;
  int refs;  // its reader, and each child not yet opened
};

struct item {
  struct dir* parent;  // NULL for the root
  char name[256];
};

// The directories to read, last in first out, so that the open
// descriptors stay few on most trees; and how many are being read.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t more = PTHREAD_COND_INITIALIZER;
static struct item* stack;
static size_t stacked;
static size_t room;
static size_t reading;
static unsigned long directories;

static void release(struct dir* d) {
  pthread_mutex_lock(&lock);
  const int left = --d->refs;
  pthread_mutex_unlock(&lock);
  if (left == 0) {
    close(d->fd);
    free(d);
  }
}

// Adds the children found in one directory, all under one lock.
static void push(struct item* found, size_t count) {
  pthread_mutex_lock(&lock);
  if (stacked + count > room) {
    while (stacked + count > room) room = room ? room * 2 : 1024;
    stack = realloc(stack, room * sizeof *stack);
    if (stack == NULL) abort();
  }
  memcpy(stack + stacked, found, count * sizeof *found);
  stacked += count;
  if (count > 1) {
    pthread_cond_broadcast(&more);
  } else {
    pthread_cond_signal(&more);
  }
  pthread_mutex_unlock(&lock);
}

// The next directory to read; false when every directory has been read.
static int take(struct item* next) {
  pthread_mutex_lock(&lock);
  while (stacked == 0 && reading > 0) pthread_cond_wait(&more, &lock);
  const int got = stacked > 0;
  if (got) {
    *next = stack[--stacked];
    ++reading;
    ++directories;
  } else {
    pthread_cond_broadcast(&more);  // the walk is over: wake the others
  }
  pthread_mutex_unlock(&lock);
  return got;
}

static void done(void) {
  pthread_mutex_lock(&lock);
  if (--reading == 0 && stacked == 0) pthread_cond_broadcast(&more);
  pthread_mutex_unlock(&lock);
}

static const char* root_path;

// The subdirectories of one directory, gathered to be pushed at once.
struct gathering {
  struct dir* parent;
  struct item** found;
  size_t* room;
  size_t count;
};

static void gather(const char* name, void* data) {
  struct gathering* g = data;
  if (g->count == *g->room) {
    *g->room = *g->room ? *g->room * 2 : 64;
    *g->found = realloc(*g->found, *g->room * sizeof **g->found);
    if (*g->found == NULL) abort();
  }
  (*g->found)[g->count].parent = g->parent;
  strcpy((*g->found)[g->count].name, name);
  ++g->count;
}

static void read_one(const struct item* it, char* buffer, struct item** found,
                     size_t* found_room) {
  const int fd = it->parent
                     ? openat(it->parent->fd, it->name,
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : open(root_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (it->parent) release(it->parent);
  if (fd < 0) return;
  struct dir* d = malloc(sizeof *d);
  if (d == NULL) abort();
  d->fd = fd;
  d->refs = 1;
  struct gathering gathered = {d, found, found_room, 0};
  for_each_subdirectory(fd, buffer, gather, &gathered);
  const size_t count = gathered.count;
  if (count > 0) {
    pthread_mutex_lock(&lock);
    d->refs += (int)count;
    pthread_mutex_unlock(&lock);
    push(*found, count);
  }
  release(d);
}

static void* work(void* unused) {
  (void)unused;
  char* buffer = malloc(kBuffer);
  if (buffer == NULL) abort();
  struct item* found = NULL;
  size_t found_room = 0;
  struct item next;
  while (take(&next)) {
    read_one(&next, buffer, &found, &found_room);
    done();
  }
  free(found);
  free(buffer);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: read_floor_parallel DIRECTORY [THREADS]\n");
    return 2;
  }
  long threads = argc == 3 ? atol(argv[2]) : sysconf(_SC_NPROCESSORS_ONLN);
  if (threads < 1) threads = 1;
  // Directories wait open for their children to be opened.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  root_path = argv[1];
  if (access(root_path, R_OK | X_OK) != 0) {
    perror(root_path);
    return 1;
  }
  struct item root = {NULL, ""};
  push(&root, 1);
  pthread_t* pool = calloc((size_t)threads, sizeof *pool);
  if (pool == NULL) abort();
  for (long i = 0; i < threads; ++i) {
    if (pthread_create(&pool[i], NULL, work, NULL) != 0) abort();
  }
  for (long i = 0; i < threads; ++i) pthread_join(pool[i], NULL);
  printf("%lu directories\n", directories);
  return 0;
}
