// Slow inputs and FIFOs: an image that follows its input line by line, and
// ends however the writer ends it; two runs kept apart; FIFO and terminal
// images whose readers come, go, or read slowly.
#include "cli_harness.hpp"

namespace {

// Each line must reach the file as soon as its byte arrives, long before the
// input ends.
TEST(CliSlowInput, ImageFollowsLineByLine) {
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  SlowInput serial(scratch.root);
  const Child run = start(scratch, {serial.name()});

  ASSERT_TRUE(serial.write("A"));
  EXPECT_TRUE(image_reaches(image, text("41\n")));
  ASSERT_TRUE(serial.write("B"));
  EXPECT_TRUE(image_reaches(image, text("41\n42\n")));
  serial.end();

  const Outcome outcome = finish(scratch, run);
  expect_run(outcome, "", 0);
  EXPECT_EQ(read_file(image), text("41\n42\n"));
}

// However the writer of a slow input ends it (on Windows, a named pipe's
// server may close it or disconnect it), the run ends normally with the
// image of every byte.
TEST(CliSlowInput, EndsHoweverTheWriterEndsIt) {
  for (const auto ending : {SlowInput::Ending::closed, SlowInput::Ending::disconnected}) {
    SCOPED_TRACE(ending == SlowInput::Ending::closed ? "closed" : "disconnected");
    Scratch scratch;
    SlowInput serial(scratch.root);
    const Child run = start(scratch, {serial.name()});
    ASSERT_TRUE(serial.write("AB"));
    ASSERT_TRUE(image_reaches(scratch.work / "ram08.hex", text("41\n42\n")));
    serial.end(ending);
    const Outcome outcome = finish(scratch, run);
    expect_run(outcome, "", 0);
    EXPECT_EQ(read_file(scratch.work / "ram08.hex"), text("41\n42\n"));
  }
}

// A write of no bytes is no end of the input: on Windows a pipe's server may
// send a message of none, which a waiting read returns as no byte, and a
// message longer than the program's read block comes in parts. Only the
// writer's end ends the input.
TEST(CliSlowInput, WriteOfNoBytesIsNoEnd) {
  for (const auto kind : {SlowInput::Kind::bytes, SlowInput::Kind::messages}) {
    SCOPED_TRACE(kind == SlowInput::Kind::bytes ? "bytes" : "messages");
    Scratch scratch;
    SlowInput serial(scratch.root, kind);
    const Child run = start(scratch, {serial.name()});
    const auto lines_of = [](int count, const char* line) {
      std::string lines;
      for (int i = 0; i < count; ++i) lines += line;
      return text(lines);
    };
    ASSERT_TRUE(serial.write(std::string(500, 'A')));
    // Written while the program waits in its next read.
    ASSERT_TRUE(image_reaches(scratch.work / "ram08.hex", lines_of(500, "41\n")));
    ASSERT_TRUE(serial.write(""));
    ASSERT_TRUE(serial.write(std::string(70'000, 'B')));
    serial.end();
    const Outcome outcome = finish(scratch, run);
    expect_run(outcome, "", 0);
    EXPECT_TRUE(read_file(scratch.work / "ram08.hex") == lines_of(500, "41\n") + lines_of(70'000, "42\n"))
        << "the image is not the 70,500 lines";
  }
}

// Two runs in one directory (make -j, a script started twice) would write one
// image at two offsets at once. While one run writes ram08.hex, a second is
// refused at once and leaves it alone; readers come and go as they like.
TEST(CliSlowInput, SecondRunIsRefusedWhileTheFirstWritesTheImage) {
  Scratch scratch, second;
  const auto image = scratch.work / "ram08.hex";
  write_file(image, old_image);
  write_file(scratch.work / "in.bin", "B");
  const auto start_second = [&] {
    return finish(second, start_program({{"in.bin"}, scratch.work, second.root / "stdout", second.root / "stderr"}));
  };
  std::ifstream reader(image, std::ios::binary);  // a simulator loading it, say
  ASSERT_TRUE(reader.is_open());
  SlowInput serial(scratch.root);
  const Child first = start(scratch, {serial.name()});
  ASSERT_TRUE(serial.write("A"));
  ASSERT_TRUE(image_reaches(image, text("41\n")));

  const Outcome refused = start_second();
  expect_run(refused, text(cannot_create), shown(-1));
  ASSERT_TRUE(serial.write("C"));
  EXPECT_TRUE(image_reaches(image, text("41\n43\n")));
  serial.end();
  const Outcome outcome = finish(scratch, first);
  expect_run(outcome, "", 0);
  EXPECT_EQ(read_file(image), text("41\n43\n"));

  // Once the first run is done, the image is free.
  const Outcome converted = start_second();
  expect_run(converted, "", 0);
  EXPECT_EQ(read_file(image), text("42\n"));
}

#ifndef _WIN32
// A capture started without a terminal by a session leader (a service,
// setsid ramhex /dev/ttyUSB0) must not make the line its controlling
// terminal: a hang-up would then kill it, and an interrupt character in
// the data end it. Here the other side of a pseudo-terminal closes: a
// failed read, reported, not a SIGHUP.
TEST(CliTerminalInput, NeverBecomesTheControllingTerminal) {
  Scratch scratch;
  const PseudoTerminal pty = open_pseudo_terminal();
  const int line = pty.terminal;
  const std::string& terminal = pty.line;
  ASSERT_GE(line, 0);
  const Child run = start(scratch, {terminal}, scratch.work, [] { setsid(); });
  const auto pid = static_cast<pid_t>(run.id);
  ASSERT_EQ(write(line, "A\n", 2), 2);
  ASSERT_TRUE(image_reaches(scratch.work / "ram08.hex", "41\n0a\n"));
  EXPECT_EQ(process_field(pid, 7), "0") << "the terminal became the run's controlling terminal";
  close(line);
  const Outcome outcome = finish(scratch, run);
  expect_run(outcome, cannot_read(terminal), shown(-1));
}

// A session leader without a terminal (a service, setsid) whose ram08.hex
// is a terminal (a link to one): writing the image must not make it the
// run's controlling terminal, or its hang-up would kill the run.
TEST(CliTerminalOutput, NeverBecomesTheControllingTerminal) {
  Scratch scratch;
  const PseudoTerminal pty = open_pseudo_terminal();
  const int line = pty.terminal;
  const std::string& terminal = pty.line;
  ASSERT_GE(line, 0);
  fs::create_symlink(terminal, scratch.work / "ram08.hex");
  SlowInput serial(scratch.root);
  const Child run = start(scratch, {serial.name()}, scratch.work, [] { setsid(); });
  const auto pid = static_cast<pid_t>(run.id);
  ASSERT_TRUE(serial.write("A"));
  std::string shown_on_the_terminal;
  EXPECT_TRUE(eventually([&] {
    char bytes[64];
    pollfd ready{line, POLLIN, 0};
    if (poll(&ready, 1, 0) == 1) {
      const ssize_t count = read(line, bytes, sizeof bytes);
      if (count > 0) shown_on_the_terminal.append(bytes, static_cast<std::size_t>(count));
    }
    return shown_on_the_terminal.starts_with("41");
  }));
  EXPECT_EQ(process_field(pid, 7), "0") << "the terminal became the run's controlling terminal";
  serial.end();
  const Outcome outcome = finish(scratch, run);
  close(line);
  expect_run(outcome, "", 0);
}

// Two runs into one FIFO ram08.hex would interleave their images in the
// reader: the second is refused, as for a file.
TEST(CliFifoOutput, SecondRunIsRefused) {
  Scratch scratch, second;
  const auto pipe = scratch.work / "ram08.hex";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  write_file(scratch.work / "in.bin", "B");
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string received;
  // Reads what has arrived until `expected` has, or the writers are gone.
  const auto receive = [&](const std::string& expected) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (received != expected && std::chrono::steady_clock::now() < give_up) {
      pollfd ready{reader, POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) continue;
      char bytes[64];
      const ssize_t count = read(reader, bytes, sizeof bytes);
      if (count <= 0) break;
      received.append(bytes, static_cast<std::size_t>(count));
    }
    return received;
  };
  SlowInput serial(scratch.root);
  const Child first = start(scratch, {serial.name()});
  ASSERT_TRUE(serial.write("A"));
  ASSERT_EQ(receive("41\n"), "41\n");

  const Outcome refused =
      finish(second, start_program({{"in.bin"}, scratch.work, second.root / "stdout", second.root / "stderr"}));
  expect_run(refused, cannot_create, shown(-1));
  ASSERT_TRUE(serial.write("C"));
  serial.end();
  const Outcome outcome = finish(scratch, first);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(receive("41\n43\n"), "41\n43\n");
  close(reader);
}

// A reader of ram08.hex that goes away must end the run with a message, not
// with a signal that kills it silently.
TEST(CliFifoOutput, ReaderThatLeavesIsAWriteError) {
  Scratch scratch;
  write_file(scratch.root / "in.bin", std::string(100 * 1024, 'A'));  // more than a pipe holds
  const auto pipe = scratch.work / "ram08.hex";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Open before the program, so neither open waits for the other; and not
  // inherited, or the program would hold a reader of its own.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const Child pid = start(scratch, {"../in.bin"});

  pollfd ready{reader, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(patience).count())), 1);
  char first[3];
  EXPECT_EQ(read(reader, first, sizeof first), 3);
  close(reader);

  const Outcome run = finish(scratch, pid);
  expect_run(run, cannot_write, shown(-1));
}

// The reader starts late, then reads slowly: the run waits for it, however
// long, and converts every byte. The input is far more than a pipe holds,
// and the pipe holds a page, so that the run waits hundreds of times: each
// wait starts its count of answers of "not now" afresh.
TEST(CliFifoOutput, LateAndSlowReaderGetsEveryByte) {
  const std::string input = random_bytes(300'000);
  RunIntoAFifo fifo(input, true);
  ASSERT_GE(fifo.reader, 0);
  ASSERT_TRUE(fifo.run.started) << "a FIFO of one page cannot be had here";
  ASSERT_TRUE(fifo.waiting);
  const std::string received = fifo.receive_all(1ms);
  const Outcome outcome = finish(fifo.scratch, fifo.run);
  expect_run(outcome, "", 0);
  EXPECT_TRUE(received == image_of(input)) << received.size() << " of " << image_of(input).size() << " bytes";
}

// The reader leaves while the run waits for it: a failed write, reported at
// once, never a run that spins or waits for ever.
TEST(CliFifoOutput, ReaderThatLeavesWhileTheRunWaits) {
  RunIntoAFifo fifo(std::string(300'000, 'A'));
  ASSERT_TRUE(fifo.waiting);
  close(fifo.reader);
  fifo.reader = -1;
  const Outcome outcome = finish(fifo.scratch, fifo.run);
  expect_run(outcome, cannot_write, shown(-1));
}

// The kernel's own files (a pipe, /proc) are never a mirror's view of
// another file: a pipe given as the input converts into a FIFO ram08.hex,
// though both are empty FIFOs made just now, and /proc/self/status converts
// over an old empty image, though both are empty files changed just now.
TEST(CliKernelFiles, PipeInputIntoAFifoImage) {
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);
  const int reader = open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(write(ends[1], "AB", 2), 2);
  close(ends[1]);
  const int input = ends[0];
  const Child run = start(scratch, {"/dev/stdin"}, scratch.work, [input] { dup2(input, STDIN_FILENO); });
  close(input);
  const Outcome outcome = finish(scratch, run);
  char received[16];
  const ssize_t count = read(reader, received, sizeof received);
  close(reader);
  expect_run(outcome, "", 0);
  EXPECT_EQ(std::string(received, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "41\n42\n");
}

TEST(CliKernelFiles, ProcFileOverAnOldEmptyImage) {
  Scratch scratch;
  write_file(scratch.work / "ram08.hex", "");
  expect_run(finish(scratch, start(scratch, {"/proc/self/status"})), "", 0);
  EXPECT_TRUE(read_file(scratch.work / "ram08.hex").starts_with(image_of("Name:")));
}

// "Interrupted" or "not now" on every other read of a long input (a FUSE
// server may answer either): each read has its count of fruitless answers,
// so the run converts every byte. One count for the whole run would fail it
// at its hundredth answer; here 149 come, a byte at a time.
TEST(CliSlowInput, EveryOtherReadFruitless) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run here; it gives the answers";
  for (const char* answer : {"EINTR", "EAGAIN"}) {
    SCOPED_TRACE(answer);
    Scratch scratch;
    const auto image = scratch.work / "ram08.hex";
    SlowInput serial(scratch.root);
    const Child run = start(scratch, {serial.name()}, scratch.work, {}, false,
                            {"-P", serial.name(), "-e", std::string("inject=read:error=") + answer + ":when=2+2"});
    std::string lines;
    for (int i = 0; i < 150; ++i) {
      ASSERT_TRUE(serial.write("A"));
      lines += "41\n";
      ASSERT_TRUE(image_reaches(image, lines)) << "after " << i << " lines";
    }
    serial.end();
    const Outcome outcome = finish(scratch, run);
    expect_run(outcome, "", 0);
    EXPECT_EQ(read_file(image), lines);
  }
}

#endif

}  // namespace
