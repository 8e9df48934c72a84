// Signals: every one that ends a process ends a run between two lines, by
// that signal, wherever the run waits; one ignored or held off at the start
// stays so; a line that the kernel could cut is never cut.
#include "cli_cases.hpp"

namespace {

#ifndef _WIN32
struct SignalCase {
  const char* name;
  int signal;
  // As nohup or a background job starts a program, or a parent that holds
  // the signal off.
  enum At { default_action, ignored, held_off } at_start = default_action;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class CliSignal : public testing::TestWithParam<SignalCase> {};

// Ctrl-C, kill, a hang-up, Ctrl-\\ or any other signal that ends a process
// while a serial capture waits for its next byte: the run ends at once,
// dies by that signal as a shell expects, and leaves whole lines and no
// lock behind. A signal that was ignored or held off at the start stays
// so, through the many lines that come after it, some of which span two
// pages of the image and are held off from signals while they are written.
TEST_P(CliSignal, EndsTheRunBetweenTwoLines) {
  const SignalCase& c = GetParam();
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  SlowInput serial(scratch.root);
  const Child run = start(scratch, {serial.name()}, scratch.work, [&c] {
    if (c.at_start == SignalCase::ignored) std::signal(c.signal, SIG_IGN);
    if (c.at_start == SignalCase::held_off) {
      sigset_t held;
      sigemptyset(&held);
      sigaddset(&held, c.signal);
      sigprocmask(SIG_BLOCK, &held, nullptr);
    }
    const rlimit no_core{0, 0};  // SIGQUIT's default action would dump one
    setrlimit(RLIMIT_CORE, &no_core);
  });
  ASSERT_TRUE(serial.write("AB"));
  ASSERT_TRUE(image_reaches(image, "41\n42\n"));
  kill(static_cast<pid_t>(run.id), c.signal);
  const std::string later(5000, 'C');  // lines across four pages
  if (c.at_start != SignalCase::default_action) {
    ASSERT_TRUE(serial.write(later));
    EXPECT_TRUE(image_reaches(image, "41\n42\n" + image_of(later)));
    serial.end();
  }
  Outcome outcome = finish(scratch, run);
#ifdef RAMHEX_TESTS_EMULATOR
  // qemu says on its own standard error that a signal dumped core (SIGQUIT).
  if (outcome.err.starts_with("qemu: uncaught target signal")) outcome.err.clear();
#endif
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  if (c.at_start != SignalCase::default_action) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(image), "41\n42\n" + image_of(later));
    return;
  }
  EXPECT_EQ(outcome.status, 1000 + c.signal);
  EXPECT_EQ(read_file(image), "41\n42\n");

