// Failures that the system gives the program: a write that stops part-way,
// memory that runs out, the failures that strace injects into one call, case
// by case (cli_cases.hpp), and every call of a run failed once in turn.
#include "cli_cases.hpp"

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


// The seven bytes converted while strace does `injection` to the third
// line's write.
Case third_write_injected(const char* name, const std::string& injection, std::string image, int signal = 0,
                          std::string out = "") {
  return {.name = name,
          .setup = {{Entry::file, "in.bin", seven_bytes}},
          .args = {"in.bin"},
          .out = out,
          .status = out.empty() ? 0 : -1,
          .image = std::move(image),
          .strace = {"-P", "@DIR@/ram08.hex", "-e", "inject=write:" + injection + ":when=3"},
          .signal = signal};
}

// The seven bytes converted over an old image while strace does `injection`
// to the reads of the input.
Case input_read_injected(const char* name, const std::string& injection, std::string out, int status,
                         std::string image) {
  return {.name = name,
          .setup = {old_output, {Entry::file, "in.bin", seven_bytes}},
          .args = {"in.bin"},
          .out = std::move(out),
          .status = status,
          .image = std::move(image),
          .strace = {"-P", "@DIR@/in.bin", "-e", "inject=read:" + injection}};
}

// A run that a failure injected by strace makes refuse: the old image stays
// as it was.
Case refused_by(const char* name, const std::string& out, std::vector<std::string> strace) {
  return {.name = name,
          .setup = {old_output, {Entry::file, "in.bin", "A"}},
          .args = {"in.bin"},
          .out = out,
          .status = -1,
          .strace = std::move(strace)};
}
// A run that made ram08.hex and fails before its first line removes it, but
// only while the name still reaches the file it made: here the image is
// renamed, and another file put in its place, while the run waits to read
// a pseudo-terminal; then the terminal's other side closes, and the read
// fails. The other file stays, and so does the run's own under its new name.
TEST(CliFailedNewImage, AnotherFileInItsPlaceStays) {
  Scratch scratch;
  PseudoTerminal pty = open_pseudo_terminal();
  if (pty.terminal < 0) GTEST_SKIP() << "no pseudo-terminal here";
  const auto image = scratch.work / "ram08.hex";
  const Child run = start(scratch, {pty.line});
  ASSERT_TRUE(waits_in(static_cast<pid_t>(run.id), SYS_read));
  ASSERT_TRUE(fs::exists(image));
  fs::rename(image, scratch.work / "moved.hex");
  write_file(image, old_image);
  close(pty.terminal);
  expect_run(finish(scratch, run), cannot_read(pty.line), shown(-1));
  EXPECT_EQ(read_file(image), old_image);
  EXPECT_TRUE(fs::exists(scratch.work / "moved.hex"));
}

