// What every command-line test needs: a scratch folder per case, the built
// program started in it with exactly the given arguments, its outcome (the
// bytes on standard output and error, the exit status) and every file left
// in the folder afterwards, the messages the program says, and, on Linux,
// the file systems and devices that the root-only tests set up and end.
// Included by each cli_*_test.cpp; the platform's own starting of the
// program is program.hpp's. This file is UTF-8, and so are the names in it.
#ifndef RAMHEX_TESTS_CLI_HARNESS_HPP
#define RAMHEX_TESTS_CLI_HARNESS_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"
#include "test_files.hpp"

#ifdef _WIN32
#include <windows.h>

#include "hostile_names.hpp"
#include "name_sandbox.hpp"
#include "wtf8.hpp"
#else
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names in this file are UTF-8, whatever the platform's narrow encoding.
inline fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
inline std::string utf8_of(const fs::path& path) {
  const auto name = path.generic_u8string();
  return {name.begin(), name.end()};
}
// With the platform's own separators, as \\?\ names need them.
inline std::string native_utf8_of(fs::path path) {
  const auto name = path.make_preferred().u8string();
  return {name.begin(), name.end()};
}


// A run that has not ended by then hangs, and is killed.
constexpr auto patience = 30s;

// A path that reaches exactly the file it names: on Windows one that Win32
// does not rewrite, so that names ending in a dot or a space can be made.
inline fs::path verbatim(const fs::path& path) {
#ifdef _WIN32
  return fs::path(L"\\\\?\\" + fs::absolute(path).lexically_normal().make_preferred().wstring());
#else
  return path;
#endif
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(verbatim(path).parent_path());
  std::ofstream(verbatim(path), std::ios::binary) << bytes;
}

// A case's scratch area: `work` is the program's current directory; its
// standard output and error are kept beside it, out of the way.
struct Scratch {
  fs::path root, work;
  Scratch() : root(fresh_folder("ramhex-test-")) {
    work = root / "work";
    fs::create_directory(work);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(verbatim(root), ignored);
  }
};

struct Outcome {
  std::string out, err;
  int status = 0;
};

// Starts the program in `directory` (the case's own by default) with exactly
// these arguments; its standard output and error go beside `work`.
inline Child start(const Scratch& scratch, const std::vector<std::string>& args, const fs::path& directory,
            const std::function<void()>& in_child = {}, bool standard_streams_closed = false,
            const std::vector<std::string>& strace = {}) {
  return start_program({.args = args,
                        .directory = directory,
                        .out = scratch.root / "stdout",
                        .err = scratch.root / "stderr",
                        .standard_streams_closed = standard_streams_closed,
                        .in_child = in_child,
                        .strace_options = strace});
}

inline Child start(const Scratch& scratch, const std::vector<std::string>& args) {
  return start(scratch, args, scratch.work);
}

inline Outcome finish(const Scratch& scratch, Child child) {
  Outcome run;
  run.status = wait_for(child, patience);
  run.out = read_file(scratch.root / "stdout");
  run.err = read_file(scratch.root / "stderr");
  return run;
}

// Every entry below `dir`: a file with its bytes, a directory, a FIFO, or a
// link with its target. Comparing two of these shows anything created or
// changed.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  // Through verbatim paths: on Windows "x.bin." or "nul.bin" would name another file.
  const fs::path root = verbatim(dir);
  const std::size_t below_root = native_utf8_of(root).size() + 1;
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
    // The part below the root, with / between components, as the cases write it.
    std::string name = native_utf8_of(entry->path()).substr(below_root);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (entry->is_symlink()) {
      entries[name] = "link to " + utf8_of(fs::read_symlink(entry->path()));
    } else if (entry->is_directory()) {
      entries[name] = "directory";
      // Wine cannot list a folder whose name ends in a blank, not even
      // through \\?\: it is recorded, not entered.
      if (name.ends_with(' ')) entry.disable_recursion_pending();
    } else if (entry->is_fifo()) {
      entries[name] = "FIFO";
    } else {
      entries[name] = "file: " + read_file(entry->path());
    }
  }
  return entries;
}

struct Entry {
  enum Kind { file, directory, symlink, hard_link, fifo } kind;
  std::string path;
  std::string bytes_or_target = {};
};

