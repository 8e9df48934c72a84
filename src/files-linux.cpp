// The files of ramhex on Linux: plain descriptors and system calls, with no
// buffer of the C or C++ library in between.
//
// Signals keep the kernel's default actions: a signal that ends a process
// ends this one between two lines, at once, even in a read or a write that
// waits for ever, for the kernel copies a line of 3 bytes whole except where
// it spans two pages of a file, and writes a pipe's line whole. Only the
// lines that the kernel may cut are held off from signals (see write_line).
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "file_identity.hpp"
#include "files.hpp"
#include "identity-linux.hpp"

namespace {

// A descriptor for a terminal must never become the controlling one.
constexpr int open_flags = O_NOCTTY | O_CLOEXEC;

// Tries in a row, within one read or one line, that a read or a write may
// answer "not now" or "interrupted" (a FUSE server may answer either for
// ever), before it fails.
constexpr int fruitless_limit = 100;

// A pause after a "not now" from a file that is always reported ready.
const timespec not_now_pause{0, 10'000'000};

// Where the kernel may cut a line: at a page boundary of a file or a block
// device (pages are a power of two), and at the file size limit, of which
// it takes a part. Read by handle_signals().
std::uint64_t page_mask = ~std::uint64_t{4095};
std::uint64_t file_size_limit = UINT64_MAX;

// The mask from before hold_signals(), and whether every signal is held off.
sigset_t mask_before_hold;
bool signals_held = false;

// Holds off every signal, for a line that the kernel could cut or while a
// regular file is cut back: one that comes meanwhile ends the run once the
// line is whole, at release_signals().
void hold_signals() {
  if (signals_held) return;
  sigset_t every;
  sigfillset(&every);
  sigprocmask(SIG_BLOCK, &every, &mask_before_hold);
  signals_held = true;
}

// Back to the mask from before: one held off at the start stays so.
void release_signals() {
  if (!signals_held) return;
  signals_held = false;
  sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

// True where the kernel may write part of a line of `size` bytes at the end
// of `out` and let a signal end the process before the rest.
bool may_be_cut(const OutputFile& out, std::size_t size) {
  const std::uint64_t start = out.whole_lines_end, end = start + size;
  return out.writes_in_pages && (((start ^ (end - 1)) & page_mask) != 0 || end > file_size_limit);
}

// Waits after an answer of "not now": until `fd` is ready for `events`, or
// for a pause where the file is always reported ready.
[[gnu::cold]] void wait_after_not_now(int fd, short events) {
  struct stat info;
  const bool always_ready = fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
  pollfd wait{fd, events, 0};
  ppoll(&wait, always_ready ? 0 : 1, always_ready ? &not_now_pause : nullptr, nullptr);
}

// Finishes writing `bytes`, of which the first call wrote `written` (or
// failed): when the system takes only part of them, or answers "interrupted"
// or "not now" (a standard output left non-blocking by its parent, a FUSE
// server), up to the limit in a row. Kept out of the path of every line.
[[gnu::cold]] bool finish_write(int fd, std::span<const char> bytes, ssize_t written) {
  for (int fruitless = 0;; written = write(fd, bytes.data(), bytes.size())) {
    if (written == static_cast<ssize_t>(bytes.size())) return true;
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      fruitless = 0;
    } else if (written == 0 || (errno != EAGAIN && errno != EINTR) || ++fruitless > fruitless_limit) {
      return false;
    } else if (errno == EAGAIN) {
      wait_after_not_now(fd, POLLOUT);
    }
  }
}

bool write_all(int fd, std::span<const char> bytes) {
  return finish_write(fd, bytes, write(fd, bytes.data(), bytes.size()));
}

bool cut_to_whole_lines(const OutputFile& out) {
  return ftruncate(out.fd, static_cast<off_t>(out.whole_lines_end)) == 0;
}

// What the system says of an open file now. FORCE_SYNC makes FUSE and NFS ask
// their server instead of answering from a cache that may be stale. Where
// statx is missing, fstat answers, perhaps from such a cache: an old kernel
// says ENOSYS, which the C library may turn into EINVAL (its stand-in cannot
// force a sync), and a container that forbids the call says ENOSYS or EPERM.
struct Status {
  struct statx info;
  bool is_fresh;
};

std::optional<Status> fresh_status(int fd) {
  Status status{};
  status.is_fresh = true;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS | STATX_BTIME, &status.info) == 0)
    return status;
  if (errno != ENOSYS && errno != EINVAL && errno != EPERM) return std::nullopt;
  struct stat old_info;
  if (fstat(fd, &old_info) != 0) return std::nullopt;
  return Status{statx_from_stat(old_info), false};
}

std::optional<FileIdentity> identity_of(int fd) {
  const auto status = fresh_status(fd);
  if (!status) return std::nullopt;
  struct statfs file_system;
  std::optional<long> type;
  if (fstatfs(fd, &file_system) == 0) type = static_cast<long>(file_system.f_type);
  // A loop device says which file it reads; one that reads none says ENXIO.
  // Where it will not say, it may read either file.
  std::optional<loop_info64> loop;
  if (is_loop_device(status->info)) {
    loop_info64 answer{};
    if (ioctl(fd, LOOP_GET_STATUS64, &answer) == 0) {
      loop = answer;
    } else if (errno != ENXIO) {
      return std::nullopt;
    }
  }
  return identity_from_statx(status->info, type, status->is_fresh, loop);
}

