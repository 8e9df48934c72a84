// The files of ramhex on Linux: plain descriptors and system calls, with no
// buffer of the C or C++ library in between.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "file_identity.hpp"
#include "files.hpp"
#include "identity-posix.hpp"

namespace {

// Set while a line is on its way to the output: a signal that comes then is
// only recorded, and takes effect once the line is whole, cut back, or
// given up.
volatile std::sig_atomic_t line_in_flight = 0;
volatile std::sig_atomic_t ending_signal = 0;
// The signals that end the run through on_ending_signal.
sigset_t caught_signals;

// Dies by `signal` as if it had never been caught, so that a shell or make
// sees the status it expects (130 for Ctrl-C). Only async-signal-safe calls.
[[noreturn]] void die_by(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached: the signal's default action ends the process
}

// Between two lines nothing is half done, and the program dies at once,
// even from a read that waits on a slow input.
void on_ending_signal(int signal) {
  if (line_in_flight) {
    ending_signal = signal;
  } else {
    die_by(signal);
  }
}

// Signals whose default action does not end the process, those that the
// program turns into write errors, those it cannot catch, and those of a
// fault, which the program cannot finish from. Every other signal ends it.
bool keeps_its_default(int signal) {
  switch (signal) {
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:                // ignored by default
    case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:                // they stop, not end
    case SIGPIPE: case SIGXFSZ:                                            // write errors instead
    case SIGKILL:                                                          // cannot be caught
    case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL: case SIGTRAP:     // faults
    case SIGSYS: case SIGABRT:
      return true;
    default:
      return false;
  }
}

// A descriptor for a terminal must never become the controlling one.
constexpr int open_flags = O_NOCTTY | O_CLOEXEC;

// Waits until `fd` can take bytes, or until a signal that ends the program
// comes; false then. The signals are blocked while the flag is looked at and
// let through only inside ppoll, so one that comes just before the wait
// still ends it. Seldom needed, so kept out of the loop that writes every
// line (inlined, it would cost that loop some 20 instructions a line).
[[gnu::cold]] bool wait_until_writable(int fd) {
  sigset_t before;
  sigprocmask(SIG_BLOCK, &caught_signals, &before);
  bool waited = true;
  if (!ending_signal) {
    pollfd output{fd, POLLOUT, 0};
    waited = ppoll(&output, 1, nullptr, &before) >= 0 || errno == EINTR;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return waited && !ending_signal;
}

// Writes all of `bytes`: one call, unless the system takes only part of them
// or the output must be waited for. Gives up once a signal that ends the
// program has come, so that a reader who stopped reading cannot hold the run.
bool write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    if (ending_signal) return false;
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      if (!wait_until_writable(fd)) return false;
    } else if (written == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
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
  return identity_from_statx(status->info, type, status->is_fresh);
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
  // The lowest free descriptor is the one that open returns: every closed
  // one of the three is taken by /dev/null, in order.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null != fd) {
      if (null >= 0) close(null);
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
  for (;;) {
    const ssize_t count = read(in, block.data(), block.size());
    if (count >= 0 || errno != EINTR) return count;
  }
}

void close_input(int in) { close(in); }

void handle_signals() {
  std::signal(SIGPIPE, SIG_IGN);  // the write fails with EPIPE instead
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  // Every signal that would end the program and can be caught; those that
  // the C library keeps for itself refuse a handler. All are held off while
  // the handler runs. No SA_RESTART: a blocked call returns, and the line is
  // given up.
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigfillset(&action.sa_mask);
  sigemptyset(&caught_signals);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    struct sigaction before;
    if (keeps_its_default(signal) || sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    if (sigaction(signal, &action, nullptr) == 0) sigaddset(&caught_signals, signal);
  }
}

OutputFile open_output(const char* name) {
  OutputFile out;
  out.fd = open(name, O_WRONLY | O_CREAT | open_flags, 0666);
  if (out.fd >= 0 && !prepare_output(out)) {
    close(out.fd);
    out.fd = -1;
  }
  return out;
}

bool same_file(int in, const OutputFile& out) { return same_file_identity(identity_of(in), identity_of(out.fd)); }

bool empty_output(OutputFile& out) {
  out.whole_lines_end = 0;
  return !out.is_regular || cut_to_whole_lines(out);
}

bool write_line(OutputFile& out, std::span<const char> line) {
  line_in_flight = 1;
  const bool written = write_all(out.fd, line);
  if (written) {
    out.whole_lines_end += line.size();
  } else if (out.is_regular) {
    // A full disk or the file size limit can take part of a line.
    cut_to_whole_lines(out);
  }
  line_in_flight = 0;
  if (ending_signal) die_by(ending_signal);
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
  write_all(STDOUT_FILENO, line);
}