inline void create(const fs::path& work, const Entry& e) {
  const auto path = work / path_of(e.path);
  switch (e.kind) {
    case Entry::file: write_file(path, e.bytes_or_target); break;
    case Entry::directory: fs::create_directories(path); break;
    case Entry::symlink: fs::create_symlink(path_of(e.bytes_or_target), path); break;
    case Entry::hard_link: fs::create_hard_link(work / path_of(e.bytes_or_target), path); break;
    case Entry::fifo:
#ifdef _WIN32
      ADD_FAILURE() << "no FIFOs on Windows";
#else
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
#endif
      break;
  }
}

inline const std::string old_image = "ff\nff\nff\nff\nff\nff\nff\nff\n";
inline const std::string seven_bytes("\x00\x0a\x0d\x1a\x7f\x80\xff", 7);
inline const std::string seven_lines = "00\n0a\n0d\n1a\n7f\n80\nff\n";
// What the program says, each line as the tests expect it on Linux (text()
// gives Windows' line ends).
inline const std::string same_file = "Error: Input file is also the output file ram08.hex\n";
inline const std::string no_file_name = "Error: Please input a binary file name!\n";
inline const std::string input_error = "Error: Input Error!\n";
inline const std::string cannot_create = "Error: Can not create file ram08.hex\n";
inline const std::string cannot_write = "Error: Can not write file ram08.hex\n";
inline std::string cannot_open(const std::string& name) { return "Error: Can not open file " + name + "\n"; }
inline std::string cannot_read(const std::string& name) { return "Error: Can not read file " + name + "\n"; }
inline const Entry old_output{Entry::file, "ram08.hex", old_image};

// The run said `out` on standard output, nothing on standard error, and
// ended with `status` (as shown()).
inline void expect_run(const Outcome& run, const std::string& out, int status) {
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, status);
}

// The run refused to convert ram08.hex into itself, said so, and left
// `image` holding `kept`.
inline void expect_refused_as_the_same_file(const Outcome& run, const fs::path& image, const std::string& kept) {
  expect_run(run, text(same_file), shown(-1));
  EXPECT_EQ(read_file(image), kept);
}

// Waits, up to a generous limit, until `holds` is true; false when it never was.
inline bool eventually(const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Waits for ram08.hex to hold `expected`.
inline bool image_reaches(const fs::path& image, const std::string& expected) {
  return eventually([&] { return read_file(image) == expected; });
}

// The image of `bytes` as ramhex writes it.
inline std::string image_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string image;
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    image += {digits[byte >> 4], digits[byte & 0x0f], '\n'};
  }
  return image;
}

inline std::string random_bytes(std::size_t size) {
  std::mt19937 random(1215);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

#ifndef _WIN32

// Sets the file size limit of the program's process (for Start's in_child).
inline std::function<void()> file_size_limit(rlim_t bytes) {
  return [bytes] {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
}

// A pseudo-terminal: `terminal` is the side that a terminal window holds,
// and `line` names the side that a program opens; `terminal` is -1 where
// none can be had.
struct PseudoTerminal {
  int terminal = -1;
  std::string line;
};

inline PseudoTerminal open_pseudo_terminal() {
  PseudoTerminal pty;
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
    if (fd >= 0) close(fd);
    return pty;
  }
  pty.terminal = fd;
  pty.line = ptsname(fd);
  return pty;
}
// A field of /proc/PID/stat, counting from 1 as proc(5) does; fields 1 and
// 2 (the name, which may hold blanks) are not asked for.
inline std::string process_field(pid_t pid, int field) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return {};
  std::istringstream rest(stat.substr(after_name + 2));
  std::string value;
  for (int at = 3; at <= field; ++at) rest >> value;
  return value;
}

// True once every thread of `pid` is in `state` (proc(5)'s letter).
inline bool state_becomes(pid_t pid, const std::string& state) {
  return eventually([&] {
    std::error_code error;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, error)) {
      const std::string stat = read_file(task.path() / "stat");
      const auto after_name = stat.rfind(')');
      if (after_name == std::string::npos || stat.compare(after_name + 2, state.size(), state) != 0) return false;
    }
    return !error;
  });
}