// Failures that the system seldom gives, injected into one system call of
// the real program by strace.
const Case failure_cases[] = {
    // Nothing to fill the closed standard descriptors with: the run must stop
    // before it opens anything, or a message would land in the image.
    {.name = "GuardFailsWithStandardStreamsClosed",
     .setup = {old_output, {Entry::hard_link, "in.bin", "ram08.hex"}},
     .args = {"in.bin"},
     .out = "",
     .status = -1,
     .standard_streams_closed = true,
     .strace = {"-e", "inject=socket:error=EMFILE"}},
    // With no image there, it makes none: the guard comes before any file is
    // opened.
    {.name = "GuardFailsWithStandardStreamsClosedAndNoImage",
     .setup = {{Entry::file, "in.bin", "A"}},
     .args = {"in.bin"},
     .out = "",
     .status = -1,
     .standard_streams_closed = true,
     .strace = {"-e", "inject=socket:error=EMFILE"}},
    // The same with an input that is another file: a run that went on past
    // the guard would convert it, not be refused as converting the image
    // into itself.
    {.name = "GuardFailsWithStandardStreamsClosedAndAnotherInput",
     .setup = {old_output, {Entry::file, "in.bin", "A"}},
     .args = {"in.bin"},
     .out = "",
     .status = -1,
     .standard_streams_closed = true,
     .strace = {"-e", "inject=socket:error=EMFILE"}},
    // An exclusive create refused for another reason than an image that is
    // there already (a FUSE server may refuse it outright): the image is
    // opened as it is, and converted.
    {.name = "ExclusiveCreateRefusedForAnotherReason",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-P", "ram08.hex", "-e", "inject=openat:error=EACCES:when=1"}},  // the name as the program gives it
    // A file system without locks is no reason to refuse.
    {.name = "ConvertsWithoutLocks",
     .setup = {old_output, {Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-e", "inject=flock:error=ENOLCK"}},
    {.name = "ConvertsWhereLocksAreNotSupported",
     .setup = {old_output, {Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-e", "inject=flock:error=EOPNOTSUPP"}},
    // A sealed file, or a Landlock rule against truncating: the old image
    // must stay whole, not be overwritten from its start.
    refused_by("EmptyingFails", cannot_create,
               {"-P", "@DIR@/ram08.hex", "-e", "inject=ftruncate:error=EPERM"}),
    // The flush to storage before the close fails (a thin volume, NFS): the
    // run must not say it converted. EINVAL is no excuse for a file on a
    // disk: a FUSE server that failed the writes it cached answers it.
    {.name = "FlushFails",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = cannot_write,
     .status = -1,
     .image = seven_lines,
     .strace = {"-e", "inject=fdatasync:error=EIO"}},
    {.name = "FlushAnsweringEinvalFails",
     .setup = {old_output, {Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = cannot_write,
     .status = -1,
     .image = seven_lines,
     .strace = {"-e", "inject=fdatasync:error=EINVAL"}},
    // A flush that a signal interrupted is made again: the image was stored.
    {.name = "FlushInterruptedOnceIsMadeAgain",
     .setup = {old_output, {Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-e", "inject=fdatasync:error=EINTR:when=1"}},
    {.name = "FolderFlushInterruptedOnceIsMadeAgain",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-e", "inject=fsync:error=EINTR:when=1"}},
    // A run that made ram08.hex flushes its folder too (the only fsync), or
    // the name may be lost to a power cut; a run that found it there does
    // not. A folder that cannot be opened, or that its file system cannot
    // flush, is no failure; an I/O error is.
    {.name = "FolderFlushFailsForANewImage",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = cannot_write,
     .status = -1,
     .image = seven_lines,
     .strace = {"-e", "inject=fsync:error=EIO"}},
    {.name = "FolderOfAnOldImageIsNotFlushed",
     .setup = {old_output, {Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-e", "inject=fsync:error=EIO"}},
    {.name = "FolderThatCannotBeFlushedIsNoFailure",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-e", "inject=fsync:error=EINVAL"}},
    {.name = "FolderThatCannotBeOpenedIsNoFailure",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-P", "@DIR@", "-e", "inject=openat:error=EACCES"}},
    // Made through a link to a file that was not there, the image is this
    // run's own: flushed with the link's file's folder, and removed again,
    // the link kept, when the run fails before its first line.
    {.name = "NewImageThroughALinkIsFlushedWithItsFolder",
     .setup = {{Entry::file, "in.bin", seven_bytes}, {Entry::directory, "images"},
               {Entry::symlink, "ram08.hex", "images/target.hex"}},
     .args = {"in.bin"},
     .out = cannot_write,
     .status = -1,
     .image = seven_lines,
     .image_file = "images/target.hex",
     .strace = {"-P", "@DIR@/images", "-e", "inject=fsync:error=EIO"}},
    // NFS and SMB report a late write error at the close.
    {.name = "CloseFails",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = cannot_write,
     .status = -1,
     .image = seven_lines,
     .strace = {"-P", "@DIR@/ram08.hex", "-e", "inject=close:error=EIO"}},
    // Which file an open file is cannot be told: taken as the same file.
    // The first statx of each is the one taken at its open.
    refused_by("InputIdentityUnknown", same_file,
               {"-P", "@DIR@/in.bin", "-e", "inject=statx:error=EIO:when=2"}),
    refused_by("OutputIdentityUnknown", same_file,
               {"-P", "@DIR@/ram08.hex", "-e", "inject=statx:error=EIO:when=2"}),
    // What ram08.hex is cannot be told at its open: written as a device, it
    // would keep the old image's tail after the new lines.
    refused_by("OutputKindUnknown", cannot_create,
               {"-P", "@DIR@/ram08.hex", "-e", "inject=statx:error=EIO:when=1"}),
    // Without statx (an old kernel, a container that forbids it), fstat
    // answers, and every decision is taken as before.
    {.name = "ConvertsWithoutStatx",
     .setup = {old_output, {Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .strace = {"-e", "inject=statx:error=ENOSYS"}},
    {.name = "InputIsTheOutputWithoutStatx",
     .setup = {old_output, {Entry::hard_link, "in.bin", "ram08.hex"}},
     .args = {"in.bin"},
     .out = same_file,
     .status = -1,
     .strace = {"-e", "inject=statx:error=EPERM"}},
    refused_by("OutputKindUnknownWithoutStatx", cannot_create,
               {"-P", "@DIR@/ram08.hex", "-e", "inject=statx:error=ENOSYS", "-e",
                "inject=newfstatat:error=EIO:when=1"}),
    refused_by("OutputIdentityUnknownWithoutStatx", same_file,
               {"-P", "@DIR@/ram08.hex", "-e", "inject=statx:error=ENOSYS", "-e",
                "inject=newfstatat:error=EIO:when=2"}),
    // Interrupted by a signal that does not end it, the write is made again.
    third_write_injected("InterruptedWriteIsMadeAgain", "error=EINTR", seven_lines),
    // A file whose writes keep answering "not now" (a FUSE server may) while
    // the system says it is ready: the run ends by itself, whole lines kept.
    {.name = "OutputThatNeverTakesAByte",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = cannot_write,
     .status = -1,
     .image = "00\n0a\n",
     .strace = {"-P", "@DIR@/ram08.hex", "-e", "inject=write:error=EAGAIN:when=3+"}},
    // A file system that answers "interrupted" for ever (a FUSE server may):
    // the run ends by itself, and says so; the image holds whole lines.
    {.name = "OutputInterruptedForEver",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = cannot_write,
     .status = -1,
     .image = "00\n0a\n",
     .strace = {"-P", "@DIR@/ram08.hex", "-e", "inject=write:error=EINTR:when=3+"}},
    // Interrupted once, a read is made again; so is one that answered "not
    // now" (a FUSE server may), after a pause; either for ever fails it.
    input_read_injected("InputInterruptedForEver", "error=EINTR:when=2+", cannot_read("in.bin"), -1,
                        seven_lines),
    input_read_injected("InputInterruptedOnce", "error=EINTR:when=1", "", 0, seven_lines),
    input_read_injected("InputNotNowOnce", "error=EAGAIN:when=1", "", 0, seven_lines),
    input_read_injected("InputNotNowForEver", "error=EAGAIN:when=2+", cannot_read("in.bin"), -1,
                        seven_lines),
    // A write that fails for good (EIO) fails the run, even if the next
    // try would go through; one that answered "not now" is made again.
    third_write_injected("WriteErrorOnceFailsTheRun", "error=EIO", "00\n0a\n", 0,
                         cannot_write),
    third_write_injected("WriteNotNowOnceIsMadeAgain", "error=EAGAIN", seven_lines),
};

class CliFailure : public testing::TestWithParam<Case> {};

TEST_P(CliFailure, Behaves) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Failures, CliFailure, testing::ValuesIn(failure_cases), case_name);

#endif

}  // namespace
