// A FUSE file system for the tests: it shows the files of a folder, as a
// network file system or a mirror would, but takes at most --take bytes of
// each write, as any server may, can hold one write until the test lets it
// go, and can answer "not now" to reads for a while. Runs in the
// foreground, one request at a time:
//
//   partial_fuse FOLDER MOUNT_POINT [--take N] [--hold-write K HELD] [--not-now-for MS]
//
// With --hold-write, the K-th write request (counting from 1) creates the
// file HELD and waits until the test removes it, then is answered. With
// --not-now-for, every read answers EAGAIN until MS milliseconds have gone
// by since the first; files are then opened for direct I/O, so that the
// kernel hands that answer on instead of reading through its page cache.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

int folder = -1;
std::size_t take = SIZE_MAX;
long hold_write = 0;
std::string held;
long writes = 0;
std::chrono::milliseconds not_now_for{0};
std::optional<std::chrono::steady_clock::time_point> first_read;

// FUSE names every file from the mount's root, "/" first.
const char* in_folder(const char* path) { return path[1] == '\0' ? "." : path + 1; }

int answer(int result) { return result < 0 ? -errno : result; }

int do_getattr(const char* path, struct stat* info, fuse_file_info* file) {
  if (file) return answer(fstat(static_cast<int>(file->fh), info));
  return answer(fstatat(folder, in_folder(path), info, AT_SYMLINK_NOFOLLOW));
}

int do_readlink(const char* path, char* target, size_t size) {
  const ssize_t length = readlinkat(folder, in_folder(path), target, size - 1);
  if (length < 0) return -errno;
  target[length] = '\0';
  return 0;
}

int do_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  const int fd = openat(folder, in_folder(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -errno;
  }
  while (const dirent* entry = readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  closedir(dir);
  return 0;
}

int do_mknod(const char* path, mode_t mode, dev_t device) { return answer(mknodat(folder, in_folder(path), mode, device)); }
int do_mkdir(const char* path, mode_t mode) { return answer(mkdirat(folder, in_folder(path), mode)); }
int do_unlink(const char* path) { return answer(unlinkat(folder, in_folder(path), 0)); }
int do_rmdir(const char* path) { return answer(unlinkat(folder, in_folder(path), AT_REMOVEDIR)); }
int do_symlink(const char* target, const char* path) { return answer(symlinkat(target, folder, in_folder(path))); }
int do_rename(const char* from, const char* to, unsigned int) {
  return answer(renameat(folder, in_folder(from), folder, in_folder(to)));
}
int do_chmod(const char* path, mode_t mode, fuse_file_info*) { return answer(fchmodat(folder, in_folder(path), mode, 0)); }
int do_truncate(const char* path, off_t size, fuse_file_info* file) {
  if (file) return answer(ftruncate(static_cast<int>(file->fh), size));
  const int fd = openat(folder, in_folder(path), O_WRONLY);
  if (fd < 0) return -errno;
  const int result = answer(ftruncate(fd, size));
  close(fd);
  return result;
}
int do_utimens(const char* path, const timespec times[2], fuse_file_info* file) {
  if (file) return answer(futimens(static_cast<int>(file->fh), times));
  return answer(utimensat(folder, in_folder(path), times, AT_SYMLINK_NOFOLLOW));
}

int do_open(const char* path, fuse_file_info* file) {
  const int fd = openat(folder, in_folder(path), file->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  file->direct_io = not_now_for.count() > 0;
  return 0;
}

int do_create(const char* path, mode_t mode, fuse_file_info* file) {
  const int fd = openat(folder, in_folder(path), file->flags, mode);
  if (fd < 0) return -errno;
  file->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int do_read(const char*, char* bytes, size_t size, off_t offset, fuse_file_info* file) {
  const auto now = std::chrono::steady_clock::now();
  if (!first_read) first_read = now;
  if (now - *first_read < not_now_for) return -EAGAIN;
  return answer(static_cast<int>(pread(static_cast<int>(file->fh), bytes, size, offset)));
}

int do_write(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* file) {
  if (++writes == hold_write) {
    const int mark = open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (mark >= 0) close(mark);
    while (access(held.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return answer(static_cast<int>(pwrite(static_cast<int>(file->fh), bytes, size < take ? size : take, offset)));
}

int do_statfs(const char*, struct statvfs* info) { return answer(fstatvfs(folder, info)); }
int do_release(const char*, fuse_file_info* file) { return answer(close(static_cast<int>(file->fh))); }
int do_fsync(const char*, int data_only, fuse_file_info* file) {
  const int fd = static_cast<int>(file->fh);
  return answer(data_only ? fdatasync(fd) : fsync(fd));
}

void* do_init(fuse_conn_info*, fuse_config* config) {
  // Every answer asked afresh, as the program asks for it.
  config->use_ino = 1;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: partial_fuse FOLDER MOUNT_POINT [--take N] [--hold-write K HELD] [--not-now-for MS]\n");
    return 2;
  }
  folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    std::perror(argv[1]);
    return 1;
  }
  for (int at = 3; at < argc; ++at) {
    if (std::strcmp(argv[at], "--take") == 0 && at + 1 < argc) {
      take = std::strtoul(argv[++at], nullptr, 10);
    } else if (std::strcmp(argv[at], "--hold-write") == 0 && at + 2 < argc) {
      hold_write = std::strtol(argv[++at], nullptr, 10);
      held = argv[++at];
    } else if (std::strcmp(argv[at], "--not-now-for") == 0 && at + 1 < argc) {
      not_now_for = std::chrono::milliseconds(std::strtol(argv[++at], nullptr, 10));
    } else {
      std::fprintf(stderr, "partial_fuse: unknown option %s\n", argv[at]);
      return 2;
    }
  }
  fuse_operations operations{};
  operations.getattr = do_getattr;
  operations.readlink = do_readlink;
  operations.readdir = do_readdir;
  operations.mknod = do_mknod;
  operations.mkdir = do_mkdir;
  operations.unlink = do_unlink;
  operations.rmdir = do_rmdir;
  operations.symlink = do_symlink;
  operations.rename = do_rename;
  operations.chmod = do_chmod;
  operations.truncate = do_truncate;
  operations.utimens = do_utimens;
  operations.open = do_open;
  operations.create = do_create;
  operations.read = do_read;
  operations.write = do_write;
  operations.statfs = do_statfs;
  operations.release = do_release;
  operations.fsync = do_fsync;
  operations.init = do_init;
  char name[] = "partial_fuse", foreground[] = "-f", single[] = "-s";
  char* fuse_argv[] = {name, foreground, single, argv[2], nullptr};
  return fuse_main(4, fuse_argv, &operations, nullptr);
}
