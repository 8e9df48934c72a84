// Failures that the system gives the program: a write that stops part-way,
// memory that runs out, and every call of a run failed once in turn.
#include "cli_harness.hpp"

namespace {

#ifndef _WIN32
#if defined(__SANITIZE_ADDRESS__)
#define RAMHEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RAMHEX_TEST_ASAN 1
#endif
#endif

// Under an address-space limit just large enough to start the program, its
// first allocations fail: the run must end with -1 and say nothing on
// standard error, where the C++ runtime would report an exception it cannot
// even throw and abort. The limits tried go down a page at a time from the
// least that converts to the most at which the program no longer starts.
TEST(CliMemory, RunningOutEndsTheRunQuietly) {
#ifdef RAMHEX_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot start under an address-space limit";
#endif
#ifdef RAMHEX_TESTS_EMULATOR
  GTEST_SKIP() << "under an emulator, an address-space limit measures the emulator, not the program";
#endif
  Scratch scratch;
  write_file(scratch.work / "in.bin", "A");
  const auto run_with = [&](rlim_t limit) {
    write_file(scratch.work / "ram08.hex", old_image);
    return finish(scratch, start(scratch, {"in.bin"}, scratch.work, [limit] {
                    const rlimit address_space{limit, limit};
                    setrlimit(RLIMIT_AS, &address_space);
                  }));
  };
  const auto did_not_start = [](const Outcome& run) {
    return run.status == 127 || run.status == 1000 + SIGSEGV || run.status == 1000 + SIGKILL;
  };
  constexpr rlim_t page = 4096;
  rlim_t enough = 1024 * 1024 * 1024, too_little = 0;  // converts, and does not
  while (enough - too_little > page) {
    const rlim_t middle = (too_little + enough) / 2 / page * page;
    (run_with(middle).status == 0 ? enough : too_little) = middle;
  }
  // A page more or less of stack from one start to the next may let a run
  // near the edge convert: that is fine too. Never anything else.
  int quiet_failures = 0;
  for (rlim_t limit = enough - page; limit > enough - 256 * page; limit -= page) {
    const Outcome run = run_with(limit);
    if (did_not_start(run)) break;
    EXPECT_EQ(run.out, "") << "with " << limit << " bytes";
    EXPECT_EQ(run.err, "") << "with " << limit << " bytes";
    if (run.status == 0) {
      EXPECT_EQ(read_file(scratch.work / "ram08.hex"), "41\n");
      continue;
    }
    EXPECT_EQ(run.status, shown(-1)) << "with " << limit << " bytes";
    EXPECT_EQ(read_file(scratch.work / "ram08.hex"), old_image);
    ++quiet_failures;
  }
#ifdef RAMHEX_PROGRAM_IS_STATIC
  // A static program's own start-up takes all the memory it needs before
  // main: a limit a page lower kills it there, having opened nothing.
  if (quiet_failures == 0) GTEST_SKIP() << "the static program cannot start and then run out of memory";
#endif
  EXPECT_GT(quiet_failures, 0) << "no limit let the program start and then fail: the case is not made";
}

TEST(CliWriteFailsPartWay, FileSizeLimit) {
  Scratch scratch;
  const std::string input = random_bytes(1000);
  write_file(scratch.root / "in.bin", input);
  // 1024 is no multiple of a line: the last line that fits, fits only in part.
  const Outcome run = finish(scratch, start(scratch, {"../in.bin"}, scratch.work, file_size_limit(1024)));
  expect_whole_lines_after_failed_write(scratch, run, input, 1023);
}

// Every failure that a system call of the program can really answer, put
// into each call that it makes after start-up, one call at a time: the
// calls are those of one run under strace, in a folder with an old image
// and in one without. After every run the input is unchanged and standard
// error empty; a run that exits 0 wrote the whole image and printed
// nothing; any other exits -1 with one of its messages, and leaves the
// image as it was (absent stays absent) or holding whole lines of the new
// one. A refused lock (EWOULDBLOCK) means that another run holds the image,
// which is that run's then: the two-run tests try it.
TEST(CliFailureSweep, EveryCallFailedOnceLeavesTheImageWholeOrAsItWas) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run here; it makes the calls fail";
#ifdef RAMHEX_TESTS_EMULATOR
  GTEST_SKIP() << "under an emulator strace sees the emulator's calls, not the program's";
#endif
  const std::map<std::string, std::vector<std::string>> answers{
      {"openat", {"ENOENT", "EACCES", "EMFILE", "ENOSPC", "EIO", "EINTR"}},
      {"statx", {"EIO", "ENOMEM", "EOVERFLOW", "ENOSYS", "EPERM"}},
      {"newfstatat", {"EIO", "ENOMEM", "EOVERFLOW"}},
      {"fstat", {"EIO", "ENOMEM", "EOVERFLOW"}},
      {"fstatfs", {"EIO", "ENOSYS"}},
      {"ioctl", {"EIO", "ENOTTY"}},
      {"flock", {"ENOLCK", "EINTR", "EOPNOTSUPP"}},
      {"ftruncate", {"EIO", "EPERM", "EFBIG", "EINTR"}},
      {"read", {"EIO", "EINTR", "EAGAIN"}},
      {"write", {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "EINTR", "EAGAIN", "EPIPE"}},
      {"fdatasync", {"EIO", "ENOSPC", "EDQUOT", "EINVAL", "EINTR"}},
      {"fsync", {"EIO", "ENOSPC", "EDQUOT", "EINVAL", "EINTR"}},
      {"readlink", {"ENOENT", "EACCES", "EIO", "ENAMETOOLONG"}},
      {"close", {"EIO", "EINTR", "ENOSPC", "EDQUOT"}},
      {"unlinkat", {"EIO", "EBUSY", "EPERM"}},
  };
  const std::set<std::string> messages{cannot_open("in.bin"), cannot_create, cannot_read("in.bin"), cannot_write,
                                        same_file};
  // True when `image` is `lines` cut after a whole line.
  const auto whole_lines_of = [](const std::string& image, const std::string& lines) {
    return lines.starts_with(image) && (image.empty() || image.back() == '\n');
  };
  int calls = 0, runs = 0;
  std::vector<std::string> faults;
  for (const bool old : {true, false}) {
    const auto set_up = [&](const Scratch& scratch) {
      write_file(scratch.work / "in.bin", seven_bytes);
      if (old) write_file(scratch.work / "ram08.hex", old_image);
    };
    // The calls of one run that fails nothing, each with its count so far,
    // as strace counts them for `when`; those before the program's first
    // (the guard's look at standard input) belong to its start.
    std::vector<std::pair<std::string, int>> made;
    {
      Scratch scratch;
      set_up(scratch);
      const auto trace = scratch.root / "trace";
      ASSERT_EQ(finish(scratch, start(scratch, {"in.bin"}, scratch.work, {}, false, {"-o", trace.string()})).status, 0);
      std::istringstream lines(read_file(trace));
      std::map<std::string, int> counts;
      bool started = false;
      for (std::string line; std::getline(lines, line);) {
        const auto call = line.substr(0, line.find('('));
        if (call.empty() || call.find_first_of(" -+") != std::string::npos) continue;
        ++counts[call];
        started = started || line.starts_with("fcntl(0, F_GETFD)");
        if (started && answers.contains(call)) made.emplace_back(call, counts[call]);
      }
    }
    ASSERT_FALSE(made.empty()) << "no call of the program was seen";
    calls += static_cast<int>(made.size());
    for (const auto& [call, when] : made) {
      for (const auto& error : answers.at(call)) {
        const std::string injection = call + ":error=" + error + ":when=" + std::to_string(when);
        Scratch scratch;
        set_up(scratch);
        const Outcome run =
            finish(scratch, start(scratch, {"in.bin"}, scratch.work, {}, false, {"-e", "inject=" + injection}));
        ++runs;
        const auto files = snapshot(scratch.work);
        const bool image_there = files.contains("ram08.hex");
        const std::string image = image_there ? read_file(scratch.work / "ram08.hex") : "";
        std::string wrong;
        if (read_file(scratch.work / "in.bin") != seven_bytes) wrong += " the input changed;";
        if (!run.err.empty()) wrong += " standard error: " + run.err + ";";
        if (files.size() != (image_there ? 2u : 1u)) wrong += " another file was left;";
        if (run.status == 0) {
          if (!run.out.empty() || image != seven_lines) wrong += " exit 0 without the whole image, or with a message;";
        } else if (run.status != shown(-1) || run.out.empty() || !messages.contains(run.out)) {
          wrong += " status " + std::to_string(run.status) + " with " + run.out + ";";
        } else if (old ? !(image == old_image || whole_lines_of(image, seven_lines))
                       : image_there && (image.empty() || !whole_lines_of(image, seven_lines))) {
          wrong += std::string(" the image is ") + (image_there ? "\"" + image + "\"" : "absent") + ";";
        }
        if (!wrong.empty()) faults.push_back(injection + (old ? " over an old image:" : " with no image:") + wrong);
      }
    }
  }
  std::cout << calls << " calls, " << runs << " runs, " << faults.size() << " faults\n";
  EXPECT_EQ(faults, std::vector<std::string>{});
}

#endif

}  // namespace
