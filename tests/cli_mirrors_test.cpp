// FUSE mirrors, as root: bindfs, fuse-overlayfs and sshfs show one file
// under other numbers and times, keep attributes in caches, and stop
// answering. Skipped, with the reason, where they cannot be mounted.
#include "cli_harness.hpp"

namespace {

#ifndef _WIN32
// The directories that the mirror tests use, below `dir`: `real` holds the
// files, and `view` shows them again through a mirror.
fs::path real_of(const fs::path& dir) { return dir / "real"; }
fs::path view_of(const fs::path& dir) { return dir / "view"; }

std::string mount_bindfs(const fs::path& dir, Daemons& daemons, const std::vector<std::string>& options = {}) {
  std::vector<std::string> words{"bindfs", "-f"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(real_of(dir));
  words.push_back(view_of(dir));
  return daemons.mount_fuse(words, view_of(dir));
}

// `real` is the upper layer of an overlay made by fuse-overlayfs, as rootless
// containers use it, and `view` the merged directory.
std::string mount_fuse_overlayfs(const fs::path& dir, Daemons& daemons) {
  fs::create_directories(dir / "lower");
  fs::create_directories(dir / "scratch");
  return daemons.mount_fuse({"fuse-overlayfs", "-f", "-o",
                             overlay_options(dir / "lower", real_of(dir), dir / "scratch"),
                             view_of(dir)},
                            view_of(dir));
}

// sshfs, talking SFTP with this machine's own sftp-server, which is what an
// SSH server runs for it: no network, no keys, no daemon listening on a port.
std::string mount_sshfs(const fs::path& dir, Daemons& daemons, const std::vector<std::string>& options = {}) {
  constexpr const char* server = "/usr/lib/openssh/sftp-server";
  if (access(server, X_OK) != 0) return "no sftp-server here (it is Debian's package openssh-sftp-server)";
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "no socket pair";
  std::vector<std::string> words{"sshfs", "-f", "-o", "passive"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back("this-machine:" + real_of(dir).string());
  words.push_back(view_of(dir));
  const bool served = daemons.spawn({server}, ends[0]);
  std::string why = served ? daemons.mount_fuse(words, view_of(dir), ends[1]) : "sftp-server did not start";
  close(ends[0]);
  close(ends[1]);
  return why;
}

// A mirror through which the image, `real/ram08.hex`, is seen again as
// `view/ram08.hex`; each shows it in its own way, as measured: another
// device and the same number (the kernel's overlayfs upper layer, bindfs),
// another change time too (fuse-overlayfs, bindfs --ctime-from-mtime), or
// another number and times in whole seconds (sshfs).
struct Mirror {
  const char* name;
  // Puts `image` in place and mounts the mirror; says why it cannot be done
  // here, or nothing.
  std::string (*set_up)(const fs::path& dir, Daemons& daemons, const std::string& image);
};
void PrintTo(const Mirror& m, std::ostream* os) { *os << m.name; }

void make_mode(const fs::path& file, mode_t mode) { ASSERT_EQ(chmod(file.c_str(), mode), 0); }

const Mirror mirrors[] = {
    // The upper layer of an overlay, and the merged view of it.
    {"Overlayfs",
     [](const fs::path& dir, Daemons& daemons, const std::string& image) -> std::string {
       write_file(real_of(dir) / "ram08.hex", image);
       fs::create_directory(dir / "lower");
       fs::create_directory(dir / "scratch");
       const std::string options = overlay_options(dir / "lower", real_of(dir), dir / "scratch");
       if (mount("overlay", view_of(dir).c_str(), "overlay", 0, options.c_str()) != 0) return "no overlayfs here";
       daemons.mount_points.push_back(view_of(dir));
       return {};
     }},
    {"Bindfs",
     [](const fs::path& dir, Daemons& daemons, const std::string& image) {
       write_file(real_of(dir) / "ram08.hex", image);
       return mount_bindfs(dir, daemons);
     }},
    // The view shows the modification time as the change time: after a
    // chmod, the two names differ in that.
    {"BindfsCtimeFromMtime",
     [](const fs::path& dir, Daemons& daemons, const std::string& image) {
       write_file(real_of(dir) / "ram08.hex", image);
       const std::string why = mount_bindfs(dir, daemons, {"--ctime-from-mtime"});
       if (why.empty()) make_mode(real_of(dir) / "ram08.hex", 0600);
       return why;
     }},
    // Written through the merged directory: it lands in the upper layer.
    {"FuseOverlayfsWrittenThroughMerged",
     [](const fs::path& dir, Daemons& daemons, const std::string& image) {
       const std::string why = mount_fuse_overlayfs(dir, daemons);
       if (why.empty()) write_file(view_of(dir) / "ram08.hex", image);
       return why;
     }},
    // A lower layer's image, copied up by a chmod through the merged directory.
    {"FuseOverlayfsCopiedUpByChmod",
     [](const fs::path& dir, Daemons& daemons, const std::string& image) {
       write_file(dir / "lower" / "ram08.hex", image);
       const std::string why = mount_fuse_overlayfs(dir, daemons);
       if (why.empty()) make_mode(view_of(dir) / "ram08.hex", 0600);
       return why;
     }},
    {"Sshfs",
     [](const fs::path& dir, Daemons& daemons, const std::string& image) {
       write_file(real_of(dir) / "ram08.hex", image);
       return mount_sshfs(dir, daemons);
     }},
    {"SshfsWithoutCache",
     [](const fs::path& dir, Daemons& daemons, const std::string& image) {
       write_file(real_of(dir) / "ram08.hex", image);
       return mount_sshfs(dir, daemons, {"-o", "cache=no"});
     }},
};

class CliMirror : public testing::TestWithParam<Mirror> {
 protected:
  // A private tmpfs with `real` and `view` in it, and the mirror mounted with
  // the old image in place; false (and the test skipped) where that cannot
  // be done here.
  bool set_up() {
    skip_reason = private_tmpfs(scratch.work, daemons, "size=4m");
    if (!skip_reason.empty()) return false;
    fs::create_directory(real_of(scratch.work));
    fs::create_directory(view_of(scratch.work));
    skip_reason = GetParam().set_up(scratch.work, daemons, old_image);
    return skip_reason.empty();
  }
  Scratch scratch;
  std::string skip_reason;
  Daemons daemons;  // after `scratch`: ended before it is removed
};

// Converting the image into itself through the mirror, either way round, or
// by a hard link beside it, is refused, and the image is kept byte for byte.
TEST_P(CliMirror, TheSameFileSeenTwiceIsRefused) {
  if (!set_up()) GTEST_SKIP() << skip_reason;
  const auto real = real_of(scratch.work), view = view_of(scratch.work);
  struct stat seen, behind;
  ASSERT_EQ(stat((view / "ram08.hex").c_str(), &seen), 0);
  ASSERT_EQ(stat((real / "ram08.hex").c_str(), &behind), 0);
  ASSERT_NE(seen.st_dev, behind.st_dev) << "one device: the case is not made";

  for (const auto& [directory, input] : {std::pair{view, "../real/ram08.hex"}, std::pair{real, "../view/ram08.hex"}}) {
    SCOPED_TRACE(std::string("converting ") + input);
    expect_refused_as_the_same_file(finish(scratch, start(scratch, {input}, directory)), real / "ram08.hex",
                                    old_image);
  }
  // sshfs numbers each path, so two names of one file show two numbers.
  ASSERT_EQ(link((view / "ram08.hex").c_str(), (view / "other.hex").c_str()), 0);
  SCOPED_TRACE("converting a hard link inside the mirror");
  expect_refused_as_the_same_file(finish(scratch, start(scratch, {"other.hex"}, view)), real / "ram08.hex",
                                  old_image);
}

// Through the mirror, another file still converts, either way round: one of
// another size, one of the image's very size written two seconds after it,
// and an empty one just written, when the run makes the image anew. Each
// input has a name of its own, so that no mirror holds attributes of an
// earlier one, and is written through the mirror, which fuse-overlayfs
// needs to see it.
TEST_P(CliMirror, AnotherFileConverts) {
  if (!set_up()) GTEST_SKIP() << skip_reason;
  const auto real = real_of(scratch.work), view = view_of(scratch.work);
  int inputs = 0;
  for (const std::string& bytes : {std::string(old_image.size() + 1, 'A'), std::string(old_image.size(), 'B'),
                                   std::string()}) {
    for (const auto& [directory, other_side] : {std::pair{view, "../real/"}, std::pair{real, "../view/"}}) {
      const std::string name = "in" + std::to_string(++inputs) + ".bin";
      if (bytes.empty()) {
        fs::remove(directory / "ram08.hex");
        write_file(view / name, bytes);
        SCOPED_TRACE(std::string("converting the empty ") + other_side + name);
        const Outcome run = finish(scratch, start(scratch, {other_side + name}, directory));
        expect_run(run, "", 0);
        EXPECT_EQ(read_file(real / "ram08.hex"), "");
        continue;
      }
      write_file(real / "ram08.hex", old_image);
      write_file(view / name, bytes);
      struct stat image;
      ASSERT_EQ(stat((real / "ram08.hex").c_str(), &image), 0);
      // Both times given: bindfs leaves a time alone when told to leave the other.
      const timespec later[2] = {{image.st_mtim.tv_sec + 2, image.st_mtim.tv_nsec},
                                 {image.st_mtim.tv_sec + 2, image.st_mtim.tv_nsec}};
      ASSERT_EQ(utimensat(AT_FDCWD, (view / name).c_str(), later, 0), 0);
      SCOPED_TRACE(std::string("converting ") + other_side + name + ", " + std::to_string(bytes.size()) + " bytes");
      const Outcome run = finish(scratch, start(scratch, {other_side + name}, directory));
      expect_run(run, "", 0);
      EXPECT_EQ(read_file(real / "ram08.hex"), image_of(bytes));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mirrors, CliMirror, testing::ValuesIn(mirrors),
                         [](const testing::TestParamInfo<Mirror>& info) { return info.param.name; });

// A FUSE mirror keeps a file's attributes for a while (bindfs about a
// second by default, a minute here, so that nothing depends on timing):
// when the image has just changed behind it, the mirror's old size and
// times would make one file look like two. Each way round, the image changes
// through one name, and the other name is converted into it at once. Where
// the attributes cannot be asked afresh (no statx, as on old kernels and
// under some container profiles), the mirror's are not trusted at all. Each
// try has a folder of its own, so that the mirror holds the attributes of
// the old image, not those of an earlier try.
TEST(CliMirrorFreshAttributes, ChangedImageIsStillTheSameFile) {
  Scratch scratch;
  Daemons daemons;
  if (const std::string why = private_tmpfs(scratch.work, daemons, "size=1m"); !why.empty()) GTEST_SKIP() << why;
  const auto real = real_of(scratch.work), view = view_of(scratch.work);
  fs::create_directory(real);
  fs::create_directory(view);
  write_file(scratch.work / "in.bin", "AB");
  if (const std::string why = mount_bindfs(scratch.work, daemons, {"-o", "attr_timeout=60,entry_timeout=60"});
      !why.empty())
    GTEST_SKIP() << why;
  struct Way {
    fs::path changed_in, converted_in;
    fs::path image;  // the image's name seen from `converted_in`
  };
  const std::vector<std::string> no_statx[] = {{}, {"-e", "inject=statx:error=ENOSYS"},
                                               {"-e", "inject=statx:error=EPERM"}};
  int tries = 0;
  for (const auto& strace : no_statx) {
    if (!strace.empty() && !strace_works()) continue;
#ifdef RAMHEX_TESTS_EMULATOR
    // qemu answers a statx that strace refuses with an fstat of its own,
    // which the program never sees.
    if (!strace.empty()) continue;
#endif
    for (const Way& way : {Way{real, view, "../../real"}, Way{view, real, "../../view"},
                           Way{real, real, "../../view"}, Way{view, view, "../../real"}}) {
      const std::string folder = std::to_string(++tries);
      fs::create_directory(real / folder);
      write_file(real / folder / "ram08.hex", old_image);
      struct stat cached;
      ASSERT_EQ(stat((view / folder / "ram08.hex").c_str(), &cached), 0);  // the mirror now holds its attributes
      ASSERT_EQ(finish(scratch, start(scratch, {"../../in.bin"}, way.changed_in / folder)).status, 0);
      ASSERT_EQ(read_file(real / folder / "ram08.hex"), "41\n42\n");

      const std::string image = (way.image / folder / "ram08.hex").string();
      SCOPED_TRACE("converting " + image + " in " + way.converted_in.filename().string() +
                   (strace.empty() ? "" : " with " + strace[1]));
      expect_refused_as_the_same_file(
          finish(scratch, start(scratch, {image}, way.converted_in / folder, {}, false, strace)),
          real / folder / "ram08.hex", "41\n42\n");
    }
  }
}

// A FUSE file system whose server stopped answering (an sshfs whose server
// hangs; here bindfs stopped with SIGSTOP while idle) holds every call on it
// until the server answers, and the kernel lets only a fatal signal end that
// wait: Ctrl-C and kill must end a run that waits to read its input all the
// same, within a few seconds, by that signal. A line written through such
// a server waits for it: the server may take part of it. A file open on such a file system is flushed when the
// process goes, and the kernel holds the exit of a dead program until the
// server answers that: so what is timed is that the program has let go of
// its memory, the first step of its exit. The image keeps whole lines,
// before and after the server goes on.
struct Stall {
  const char* name;
  int signal;
  bool image_in_mirror;  // else the input is read through the mirror
  // Why the case cannot run under an emulator, where it cannot.
  const char* not_under_an_emulator = nullptr;
};

// The signal's default action ends the run; under qemu every signal goes to
// a handler of qemu's own, so to the kernel it is no fatal signal, and only
// a fatal one ends the wait on a stopped server.
constexpr const char* qemu_takes_signals = "qemu takes every signal with a handler of its own, which cannot end an "
                                           "open, a read or a write that waits on a server that stopped answering";
void PrintTo(const Stall& c, std::ostream* os) { *os << c.name; }

class CliStalledMirror : public testing::TestWithParam<Stall> {};

TEST_P(CliStalledMirror, SignalEndsTheRun) {
  const Stall& c = GetParam();
#ifdef RAMHEX_TESTS_EMULATOR
  if (c.not_under_an_emulator) GTEST_SKIP() << c.not_under_an_emulator;
#endif
  Scratch scratch;
  Daemons daemons;
  if (const std::string why = private_tmpfs(scratch.work, daemons, "size=1m"); !why.empty()) GTEST_SKIP() << why;
  const auto real = real_of(scratch.work), view = view_of(scratch.work), local = scratch.work / "local";
  for (const auto& dir : {real, view, local}) fs::create_directory(dir);
  write_file(real / "in.bin", "AB");
  write_file(local / "ram08.hex", old_image);
  if (const std::string why = mount_bindfs(scratch.work, daemons); !why.empty()) GTEST_SKIP() << why;
  const pid_t server = daemons.pids.back();

  const fs::path image = c.image_in_mirror ? real / "ram08.hex" : local / "ram08.hex";
  std::string kept = old_image;
  std::optional<SlowInput> serial;
  Child run;
  if (c.image_in_mirror) {
    // Two lines written through the mirror; then the server stops, idle,
    // and the third line's write waits for it.
    serial.emplace(scratch.root);
    run = start(scratch, {serial->name()}, view);
    ASSERT_TRUE(serial->write("AB"));
    kept = "41\n42\n";
    ASSERT_TRUE(image_reaches(image, kept));
    // The run waits for its next byte: the server has answered every write.
    ASSERT_TRUE(waits_in(static_cast<pid_t>(run.id), SYS_read));
    kill(server, SIGSTOP);
    // Every thread of the server stopped before the next request comes: one
    // that took it first would hold it, and the run, for good.
    ASSERT_TRUE(state_becomes(server, "T"));
    ASSERT_TRUE(serial->write("C"));
  } else {
    // The input's open waits for the stopped server.
    kill(server, SIGSTOP);
    ASSERT_TRUE(state_becomes(server, "T"));
    run = start(scratch, {"../view/in.bin"}, local);
  }
  const auto pid = static_cast<pid_t>(run.id);
  ASSERT_TRUE(waits_in(pid, c.image_in_mirror ? SYS_write : SYS_openat));
  kill(pid, c.signal);
  if (c.image_in_mirror) {
    // A server may take any part of a line, so every line written through
    // it is held off from signals: the signal waits, and the run with it,
    // until the server answers and the line is whole.
    ASSERT_TRUE(signal_pending(pid, c.signal));
    EXPECT_EQ(read_file(image), kept);
    kill(server, SIGCONT);
    EXPECT_EQ(wait_for(run, 10s), 1000 + c.signal);
    EXPECT_EQ(read_file(scratch.root / "stdout"), "");
    EXPECT_EQ(read_file(image), kept + "43\n");
    return;
  }
  // A process that is exiting, or gone, shows no command line.
  const fs::path command_line = "/proc/" + std::to_string(pid) + "/cmdline";
  const auto give_up = std::chrono::steady_clock::now() + 3s;
  while (!read_file(command_line).empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(command_line), "") << "still running 3 s after the signal";
  EXPECT_EQ(read_file(image), kept);
  kill(server, SIGCONT);
  EXPECT_EQ(wait_for(run, 10s), 1000 + c.signal);
  EXPECT_EQ(read_file(scratch.root / "stdout"), "");
  EXPECT_EQ(read_file(image), kept);
}

INSTANTIATE_TEST_SUITE_P(Stalls, CliStalledMirror,
                         testing::Values(Stall{"InputSigint", SIGINT, false, qemu_takes_signals},
                                         Stall{"InputSigterm", SIGTERM, false, qemu_takes_signals},
                                         Stall{"ImageSigint", SIGINT, true, qemu_takes_signals},
                                         Stall{"ImageSigterm", SIGTERM, true, qemu_takes_signals}),
                         [](const testing::TestParamInfo<Stall>& info) { return info.param.name; });


// A FUSE server of the tests' own (partial_fuse.cpp) on `view`, showing
// `real`, with these options; says why it cannot be mounted here, or nothing.
std::string mount_partial_fuse(const fs::path& dir, Daemons& daemons, const std::vector<std::string>& options = {}) {
#ifdef RAMHEX_PARTIAL_FUSE
  std::vector<std::string> words{RAMHEX_PARTIAL_FUSE, real_of(dir), view_of(dir)};
  words.insert(words.end(), options.begin(), options.end());
  if (const std::string why = daemons.mount_fuse(words, view_of(dir)); !why.empty())
    return access("/dev/fuse", R_OK | W_OK) != 0 ? why : "the tests' FUSE server did not mount";
  return {};
#else
  static_cast<void>(dir), static_cast<void>(daemons), static_cast<void>(options);
  return "the tests' FUSE server was not built (it needs libfuse3, Debian's package libfuse3-dev)";
#endif
}

// A private tmpfs with `real` and `view` in it, and the tests' server
// mounted with `options`; says why that cannot be done here, or nothing.
std::string set_up_partial_fuse(const Scratch& scratch, Daemons& daemons, const std::vector<std::string>& options) {
  if (std::string why = private_tmpfs(scratch.work, daemons, "size=4m"); !why.empty()) return why;
  fs::create_directory(real_of(scratch.work));
  fs::create_directory(view_of(scratch.work));
  return mount_partial_fuse(scratch.work, daemons, options);
}

// A server may take part of any write: one byte of three here, as the
// tests' server does. A signal that comes while it holds a line's write
// waits until the line is whole, and then ends the run by its default
// action: 32 and 33 too, which the C library never holds off.
struct PartialCase {
  const char* name;
  int signal;      // 0: none, the run converts
  int held_write;  // the write request that waits until the signal is sent
  std::string image;
};
void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

class CliPartialWrites : public testing::TestWithParam<PartialCase> {};

TEST_P(CliPartialWrites, EveryLineIsWholeWhateverTheServerTakes) {
  const PartialCase& c = GetParam();
  Scratch scratch;
  Daemons daemons;
  const fs::path held = scratch.work / "held";
  std::vector<std::string> options{"--take", "1"};
  if (c.signal) options.insert(options.end(), {"--hold-write", std::to_string(c.held_write), held.string()});
  if (const std::string why = set_up_partial_fuse(scratch, daemons, options); !why.empty()) GTEST_SKIP() << why;
  write_file(scratch.work / "in.bin", "ABC");
  const Child run = start(scratch, {"../in.bin"}, view_of(scratch.work));
  if (c.signal) {
    ASSERT_TRUE(eventually([&] { return fs::exists(held); })) << "the server never got that write";
    kill(static_cast<pid_t>(run.id), c.signal);
    fs::remove(held);
  }
  const Outcome outcome = finish(scratch, run);
  expect_run(outcome, "", c.signal ? 1000 + c.signal : 0);
  EXPECT_EQ(read_file(real_of(scratch.work) / "ram08.hex"), c.image);
}

// Each line takes three writes: the first line's are requests 1 to 3, the
// second's 4 to 6.
INSTANTIATE_TEST_SUITE_P(Signals, CliPartialWrites,
                         testing::Values(PartialCase{"NoSignal", 0, 0, "41\n42\n43\n"},
                                         PartialCase{"SigtermInTheFirstLine", SIGTERM, 1, "41\n"},
                                         PartialCase{"SigintInTheSecondLine", SIGINT, 4, "41\n42\n"},
                                         PartialCase{"SighupInTheRestOfALine", SIGHUP, 5, "41\n42\n"},
                                         PartialCase{"Signal32", 32, 1, "41\n"},
                                         PartialCase{"Signal33", 33, 4, "41\n42\n"}),
                         [](const testing::TestParamInfo<PartialCase>& info) { return info.param.name; });

// A server that answers "not now" to every read for 300 ms, then reads as
// usual: each answer is followed by a pause, so that the run's patience (a
// hundred answers in a row) outlasts the server's, and the run converts.
TEST(CliInputNotNow, ForAWhileIsWaitedOut) {
  Scratch scratch;
  Daemons daemons;
  if (const std::string why = set_up_partial_fuse(scratch, daemons, {"--not-now-for", "300"}); !why.empty())
    GTEST_SKIP() << why;
  write_file(real_of(scratch.work) / "in.bin", seven_bytes);
  expect_run(finish(scratch, start(scratch, {"view/in.bin"})), "", 0);
  EXPECT_EQ(read_file(scratch.work / "ram08.hex"), seven_lines);
}

// A file that this run made through a link to a file that was not there is
// new: never the input, however much a mirror's file looks like it (an
// empty file, changed just now).
TEST(CliNewImageThroughALink, IsNeverTheInput) {
  Scratch scratch;
  Daemons daemons;
  if (const std::string why = set_up_partial_fuse(scratch, daemons, {}); !why.empty()) GTEST_SKIP() << why;
  const fs::path local = scratch.work / "local";
  fs::create_directory(local);
  fs::create_symlink("target.hex", local / "ram08.hex");
  write_file(real_of(scratch.work) / "empty.bin", "");
  ASSERT_EQ(utimensat(AT_FDCWD, (view_of(scratch.work) / "empty.bin").c_str(), nullptr, 0), 0);
  expect_run(finish(scratch, start(scratch, {"../view/empty.bin"}, local)), "", 0);
  EXPECT_EQ(read_file(local / "target.hex"), "");
  EXPECT_TRUE(fs::is_symlink(local / "ram08.hex"));
}

// A loop device tells the file it reads by its number on its own file
// system, which a mirror does not show: a file seen through a mirror and a
// loop device may be one file, and writing the device would destroy it.
TEST(CliDeviceAndMirror, LoopDeviceAndAFileSeenThroughAMirrorAreRefused) {
  Scratch scratch;
  Daemons daemons;
  if (const std::string why = set_up_partial_fuse(scratch, daemons, {}); !why.empty()) GTEST_SKIP() << why;
  const std::string bytes = random_bytes(4096);
  const fs::path file = real_of(scratch.work) / "F.bin";
  write_file(file, bytes);
  const LoopDevice loop(file);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device to be had here (it needs root and /dev/loop-control)";
  const fs::path local = scratch.work / "local";
  fs::create_directory(local);
  fs::create_symlink(loop.path, local / "ram08.hex");
  for (const char* input : {"../view/F.bin", "../real/F.bin"}) {
    SCOPED_TRACE(input);
    expect_run(finish(scratch, start(scratch, {input}, local)), same_file, shown(-1));
    EXPECT_EQ(read_file(file), bytes);
  }
}

#endif

}  // namespace