// True once the process `pid` sleeps in the system call numbered `call`
// (<sys/syscall.h>), as /proc/PID/stat and /proc/PID/syscall show it: the
// run waits there now. Under an emulator, /proc shows the emulator's own
// call, in the numbers of this machine: any call that sleeps stands for it.
inline bool waits_in(pid_t pid, long call) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return eventually([&] {
    const std::string state = process_field(pid, 3);
    if (state != "S" && state != "D") return false;
    std::istringstream fields(read_file(proc + "/syscall"));
    std::string number;
    fields >> number;
    if (number.empty() || number == "running") return false;
#ifdef RAMHEX_TESTS_EMULATOR
    static_cast<void>(call);
    return true;
#else
    return number == std::to_string(call);
#endif
  });
}

// A run that converts `input` into a FIFO ram08.hex whose reader is open from
// the start but reads nothing until the test says: the pipe fills, and the
// run waits for it (`waiting`). The reader is not inherited, or the program
// would hold a reader of its own.
// The FIFO holds a page, or what the system gives a pipe (64 KiB on Linux).
struct RunIntoAFifo {
  Scratch scratch;
  int reader = -1;
  Child run;
  bool waiting = false;
  explicit RunIntoAFifo(const std::string& input, bool one_page = false, const std::function<void()>& in_child = {}) {
    write_file(scratch.root / "in.bin", input);
    const auto pipe = scratch.work / "ram08.hex";
    if (mkfifo(pipe.c_str(), 0600) != 0) return;
    reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0 && one_page && fcntl(reader, F_SETPIPE_SZ, 4096) != 4096) return;
    if (reader >= 0) run = start(scratch, {"../in.bin"}, scratch.work, in_child);
    waiting = run.started && waits_in(static_cast<pid_t>(run.id), SYS_write);
  }
  ~RunIntoAFifo() {
    if (reader >= 0) close(reader);
  }
  // Reads what the run writes until it closes the FIFO, pausing for `pause`
  // after every read: a reader as slow as that.
  std::string receive_all(std::chrono::milliseconds pause = 0ms) const {
    std::string received;
    eventually([&] {
      pollfd ready{reader, POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) return false;
      char bytes[4096];
      const ssize_t count = read(reader, bytes, sizeof bytes);
      if (count <= 0) return true;
      received.append(bytes, static_cast<std::size_t>(count));
      std::this_thread::sleep_for(pause);
      return false;
    });
    return received;
  }
};

// When ram08.hex stops taking bytes part-way, the run says so, and the image
// holds whole lines only: a loader must never read half a line as a byte.
// `image_size` is the size that the room for whole lines gives.
inline void expect_whole_lines_after_failed_write(const Scratch& scratch, const Outcome& run, const std::string& input,
                                           std::size_t image_size) {
  EXPECT_EQ(run.out, "Error: Can not write file ram08.hex\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, shown(-1));
  const std::string image = read_file(scratch.work / "ram08.hex");
  const std::string full = image_of(input);
  ASSERT_LT(image.size(), full.size());
  EXPECT_EQ(image.size() % 3, 0u) << "the image ends in half a line";
  EXPECT_EQ(image, full.substr(0, image.size()));
  EXPECT_EQ(image.size(), image_size);
}

// True once `signal` waits, held off, for the process `pid` (proc(5)'s
// SigPnd and ShdPnd, a mask in hexadecimal).
inline bool signal_pending(pid_t pid, int signal) {
  return eventually([&] {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
    std::uint64_t pending = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
        pending |= std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    }
    return (pending & bit) != 0;
  });
}

// The process that strace started, where the test's child is strace; 0
// when it started none, which no test may signal (kill(0) would signal the
// test's own process group).
inline pid_t traced_by(pid_t strace) {
  pid_t traced = 0;
  eventually([&] {
    std::istringstream children(read_file("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) +
                                          "/children"));
    return static_cast<bool>(children >> traced);
  });
  return traced;
}

// A mount namespace of the test's own, so that no mount outlives the test;
// says why it cannot be had here, or nothing. In a chroot whose root is no
// mount point, even root cannot keep its mounts from the root's peers.
inline std::string private_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) return "a private mount namespace needs root (unshare -m)";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "the root is no mount point here (a chroot?), so no mount can be kept private to the test";
  return {};
}

