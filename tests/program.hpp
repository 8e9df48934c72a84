// What the command-line tests need of the platform: starting the built
// ramhex as a child process, waiting for it, and playing the part of another
// run of it. program-posix.cpp and program-win32.cpp implement it with each
// platform's own calls; CMake builds the one that fits.
#ifndef RAMHEX_TESTS_PROGRAM_HPP
#define RAMHEX_TESTS_PROGRAM_HPP

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// How to start the program. There is no shell in between: it gets exactly
// these arguments.
struct Start {
  std::vector<std::string> args = {};  // UTF-8 (WTF-8 on Windows, passed on as UTF-16)
  std::filesystem::path directory = {};  // its current directory; POSIX: none, this process's
  // The files that take its standard output and error; POSIX: none, this process's.
  std::filesystem::path out = {}, err = {};
  // Started with standard input, output and error closed (on Windows: with
  // no standard handles and no console), as a careless parent may start it.
  bool standard_streams_closed = false;
  // POSIX only: runs in the new process just before the program does, to set
  // a limit for it.
  std::function<void()> in_child = {};
  // POSIX only: the program runs under strace with these options, which
  // inject a failure into a system call (strace -e inject=...).
  std::vector<std::string> strace_options = {};
  // POSIX only: a descriptor that becomes its standard input and output.
  int stream = -1;
  // POSIX only: another program, found on PATH, to start with `args`
  // instead of ramhex: a file system that a test mounts.
  std::string command = {};
};

// A started program: a process ID, or on Windows the process's handle.
struct Child {
  std::intptr_t id = 0;
  bool started = false;
};

Child start_program(const Start& how);

// True where strace can run a program (it is installed, and ptrace allowed).
bool strace_works();

// Its exit status, or 1000 plus the signal that killed it. One that has not
// ended within `patience` hangs: it is killed, and the test fails.
int wait_for(Child child, std::chrono::milliseconds patience);

// How a status returned from main shows in the parent (-1 as 255 on POSIX).
int shown(int status);

// What the platform's text files hold for `lines`: CR LF on Windows.
std::string text(std::string lines);

// An input that the test feeds while the program runs, as a serial line
// would: a FIFO in `directory`, or on Windows a named pipe named after it.
class SlowInput {
 public:
  // On Windows a pipe carries bytes, or messages, each write one message
  // (PIPE_TYPE_MESSAGE); a FIFO carries bytes either way.
  enum class Kind { bytes, messages };
  explicit SlowInput(const std::filesystem::path& directory, Kind kind = Kind::bytes);
  ~SlowInput();
  SlowInput(const SlowInput&) = delete;
  SlowInput& operator=(const SlowInput&) = delete;
  // The name to give the program.
  const std::string& name() const { return name_; }
  bool write(std::string_view bytes);
  // The program reads the end of its input: the writer closes its end, or,
  // on Windows, ends the session as Microsoft's samples do (flushes, then
  // disconnects the pipe), which POSIX has no other way for.
  enum class Ending { closed, disconnected };
  void end(Ending how = Ending::closed);

 private:
  std::intptr_t handle_ = -1;
  std::string name_;
  bool connected_ = false;  // the program can open it and read what is written
};

#endif
