// The platform's file calls, on real files: which open files are one file,
// and that opening the output leaves what it holds alone until it is emptied.
#include "files.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

class Files : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder("ramhex-files-");
    std::ofstream(dir_ / "input", std::ios::binary) << "old lines\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string at(const char* name) const { return (dir_ / name).string(); }

  // Opens `input` as the input and `output` as the output, and compares them.
  void expect_same_file(const char* input, const char* output, bool same) {
    const int in = open_input(at(input).c_str());
    ASSERT_GE(in, 0);
    OutputFile out = open_output(at(output).c_str());
    ASSERT_GE(out.fd, 0);
    EXPECT_EQ(same_file(in, out), same);
    EXPECT_TRUE(close_output(out));
    close_input(in);
  }

  fs::path dir_;
};

TEST_F(Files, OneFileByAnyNameIsTheSameFile) {
  fs::create_hard_link(dir_ / "input", dir_ / "hard link");
  expect_same_file("input", "input", true);
  expect_same_file("input", "hard link", true);
#ifndef _WIN32
  fs::create_symlink("input", dir_ / "symbolic link");
  expect_same_file("input", "symbolic link", true);
  expect_same_file("symbolic link", "input", true);
#endif
  // Opening the output alone changes nothing: it may turn out to be the input.
  EXPECT_EQ(read_file(dir_ / "input"), "old lines\n");
}

TEST_F(Files, TwoFilesAreNotTheSameFile) {
  std::ofstream(dir_ / "other", std::ios::binary) << "old lines\n";
  expect_same_file("input", "other", false);
  // A new output is created, empty.
  expect_same_file("input", "new", false);
  EXPECT_EQ(read_file(dir_ / "new"), "");
}

#ifndef _WIN32
TEST_F(Files, AFifoIsItself) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(at("other fifo").c_str(), 0600), 0);
  // Both ends held open here, so that the opens below need not wait.
  const int fifo = open(at("fifo").c_str(), O_RDWR | O_CLOEXEC);
  const int other = open(at("other fifo").c_str(), O_RDWR | O_CLOEXEC);
  expect_same_file("fifo", "fifo", true);
  expect_same_file("fifo", "other fifo", false);
  close(fifo);
  close(other);
}
#endif

#ifndef _WIN32
// Whichever of standard input, output and error a parent left closed, the
// guard fills, so that no file opened afterwards can become one of them; and
// what fills it is no input, by any name (/dev/stdin), while /dev/null still
// is one. Each case runs in a child process of its own, which may close them.
TEST_F(Files, GuardFillsEveryClosedStandardDescriptor) {
  const std::vector<std::vector<int>> closed_sets{{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const auto& closed : closed_sets) {
    const pid_t child = fork();
    if (child == 0) {
      for (const int fd : closed) close(fd);
      if (!guard_standard_streams()) _exit(1);
      for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) _exit(2);
      for (const int fd : closed) {
        for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)})
          if (open_input(name.c_str()) >= 0) _exit(4);
      }
      if (open_input("/dev/null") < 0) _exit(5);
      _exit(open_input(at("input").c_str()) > 2 ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "closed " << testing::PrintToString(closed) << ": status " << status;
  }
}
#endif