  write_file(scratch.work / "in.bin", "D");
  const Outcome next = finish(scratch, start(scratch, {"in.bin"}));
  expect_run(next, "", 0);
  EXPECT_EQ(read_file(image), "44\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal,
                         testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                         SignalCase{"HangUp", SIGHUP}, SignalCase{"Quit", SIGQUIT},
                                         SignalCase{"User1", SIGUSR1},
                                         SignalCase{"HangUpUnderNohup", SIGHUP, SignalCase::ignored},
                                         SignalCase{"TerminateHeldOffAtTheStart", SIGTERM, SignalCase::held_off}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// Ctrl-Z stops a capture, and fg or bg lets it go on: neither ends it, and
// no byte is lost; the capture then ends as any other, by the end of its
// input or by Ctrl-C after the stop. The run has a process group of its
// own, as a shell's job has, or the kernel would not stop it.
TEST(CliStopAndGoOn, NeitherEndsTheRun) {
  for (const int ending : {0, SIGINT}) {
    SCOPED_TRACE(ending ? "Ctrl-C" : "the input's end");
    Scratch scratch;
    const auto image = scratch.work / "ram08.hex";
    SlowInput serial(scratch.root);
    const Child run = start(scratch, {serial.name()}, scratch.work, [] { setpgid(0, 0); });
    const auto pid = static_cast<pid_t>(run.id);
    ASSERT_TRUE(serial.write("A"));
    ASSERT_TRUE(image_reaches(image, "41\n"));
    kill(pid, SIGTSTP);
    EXPECT_TRUE(state_becomes(pid, "T"));
    kill(pid, SIGCONT);
    ASSERT_TRUE(serial.write("B"));
    EXPECT_TRUE(image_reaches(image, "41\n42\n"));
    if (ending) {
      kill(pid, ending);
    } else {
      serial.end();
    }
    const Outcome outcome = finish(scratch, run);
    expect_run(outcome, "", ending ? 1000 + ending : 0);
    EXPECT_EQ(read_file(image), "41\n42\n");
  }
}

// After one wait for the reader has ended, a signal during the next still
// ends the run, by that signal.
TEST(CliSignalWhileAFifoWaits, AfterAnEarlierWaitEndsTheRun) {
  RunIntoAFifo fifo(std::string(1024 * 1024, 'A'));
  ASSERT_TRUE(fifo.waiting);
  char bytes[65536];
  std::size_t drained = 0;
  for (ssize_t count; drained < sizeof bytes * 4 && (count = read(fifo.reader, bytes, sizeof bytes)) > 0;)
    drained += static_cast<std::size_t>(count);
  EXPECT_GT(drained, 0u);
  ASSERT_TRUE(waits_in(static_cast<pid_t>(fifo.run.id), SYS_write));  // full again, and waiting again
  kill(static_cast<pid_t>(fifo.run.id), SIGTERM);
  EXPECT_EQ(wait_for(fifo.run, 10s), 1000 + SIGTERM);
}

// A run started under nohup, or by a parent that holds SIGTERM off, whose
// reader stopped reading: the signal that comes while a line waits for the
// reader changes nothing, and once the reader reads again every line
// arrives.
TEST(CliSignalWhileAFifoWaits, IgnoredOrHeldOffAtTheStartChangesNothing) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string input = random_bytes(300'000);
    RunIntoAFifo fifo(input, true, [signal] {
      if (signal == SIGHUP) {
        std::signal(SIGHUP, SIG_IGN);
        return;
      }
      sigset_t held;
      sigemptyset(&held);
      sigaddset(&held, signal);
      sigprocmask(SIG_BLOCK, &held, nullptr);
    });
    ASSERT_GE(fifo.reader, 0);
    ASSERT_TRUE(fifo.run.started) << "a FIFO of one page cannot be had here";
    ASSERT_TRUE(fifo.waiting);
    kill(static_cast<pid_t>(fifo.run.id), signal);
    const std::string received = fifo.receive_all();
    const Outcome outcome = finish(fifo.scratch, fifo.run);
    expect_run(outcome, "", 0);
    EXPECT_TRUE(received == image_of(input)) << received.size() << " of " << image_of(input).size() << " bytes";
  }
}

// A reader of ram08.hex that stops reading holds the write of a line for as
// long as it likes: Ctrl-C or kill must end the run all the same, by that
// signal, and soon.
struct BlockedOutput {
  const char* name;
  int signal;
  // Makes `image` an output whose reader never reads, and keeps that reader
  // open until the returned descriptor is closed.
  int (*stop_reading)(const fs::path& image);
};
void PrintTo(const BlockedOutput& c, std::ostream* os) { *os << c.name; }

int fifo_never_read(const fs::path& image) {
  if (mkfifo(image.c_str(), 0600) != 0) return -1;
  return open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// A pseudo-terminal in raw mode, whose reader (the terminal's side) never
// reads: its buffer fills, and the next write waits.
int pty_never_read(const fs::path& image) {
  const PseudoTerminal pty = open_pseudo_terminal();
  const int reader = pty.terminal;
  const std::string& terminal = pty.line;
  if (reader < 0) return -1;
  const int writer = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode;
  if (writer < 0 || tcgetattr(writer, &mode) != 0) return -1;
  cfmakeraw(&mode);
  const bool raw = tcsetattr(writer, TCSANOW, &mode) == 0;
  close(writer);
  if (!raw) return -1;
  fs::create_symlink(terminal, image);
  return reader;
}

class CliBlockedOutput : public testing::TestWithParam<BlockedOutput> {};

TEST_P(CliBlockedOutput, SignalEndsTheRun) {
  const BlockedOutput& c = GetParam();
  Scratch scratch;
  write_file(scratch.root / "in.bin", std::string(1024 * 1024, 'A'));  // more than any reader's buffer
  const int reader = c.stop_reading(scratch.work / "ram08.hex");
  ASSERT_GE(reader, 0);
  const Child run = start(scratch, {"../in.bin"});
  ASSERT_TRUE(waits_in(static_cast<pid_t>(run.id), SYS_write));
  kill(static_cast<pid_t>(run.id), c.signal);
  EXPECT_EQ(wait_for(run, 10s), 1000 + c.signal);
  EXPECT_EQ(read_file(scratch.root / "stdout"), "");
  EXPECT_EQ(read_file(scratch.root / "stderr"), "");
  close(reader);
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliBlockedOutput,
                         testing::Values(BlockedOutput{"FifoSigterm", SIGTERM, fifo_never_read},
                                         BlockedOutput{"FifoSigint", SIGINT, fifo_never_read},
                                         BlockedOutput{"PtySigterm", SIGTERM, pty_never_read},
                                         BlockedOutput{"PtySigint", SIGINT, pty_never_read}),
                         [](const testing::TestParamInfo<BlockedOutput>& info) { return info.param.name; });

// Ctrl-C while a line that the file size limit took in part is being cut
// back: the run ends by the signal once the cut-back is done, never in the
// middle of it. strace holds the cut-back for half a second, and the
// signal comes then; a run that let the signal end it before the cut-back
// would leave the image at 1024 bytes, with half a line.
TEST(CliSignalAndAPartWrite, DuringTheCutBack) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run here; it holds the cut-back";
  Scratch scratch;
  write_file(scratch.root / "in.bin", std::string(1000, 'A'));
  const auto image = scratch.work / "ram08.hex";
  // The first ftruncate empties the image; the second cuts it back.
  const Child run = start(scratch, {"../in.bin"}, scratch.work, file_size_limit(1024), false,
                          {"-P", native_utf8_of(image), "-e", "inject=ftruncate:delay_enter=500000:when=2"});
  ASSERT_TRUE(eventually([&] { return fs::exists(image) && fs::file_size(image) == 1024; }));
  const pid_t traced = traced_by(static_cast<pid_t>(run.id));
  ASSERT_GT(traced, 0) << "strace started no program";
  kill(traced, SIGINT);
  EXPECT_EQ(wait_for(run, patience), 1000 + SIGINT);
  std::string lines;
  for (int i = 0; i < 341; ++i) lines += "41\n";
  EXPECT_EQ(read_file(image), lines);
}

// A file system may take part of any line (a FUSE server may), not only one
// that spans two pages or crosses the file size limit that the run started
// with: here the limit is lowered by prlimit while the run waits for its
// input, so that the 342nd line, at byte 1023, is taken in part, and the
// signal comes with the failed write of its rest. The run cuts the image
// back to 341 lines before it dies by the signal.
TEST(CliSignalAndAPartWrite, AfterAPartOfAnyLine) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run here; it sends the signal";
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  SlowInput serial(scratch.root);
  const Child run = start(scratch, {serial.name()}, scratch.work, {}, false,
                          {"-P", native_utf8_of(image), "-e", "inject=write:signal=SIGTERM:when=343"});
  std::string lines;
  for (int i = 0; i < 341; ++i) lines += "41\n";
  ASSERT_TRUE(serial.write(std::string(341, 'A')));
  ASSERT_TRUE(image_reaches(image, lines));
  const rlimit limit{1024, 1024};
  const pid_t traced = traced_by(static_cast<pid_t>(run.id));
  ASSERT_GT(traced, 0) << "strace started no program";
  ASSERT_EQ(prlimit(traced, RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_TRUE(serial.write("A"));
  EXPECT_EQ(wait_for(run, patience), 1000 + SIGTERM);
  EXPECT_EQ(read_file(image), lines);
}

// A run that converts as fast as it can, an input whose every write goes
// through (/dev/zero, which never ends: only the signal can end that run):
// the signal ends it between two lines, many of which span two pages.
TEST(CliSignalDuringAConversion, EndsItWithWholeLines) {
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  const Child run = start(scratch, {"/dev/zero"});
  ASSERT_TRUE(eventually([&] { return fs::exists(image) && fs::file_size(image) > 64 * 1024; }));
  kill(static_cast<pid_t>(run.id), SIGTERM);
  EXPECT_EQ(wait_for(run, 10s), 1000 + SIGTERM);
  const std::string lines = read_file(image);
  EXPECT_TRUE(lines == image_of(std::string(lines.size() / 3, '\0')))
      << "the image of " << lines.size() << " bytes is not whole lines of what was read";
}


// `signal` sent by strace at the 342nd line, which starts at byte 1023, one
// byte short of the file size limit: its first write takes one byte, the
// second fails, and the file is cut back to 341 lines. The run then dies by
// the signal, whether it came with the first write or with the second.
Case signal_at_the_line_the_limit_cuts(const char* name, int signal, bool with_the_first_write,
                                       rlim_t limit = 1024) {
  std::string lines;
  for (int i = 0; i < 341; ++i) lines += "41\n";
  return {.name = name,
          .setup = {{Entry::file, "in.bin", std::string(1000, 'A')}},
          .args = {"in.bin"},
          .out = "",
          .status = 0,
          .image = lines,
          .in_child = file_size_limit(limit),
          .strace = {"-P", "@DIR@/ram08.hex", "-e",
                     "inject=write:signal=" + std::to_string(signal) + ":when=" + (with_the_first_write ? "342" : "343")},
          .signal = signal};
}


// A signal that comes with a write that the file size limit cuts, case by
// case (cli_cases.hpp).
const Case signal_cases[] = {
    signal_at_the_line_the_limit_cuts("SigtermAfterAFailedWriteLeavesWholeLines", SIGTERM, false),
    signal_at_the_line_the_limit_cuts("SigintAfterAFailedWriteLeavesWholeLines", SIGINT, false),
    signal_at_the_line_the_limit_cuts("SighupAfterAFailedWriteLeavesWholeLines", SIGHUP, false),
    // The signal comes as the line's first write is made, before the limit
    // has taken part of it: the line is held off from signals from its start.
    signal_at_the_line_the_limit_cuts("SigtermAtALineTheLimitCutsLeavesWholeLines", SIGTERM, true),
    // The limit one byte further on: only the line's last byte crosses it,
    // and the line is held off all the same.
    signal_at_the_line_the_limit_cuts("SigtermAtALineWhoseLastByteCrossesTheLimit", SIGTERM, true, 1025),
};

class CliSignalWithACutLine : public testing::TestWithParam<Case> {};

TEST_P(CliSignalWithACutLine, Behaves) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalWithACutLine, testing::ValuesIn(signal_cases), case_name);

#endif

}  // namespace
