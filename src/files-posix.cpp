// The files of ramhex on POSIX systems: plain descriptors and system calls,
// with no buffer of the C or C++ library in between.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "files.hpp"

namespace {

// A descriptor for a terminal must never become the controlling one.
constexpr int open_flags = O_NOCTTY | O_CLOEXEC;

bool is_regular(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Writes all of `bytes`: one call, unless the system takes only part of them.
bool write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool cut_to_whole_lines(const OutputFile& out) {
  return ftruncate(out.fd, static_cast<off_t>(out.whole_lines_end)) == 0;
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

void make_write_failures_errors() {
  std::signal(SIGPIPE, SIG_IGN);  // the write fails with EPIPE instead
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
}

OutputFile open_output(const char* name) {
  OutputFile out;
  out.fd = open(name, O_WRONLY | O_CREAT | open_flags, 0666);
  if (out.fd < 0) return out;
  out.is_regular = is_regular(out.fd);
  // Another run is writing this image: refused at once, for that run may go
  // on for hours. The lock is advisory, so readers go on reading. On a file
  // system without locks the call fails for another reason, and the run
  // converts as before.
  if (out.is_regular && flock(out.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(out.fd);
    out.fd = -1;
  }
  return out;
}

bool same_file(int in, const OutputFile& out) {
  struct stat input, output;
  // Not known is taken as the same: refusing is the answer that loses nothing.
  if (fstat(in, &input) != 0 || fstat(out.fd, &output) != 0) return true;
  return input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

bool empty_output(OutputFile& out) {
  out.whole_lines_end = 0;
  return !out.is_regular || cut_to_whole_lines(out);
}

bool write_line(OutputFile& out, std::span<const char> line) {
  if (write_all(out.fd, line)) {
    out.whole_lines_end += line.size();
    return true;
  }
  // A full disk or the file size limit can take part of a line.
  if (out.is_regular) cut_to_whole_lines(out);
  return false;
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