#ifndef _WIN32
// The kernel's own actions keep every promise about signals: the program
// changes none but the two that a failed write raises, which it ignores so
// that the write fails and is reported instead. Whatever the lines written
// (here across many pages, where each line that spans two is held off from
// signals), the mask is the start's afterwards: a signal held off at the
// start stays so, and no other is. Checked in a child process, which
// starts from the default for every signal.
TEST(Signals, OnlyTheWriteErrorSignalsChange) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const std::string image = (fs::temp_directory_path() / ("ramhex-signals-" + std::to_string(getpid()))).string();
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    for (int signal = 1; signal <= SIGRTMAX; ++signal) std::signal(signal, SIG_DFL);
    std::signal(SIGUSR2, SIG_IGN);
    sigset_t held_off;
    sigemptyset(&held_off);
    sigaddset(&held_off, SIGALRM);
    sigprocmask(SIG_SETMASK, &held_off, nullptr);
    handle_signals();
    std::string wrong;
    OutputFile out = open_output(image.c_str());
    if (out.fd < 0 || !empty_output(out)) wrong += "no image to write\n";
    for (int line = 0; line < 10'000 && out.fd >= 0; ++line)
      if (!write_line(out, std::string_view("41\n"))) wrong += "a line failed\n";
    if (out.fd >= 0 && !close_output(out)) wrong += "the close failed\n";
    const auto handler_of = [](int signal) {
      struct sigaction now {};
      sigaction(signal, nullptr, &now);
      return now.sa_handler;
    };
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
      const bool ignored = signal == SIGUSR2 || signal == SIGPIPE || signal == SIGXFSZ;
      if (signal != SIGKILL && signal != SIGSTOP && handler_of(signal) != (ignored ? SIG_IGN : SIG_DFL))
        wrong += "another action: " + std::to_string(signal) + "\n";
    }
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int signal = 1; signal <= SIGRTMAX; ++signal)
      if (sigismember(&mask, signal) != (signal == SIGALRM ? 1 : 0))
        wrong += "another mask: " + std::to_string(signal) + "\n";
    const bool sent = write(report[1], wrong.data(), wrong.size()) == static_cast<ssize_t>(wrong.size());
    _exit(sent ? 0 : 1);
  }
  close(report[1]);
  std::string wrong;
  char bytes[256];
  for (ssize_t count; (count = read(report[0], bytes, sizeof bytes)) > 0;) wrong.append(bytes, static_cast<std::size_t>(count));
  close(report[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(fs::file_size(image), 30'000u);
  fs::remove(image);
}
#endif

#ifndef _WIN32
// A write into a pipe that its reader drains slowly takes part of the bytes
// each time the pipe has room, and waits each time it is full: far more
// waits than the limit on answers of "not now" allows in a row, each after
// progress. A message written to a slow standard output goes this way.
TEST(SlowPipe, LongWriteWaitsAsOftenAsItMust) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK), 0);
  const std::string bytes(1024 * 1024, 'A');  // 256 pipes full
  std::string received;
  std::thread reader([&] {
    char block[4096];
    for (ssize_t count; (count = read(pipe_ends[0], block, sizeof block)) > 0;) {
      received.append(block, static_cast<std::size_t>(count));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  OutputFile out;
  out.fd = pipe_ends[1];
  const bool written = write_line(out, bytes);
  close(pipe_ends[1]);
  reader.join();
  close(pipe_ends[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), bytes.size());
}
#endif

TEST_F(Files, EmptyingAndWritingLines) {
  OutputFile out = open_output(at("input").c_str());
  ASSERT_GE(out.fd, 0);
  EXPECT_TRUE(out.is_regular);
  ASSERT_TRUE(empty_output(out));
  EXPECT_TRUE(write_line(out, std::string_view("41\n")));
  EXPECT_TRUE(write_line(out, std::string_view("42\n")));
  EXPECT_TRUE(close_output(out));
#ifdef _WIN32
  EXPECT_EQ(read_file(dir_ / "input"), "41\r\n42\r\n");
#else
  EXPECT_EQ(read_file(dir_ / "input"), "41\n42\n");
#endif
}

#ifdef _WIN32
// A parent may pass a standard output handle that is no longer open. A file
// opened later can get the same value: a message written to that handle at
// print time would land in the file. The handle is judged at start-up.
TEST_F(Files, StaleStandardOutputIsNeverWrittenTo) {
  const HANDLE original = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE stale = CreateFileW((dir_ / "gone").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(stale, INVALID_HANDLE_VALUE);
  CloseHandle(stale);
  SetStdHandle(STD_OUTPUT_HANDLE, stale);
  const bool guarded = guard_standard_streams();
  OutputFile out = open_output(at("image").c_str());
  const bool same_value = out.fd >= 0 && reinterpret_cast<HANDLE>(_get_osfhandle(out.fd)) == stale;
  print_line("Error: a message for standard output");
  const bool closed = out.fd >= 0 && close_output(out);
  SetStdHandle(STD_OUTPUT_HANDLE, original);
  EXPECT_TRUE(guarded);
  ASSERT_TRUE(closed);
  ASSERT_TRUE(same_value) << "the image did not get the stale handle's value: the case is not made";
  EXPECT_EQ(read_file(dir_ / "image"), "");
}
#endif

#ifdef _WIN32
// A folder whose name ends in a dot or a blank (as WSL, Samba or an archive
// make them, or a program through \\?\), beside a folder named without it,
// each with an input of its own.
struct TrimmedFolder {
  std::wstring own;  // \\?\...\cwd.
  fs::path sibling;  // ...\cwd
  TrimmedFolder(const fs::path& parent, const std::wstring& name) : own(L"\\\\?\\" + parent.wstring() + L"\\" + name) {
    sibling = parent / name.substr(0, name.size() - 1);
    CreateDirectoryW(own.c_str(), nullptr);
    fs::create_directory(sibling);
    std::ofstream(fs::path(own + L"\\in.bin"), std::ios::binary) << "A";
    std::ofstream(sibling / "in.bin", std::ios::binary) << "B";
  }
  ~TrimmedFolder() {
    // Removed by its verbatim name: wine cannot list it for remove_all.
    for (const wchar_t* file : {L"\\in.bin", L"\\ram08.hex"}) DeleteFileW((own + file).c_str());
    RemoveDirectoryW(own.c_str());
  }
};

// The byte that `name` reads, or nothing where it opens nothing.
std::optional<char> first_byte(const char* name) {
  const int in = open_input(name);
  if (in < 0) return std::nullopt;
  char byte = 0;
  const bool read = _read(in, &byte, 1) == 1;
  close_input(in);
  return read ? std::optional(byte) : std::nullopt;
}

// Win32 joins a relative name to the current folder and then trims it: both
// names would reach the sibling. They must reach the current folder itself.
// Set here in the process, as a child cannot be started there under wine.
TEST_F(Files, RelativeNamesReachTheCurrentFolderItself) {
  for (const wchar_t* name : {L"cwd.", L"cwd2 "}) {
    const TrimmedFolder folder(dir_, name);
    wchar_t before[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.own.c_str()));
    const auto byte = first_byte("in.bin");
    // A trailing separator names a folder, here as anywhere.
    const auto as_a_folder = first_byte("in.bin\\");
    OutputFile out = open_output("ram08.hex");
    const bool written = out.fd >= 0 && write_line(out, std::string_view("41\n")) && close_output(out);
    SetCurrentDirectoryW(before);
    SCOPED_TRACE(fs::path(name).string());
    EXPECT_EQ(byte, 'A');
    EXPECT_EQ(as_a_folder, std::nullopt);
    EXPECT_TRUE(written);
    EXPECT_EQ(read_file(fs::path(folder.own + L"\\ram08.hex")), "41\r\n");
    EXPECT_FALSE(fs::exists(folder.sibling / "ram08.hex"));
  }
}

// Another drive's current folder is kept in a variable (=Z:, as cmd's cd /d
// sets it). Where its name ends in a dot, Win32 trims it as it joins a name
// to it: Z:in.bin must still reach that folder, not its sibling. Under wine
// Z: is the Linux root, and this process's folders are on C:.
TEST_F(Files, DriveRelativeNamesReachThatDrivesFolderItself) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) GTEST_SKIP() << "not under wine: no second drive to be had";
  std::string on_z = unix_name(dir_.c_str());
  std::replace(on_z.begin(), on_z.end(), '/', '\\');
  const fs::path parent = fs::path("Z:" + on_z);
  const TrimmedFolder folder(parent, L"a.");
  wchar_t folder_before[MAX_PATH], variable_before[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, folder_before), 0u);
  const DWORD had_variable = GetEnvironmentVariableW(L"=Z:", variable_before, MAX_PATH);
  // The current folder on C:, and Z:'s own in the variable.
  ASSERT_TRUE(SetCurrentDirectoryW(dir_.c_str()));
  ASSERT_TRUE(SetEnvironmentVariableW(L"=Z:", (parent / L"a.").c_str()));
  const auto byte = first_byte("Z:in.bin");
  SetCurrentDirectoryW(folder_before);
  SetEnvironmentVariableW(L"=Z:", had_variable > 0 ? variable_before : nullptr);
  EXPECT_EQ(byte, 'A');
}
#endif

TEST_F(Files, ADirectoryIsNoInput) {
  fs::create_directory(dir_ / "directory");
  EXPECT_LT(open_input(at("directory").c_str()), 0);
  EXPECT_LT(open_input(at("missing").c_str()), 0);
}

}  // namespace
