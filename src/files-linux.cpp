// The files of ramhex on Linux: plain descriptors and system calls, with no
// buffer of the C or C++ library in between.
//
// Signals keep the kernel's default actions: a signal that ends a process
// ends this one between two lines, at once, even in a read or a write that
// waits for ever, for the kernel copies a line of 3 bytes into a local file
// whole except where it spans two pages, and writes a pipe's line whole.
// Only the lines that the kernel may cut are held off from signals (see
// write_line): those few on a local file, every line on a file system
// whose server may take part of any write.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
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

// The kernel's own set of signals, which the system call takes: 64 of them.
// The C library's sigprocmask leaves 32 and 33 out of every set, for its
// threads, which this program has none of; their default action ends a
// process like SIGTERM's, so they are held off through the system call.
using KernelSignalSet = std::uint64_t;

// The mask from before hold_signals(), and whether every signal is held off.
KernelSignalSet mask_before_hold = 0;
bool signals_held = false;

// Holds off every signal, for a line that the kernel could cut or while a
// regular file is cut back: one that comes meanwhile ends the run once the
// line is whole, at release_signals().
void hold_signals() {
  if (signals_held) return;
  const KernelSignalSet every = ~KernelSignalSet{0};
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &every, &mask_before_hold, sizeof every);
  signals_held = true;
}

// Back to the mask from before: one held off at the start stays so.
void release_signals() {
  if (!signals_held) return;
  signals_held = false;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask_before_hold, nullptr, sizeof mask_before_hold);
}

// True where the kernel may write part of a line of `size` bytes at the end
// of `out` and let a signal end the process before the rest.
bool may_be_cut(const OutputFile& out, std::size_t size) {
  if (out.cuts != LineCuts::at_pages) return out.cuts == LineCuts::anywhere;
  const std::uint64_t start = out.whole_lines_end, end = start + size;
  return ((start ^ (end - 1)) & page_mask) != 0 || end > file_size_limit;
}

// Waits after an answer of "not now": until `fd` is ready for `events`, or
// for a pause where the file is always reported ready.
[[gnu::cold]] void wait_after_not_now(int fd, short events) {
  struct stat info;
  const bool always_ready = fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
  pollfd wait{fd, events, 0};
  ppoll(&wait, always_ready ? 0 : 1, always_ready ? &not_now_pause : nullptr, nullptr);
}

// `result` is what `call` answered first. While that is "interrupted", or,
// where `events` are given, "not now" (after a wait until `fd` is ready for
// them), the call is made again, up to the limit in a row: a FUSE server
// may answer either for ever. Returns its last answer.
template <typename Result, typename Call>
Result retried(Result result, Call call, int fd = -1, short events = 0) {
  for (int fruitless = 1;
       result < 0 && (errno == EINTR || (events != 0 && errno == EAGAIN)) && fruitless <= fruitless_limit;
       ++fruitless) {
    if (errno == EAGAIN) wait_after_not_now(fd, events);
    result = call();
  }
  return result;
}

// Finishes writing `bytes`, of which the first call wrote `written` (or
// failed): when the system takes only part of them, or answers "interrupted"
// or "not now" (a standard output left non-blocking by its parent, a FUSE
// server). Each part taken starts the count of fruitless answers afresh.
// Kept out of the path of every line.
[[gnu::cold]] bool finish_write(int fd, std::span<const char> bytes, ssize_t written) {
  const auto write_rest = [fd, &bytes] { return write(fd, bytes.data(), bytes.size()); };
  for (;;) {
    written = retried(written, write_rest, fd, POLLOUT);
    if (written <= 0) return false;
    if (written == static_cast<ssize_t>(bytes.size())) return true;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    written = write_rest();
  }
}