// Removes the file that `out` made, by its name, once that name is seen to
// reach the very file open: it may have been renamed, and another put in
// its place. Whoever could swap the two in between may remove either file
// anyway, for both lie in one directory that they can write.
void remove_if_still_named(const OutputFile& out) {
  struct stat opened, named;
  if (fstat(out.fd, &opened) == 0 && fstatat(AT_FDCWD, out.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
    unlinkat(AT_FDCWD, out.name, 0);
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char* argv[]) { return {argv, argv + argc}; }

bool guard_standard_streams() {
  // The lowest free descriptor is the one that a new one takes: every closed
  // one of the three is taken, in order, by a socket connected to nothing.
  // It takes no byte and gives none, as /dev/null would; but no name can
  // open it again (/dev/stdin, /proc/self/fd/0 answer ENXIO), so the
  // program never reads a stand-in of its own as an input.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int stand_in = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stand_in != fd) {
      if (stand_in >= 0) close(stand_in);
      return false;
    }
  }
  return true;
}

int open_input(const char* name) {
  const int fd = open(name, O_RDONLY | open_flags);
  if (fd < 0) return -1;
  const auto status = fresh_status(fd);
  if (!status || S_ISDIR(status->info.stx_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::ptrdiff_t read_block(int in, std::span<char> block) {
  ssize_t count = read(in, block.data(), block.size());
  for (int fruitless = 1; count < 0 && (errno == EINTR || errno == EAGAIN) && fruitless <= fruitless_limit;
       ++fruitless) {
    if (errno == EAGAIN) wait_after_not_now(in, POLLIN);
    count = read(in, block.data(), block.size());
  }
  return count;
}

void close_input(int in) { close(in); }

void handle_signals() {
  std::signal(SIGPIPE, SIG_IGN);  // the write fails with EPIPE instead
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  if (const long size = sysconf(_SC_PAGESIZE); size > 0) page_mask = ~(static_cast<std::uint64_t>(size) - 1);
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) file_size_limit = limit.rlim_cur;
}

OutputFile open_output(const char* name) {
  OutputFile out;
  out.name = name;
  // Made anew where it can be; where it is there already, or the file system
  // refuses an exclusive create (fuse-overlayfs over a removed lower file),
  // opened as it is.
  out.fd = open(name, O_WRONLY | O_CREAT | O_EXCL | open_flags, 0666);
  out.is_new = out.fd >= 0;
  if (!out.is_new) out.fd = open(name, O_WRONLY | O_CREAT | open_flags, 0666);
  if (out.fd < 0) return out;
  // What is not known to be a file, a FIFO or a device could be any of them:
  // written as a device it would keep the old image's tail.
  const auto status = fresh_status(out.fd);
  if (!status) {
    close_output(out, true);
    return out;
  }
  const auto mode = status->info.stx_mode;
  out.is_regular = S_ISREG(mode);
  out.writes_in_pages = out.is_regular || S_ISBLK(mode);
  // Another run is writing this image: refused at once, for that run may go
  // on for hours, and the image is that run's now, not this one's to remove.
  // The lock is advisory, so readers go on reading; a device is not held, so
  // that runs writing /dev/null do not refuse each other. On a file system
  // without locks the call fails for another reason, and the run converts.
  if ((out.is_regular || S_ISFIFO(mode)) && flock(out.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(out.fd);
    out.fd = -1;
  }
  return out;
}

bool same_file(int in, const OutputFile& out) {
  return !out.is_new && same_file_identity(identity_of(in), identity_of(out.fd));
}

bool empty_output(OutputFile& out) {
  out.whole_lines_end = 0;
  return !out.is_regular || cut_to_whole_lines(out);
}

bool write_line(OutputFile& out, std::span<const char> line) {
  if (may_be_cut(out, line.size())) hold_signals();
  const ssize_t first = write(out.fd, line.data(), line.size());
  bool written = first == static_cast<ssize_t>(line.size());
  if (!written) {
    // A file system may take part of any line: from here on, the line is
    // finished, or cut back, before a signal can end the run. Not so for a
    // FIFO or a terminal, whose reader may never read again.
    if (out.writes_in_pages) hold_signals();
    written = finish_write(out.fd, line, first);
    // A full disk or the file size limit can take part of a line.
    if (!written && out.is_regular) cut_to_whole_lines(out);
  }
  if (written) out.whole_lines_end += line.size();
  release_signals();
  return written;
}

bool close_output(OutputFile& out, bool run_failed) {
  bool stored = !run_failed;
  if (stored && out.writes_in_pages) {
    int result = fdatasync(out.fd);
    for (int fruitless = 1; result != 0 && errno == EINTR && fruitless <= fruitless_limit; ++fruitless)
      result = fdatasync(out.fd);
    stored = result == 0 || errno == EINVAL;  // a file that cannot be flushed keeps no cache either
  }
  if (!stored && out.is_new && out.whole_lines_end == 0) remove_if_still_named(out);
  const int fd = out.fd;
  out.fd = -1;
  return close(fd) == 0 && stored;
}

void print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(STDOUT_FILENO, line);
}
