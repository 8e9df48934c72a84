// The files of ramhex on Linux: plain descriptors and system calls, with no
// buffer of the C or C++ library in between.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>

#include "file_identity.hpp"
#include "files.hpp"
#include "identity-posix.hpp"
#include "signals-posix.hpp"

namespace {

// A descriptor for a terminal must never become the controlling one.
constexpr int open_flags = O_NOCTTY | O_CLOEXEC;

// Tries in a row, within one read or one line, that a read or a write may
// answer "not now" although the file was reported ready, or "interrupted"
// (a FUSE server may answer either for ever), before it fails.
constexpr int fruitless_limit = 100;

// A pause after a "not now" from a file that is always reported ready.
const timespec not_now_pause{0, 10'000'000};

// Waits until `fd` can take bytes, or until a signal that ends the program
// comes; false then. A regular file is always reported ready, so a write
// that answered "not now" there is tried again after a pause instead. A
// signal sent to the program's thread alone wakes no wait: it is looked for
// every tenth of a second. Seldom needed, so kept out of the loop that
// writes every line.
[[gnu::cold]] bool wait_until_writable(int fd, bool is_regular) {
  pollfd waits[2] = {{wake_descriptor(), POLLIN, 0}, {fd, POLLOUT, 0}};
  const timespec slice{0, 100'000'000};
  for (;;) {
    if (ending_signal_came()) return false;
    const int ready = ppoll(waits, is_regular ? 1 : 2, is_regular ? &not_now_pause : &slice, nullptr);
    if (ready < 0 && errno != EINTR) return false;
    if (ready != 0 || is_regular) return !ending_signal_came();
  }
}

// Waits until a read that answered "not now" may be made again: until bytes
// come, or after a pause where the file is always reported ready (or its
// kind is not told).
[[gnu::cold]] void wait_until_readable(int fd) {
  struct stat info;
  const bool is_regular = fstat(fd, &info) != 0 || S_ISREG(info.st_mode);
  pollfd wait{fd, POLLIN, 0};
  ppoll(&wait, is_regular ? 0 : 1, is_regular ? &not_now_pause : nullptr, nullptr);
}

// The write system call itself: the C library's write() is a cancellation
// point, which costs a program with a second thread some 60 instructions a
// call, and nothing here is ever cancelled.
ssize_t write_once(int fd, std::span<const char> bytes) {
  return static_cast<ssize_t>(syscall(SYS_write, fd, bytes.data(), bytes.size()));
}

// Finishes writing `bytes`, of which the first call wrote `written` (or
// failed): when the system takes only part of them, or the output must be
// waited for. Gives up once a signal that ends the program has come, so that
// a reader who stopped reading cannot hold the run, and when the output
// keeps answering "not now" or "interrupted". Kept out of the path of every
// line.
[[gnu::cold]] bool finish_write(int fd, std::span<const char> bytes, ssize_t written, bool is_regular) {
  int fruitless = 0;
  for (;; written = write_once(fd, bytes)) {
    if (written == static_cast<ssize_t>(bytes.size())) return true;
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      fruitless = 0;
      if (ending_signal_came()) return false;
    } else if (written == 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    } else if (++fruitless > fruitless_limit) {
      return false;  // "not now" or "interrupted" for ever
    } else if (errno == EAGAIN ? !wait_until_writable(fd, is_regular) : ending_signal_came()) {
      return false;
    }
  }
}

bool write_all(int fd, std::span<const char> bytes, bool is_regular) {
  return finish_write(fd, bytes, write_once(fd, bytes), is_regular);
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

// Makes the freshly opened `out` ready for this run: its kind known, held
// for this run alone, and never blocking. False when the run must not write
// it.
bool prepare_output(OutputFile& out) {
  // What is not known to be a file, a FIFO or a device could be any of them:
  // written as a device it would keep the old image's tail.
  const auto status = fresh_status(out.fd);
  if (!status) return false;
  const auto mode = status->info.stx_mode;
  out.is_regular = S_ISREG(mode);
  // Another run is writing this image: refused at once, for that run may go
  // on for hours. The lock is advisory, so readers go on reading. On a file
  // system without locks the call fails for another reason, and the run
  // converts as before.
  const bool lockable = out.is_regular || S_ISFIFO(mode);
  if (lockable && flock(out.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  // A FIFO, a terminal or a device can block a write for as long as its
  // reader likes: it is waited for in wait_until_writable instead, where a
  // signal ends the wait. This open file is the program's own.
  if (out.is_regular) return true;
  const int flags = fcntl(out.fd, F_GETFL);
  return flags != -1 && fcntl(out.fd, F_SETFL, flags | O_NONBLOCK) == 0;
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
  // No line is in flight, and the read may wait for ever (a slow input, a
  // stalled server): a signal ends the run at once.
  signals_end_the_run_at_once();
  ssize_t count = read(in, block.data(), block.size());
  for (int fruitless = 1; count < 0 && (errno == EINTR || errno == EAGAIN) && fruitless <= fruitless_limit;
       ++fruitless) {
    if (errno == EAGAIN) wait_until_readable(in);
    count = read(in, block.data(), block.size());
  }
  if (count > 0) signals_wait_for_the_line();
  return count;
}

void close_input(int in) { close(in); }

void handle_signals() {
  std::signal(SIGPIPE, SIG_IGN);  // the write fails with EPIPE instead
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  take_ending_signals();
}

OutputFile open_output(const char* name) {
  OutputFile out;
  // Made anew where it can be; where it is there already, or the file system
  // refuses an exclusive create (fuse-overlayfs over a removed lower file),
  // opened as it is.
  out.fd = open(name, O_WRONLY | O_CREAT | O_EXCL | open_flags, 0666);
  out.is_new = out.fd >= 0;
  if (!out.is_new) out.fd = open(name, O_WRONLY | O_CREAT | open_flags, 0666);
  if (out.fd >= 0 && !prepare_output(out)) {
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
  bool written = false;
  if (line_starts()) {
    const ssize_t first = write_once(out.fd, line);
    written = first == static_cast<ssize_t>(line.size()) || finish_write(out.fd, line, first, out.is_regular);
    if (written) {
      out.whole_lines_end += line.size();
    } else if (out.is_regular) {
      // A full disk or the file size limit can take part of a line.
      cut_to_whole_lines(out);
    }
  }
  if (!written) ending_signal_came();
  line_ends();
  return written;
}

bool close_output(OutputFile& out) {
  const int fd = out.fd;
  out.fd = -1;
  return close(fd) == 0;
}

void print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(STDOUT_FILENO, line, false);
}