bool write_all(int fd, std::span<const char> bytes) {
  return finish_write(fd, bytes, write(fd, bytes.data(), bytes.size()));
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

// The type of the file system that holds `fd`; nothing where it will not say.
std::optional<long> file_system_type(int fd) {
  struct statfs file_system;
  if (fstatfs(fd, &file_system) != 0) return std::nullopt;
  return static_cast<long>(file_system.f_type);
}

std::optional<FileIdentity> identity_of(int fd) {
  const auto status = fresh_status(fd);
  if (!status) return std::nullopt;
  const std::optional<long> type = file_system_type(fd);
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

// The name of the file open on `fd` as the kernel tells it now, through
// every link and rename, into `path`; false where it cannot say (no /proc,
// a name too long). Static: the stack may be small, and it is used once.
using Path = std::array<char, PATH_MAX>;
Path kernel_path;

bool kernel_name_of(int fd, Path& path) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = readlink(link, path.data(), path.size() - 1);
  if (size <= 0 || static_cast<std::size_t>(size) >= path.size() - 1 || path[0] != '/') return false;
  path[static_cast<std::size_t>(size)] = '\0';
  return true;
}

bool is_file(const struct stat& info, const struct stat& file) {
  return info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

// Removes the file that `out` made once its name is seen to reach that very
// file still, through links perhaps: it may have been renamed, and another
// put in its place. The file goes where the kernel says it is (through a
// link, the link's file), after a look that the kernel's name is the file
// too. Whoever could swap the files in between may remove either anyway,
// for both lie in a directory that they can write.
void remove_if_still_named(const OutputFile& out) {
  struct stat opened, named, at_path;
  if (fstat(out.fd, &opened) != 0 || stat(out.name, &named) != 0 || !is_file(named, opened)) return;
  const char* path = kernel_name_of(out.fd, kernel_path) ? kernel_path.data() : out.name;
  if (lstat(path, &at_path) == 0 && is_file(at_path, opened)) unlinkat(AT_FDCWD, path, 0);
}

// Flushes the folder that holds the name of the file that `out` made (the
// current one where the kernel cannot say), so that the name survives a
// power cut as the data does. A folder that cannot be opened, or whose file
// system cannot flush a folder (EINVAL), is no failure; an I/O error is.
bool folder_flushed(const OutputFile& out) {
  const char* folder = ".";
  if (kernel_name_of(out.fd, kernel_path)) {
    char* const last_slash = std::strrchr(kernel_path.data(), '/');
    *(last_slash == kernel_path.data() ? last_slash + 1 : last_slash) = '\0';
    folder = kernel_path.data();
  }
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | open_flags);
  if (dir < 0) return true;
  const auto flush = [dir] { return fsync(dir); };
  const bool flushed = retried(flush(), flush) == 0 || errno == EINVAL;
  close(dir);
  return flushed;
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
  const auto read_some = [in, block] { return read(in, block.data(), block.size()); };
  return retried(read_some(), read_some, in, POLLIN);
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
  // Made anew where it can be; where it is there already, opened as it is.
  // An exclusive create follows no link, and fails where the name is a link
  // to a file that is not there, as a file system may fail it for its own
  // reasons (fuse-overlayfs over a removed lower file): where no file
  // opens then, the file that the create below makes is as new. (Another
  // process that makes it in between makes it only as new to this run.)
  out.fd = open(name, O_WRONLY | O_CREAT | O_EXCL | open_flags, 0666);
  out.is_new = out.fd >= 0;
  if (!out.is_new) {
    out.fd = open(name, O_WRONLY | open_flags);
    if (out.fd < 0 && errno == ENOENT) {
      out.fd = open(name, O_WRONLY | O_CREAT | open_flags, 0666);
      out.is_new = out.fd >= 0;
    }
  }
  if (out.fd < 0) return out;
  // What is not known to be a file, a FIFO or a device could be any of them:
  // written as a device it would keep the old image's tail.
  const auto status = fresh_status(out.fd);
  if (!status) {
    close_output(out, true);
    return out;
  }
  const auto mode = status->info.stx_mode;
  const WriteRules rules = write_rules(mode & S_IFMT, file_system_class(file_system_type(out.fd)));
  out.is_regular = rules.is_regular;
  out.cuts = rules.cuts;
  out.has_storage = rules.has_storage;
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

bool cut_to_whole_lines(const OutputFile& out) {
  return ftruncate(out.fd, static_cast<off_t>(out.whole_lines_end)) == 0;
}

bool write_line(OutputFile& out, std::span<const char> line) {
  if (may_be_cut(out, line.size())) hold_signals();
  const ssize_t first = write(out.fd, line.data(), line.size());
  bool written = first == static_cast<ssize_t>(line.size());
  if (!written) {
    // The file took part of the line (a full disk, the file size limit, a
    // FUSE server): from here on, it is finished, or cut back, before a
    // signal can end the run. Not so for a FIFO or a terminal, whose reader
    // may never read again.
    if (out.cuts != LineCuts::never) hold_signals();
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
  // EINVAL is a failure too: a file with storage that says it cannot be
  // flushed has not stored what it took (a FUSE server that failed the
  // writes it had cached).
  if (stored && out.has_storage) {
    const auto flush = [&out] { return fdatasync(out.fd); };
    stored = retried(flush(), flush) == 0 && (!out.is_new || folder_flushed(out));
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
