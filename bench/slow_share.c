// A share with a fixed delay per round trip, for the benchmark: a FUSE
// passthrough of a local directory that waits before answering wherever a
// client of an SMB or NFS server waits for the server: every lookup,
// getattr and access, opendir, readdir, open, create, read, write, unlink,
// rename, link, mkdir, rmdir, symlink, readlink and the closing of files and
// directories. Nothing is cached in the kernel (no entries, attributes or
// file data), so every one of them is a round trip.
//
//   slow_share -o root=DIR,delay_us=1000 MOUNTPOINT [FUSE options]
//
// Built by bench/run.sh with Debian's libfuse3-dev; not part of the program.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct Options {
  char* root;
  unsigned delay_us;
};
static struct Options options = {NULL, 1000};
static int root_fd = -1;

static const struct fuse_opt kOptions[] = {
    {"root=%s", offsetof(struct Options, root), 0},
    {"delay_us=%u", offsetof(struct Options, delay_us), 0},
    FUSE_OPT_END};

static void RoundTrip(void) {
  struct timespec wait = {options.delay_us / 1000000,
                          (long)(options.delay_us % 1000000) * 1000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// The usual answer of a call that sets errno: 0 or the error, negated.
static int Result(int status) { return status == 0 ? 0 : -errno; }

// FUSE paths start with '/'; below the root they are relative to root_fd.
static const char* Relative(const char* path) {
  return path[1] == '\0' ? "." : path + 1;
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* config) {
  (void)conn;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->use_ino = 1;
  // Reads and writes go to the server each time, as they do without an
  // oplock or a lease on a file.
  config->direct_io = 1;
  // hard_remove stays off: a file removed while open is renamed aside and
  // removed when closed, round trips of their own, as an NFS client does.
  return NULL;
}

static int GetAttr(const char* path, struct stat* st,
                   struct fuse_file_info* file) {
  RoundTrip();
  if (file != NULL) return Result(fstat((int)file->fh, st));
  return Result(fstatat(root_fd, Relative(path), st, AT_SYMLINK_NOFOLLOW));
}

static int Access(const char* path, int mode) {
  RoundTrip();
  return Result(faccessat(root_fd, Relative(path), mode, AT_SYMLINK_NOFOLLOW));
}

static int ReadLink(const char* path, char* buffer, size_t size) {
  RoundTrip();
  const ssize_t length = readlinkat(root_fd, Relative(path), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* file) {
  RoundTrip();
  const int fd =
      openat(root_fd, Relative(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == NULL) {
    close(fd);
    return -errno;
  }
  file->fh = (uint64_t)(uintptr_t)dir;
  return 0;
}

static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill,
                   off_t offset, struct fuse_file_info* file,
                   enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  RoundTrip();
  DIR* dir = (DIR*)(uintptr_t)file->fh;
  rewinddir(dir);
  // The whole directory at once: FUSE hands it out in pieces from here.
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = entry->d_ino;
    st.st_mode = (mode_t)(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, 0) != 0) break;
  }
  return 0;
}

static int ReleaseDir(const char* path, struct fuse_file_info* file) {
  (void)path;
  RoundTrip();
  closedir((DIR*)(uintptr_t)file->fh);
  return 0;
}

// Open and create: the file is used through its descriptor from here on.
static int OpenFile(const char* path, mode_t mode,
                    struct fuse_file_info* file) {
  RoundTrip();
  const int fd =
      openat(root_fd, Relative(path), file->flags | O_NOFOLLOW, mode);
  if (fd < 0) return -errno;
  file->fh = (uint64_t)fd;
  return 0;
}

static int Open(const char* path, struct fuse_file_info* file) {
  return OpenFile(path, 0, file);
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* file) {
  return OpenFile(path, mode, file);
}

static int Read(const char* path, char* buffer, size_t size, off_t offset,
                struct fuse_file_info* file) {
  (void)path;
  RoundTrip();
  const ssize_t count = pread((int)file->fh, buffer, size, offset);
  return count < 0 ? -errno : (int)count;
}

static int Write(const char* path, const char* buffer, size_t size,
                 off_t offset, struct fuse_file_info* file) {
  (void)path;
  RoundTrip();
  const ssize_t count = pwrite((int)file->fh, buffer, size, offset);
  return count < 0 ? -errno : (int)count;
}

static int Release(const char* path, struct fuse_file_info* file) {
  (void)path;
  RoundTrip();
  close((int)file->fh);
  return 0;
}

static int Unlink(const char* path) {
  RoundTrip();
  return Result(unlinkat(root_fd, Relative(path), 0));
}

// RENAME_NOREPLACE and RENAME_EXCHANGE reach the backing directory as they
// came, so a client that relies on them gets their guarantees here too.
static int Rename(const char* from, const char* to, unsigned int flags) {
  RoundTrip();
  return Result(
      renameat2(root_fd, Relative(from), root_fd, Relative(to), flags));
}

static int Link(const char* from, const char* to) {
  RoundTrip();
  return Result(linkat(root_fd, Relative(from), root_fd, Relative(to), 0));
}

static int Symlink(const char* target, const char* path) {
  RoundTrip();
  return Result(symlinkat(target, root_fd, Relative(path)));
}

static int MakeDir(const char* path, mode_t mode) {
  RoundTrip();
  return Result(mkdirat(root_fd, Relative(path), mode));
}

static int RemoveDir(const char* path) {
  RoundTrip();
  return Result(unlinkat(root_fd, Relative(path), AT_REMOVEDIR));
}

static const struct fuse_operations kOperations = {
    .init = Init,
    .getattr = GetAttr,
    .access = Access,
    .readlink = ReadLink,
    .opendir = OpenDir,
    .readdir = ReadDir,
    .releasedir = ReleaseDir,
    .open = Open,
    .create = Create,
    .read = Read,
    .write = Write,
    .release = Release,
    .unlink = Unlink,
    .rename = Rename,
    .link = Link,
    .symlink = Symlink,
    .mkdir = MakeDir,
    .rmdir = RemoveDir,
};

int main(int argc, char** argv) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &options, kOptions, NULL) != 0) return 1;
  if (options.root == NULL) {
    fprintf(stderr, "usage: %s -o root=DIR[,delay_us=N] MOUNTPOINT\n", argv[0]);
    return 1;
  }
  root_fd = open(options.root, O_RDONLY | O_DIRECTORY);
  if (root_fd < 0) {
    perror(options.root);
    return 1;
  }
  const int status = fuse_main(args.argc, args.argv, &kOperations, NULL);
  fuse_opt_free_args(&args);
  return status;
}
