// The files of ramhex on POSIX systems: plain descriptors and system calls,
// with no buffer of the C or C++ library in between.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>

#include "file_identity.hpp"
#include "files.hpp"

namespace {

// Set while a line is on its way to the output: a signal that comes then is
// only recorded, and takes effect once the line is whole (or cut back).
volatile std::sig_atomic_t line_in_flight = 0;
volatile std::sig_atomic_t ending_signal = 0;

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

// A descriptor for a terminal must never become the controlling one.
constexpr int open_flags = O_NOCTTY | O_CLOEXEC;

// Writes all of `bytes`: one call, unless the system takes only part of them.
// A signal that ends the program stops it before its first byte (a FIFO
// whose reader has stopped reading would keep it waiting), never after.
bool write_all(int fd, std::span<const char> bytes) {
  const std::size_t size = bytes.size();
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      if (ending_signal && bytes.size() == size) return false;
      continue;
    }
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool cut_to_whole_lines(const OutputFile& out) {
  return ftruncate(out.fd, static_cast<off_t>(out.whole_lines_end)) == 0;
}

std::optional<FileIdentity> identity_of(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return std::nullopt;
  FileIdentity id;
  id.volume = static_cast<std::uint64_t>(info.st_dev);
  id.number_low = static_cast<std::uint64_t>(info.st_ino);
  id.has_times = true;
  id.size = static_cast<std::uint64_t>(info.st_size);
  id.modified_seconds = info.st_mtim.tv_sec;
  id.modified_nanoseconds = info.st_mtim.tv_nsec;
  id.changed_seconds = info.st_ctim.tv_sec;
  id.changed_nanoseconds = info.st_ctim.tv_nsec;
  return id;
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
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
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
  // Every signal whose default action ends the process and that can be
  // caught; not those of a fault, which the program cannot finish from. No
  // SA_RESTART: a write that a FIFO's reader holds up is given up.
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigfillset(&action.sa_mask);
  const auto take = [&action](int signal) {
    struct sigaction before;
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  };
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU})
    take(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) take(signal);
}

OutputFile open_output(const char* name) {
  OutputFile out;
  out.fd = open(name, O_WRONLY | O_CREAT | open_flags, 0666);
  if (out.fd < 0) return out;
  struct stat info;
  const bool known = fstat(out.fd, &info) == 0;
  out.is_regular = known && S_ISREG(info.st_mode);
  // Another run is writing this image: refused at once, for that run may go
  // on for hours. The lock is advisory, so readers go on reading. On a file
  // system without locks the call fails for another reason, and the run
  // converts as before.
  const bool lockable = out.is_regular || (known && S_ISFIFO(info.st_mode));
  if (lockable && flock(out.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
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