inline bool mount_tmpfs(const fs::path& dir, const char* options) {
  return mount("ramhex-test", dir.c_str(), "tmpfs", 0, options) == 0;
}

// The daemons behind a test's mounts, ended with the test whatever its
// outcome: a FUSE daemon left running keeps its mount namespace, and its
// mount, alive for ever.
struct Daemons {
  std::vector<fs::path> mount_points;
  std::vector<pid_t> pids;
  Daemons() = default;
  Daemons(const Daemons&) = delete;
  Daemons& operator=(const Daemons&) = delete;
  ~Daemons() {
    for (auto point = mount_points.rbegin(); point != mount_points.rend(); ++point)
      umount2(point->c_str(), MNT_DETACH);
    for (const pid_t pid : pids) {
      kill(pid, SIGCONT);  // a test may have stopped it
      kill(pid, SIGTERM);
      const auto give_up = std::chrono::steady_clock::now() + 5s;
      while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
  }

  // Starts `words` in the foreground of a child of its own, with `stream`
  // (when given) as its standard input and output; false when it cannot be
  // started at all.
  bool spawn(const std::vector<std::string>& words, int stream = -1) {
    const Child daemon = start_program(
        {.args = {words.begin() + 1, words.end()}, .stream = stream, .command = words[0]});
    if (!daemon.started) return false;
    pids.push_back(static_cast<pid_t>(daemon.id));
    return true;
  }

  // Waits until a file system is mounted on `point` (its device is no longer
  // its parent's); false when the last daemon started has ended instead.
  bool mounted(const fs::path& point) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      struct stat here, parent;
      if (stat(point.c_str(), &here) == 0 && stat(point.parent_path().c_str(), &parent) == 0 &&
          here.st_dev != parent.st_dev) {
        mount_points.push_back(point);
        return true;
      }
      int status;
      if (!pids.empty() && waitpid(pids.back(), &status, WNOHANG) == pids.back()) {
        pids.pop_back();
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Runs a FUSE file system in the foreground and waits for its mount on
  // `point`; says why it cannot be done here, or nothing.
  std::string mount_fuse(const std::vector<std::string>& words, const fs::path& point, int stream = -1) {
    const std::string why = words[0] + " did not run (it is Debian's package " + words[0] + ")";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
    if (!spawn(words, stream) || !mounted(point)) return why;
    return {};
  }
};

// A tmpfs of the test's own on `dir`, in a private mount namespace, that
// `mounts` unmounts; says why it cannot be had here, or nothing.
inline std::string private_tmpfs(const fs::path& dir, Daemons& mounts, const char* options = "size=1m") {
  if (const std::string why = private_mount_namespace(); !why.empty()) return why;
  if (!mount_tmpfs(dir, options)) return "no tmpfs here";
  mounts.mount_points.push_back(dir);
  return {};
}

// A loop device that reads `file` while this lives, found as losetup -f
// finds one; `path` stays empty where none can be had (no root, no loop
// driver, a chroot without /dev/loop-control).
struct LoopDevice {
  std::string path;
  dev_t number = 0;
  int fd = -1;
  explicit LoopDevice(const fs::path& file) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return;
    // Another program may take the free device first: tried again.
    for (int tries = 0; tries < 10 && fd < 0; ++tries) {
      const int free = ioctl(control, LOOP_CTL_GET_FREE);
      if (free < 0) break;
      const std::string name = "/dev/loop" + std::to_string(free);
      const int device = open(name.c_str(), O_RDWR | O_CLOEXEC);
      const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
      struct stat info;
      if (device >= 0 && backing >= 0 && ioctl(device, LOOP_SET_FD, backing) == 0 && fstat(device, &info) == 0) {
        fd = device;
        path = name;
        number = info.st_rdev;
      } else if (device >= 0) {
        close(device);
      }
      if (backing >= 0) close(backing);
    }
    close(control);
  }
  ~LoopDevice() {
    if (fd < 0) return;
    ioctl(fd, LOOP_CLR_FD);
    close(fd);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
};

// The options of an overlay, for the kernel's overlayfs and fuse-overlayfs alike.
inline std::string overlay_options(const fs::path& lower, const fs::path& upper, const fs::path& work) {
  return "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
}

#endif

#endif
