// Starting ramhex on POSIX: fork, set the child up, exec.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "program.hpp"

using namespace std::chrono_literals;

namespace {

// Quietly, and without LeakSanitizer, which cannot run under a tracer.
const std::vector<std::string> strace_command{"strace", "-qqq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};

// The pointers lead into the strings of `words`, so that vector must outlive the result and stay
// unchanged until the exec. execvp finds the end of the list by the null.
std::vector<char*> argv_of(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

bool strace_works() {
  // Tried once per test process. Without strace on PATH the exec fails and the child exits 127, so
  // the answer is false.
  static const bool works = [] {
    // The word strace itself goes in as `command`, which start_program puts in front of these.
    // Passed as strace_options instead, it would put ramhex, or a second strace, behind it.
    std::vector<std::string> args(strace_command.begin() + 1, strace_command.end());
    args.push_back("true");
    const Child strace = start_program({.args = args, .out = "/dev/null", .err = "/dev/null", .command = "strace"});
    return strace.started && wait_for(strace, 30s) == 0;
  }();
  return works;
}

// Every process that the tests start: ramhex, or another program.
Child start_program(const Start& how) {
  // The order is strace with its options, the emulator, the program, then its arguments: each one
  // starts what follows it.
  std::vector<std::string> words;
  if (!how.strace_options.empty()) {
    words = strace_command;
    words.insert(words.end(), how.strace_options.begin(), how.strace_options.end());
    words.push_back("--");
  }
  if (how.command.empty()) {
#ifdef RAMHEX_TESTS_EMULATOR
    for (std::string_view rest = RAMHEX_TESTS_EMULATOR; !rest.empty();) {
      // Without a further bar, find gives npos, which min brings down to the length. "a|b" gives
      // a, then b, and leaves nothing.
      const auto end = std::min(rest.find('|'), rest.size());
      words.emplace_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
#endif
    words.push_back(RAMHEX_PROGRAM);
  } else {
    words.push_back(how.command);
  }
  words.insert(words.end(), how.args.begin(), how.args.end());
  // Built before the fork, so that the child need not allocate memory for it.
  const auto argv = argv_of(words);
  const pid_t pid = fork();
  if (pid == 0) {
    // The signals that tests send act as in a foreground job, whatever this
    // process was started with (a background job ignores SIGINT).
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) std::signal(signal, SIG_DFL);
    // 127 stands for a failed exec too, so the parent cannot tell the two apart.
    if (!how.directory.empty() && chdir(how.directory.c_str()) != 0) _exit(127);
    if (how.standard_streams_closed) {
      for (int fd = 0; fd <= 2; ++fd) close(fd);
    } else if (how.stream >= 0) {
      dup2(how.stream, STDIN_FILENO);
      dup2(how.stream, STDOUT_FILENO);
    } else if (!how.out.empty()) {
      // Opened close-on-exec: only the three copies reach the program.
      dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
      dup2(open(how.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 1);
      dup2(open(how.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 2);
    }
    // After the redirections, so that a limit set here does not touch the opens above.
    if (how.in_child) how.in_child();
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Started means only that fork succeeded; a failed exec shows later, as status 127.
  return {pid, pid > 0};
}

int wait_for(Child child, std::chrono::milliseconds patience) {
  const auto pid = static_cast<pid_t>(child.id);
  int wait_status = 0;
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the program hung, and was killed";
      kill(pid, SIGKILL);
      // Reaps the killed child and fills in its status, so that this returns 1009: 1000 plus
      // SIGKILL's 9.
      waitpid(pid, &wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
}

int shown(int status) { return status & 0xff; }

std::string text(std::string lines) { return lines; }

SlowInput::SlowInput(const std::filesystem::path& directory, Kind) : name_((directory / "serial").string()) {
  if (mkfifo(name_.c_str(), 0600) != 0) return;
  // Read-write, so that this open never waits for the program to open its end.
  handle_ = open(name_.c_str(), O_RDWR | O_CLOEXEC);
  connected_ = handle_ >= 0;
}

SlowInput::~SlowInput() { end(); }

bool SlowInput::write(std::string_view bytes) {
  // A partial write counts as failure.
  return connected_ && ::write(static_cast<int>(handle_), bytes.data(), bytes.size()) ==
                             static_cast<ssize_t>(bytes.size());
}

void SlowInput::end(Ending) {
  // A second call finds -1 and does nothing, so the destructor may follow an explicit end.
  if (handle_ >= 0) close(static_cast<int>(handle_));
  connected_ = false;
  handle_ = -1;
}
