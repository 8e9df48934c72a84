// A table of cases: each runs the program once in a fresh folder and checks
// everything it can be seen to do: the exact bytes on standard output, an
// empty standard error, the exit status, and every file in the folder
// afterwards. Each concern's file has a table of its own: cli_cases_test.cpp
// the program's outcomes, cli_failures_test.cpp the failures that strace
// injects, cli_signals_test.cpp the signals that come with them.
#ifndef RAMHEX_TESTS_CLI_CASES_HPP
#define RAMHEX_TESTS_CLI_CASES_HPP

#include "cli_harness.hpp"

// Holds each FIFO of the setup open at both ends while the program runs, so
// that it can open them without waiting for a partner.
struct FifoHolder {
  std::vector<int> fds;
  FifoHolder(const fs::path& work, const std::vector<Entry>& setup) {
#ifndef _WIN32
    for (const auto& e : setup)
      if (e.kind == Entry::fifo) fds.push_back(open((work / e.path).c_str(), O_RDWR | O_CLOEXEC));
#else
    static_cast<void>(work), static_cast<void>(setup);
#endif
  }
  ~FifoHolder() {
#ifndef _WIN32
    for (int fd : fds) close(fd);
#endif
  }
};

struct Case {
  const char* name;
  std::vector<Entry> setup;
  std::vector<std::string> args;  // "@DIR@" stands for the case's directory, with the platform's separators
  std::string out;                // exact standard output ("@DIR@" as in args)
  int status;                     // as returned from main
  std::optional<std::string> image = {};  // ram08.hex afterwards; none: as it was
  std::string directory = ".";            // where the program runs, within the case's directory
  std::string image_file = "ram08.hex";   // where `image` is found, within `directory` (through a link)
  bool standard_streams_closed = false;   // started without them, so nothing is seen on them
  std::function<void()> in_child = {};    // POSIX: sets a limit for the program
  std::vector<std::string> strace = {};   // POSIX: strace options that inject a failure ("@DIR@" as in args)
  int signal = 0;                         // the signal that is to end the run, instead of a status
  // Why the case cannot run under an emulator, where it cannot.
  const char* not_under_an_emulator = nullptr;
};


// Names the case, not its bytes, in test output.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Runs `c` and checks all it says.
inline void run_case(const Case& c) {
  if (!c.strace.empty() && !strace_works()) GTEST_SKIP() << "strace cannot run here; it injects this case's failure";
#ifdef RAMHEX_TESTS_EMULATOR
  if (c.not_under_an_emulator) GTEST_SKIP() << c.not_under_an_emulator;
#endif
  Scratch scratch;
  for (const auto& entry : c.setup) create(scratch.work, entry);
  auto expected_files = snapshot(scratch.work);
  const fs::path directory = (scratch.work / path_of(c.directory)).lexically_normal();
  if (c.image)
    expected_files[utf8_of((directory / path_of(c.image_file)).lexically_relative(scratch.work))] =
        "file: " + text(*c.image);

  const auto placed = [&scratch](std::string word) {
    if (const auto at = word.find("@DIR@"); at != std::string::npos) word.replace(at, 5, native_utf8_of(scratch.work));
    return word;
  };
  std::vector<std::string> args, strace;
  std::transform(c.args.begin(), c.args.end(), std::back_inserter(args), placed);
  std::transform(c.strace.begin(), c.strace.end(), std::back_inserter(strace), placed);
  Outcome run;
  {
    FifoHolder fifos(scratch.work, c.setup);
    run = finish(scratch, start(scratch, args, directory, c.in_child, c.standard_streams_closed, strace));
  }

  expect_run(run, text(placed(c.out)), c.signal ? 1000 + c.signal : shown(c.status));
  EXPECT_EQ(snapshot(scratch.work), expected_files);
}

#endif
