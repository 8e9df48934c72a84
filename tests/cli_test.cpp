// Runs the built program in a fresh directory per case and checks everything
// it can be seen to do: the exact bytes on standard output, an empty standard
// error, the exit status, and every file in the directory afterwards.
// This file is UTF-8, and so are the names in it.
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

namespace {

// Names in this file are UTF-8, whatever the platform's narrow encoding.
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8_of(const fs::path& path) {
  const auto name = path.generic_u8string();
  return {name.begin(), name.end()};
}
// With the platform's own separators, as \\?\ names need them.
std::string native_utf8_of(fs::path path) {
  const auto name = path.make_preferred().u8string();
  return {name.begin(), name.end()};
}


// A run that has not ended by then hangs, and is killed.
constexpr auto patience = 30s;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A path that reaches exactly the file it names: on Windows one that Win32
// does not rewrite, so that names ending in a dot or a space can be made.
fs::path verbatim(const fs::path& path) {
#ifdef _WIN32
  return fs::path(L"\\\\?\\" + fs::absolute(path).lexically_normal().make_preferred().wstring());
#else
  return path;
#endif
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(verbatim(path).parent_path());
  std::ofstream(verbatim(path), std::ios::binary) << bytes;
}

// A case's scratch area: `work` is the program's current directory; its
// standard output and error are kept beside it, out of the way.
struct Scratch {
  fs::path root, work;
  Scratch() {
    std::mt19937_64 random(std::random_device{}());
    do {
      root = fs::temp_directory_path() / ("ramhex-test-" + std::to_string(random()));
    } while (!fs::create_directory(root));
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
Child start(const Scratch& scratch, const std::vector<std::string>& args, const fs::path& directory,
            const std::function<void()>& in_child = {}, bool standard_streams_closed = false,
            const std::vector<std::string>& strace = {}) {
  return start_program({args, directory, scratch.root / "stdout", scratch.root / "stderr", standard_streams_closed,
                        in_child, strace});
}

Child start(const Scratch& scratch, const std::vector<std::string>& args) {
  return start(scratch, args, scratch.work);
}

Outcome finish(const Scratch& scratch, Child child) {
  Outcome run;
  run.status = wait_for(child, patience);
  run.out = read_file(scratch.root / "stdout");
  run.err = read_file(scratch.root / "stderr");
  return run;
}

// Every entry below `dir`: a file with its bytes, a directory, a FIFO, or a
// link with its target. Comparing two of these shows anything created or
// changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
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

void create(const fs::path& work, const Entry& e) {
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
  bool standard_streams_closed = false;   // started without them, so nothing is seen on them
  std::function<void()> in_child = {};    // POSIX: sets a limit for the program
  std::vector<std::string> strace = {};   // POSIX: strace options that inject a failure ("@DIR@" as in args)
  int signal = 0;                         // the signal that is to end the run, instead of a status
  // Why the case cannot run under an emulator, where it cannot.
  const char* not_under_an_emulator = nullptr;
};

const std::string old_image = "ff\nff\nff\nff\nff\nff\nff\nff\n";
const std::string seven_bytes("\x00\x0a\x0d\x1a\x7f\x80\xff", 7);
const std::string seven_lines = "00\n0a\n0d\n1a\n7f\n80\nff\n";
const std::string same_file = "Error: Input file is also the output file ram08.hex\n";
const Entry old_output{Entry::file, "ram08.hex", old_image};

// The run refused to convert ram08.hex into itself, said so, and left
// `image` holding `kept`.
void expect_refused_as_the_same_file(const Outcome& run, const fs::path& image, const std::string& kept) {
  EXPECT_EQ(run.out, text(same_file));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, shown(-1));
  EXPECT_EQ(read_file(image), kept);
}

#ifdef _WIN32
// `name` opens nothing, for Win32 would make another file or a device of
// it: the old image stays as it was.
Case opens_nothing(const char* case_name, std::vector<Entry> files, const std::string& name) {
  files.insert(files.begin(), old_output);
  return {case_name, std::move(files), {name}, "Error: Can not open file " + name + "\n", -1};
}
#else
// `signal` sent by strace at the 342nd line, which starts at byte 1023, one
// byte short of the file size limit: its first write takes one byte, the
// second fails, and the file is cut back to 341 lines. The run then dies by
// the signal, whether it came with the first write or with the second.
Case signal_at_the_line_the_limit_cuts(const char* name, int signal, bool with_the_first_write) {
  std::string lines;
  for (int i = 0; i < 341; ++i) lines += "41\n";
  return {.name = name,
          .setup = {{Entry::file, "in.bin", std::string(1000, 'A')}},
          .args = {"in.bin"},
          .out = "",
          .status = 0,
          .image = lines,
          .in_child =
              [] {
                const rlimit limit{1024, 1024};
                setrlimit(RLIMIT_FSIZE, &limit);
              },
          .strace = {"-P", "@DIR@/ram08.hex", "-e",
                     "inject=write:signal=" + std::to_string(signal) + ":when=" + (with_the_first_write ? "342" : "343")},
          .signal = signal};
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

// `name` reaches standard input, which the parent closed: it opens nothing.
Case stand_in_named(const char* case_name, const std::string& name) {
  return {.name = case_name,
          .setup = {old_output},
          .args = {name},
          .out = "Error: Can not open file " + name + "\n",
          .status = -1,
          .in_child = [] { close(STDIN_FILENO); }};
}

// The descriptors from 3 to 6 closed, as a parent may leave them; qemu holds
// some of its own there.
void close_descriptors_3_to_6() {
  for (int fd = 3; fd <= 6; ++fd) close(fd);
}
constexpr const char* qemu_holds_descriptors = "qemu holds descriptors of its own, which these names reach";

Case closed_descriptor_named(const char* case_name, const std::string& name) {
  return {.name = case_name,
          .setup = {old_output},
          .args = {name},
          .out = "Error: Can not open file " + name + "\n",
          .status = -1,
          .in_child = close_descriptors_3_to_6,
          .not_under_an_emulator = qemu_holds_descriptors};
}

// ram08.hex a link to /dev/fd/`fd`, the input in.bin opened as 3: refused
// with `out`, and in.bin untouched.
Case image_linked_to_a_descriptor(const char* case_name, int fd, const std::string& out) {
  return {.name = case_name,
          .setup = {{Entry::file, "in.bin", "A"}, {Entry::symlink, "ram08.hex", "/dev/fd/" + std::to_string(fd)}},
          .args = {"in.bin"},
          .out = out,
          .status = -1,
          .in_child = close_descriptors_3_to_6,
          .not_under_an_emulator = qemu_holds_descriptors};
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
#endif

const Case cases[] = {
    {"Converts", {{Entry::file, "in.bin", seven_bytes}}, {"in.bin"}, "", 0, seven_lines},
    {"EmptyInputGivesEmptyImage", {{Entry::file, "in.bin"}}, {"in.bin"}, "", 0, ""},
    {"TruncatesALongerOldImage", {old_output, {Entry::file, "in.bin", "A"}}, {"in.bin"}, "", 0, "41\n"},
    {"InputInAnotherDirectory", {{Entry::file, "sub/in.bin", "AB"}}, {"sub/in.bin"}, "", 0, "41\n42\n"},
    {"DashIsAFileName", {{Entry::file, "-", "A"}}, {"-"}, "", 0, "41\n"},
    {"OptionLikeNameIsAFileName", {{Entry::file, "--help", "A"}}, {"--help"}, "", 0, "41\n"},
    // Names from no one code page, each converting the file it names.
    {"LatinName", {{Entry::file, "café.bin", "A"}}, {"café.bin"}, "", 0, "41\n"},
    {"CyrillicName", {{Entry::file, "данные.bin", "A"}}, {"данные.bin"}, "", 0, "41\n"},
    {"JapaneseName", {{Entry::file, "データ.bin", "A"}}, {"データ.bin"}, "", 0, "41\n"},
    {"EmojiName", {{Entry::file, "🙂.bin", "A"}}, {"🙂.bin"}, "", 0, "41\n"},
    // A code page without Ł and ź would pass "Lodz.bin", the other file.
    {"LookAlikeNames", {{Entry::file, "Łódź.bin", "A"}, {Entry::file, "Lódz.bin", "B"}}, {"Łódź.bin"}, "", 0, "41\n"},

    {"NoArgument", {old_output}, {}, "Error: Please input a binary file name!\n", -1},
    {"TwoArguments", {old_output, {Entry::file, "a.bin", "A"}, {Entry::file, "b.bin", "B"}}, {"a.bin", "b.bin"},
     "Error: Input Error!\nError: Can not open file \n", -1},
    {"ThreeArguments", {}, {"a.bin", "b.bin", "c.bin"}, "Error: Input Error!\nError: Can not open file \n", -1},
    {"EmptyName", {old_output}, {""}, "Error: Can not open file \n", -1},
    {"MissingInput", {old_output}, {"missing.bin"}, "Error: Can not open file missing.bin\n", -1},
    {"MissingNonAsciiInput", {old_output}, {"нет.bin"}, "Error: Can not open file нет.bin\n", -1},
    {"DirectoryInput", {old_output, {Entry::directory, "sub"}}, {"sub"}, "Error: Can not open file sub\n", -1},
    {"OutputCannotBeCreated", {{Entry::directory, "ram08.hex"}, {Entry::file, "in.bin", "A"}}, {"in.bin"},
     "Error: Can not create file ram08.hex\n", -1},

    {"InputIsTheOutput", {old_output}, {"ram08.hex"}, same_file, -1},
    {"InputIsTheOutputByRelativePath", {old_output, {Entry::directory, "sub"}}, {"sub/../ram08.hex"}, same_file, -1},
    {"InputIsTheOutputByAbsolutePath", {old_output}, {"@DIR@/ram08.hex"}, same_file, -1},
    {"InputIsAHardLinkToTheOutput", {old_output, {Entry::hard_link, "in.bin", "ram08.hex"}}, {"in.bin"}, same_file, -1},
    // The name passes through the platform's narrow encoding on its way in.
    {"InputIsTheOutputInANonAsciiDirectory", {{Entry::file, "€uro/ram08.hex", old_image}}, {"../€uro/ram08.hex"},
     same_file, -1, std::nullopt, "€uro"},
    {"InputIsTheOutputInACyrillicDirectory", {{Entry::file, "проект/ram08.hex", old_image}},
     {"../проект/ram08.hex"}, same_file, -1, std::nullopt, "проект"},
    {"WildcardIsAFileName", {old_output, {Entry::file, "a1.bin", "A"}, {Entry::file, "a2.bin", "B"}}, {"a*.bin"},
     "Error: Can not open file a*.bin\n", -1},

    // A parent may start it with standard input, output and error closed: the
    // files it opens must never become them, or a message lands in a file.
    {.name = "ConvertsWithStandardStreamsClosed",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .standard_streams_closed = true},
    {.name = "InputIsTheOutputWithStandardStreamsClosed",
     .setup = {old_output, {Entry::hard_link, "in.bin", "ram08.hex"}},
     .args = {"in.bin"},
     .out = "",
     .status = -1,
     .standard_streams_closed = true},

#ifdef _WIN32
    {"InputIsTheOutputInOtherCase", {old_output}, {"RAM08.HEX"}, same_file, -1},
    // NTFS takes a lone surrogate in a name; converted to any code page or to
    // UTF-8 it would become U+FFFD and name this other file. Wine cannot make
    // such a name, so it opens nothing; the message shows U+FFFD in UTF-8.
    {"LoneSurrogateNamesNoOtherFile", {old_output, {Entry::file, "a\uFFFDb.bin", "A"}}, {"a\xED\xA0\x80" "b.bin"},
     "Error: Can not open file a\uFFFDb.bin\n", -1},
    // A name opens what Win32 makes of it, or nothing: a name that Win32
    // would turn into another file or a device opens nothing; the file that
    // it names exactly is reached through \\?\ or \??\, and a bare device
    // name stays an input. Wine answers as Windows 10 does.
    opens_nothing("TrailingDotNamesNoOtherFile", {{Entry::file, "x.bin", "A"}, {Entry::file, "x.bin.", "B"}},
                  "x.bin."),
    opens_nothing("TrailingSpaceNamesNoOtherFile", {{Entry::file, "x.bin", "A"}, {Entry::file, "x.bin ", "B"}},
                  "x.bin "),
    opens_nothing("FolderWithATrailingDotNamesNoOtherFolder",
                  {{Entry::file, "dir/x.bin", "A"}, {Entry::file, "dir./x.bin", "B"}}, "dir.\\x.bin"),
    {"FolderWithATrailingSpaceIsKept", {old_output, {Entry::file, "dir /x.bin", "A"}}, {"dir \\x.bin"}, "", 0,
     "41\n"},
    opens_nothing("DeviceNameWithExtensionNamesNoDevice", {{Entry::file, "nul.bin", "A"}}, "nul.bin"),
    opens_nothing("DeviceNameInAFolderNamesNoDevice", {{Entry::file, "sub/nul", "A"}}, "sub\\nul"),
    opens_nothing("DeviceNameInAFolderWithASlashNamesNoDevice", {{Entry::file, "sub/NUL", "A"}}, "sub/NUL"),
    opens_nothing("DeviceNameInAFullPathNamesNoDevice", {{Entry::file, "sub/nul", "A"}}, "@DIR@\\sub\\nul"),
    // Every component is kept, yet the name became a device.
    opens_nothing("DeviceNameInTheCurrentFolderNamesNoDevice", {{Entry::file, "nul", "A"}}, ".\\nul"),
    // The console's keyboard and screen, reached by file names.
    opens_nothing("ConsoleInputNameNamesNoConsole", {{Entry::file, "CONIN$.bin", "A"}}, "CONIN$.bin"),
    opens_nothing("ConsoleOutputNameNamesNoConsole", {{Entry::file, "conout$.txt", "A"}}, "conout$.txt"),
    {"VerbatimNameOpensExactlyThatFile", {old_output, {Entry::file, "x.bin", "A"}, {Entry::file, "x.bin.", "B"}},
     {"\\\\?\\@DIR@\\x.bin."}, "", 0, "42\n"},
    {"NtNameOpensExactlyThatFile", {old_output, {Entry::file, "x.bin", "A"}, {Entry::file, "x.bin.", "B"}},
     {"\\??\\@DIR@\\x.bin."}, "", 0, "42\n"},
    // .. climbs out of whatever it was written under in a device path, into
    // the device namespace: NUL.
    opens_nothing("DevicePathClimbingToADevice", {}, "\\\\.\\Z:\\..\\nul"),
    opens_nothing("DevicePathWithSlashesClimbingToADevice", {}, "//./Z:/../nul"),
    opens_nothing("DevicePathByQuestionMarkClimbingToADevice", {}, "//?/Z:/../nul"),
    opens_nothing("DevicePathByQuestionMarkAndABackslashClimbingToADevice", {}, "\\\\?/Z:\\..\\nul"),
    opens_nothing("GlobalRootClimbingToADevice", {}, "\\\\.\\GLOBALROOT\\?\?\\Z:\\..\\nul"),
    opens_nothing("GlobalRootClimbingTwoFoldersToADevice", {}, "\\\\.\\GLOBALROOT\\?\?\\Z:\\tmp\\..\\..\\nul"),
    opens_nothing("GlobalRootWithSlashesClimbingToADevice", {}, "//./GLOBALROOT/?\?/Z:/tmp/../../NUL"),
    opens_nothing("GlobalRootThroughDeviceClimbingToADevice", {}, "\\\\.\\GLOBALROOT\\Device\\..\\?\?\\Z:\\..\\nul"),
    opens_nothing("GlobalRootDosDevicesClimbingToADevice", {}, "\\\\.\\GLOBALROOT\\DosDevices\\Z:\\..\\nul"),
    opens_nothing("GlobalRootSmallDriveClimbingToADevice", {}, "//./GLOBALROOT/?\?/z:/../NUL"),
    // A trailing separator names a folder.
    opens_nothing("TrailingSeparatorNamesAFolder", {{Entry::file, "in.bin", "A"}}, "in.bin\\"),
    {"DevicePathToAFileNamedLikeADevice", {old_output, {Entry::file, "nul.bin", "A"}}, {"\\\\.\\@DIR@\\nul.bin"},
     "", 0, "41\n"},
    {"BareDeviceNameIsAnInput", {old_output}, {"NUL"}, "", 0, ""},
    // Under wine, Z: is the Linux root, and its /proc/self/mem fails a read.
    {"ReadError", {old_output}, {"Z:\\proc\\self\\mem"}, "Error: Can not read file Z:\\proc\\self\\mem\n", -1, ""},
    // A failed run leaves no image where there was none.
    {"ReadErrorLeavesNoImageWhereThereWasNone", {}, {"Z:\\proc\\self\\mem"},
     "Error: Can not read file Z:\\proc\\self\\mem\n", -1},
#else
    {"InputIsASymlinkToTheOutput", {old_output, {Entry::symlink, "in.bin", "ram08.hex"}}, {"in.bin"}, same_file, -1},
    {"OutputIsASymlinkToTheInput", {{Entry::file, "in.bin", "A"}, {Entry::symlink, "ram08.hex", "in.bin"}}, {"in.bin"},
     same_file, -1},
    // Writing into its own input, the program would wait for itself forever.
    {"InputIsTheOutputFifo", {{Entry::fifo, "ram08.hex"}}, {"ram08.hex"}, same_file, -1},

    // /proc/self/mem opens, but reading its first page fails.
    {"ReadError", {old_output}, {"/proc/self/mem"}, "Error: Can not read file /proc/self/mem\n", -1, ""},
    // A failed run leaves no image where there was none.
    {"ReadErrorLeavesNoImageWhereThereWasNone", {}, {"/proc/self/mem"}, "Error: Can not read file /proc/self/mem\n",
     -1},
    // Every write to /dev/full fails as on a full disk.
    {"WriteError", {{Entry::file, "in.bin", "AB"}, {Entry::symlink, "ram08.hex", "/dev/full"}}, {"in.bin"},
     "Error: Can not write file ram08.hex\n", -1},
    // Nothing the run needs may come from a stack of normal size: running out
    // of it would kill the run after the old image was emptied.
    {.name = "ConvertsWithASmallStack",
     .setup = {old_output, {Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .image = seven_lines,
     .in_child =
         [] {
           const rlimit limit{64 * 1024, 64 * 1024};
           setrlimit(RLIMIT_STACK, &limit);
         }},
    // A FIFO is held like a file, but a device is not: a run writing to
    // /dev/null must not refuse another. The lock taken here goes with the
    // descriptor into the program, where it is another open file's.
    {.name = "DeviceOutputIsNotLocked",
     .setup = {{Entry::file, "in.bin", "A"}, {Entry::symlink, "ram08.hex", "/dev/null"}},
     .args = {"in.bin"},
     .out = "",
     .status = 0,
     .in_child = [] { flock(open("/dev/null", O_RDONLY), LOCK_EX); }},

    // Failures that the system seldom gives, injected into one system call
    // of the real program by strace.
    // Nothing to fill the closed standard descriptors with: the run must stop
    // before it opens anything, or a message would land in the image.
    {.name = "GuardFailsWithStandardStreamsClosed",
     .setup = {old_output, {Entry::hard_link, "in.bin", "ram08.hex"}},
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
    refused_by("EmptyingFails", "Error: Can not create file ram08.hex\n",
               {"-P", "@DIR@/ram08.hex", "-e", "inject=ftruncate:error=EPERM"}),
    // NFS and SMB report a late write error at the close.
    {.name = "CloseFails",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "Error: Can not write file ram08.hex\n",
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
    refused_by("OutputKindUnknown", "Error: Can not create file ram08.hex\n",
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
    refused_by("OutputKindUnknownWithoutStatx", "Error: Can not create file ram08.hex\n",
               {"-P", "@DIR@/ram08.hex", "-e", "inject=statx:error=ENOSYS", "-e",
                "inject=newfstatat:error=EIO:when=1"}),
    refused_by("OutputIdentityUnknownWithoutStatx", same_file,
               {"-P", "@DIR@/ram08.hex", "-e", "inject=statx:error=ENOSYS", "-e",
                "inject=newfstatat:error=EIO:when=2"}),
    // A write cut short with a signal that ends the program pending: the
    // line is given up, not finished, so that a reader who stopped reading
    // cannot hold the run; the file is cut back to whole lines.
    third_write_injected("SignalDuringAShortWriteGivesUpTheLine", "retval=1:signal=SIGTERM", "00\n0a\n", SIGTERM),
    third_write_injected("SignalDuringAnInterruptedWriteGivesUpTheLine", "error=EINTR:signal=SIGINT", "00\n0a\n",
                         SIGINT),
    // Interrupted by a signal that does not end it, the write is made again.
    third_write_injected("InterruptedWriteIsMadeAgain", "error=EINTR", seven_lines),
    // A file whose writes keep answering "not now" (a FUSE server may) while
    // the system says it is ready: the run ends by itself, whole lines kept.
    {.name = "OutputThatNeverTakesAByte",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "Error: Can not write file ram08.hex\n",
     .status = -1,
     .image = "00\n0a\n",
     .strace = {"-P", "@DIR@/ram08.hex", "-e", "inject=write:error=EAGAIN:when=3+"}},
    // A file system that answers "interrupted" for ever (a FUSE server may):
    // the run ends by itself, and says so; the image holds whole lines.
    {.name = "OutputInterruptedForEver",
     .setup = {{Entry::file, "in.bin", seven_bytes}},
     .args = {"in.bin"},
     .out = "Error: Can not write file ram08.hex\n",
     .status = -1,
     .image = "00\n0a\n",
     .strace = {"-P", "@DIR@/ram08.hex", "-e", "inject=write:error=EINTR:when=3+"}},
    // Interrupted once, a read is made again; so is one that answered "not
    // now" (a FUSE server may), after a pause; either for ever fails it.
    input_read_injected("InputInterruptedForEver", "error=EINTR:when=2+", "Error: Can not read file in.bin\n", -1,
                        seven_lines),
    input_read_injected("InputInterruptedOnce", "error=EINTR:when=1", "", 0, seven_lines),
    input_read_injected("InputNotNowOnce", "error=EAGAIN:when=1", "", 0, seven_lines),
    input_read_injected("InputNotNowForEver", "error=EAGAIN:when=2+", "Error: Can not read file in.bin\n", -1,
                        seven_lines),
    // A write that fails for good (EIO) fails the run, even if the next
    // try would go through; one that answered "not now" is made again.
    third_write_injected("WriteErrorOnceFailsTheRun", "error=EIO", "00\n0a\n", 0,
                         "Error: Can not write file ram08.hex\n"),
    third_write_injected("WriteNotNowOnceIsMadeAgain", "error=EAGAIN", seven_lines),
    // The guard fills a closed standard input with a stand-in of its own,
    // which no name opens again: the run opens nothing, as if the
    // descriptor were closed, and the old image stays.
    stand_in_named("StandardInputClosedIsNoInput", "/dev/stdin"),
    stand_in_named("StandardInputClosedIsNoInputByDevFd", "/dev/fd/0"),
    stand_in_named("StandardInputClosedIsNoInputByProc", "/proc/self/fd/0"),
    {.name = "StandardOutputClosedIsNoInput",
     .setup = {old_output},
     .args = {"/dev/stdout"},
     .out = "",
     .status = -1,
     .standard_streams_closed = true},
    {.name = "DevNullConvertsWithStandardStreamsClosed",
     .setup = {old_output},
     .args = {"/dev/null"},
     .out = "",
     .status = 0,
     .image = "",
     .standard_streams_closed = true},
    signal_at_the_line_the_limit_cuts("SigtermAfterAFailedWriteLeavesWholeLines", SIGTERM, false),
    signal_at_the_line_the_limit_cuts("SigintAfterAFailedWriteLeavesWholeLines", SIGINT, false),
    signal_at_the_line_the_limit_cuts("SighupAfterAFailedWriteLeavesWholeLines", SIGHUP, false),
    // The signal comes as the line's first write is made, before the limit
    // has taken part of it: the line is held off from signals from its start.
    signal_at_the_line_the_limit_cuts("SigtermAtALineTheLimitCutsLeavesWholeLines", SIGTERM, true),
    // The program holds no descriptor of its own that a name could reach:
    // /dev/fd/N of a descriptor that the parent left closed opens nothing,
    // and a ram08.hex that links to one is nothing to create; one that links
    // to the input's is the input.
    closed_descriptor_named("Descriptor3ClosedIsNoInput", "/dev/fd/3"),
    closed_descriptor_named("Descriptor4ClosedIsNoInput", "/dev/fd/4"),
    closed_descriptor_named("Descriptor5ClosedIsNoInput", "/dev/fd/5"),
    closed_descriptor_named("Descriptor6ClosedIsNoInput", "/dev/fd/6"),
    closed_descriptor_named("Descriptor3ClosedIsNoInputByProc", "/proc/self/fd/3"),
    image_linked_to_a_descriptor("ImageLinkedToTheInputsDescriptor", 3, same_file),
    image_linked_to_a_descriptor("ImageLinkedToAClosedDescriptor4", 4, "Error: Can not create file ram08.hex\n"),
    image_linked_to_a_descriptor("ImageLinkedToAClosedDescriptor5", 5, "Error: Can not create file ram08.hex\n"),
    image_linked_to_a_descriptor("ImageLinkedToAClosedDescriptor6", 6, "Error: Can not create file ram08.hex\n"),
#endif
};

// Names the case, not its bytes, in test output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Cli : public testing::TestWithParam<Case> {};

TEST_P(Cli, Behaves) {
  const Case& c = GetParam();
  if (!c.strace.empty() && !strace_works()) GTEST_SKIP() << "strace cannot run here; it injects this case's failure";
#ifdef RAMHEX_TESTS_EMULATOR
  if (c.not_under_an_emulator) GTEST_SKIP() << c.not_under_an_emulator;
#endif
  Scratch scratch;
  for (const auto& entry : c.setup) create(scratch.work, entry);
  auto expected_files = snapshot(scratch.work);
  const fs::path directory = (scratch.work / path_of(c.directory)).lexically_normal();
  if (c.image) expected_files[utf8_of((directory / "ram08.hex").lexically_relative(scratch.work))] = "file: " + text(*c.image);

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

  EXPECT_EQ(run.out, text(placed(c.out)));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, c.signal ? 1000 + c.signal : shown(c.status));
  EXPECT_EQ(snapshot(scratch.work), expected_files);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cli, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Waits, up to a generous limit, until `holds` is true; false when it never was.
bool eventually(const std::function<bool()>& holds) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Waits for ram08.hex to hold `expected`.
bool image_reaches(const fs::path& image, const std::string& expected) {
  return eventually([&] { return read_file(image) == expected; });
}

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
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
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
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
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
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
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
  EXPECT_EQ(refused.out, text("Error: Can not create file ram08.hex\n"));
  EXPECT_EQ(refused.err, "");
  EXPECT_EQ(refused.status, shown(-1));
  ASSERT_TRUE(serial.write("C"));
  EXPECT_TRUE(image_reaches(image, text("41\n43\n")));
  serial.end();
  const Outcome outcome = finish(scratch, first);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(read_file(image), text("41\n43\n"));

  // Once the first run is done, the image is free.
  const Outcome converted = start_second();
  EXPECT_EQ(converted.out, "");
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(read_file(image), text("42\n"));
}

#ifdef _WIN32
// Another program maps ram08.hex (a simulator, an editor): Windows cannot
// empty a mapped file, and the old image must stay as it is.
TEST(CliMappedImage, CannotBeEmptied) {
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  write_file(image, old_image);
  write_file(scratch.work / "in.bin", "A");
  const HANDLE file = CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);

  const Outcome run = finish(scratch, start(scratch, {"in.bin"}));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  EXPECT_EQ(run.out, text("Error: Can not create file ram08.hex\n"));
  EXPECT_EQ(run.status, shown(-1));
  EXPECT_EQ(read_file(image), old_image);
}
#endif

#ifdef _WIN32
// Under wine, C: is a folder of the prefix and Z: the Linux root, and each
// open file reports the volume serial of the drive its path lies under. A
// hard link to ram08.hex outside C:'s folder, reached through Z:, is the
// image under another serial: its size and times give it away.
TEST(CliWineDrives, HardLinkThroughAnotherDriveIsTheSameFile) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) GTEST_SKIP() << "not under wine";
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  write_file(image, old_image);
  std::mt19937_64 random(std::random_device{}());
  const std::wstring link = L"Z:\\tmp\\ramhex-link-" + std::to_wstring(random()) + L".bin";
  if (!CreateHardLinkW(link.c_str(), image.c_str(), nullptr)) GTEST_SKIP() << "/tmp is on another file system";
  const Outcome run = finish(scratch, start(scratch, {std::string(link.begin(), link.end())}));
  DeleteFileW(link.c_str());
  expect_refused_as_the_same_file(run, image, old_image);
}
#endif

#ifdef _WIN32
// A name on another drive's current folder, which the system keeps in a
// variable (=Z:, as cmd's cd /d sets it) that the program inherits: under
// wine, asking for the size of such a name's full path crashed the program.
TEST(CliDriveFolder, NameOnAnotherDrivesCurrentFolder) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr)
    GTEST_SKIP() << "not under wine: no second drive that is known to be writable";
  Scratch scratch;  // on C:
  std::mt19937_64 random(std::random_device{}());
  const fs::path folder = L"Z:\\tmp\\ramhex-drive-" + std::to_wstring(random());
  write_file(folder / "in.bin", "A");
  write_file(scratch.work / "ram08.hex", old_image);
  ASSERT_TRUE(SetEnvironmentVariableW(L"=Z:", folder.c_str()));
  const Outcome run = finish(scratch, start(scratch, {"Z:in.bin"}));
  SetEnvironmentVariableW(L"=Z:", nullptr);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(scratch.work / "ram08.hex"), text("41\n"));
}

// The bytes of an image, or nothing where it is no image.
std::optional<std::string> bytes_of_image(const std::string& image) {
  std::string bytes;
  for (std::size_t at = 0; at < image.size(); at += 4) {
    if (image.compare(at + 2, 2, "\r\n") != 0) return std::nullopt;
    bytes += static_cast<char>(std::stoi(image.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

// Hostile names given to the program itself, a hundred a run, each run a
// start of the program under wine, which a busy machine makes slow
// (names_test tries many more in one process; bench/stress/names.sh gives
// the program as many as RAMHEX_CLI_NAMES_COUNT asks): each run converts
// exactly the file that the name says, its marker, or opens nothing and
// says so, the old image kept. Names that spell a device are left to
// names_test, which opens them without reading them.
TEST(CliHostileNames, ConvertWhatTheySayOrNothing) {
  const NameSandbox sandbox;
  if (!sandbox.why_not.empty()) GTEST_SKIP() << sandbox.why_not;
  const auto per_folder = from_environment("RAMHEX_CLI_NAMES_COUNT", 100) / 2;
  const Tree& here = sandbox.trees[0];  // Z:, where a child can start
  const std::u16string c_folder = sandbox.trees[1].root + u"\\cwd.";
  ASSERT_TRUE(SetEnvironmentVariableW(L"=C:", fs::path(c_folder).c_str()));
  Scratch scratch;  // its standard output and error
  NameGenerator names(from_environment("RAMHEX_NAMES_SEED", 2), sandbox.trees);
  int converted = 0, refused = 0, devices = 0;
  std::vector<std::string> escapes;
  for (const auto& folder : {here.root, here.root + u"\\a"}) {
    const Place place{folder, {{u'C', c_folder}}};
    const fs::path image = fs::path(folder) / "ram08.hex";
    for (std::uint64_t i = 0; i < per_folder; ++i) {
      const auto name = names.next();
      const auto designation = designation_of(name, place);
      if (designation.kind != Designation::Kind::file && designation.kind != Designation::Kind::nothing) {
        ++devices;
        continue;
      }
      write_file(image, old_image);
      const std::string arg = wtf8_from_utf16(name);
      const Outcome run = finish(scratch, start(scratch, {arg}, fs::path(folder)));
      const auto bytes = bytes_of_image(read_file(image));
      const auto marker = designation.kind == Designation::Kind::file ? marker_at(designation.path, sandbox.trees)
                                                                     : std::nullopt;
      if (run.status == shown(-1) && run.out == text("Error: Can not open file " + arg + "\n") &&
          read_file(image) == old_image) {
        ++refused;
      } else if (run.status == 0 && run.out.empty() && bytes && marker && same_ignoring_case(*bytes, *marker)) {
        ++converted;
      } else {
        escapes.push_back(arg + " in " + wtf8_from_utf16(folder) + ": status " + std::to_string(run.status) + ", " +
                          run.out + (bytes ? "image of \"" + *bytes + "\"" : "no image"));
      }
    }
  }
  SetEnvironmentVariableW(L"=C:", nullptr);
  std::cout << converted << " names converted, " << refused << " refused, " << devices << " devices left out\n";
  EXPECT_EQ(escapes, std::vector<std::string>{});
  EXPECT_GT(converted, 0);
}
#endif

#ifdef _WIN32
// On a volume that may show numbers of its own (under wine a tmpfs, such as
// /dev/shm; on Windows any that is not NTFS, ReFS, FAT or exFAT), an empty
// input written just now looks, by kind, size and time, like the empty
// image that the run makes: an image that this run made is never its input.
TEST(CliNewImage, IsNeverTheInput) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr)
    GTEST_SKIP() << "not under wine: no volume that is known to show numbers of its own";
  std::mt19937_64 random(std::random_device{}());
  const fs::path folder = L"Z:\\dev\\shm\\ramhex-new-" + std::to_wstring(random());
  std::error_code error;
  if (!fs::create_directory(folder, error)) GTEST_SKIP() << "no /dev/shm here";
  Scratch scratch;  // its standard output and error
  write_file(folder / "in.bin", "");
  const Outcome run = finish(scratch, start(scratch, {"in.bin"}, folder));
  const bool made = fs::exists(folder / "ram08.hex");
  const std::string image = read_file(folder / "ram08.hex");
  fs::remove_all(folder, error);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(made);
  EXPECT_EQ(image, "");
}
#endif

#ifdef _WIN32
// A name longer than the 260 characters of Win32's old limit, which the
// program lifts (its manifest says it is long-path aware; wine has no such
// limit): whole from the root, and relative to the current folder. Every
// answer that the program asks of the system about it is that long.
TEST(CliLongName, ConvertsPastTheOldLimit) {
  Scratch scratch;
  std::string folders;
  for (char letter = 'a'; letter < 'g'; ++letter) folders += std::string(50, letter) + "\\";
  write_file(scratch.work / path_of(folders + "in.bin"), "AB");
  for (const std::string& name : {native_utf8_of(scratch.work) + "\\" + folders + "in.bin", folders + "in.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_GT(name.size() + (name.starts_with(folders) ? native_utf8_of(scratch.work).size() : 0), 300u);
    write_file(scratch.work / "ram08.hex", old_image);
    const Outcome run = finish(scratch, start(scratch, {name}));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(scratch.work / "ram08.hex"), text("41\n42\n"));
  }
}
#endif

#ifndef _WIN32
// The image of `bytes` as ramhex writes it.
std::string image_of(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string image;
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    image += {digits[byte >> 4], digits[byte & 0x0f], '\n'};
  }
  return image;
}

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
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(read_file(image), "44\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal,
                         testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                         SignalCase{"HangUp", SIGHUP}, SignalCase{"Quit", SIGQUIT},
                                         SignalCase{"User1", SIGUSR1},
                                         SignalCase{"HangUpUnderNohup", SIGHUP, SignalCase::ignored},
                                         SignalCase{"TerminateHeldOffAtTheStart", SIGTERM, SignalCase::held_off}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

std::string random_bytes(std::size_t size) {
  std::mt19937 random(1215);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// A field of /proc/PID/stat, counting from 1 as proc(5) does; fields 1 and
// 2 (the name, which may hold blanks) are not asked for.
std::string process_field(pid_t pid, int field) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos) return {};
  std::istringstream rest(stat.substr(after_name + 2));
  std::string value;
  for (int at = 3; at <= field; ++at) rest >> value;
  return value;
}

// True once every thread of `pid` is in `state` (proc(5)'s letter).
bool state_becomes(pid_t pid, const std::string& state) {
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
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, ending ? 1000 + ending : 0);
    EXPECT_EQ(read_file(image), "41\n42\n");
  }
}

// A capture started without a terminal by a session leader (a service,
// setsid ramhex /dev/ttyUSB0) must not make the line its controlling
// terminal: a hang-up would then kill it, and an interrupt character in
// the data end it. Here the other side of a pseudo-terminal closes: a
// failed read, reported, not a SIGHUP.
TEST(CliTerminalInput, NeverBecomesTheControllingTerminal) {
  Scratch scratch;
  const int line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  ASSERT_EQ(grantpt(line), 0);
  ASSERT_EQ(unlockpt(line), 0);
  const std::string terminal = ptsname(line);
  const Child run = start(scratch, {terminal}, scratch.work, [] { setsid(); });
  const auto pid = static_cast<pid_t>(run.id);
  ASSERT_EQ(write(line, "A\n", 2), 2);
  ASSERT_TRUE(image_reaches(scratch.work / "ram08.hex", "41\n0a\n"));
  EXPECT_EQ(process_field(pid, 7), "0") << "the terminal became the run's controlling terminal";
  close(line);
  const Outcome outcome = finish(scratch, run);
  EXPECT_EQ(outcome.out, "Error: Can not read file " + terminal + "\n");
  EXPECT_EQ(outcome.status, shown(-1));
}

// A session leader without a terminal (a service, setsid) whose ram08.hex
// is a terminal (a link to one): writing the image must not make it the
// run's controlling terminal, or its hang-up would kill the run.
TEST(CliTerminalOutput, NeverBecomesTheControllingTerminal) {
  Scratch scratch;
  const int line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  ASSERT_EQ(grantpt(line), 0);
  ASSERT_EQ(unlockpt(line), 0);
  fs::create_symlink(ptsname(line), scratch.work / "ram08.hex");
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
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
}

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
  EXPECT_EQ(refused.out, "Error: Can not create file ram08.hex\n");
  EXPECT_EQ(refused.status, shown(-1));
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
  EXPECT_EQ(run.out, "Error: Can not write file ram08.hex\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, shown(-1));
}

// A run that converts `input` into a FIFO ram08.hex whose reader is open from
// the start but reads nothing until the test says: the pipe fills, and the
// run waits for it. The reader is not inherited, or the program would hold
// a reader of its own.
// The FIFO holds a page, or what the system gives a pipe (64 KiB on Linux);
// the run may go under strace.
struct RunIntoAFifo {
  Scratch scratch;
  int reader = -1;
  Child run;
  explicit RunIntoAFifo(const std::string& input, bool one_page = false, const std::vector<std::string>& strace = {},
                        const std::function<void()>& in_child = {}) {
    write_file(scratch.root / "in.bin", input);
    const auto pipe = scratch.work / "ram08.hex";
    if (mkfifo(pipe.c_str(), 0600) != 0) return;
    reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0 && one_page && fcntl(reader, F_SETPIPE_SZ, 4096) != 4096) return;
    if (reader >= 0) run = start(scratch, {"../in.bin"}, scratch.work, in_child, false, strace);
    std::this_thread::sleep_for(300ms);  // the pipe is full, and the run waits
  }
  ~RunIntoAFifo() {
    if (reader >= 0) close(reader);
  }
};

// The reader starts late, then reads slowly: the run waits for it, however
// long, and converts every byte. The input is far more than a pipe holds,
// and the pipe holds a page, so that the run waits hundreds of times: each
// wait starts its count of answers of "not now" afresh.
TEST(CliFifoOutput, LateAndSlowReaderGetsEveryByte) {
  const std::string input = random_bytes(300'000);
  RunIntoAFifo fifo(input, true);
  ASSERT_GE(fifo.reader, 0);
  ASSERT_TRUE(fifo.run.started) << "a FIFO of one page cannot be had here";
  std::string received;
  eventually([&] {
    pollfd ready{fifo.reader, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) return false;
    char bytes[4096];
    const ssize_t count = read(fifo.reader, bytes, sizeof bytes);
    if (count <= 0) return true;
    received.append(bytes, static_cast<std::size_t>(count));
    std::this_thread::sleep_for(1ms);
    return false;
  });
  const Outcome outcome = finish(fifo.scratch, fifo.run);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(received == image_of(input)) << received.size() << " of " << image_of(input).size() << " bytes";
}

// The reader leaves while the run waits for it: a failed write, reported at
// once, never a run that spins or waits for ever.
TEST(CliFifoOutput, ReaderThatLeavesWhileTheRunWaits) {
  RunIntoAFifo fifo(std::string(300'000, 'A'));
  ASSERT_GE(fifo.reader, 0);
  close(fifo.reader);
  fifo.reader = -1;
  const Outcome outcome = finish(fifo.scratch, fifo.run);
  EXPECT_EQ(outcome.out, "Error: Can not write file ram08.hex\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, shown(-1));
}

// After one wait for the reader has ended, a signal during the next still
// ends the run, by that signal.
TEST(CliFifoOutput, SignalAfterAWaitEndsTheRun) {
  RunIntoAFifo fifo(std::string(1024 * 1024, 'A'));
  ASSERT_GE(fifo.reader, 0);
  char bytes[65536];
  std::size_t drained = 0;
  for (ssize_t count; drained < sizeof bytes * 4 && (count = read(fifo.reader, bytes, sizeof bytes)) > 0;)
    drained += static_cast<std::size_t>(count);
  EXPECT_GT(drained, 0u);
  std::this_thread::sleep_for(300ms);  // full again, and waiting again
  kill(static_cast<pid_t>(fifo.run.id), SIGTERM);
  EXPECT_EQ(wait_for(fifo.run, 10s), 1000 + SIGTERM);
}

// A run started under nohup, or by a parent that holds SIGTERM off, whose
// reader stopped reading: the signal that comes while a line waits for the
// reader changes nothing, and once the reader reads again every line
// arrives.
TEST(CliFifoOutput, SignalIgnoredOrHeldOffAtTheStartWhileALineWaits) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string input = random_bytes(300'000);
    RunIntoAFifo fifo(input, true, {}, [signal] {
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
    kill(static_cast<pid_t>(fifo.run.id), signal);
    std::this_thread::sleep_for(100ms);
    std::string received;
    eventually([&] {
      pollfd ready{fifo.reader, POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) return false;
      char bytes[4096];
      const ssize_t count = read(fifo.reader, bytes, sizeof bytes);
      if (count > 0) received.append(bytes, static_cast<std::size_t>(count));
      return count <= 0;
    });
    const Outcome outcome = finish(fifo.scratch, fifo.run);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(received == image_of(input)) << received.size() << " of " << image_of(input).size() << " bytes";
  }
}

// A signal sent to the program's own thread (as strace injects one) comes
// before the FIFO is full: it ends the run before the run waits for a
// reader who never reads.
TEST(CliFifoOutput, SignalToTheProgramsThreadEndsAWaitForAFullFifo) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run here; it sends the signal";
  RunIntoAFifo fifo(std::string(100 * 1024, 'A'), true,
                    {"-P", "ram08.hex", "-e", "inject=write:signal=SIGTERM:when=10"});
  ASSERT_GE(fifo.reader, 0);
  ASSERT_TRUE(fifo.run.started) << "a FIFO of one page cannot be had here";
  EXPECT_EQ(wait_for(fifo.run, patience), 1000 + SIGTERM);
}

// The same signal, sent to the program's thread while the run already
// waits for a reader who never reads: that wait ends too.
TEST(CliFifoOutput, SignalToTheProgramsThreadDuringAWaitForAFullFifo) {
  RunIntoAFifo fifo(std::string(100 * 1024, 'A'), true);
  ASSERT_GE(fifo.reader, 0);
  ASSERT_TRUE(fifo.run.started) << "a FIFO of one page cannot be had here";
  const auto pid = static_cast<pid_t>(fifo.run.id);
  ASSERT_EQ(syscall(SYS_tgkill, pid, pid, SIGTERM), 0);
  EXPECT_EQ(wait_for(fifo.run, patience), 1000 + SIGTERM);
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
  const int reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) return -1;
  const std::string terminal = ptsname(reader);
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
  // Sent once the writes wait, most of the time; sent earlier, it must end
  // the run all the same.
  std::this_thread::sleep_for(300ms);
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

// When ram08.hex stops taking bytes part-way, the run says so, and the image
// holds whole lines only: a loader must never read half a line as a byte.
// `image_size` is the size that the room for whole lines gives.
void expect_whole_lines_after_failed_write(const Scratch& scratch, const Outcome& run, const std::string& input,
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


TEST(CliWriteFailsPartWay, FileSizeLimit) {
  Scratch scratch;
  const std::string input = random_bytes(1000);
  write_file(scratch.root / "in.bin", input);
  // 1024 is no multiple of a line: the last line that fits, fits only in part.
  const Outcome run = finish(scratch, start(scratch, {"../in.bin"}, scratch.work, [] {
                               const rlimit limit{1024, 1024};
                               setrlimit(RLIMIT_FSIZE, &limit);
                             }));
  expect_whole_lines_after_failed_write(scratch, run, input, 1023);
}

// The process that strace started, where the test's child is strace.
pid_t traced_by(pid_t strace) {
  pid_t traced = 0;
  eventually([&] {
    std::istringstream children(read_file("/proc/" + std::to_string(strace) + "/task/" + std::to_string(strace) +
                                          "/children"));
    return static_cast<bool>(children >> traced);
  });
  return traced;
}

// Ctrl-C while a line that the file size limit took in part is being cut
// back: the run ends by the signal once the cut-back is done, never in the
// middle of it. strace holds the cut-back for half a second, and the
// signal comes then; a run that let the signal end it before the cut-back
// would leave the image at 1024 bytes, with half a line.
TEST(CliWriteFailsPartWay, SignalDuringTheCutBack) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run here; it holds the cut-back";
  Scratch scratch;
  write_file(scratch.root / "in.bin", std::string(1000, 'A'));
  const auto image = scratch.work / "ram08.hex";
  // The first ftruncate empties the image; the second cuts it back.
  const Child run = start(
      scratch, {"../in.bin"}, scratch.work,
      [] {
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
      },
      false, {"-P", native_utf8_of(image), "-e", "inject=ftruncate:delay_enter=500000:when=2"});
  ASSERT_TRUE(eventually([&] { return fs::exists(image) && fs::file_size(image) == 1024; }));
  kill(traced_by(static_cast<pid_t>(run.id)), SIGINT);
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
TEST(CliWriteFailsPartWay, SignalAfterAPartOfAnyLine) {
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
  ASSERT_EQ(prlimit(traced_by(static_cast<pid_t>(run.id)), RLIMIT_FSIZE, &limit, nullptr), 0);
  ASSERT_TRUE(serial.write("A"));
  EXPECT_EQ(wait_for(run, patience), 1000 + SIGTERM);
  EXPECT_EQ(read_file(image), lines);
}

// A signal sent to the program's own thread, not to the process (tgkill, as
// a debugger or strace sends one): it ends the run all the same, by that signal, whether the run waits for a
// slow input or converts one whose every write goes through (/dev/zero,
// which never ends: only the signal can end that run).
TEST(CliThreadSignal, EndsTheRun) {
  for (const bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "waiting for a slow input" : "converting /dev/zero");
    Scratch scratch;
    const auto image = scratch.work / "ram08.hex";
    SlowInput serial(scratch.root);
    const Child run = start(scratch, {waiting ? serial.name() : "/dev/zero"});
    const auto pid = static_cast<pid_t>(run.id);
    if (waiting) {
      ASSERT_TRUE(serial.write("AB"));
      ASSERT_TRUE(image_reaches(image, "41\n42\n"));
    } else {
      ASSERT_TRUE(eventually([&] { return fs::exists(image) && fs::file_size(image) > 0; }));
    }
    ASSERT_EQ(syscall(SYS_tgkill, pid, pid, SIGTERM), 0);
    EXPECT_EQ(wait_for(run, 10s), 1000 + SIGTERM);
    const std::string lines = read_file(image);
    EXPECT_TRUE(lines == (waiting ? "41\n42\n" : image_of(std::string(lines.size() / 3, '\0'))))
        << "the image of " << lines.size() << " bytes is not whole lines of what was read";
  }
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
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(image), lines);
  }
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
      {"close", {"EIO", "EINTR", "ENOSPC", "EDQUOT"}},
      {"unlinkat", {"EIO", "EBUSY", "EPERM"}},
  };
  const std::set<std::string> messages{"", "Error: Can not open file in.bin\n", "Error: Can not create file ram08.hex\n",
                                        "Error: Can not read file in.bin\n", "Error: Can not write file ram08.hex\n",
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

// Mount namespaces of the test's own, so that no mount outlives the test.
// False where that needs root.
bool in_private_mount_namespace() {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mount_tmpfs(const fs::path& dir, const char* options) {
  return mount("ramhex-test", dir.c_str(), "tmpfs", 0, options) == 0;
}

TEST(CliWriteFailsPartWay, FullDisk) {
  Scratch scratch;
  const std::string input = random_bytes(100 * 1024);
  write_file(scratch.root / "in.bin", input);
  if (!in_private_mount_namespace()) GTEST_SKIP() << "a private tmpfs needs root (unshare -m), so no full disk here";
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=64k"));
  struct statvfs disk;
  ASSERT_EQ(statvfs(scratch.work.c_str(), &disk), 0);
  // As many whole lines as the file system has room for.
  const std::size_t room = disk.f_bavail * disk.f_frsize;
  const Outcome run = finish(scratch, start(scratch, {"../in.bin"}));
  expect_whole_lines_after_failed_write(scratch, run, input, room - room % 3);
  umount2(scratch.work.c_str(), MNT_DETACH);
}

// Each the first file on a fresh tmpfs, the input and the old image have the
// same inode number and the same size, and are two files all the same: their
// times tell them apart. The input's is an hour old, as after cp -p; written
// within one tick of a coarse clock, both would have the same times.
TEST(CliTwoFileSystems, SameInodeNumberIsNotTheSameFile) {
  Scratch scratch;
  const auto other = scratch.root / "other";
  fs::create_directory(other);
  if (!in_private_mount_namespace()) GTEST_SKIP() << "a private tmpfs needs root (unshare -m)";
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=1m"));
  ASSERT_TRUE(mount_tmpfs(other, "size=1m"));
  write_file(scratch.work / "ram08.hex", old_image);
  const std::string input_bytes(old_image.size(), 'A');
  write_file(other / "in.bin", input_bytes);
  fs::last_write_time(other / "in.bin", fs::last_write_time(other / "in.bin") - 1h);
  struct stat image, input;
  ASSERT_EQ(stat((scratch.work / "ram08.hex").c_str(), &image), 0);
  ASSERT_EQ(stat((other / "in.bin").c_str(), &input), 0);
  ASSERT_EQ(image.st_ino, input.st_ino) << "no equal inode numbers here: the case is not made";

  const Outcome run = finish(scratch, start(scratch, {"../other/in.bin"}));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(scratch.work / "ram08.hex"), image_of(input_bytes));
  umount2(other.c_str(), MNT_DETACH);
  umount2(scratch.work.c_str(), MNT_DETACH);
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

// One device reached through two nodes (a second node made by mknod, as in
// a chroot or a container), a loop device and the file it reads, and two
// loop devices that read one file are each one file: converting one into
// the other is refused, and the device and its file keep every byte. Two
// devices, or a device and another file, convert. Loop device A reads
// a.img, B reads b.img (or a.img too).
struct DeviceCase {
  const char* name;
  bool b_reads_a;  // loop device B reads a.img too
  enum Image { node_of_a, link_to_a, hard_link_to_a_img, node_of_null } image;
  // "A" and "B" for the loop devices by their own nodes, "node" for a second
  // node of A beside the image, or a file's name.
  std::string input;
  bool same;  // else b.img's bytes are converted into device A
};
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

const DeviceCase device_cases[] = {
    {"SecondNodeOfTheInputsDevice", false, DeviceCase::node_of_a, "A", true},
    {"InputIsASecondNodeOfTheImagesDevice", false, DeviceCase::link_to_a, "node", true},
    {"ImageIsTheFileTheInputDeviceReads", false, DeviceCase::hard_link_to_a_img, "A", true},
    {"InputIsTheFileTheImagesDeviceReads", false, DeviceCase::node_of_a, "a.img", true},
    {"TwoLoopDevicesOfOneFile", true, DeviceCase::node_of_a, "B", true},
    // Not only loop devices: any device, as a node of /dev/null shows.
    {"SecondNodeOfACharacterDevice", false, DeviceCase::node_of_null, "/dev/null", true},
    {"TwoDevicesConvert", false, DeviceCase::node_of_a, "B", false},
    {"AnotherFileConvertsIntoADevice", false, DeviceCase::node_of_a, "b.img", false},
};

class CliDevice : public testing::TestWithParam<DeviceCase> {};

TEST_P(CliDevice, OneDeviceOrItsFileIsOneFile) {
  const DeviceCase& c = GetParam();
  Scratch scratch;
  Daemons mounts;
  // A tmpfs of the test's own, where device nodes open (/tmp may be nodev).
  if (!in_private_mount_namespace()) GTEST_SKIP() << "a private mount namespace needs root (unshare -m)";
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=1m"));
  mounts.mount_points.push_back(scratch.work);
  const std::string a_bytes = random_bytes(4096), b_bytes(a_bytes.rbegin(), a_bytes.rbegin() + 1024);
  write_file(scratch.work / "a.img", a_bytes);
  write_file(scratch.work / "b.img", b_bytes);
  const LoopDevice a(scratch.work / "a.img"), b(scratch.work / (c.b_reads_a ? "a.img" : "b.img"));
  if (a.path.empty() || b.path.empty()) GTEST_SKIP() << "no loop device to be had here (it needs root and /dev/loop-control)";
  const auto image = scratch.work / "ram08.hex";
  const auto node = [](const fs::path& at, mode_t kind, dev_t number) {
    return mknod(at.c_str(), kind | 0600, number) == 0;
  };
  switch (c.image) {
    case DeviceCase::node_of_a: ASSERT_TRUE(node(image, S_IFBLK, a.number)); break;
    case DeviceCase::link_to_a: fs::create_symlink(a.path, image); break;
    case DeviceCase::hard_link_to_a_img: fs::create_hard_link(scratch.work / "a.img", image); break;
    case DeviceCase::node_of_null: ASSERT_TRUE(node(image, S_IFCHR, makedev(1, 3))); break;
  }
  if (c.input == "node") {
    ASSERT_TRUE(node(scratch.work / "node", S_IFBLK, a.number));
  }
  const std::string input = c.input == "A" ? a.path : c.input == "B" ? b.path : c.input;

  const Outcome run = finish(scratch, start(scratch, {input}));
  EXPECT_EQ(run.err, "");
  if (c.same) {
    EXPECT_EQ(run.out, same_file);
    EXPECT_EQ(run.status, shown(-1));
    EXPECT_TRUE(read_file(a.path) == a_bytes) << "device A was written";
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(read_file(a.path).starts_with(image_of(b_bytes))) << "device A does not hold the image of b.img";
  }
  EXPECT_TRUE(read_file(scratch.work / "a.img") == a_bytes || !c.same) << "a.img was written";
  EXPECT_TRUE(read_file(scratch.work / "b.img") == b_bytes) << "b.img was written";
}

INSTANTIATE_TEST_SUITE_P(Devices, CliDevice, testing::ValuesIn(device_cases),
                         [](const testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

// Storage that takes every write into its cache and loses it at writeback,
// as a thin volume that ran out of room does (NFS, a removable disk pulled
// out, a quota checked late): ext4 on a loop device whose sparse backing
// file lies on a tmpfs too small for it. The image's 3 MB go into the page
// cache without an error; only the flush before the close tells that they
// never reached the disk. The run must say so, never exit 0.
TEST(CliStorageFailsAtWriteback, RunSaysTheImageWasNotStored) {
  Scratch scratch;
  Daemons backing_mount;
  if (!in_private_mount_namespace()) GTEST_SKIP() << "a private mount namespace needs root (unshare -m)";
  const auto backing = scratch.root / "backing";
  fs::create_directory(backing);
  ASSERT_TRUE(mount_tmpfs(backing, "size=2m"));
  backing_mount.mount_points.push_back(backing);
  const auto disk = backing / "disk.img";
  { std::ofstream(disk, std::ios::binary); }
  fs::resize_file(disk, 64 * 1024 * 1024);
  const Child mkfs = start_program({.args = {"-q", "-F", "-O", "^has_journal", "-E", "lazy_itable_init=1,nodiscard",
                                             disk.string()},
                                    .out = scratch.root / "mkfs.out",
                                    .err = scratch.root / "mkfs.err",
                                    .command = "mkfs.ext4"});
  if (!mkfs.started || wait_for(mkfs, patience) != 0)
    GTEST_SKIP() << "mkfs.ext4 did not run (it is Debian's package e2fsprogs)";
  const LoopDevice loop(disk);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device to be had here (it needs root and /dev/loop-control)";
  Daemons disk_mount;
  if (mount(loop.path.c_str(), scratch.work.c_str(), "ext4", 0, "noinit_itable") != 0)
    GTEST_SKIP() << "no ext4 here";
  disk_mount.mount_points.push_back(scratch.work);
  write_file(scratch.root / "in.bin", random_bytes(1'000'000));

  const Outcome run = finish(scratch, start(scratch, {"../in.bin"}));
  EXPECT_EQ(run.out, "Error: Can not write file ram08.hex\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, shown(-1));
}

// The options of an overlay, for the kernel's overlayfs and fuse-overlayfs alike.
std::string overlay_options(const fs::path& lower, const fs::path& upper, const fs::path& work) {
  return "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
}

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
    if (!in_private_mount_namespace()) {
      skip_reason = "a private mount namespace needs root (unshare -m)";
      return false;
    }
    if (!mount_tmpfs(scratch.work, "size=4m")) {
      skip_reason = "no tmpfs here";
      return false;
    }
    daemons.mount_points.push_back(scratch.work);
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
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 0);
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
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.status, 0);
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
  if (!in_private_mount_namespace()) GTEST_SKIP() << "a private mount namespace needs root (unshare -m)";
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=1m"));
  daemons.mount_points.push_back(scratch.work);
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

// Two files on overlayfs with other numbers, the same size and the same
// modification time (as after touch -r, or cp -p) are two files all the
// same when their birth times differ: the input lies in the lower layer,
// the image in the upper one.
TEST(CliMirrorBirthTime, FilesBornApartAreTwoFiles) {
  Scratch scratch;
  Daemons daemons;
  if (!in_private_mount_namespace()) GTEST_SKIP() << "a private mount namespace needs root (unshare -m)";
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=1m"));
  daemons.mount_points.push_back(scratch.work);
  const auto lower = scratch.work / "lower", upper = scratch.work / "upper", merged = scratch.work / "merged";
  for (const auto& dir : {lower, upper, merged, scratch.work / "scratch"}) fs::create_directory(dir);
  const std::string input(old_image.size(), 'A');
  write_file(lower / "in.bin", input);
  std::this_thread::sleep_for(50ms);  // some clocks tick every few milliseconds
  write_file(upper / "ram08.hex", old_image);
  fs::last_write_time(lower / "in.bin", fs::last_write_time(upper / "ram08.hex"));
  const std::string options = overlay_options(lower, upper, scratch.work / "scratch");
  if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) GTEST_SKIP() << "no overlayfs here";
  daemons.mount_points.push_back(merged);
  struct statx born;
  if (statx(AT_FDCWD, (merged / "in.bin").c_str(), 0, STATX_BTIME, &born) != 0 || !(born.stx_mask & STATX_BTIME))
    GTEST_SKIP() << "no birth times here";

  const Outcome run = finish(scratch, start(scratch, {"in.bin"}, merged));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(upper / "ram08.hex"), image_of(input));
}

// overlayfs copies a lower file up when it is written through the merged
// directory: the merged name keeps the lower file's inode number, the upper
// name has its own, and the two devices differ. Size and times are all
// that tell that they are one file. The lower layer is a file system of
// its own, as the image of a container is.
TEST(CliOverlayCopiedUp, UpperAndMergedNamesAreOneFile) {
  Scratch scratch;
  Daemons mounts;
  if (!in_private_mount_namespace()) GTEST_SKIP() << "a private mount namespace needs root (unshare -m)";
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=1m"));
  mounts.mount_points.push_back(scratch.work);
  const auto lower = scratch.work / "lower", layer = scratch.work / "layer", merged = scratch.work / "merged";
  for (const auto& dir : {lower, layer, merged}) fs::create_directory(dir);
  ASSERT_TRUE(mount_tmpfs(lower, "size=1m"));
  ASSERT_TRUE(mount_tmpfs(layer, "size=1m"));
  mounts.mount_points.insert(mounts.mount_points.end(), {lower, layer});
  const auto upper = layer / "upper";
  fs::create_directory(upper);
  fs::create_directory(layer / "work");
  write_file(lower / "ram08.hex", old_image);
  const std::string options = overlay_options(lower, upper, layer / "work");
  if (mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) GTEST_SKIP() << "no overlayfs here";
  mounts.mount_points.push_back(merged);
  write_file(merged / "ram08.hex", "41\n");  // copied up
  struct stat merged_name, upper_name;
  ASSERT_EQ(stat((merged / "ram08.hex").c_str(), &merged_name), 0);
  ASSERT_EQ(stat((upper / "ram08.hex").c_str(), &upper_name), 0);
  ASSERT_NE(merged_name.st_ino, upper_name.st_ino) << "one inode number: the case is not made";
  ASSERT_NE(merged_name.st_dev, upper_name.st_dev) << "one device: the case is not made";

  for (const auto& [directory, input] : {std::pair{merged, "../layer/upper/ram08.hex"},
                                         std::pair{upper, "../../merged/ram08.hex"}}) {
    SCOPED_TRACE(std::string("converting ") + input);
    expect_refused_as_the_same_file(finish(scratch, start(scratch, {input}, directory)), upper / "ram08.hex",
                                    "41\n");
  }
}

// A FUSE file system whose server stopped answering (an sshfs whose server
// hangs; here bindfs stopped with SIGSTOP while idle) holds every call on it
// until the server answers, and the kernel lets only a fatal signal end that
// wait: Ctrl-C and kill must end the run all the same, within a few seconds,
// by that signal. A file open on such a file system is flushed when the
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

// Between lines the program's thread lets the signal end the run; under
// qemu every signal goes to a handler of qemu's own, so to the kernel it is
// no fatal signal, and only a fatal one ends the wait on a stopped server.
constexpr const char* qemu_takes_signals = "qemu takes every signal with a handler of its own, which cannot end an "
                                           "open that waits on a server that stopped answering";
void PrintTo(const Stall& c, std::ostream* os) { *os << c.name; }

class CliStalledMirror : public testing::TestWithParam<Stall> {};

TEST_P(CliStalledMirror, SignalEndsTheRun) {
  const Stall& c = GetParam();
#ifdef RAMHEX_TESTS_EMULATOR
  if (c.not_under_an_emulator) GTEST_SKIP() << c.not_under_an_emulator;
#endif
  Scratch scratch;
  Daemons daemons;
  if (!in_private_mount_namespace()) GTEST_SKIP() << "a private mount namespace needs root (unshare -m)";
  ASSERT_TRUE(mount_tmpfs(scratch.work, "size=1m"));
  daemons.mount_points.push_back(scratch.work);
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
    std::this_thread::sleep_for(100ms);  // the server's answer on its way back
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
  std::this_thread::sleep_for(300ms);
  const auto pid = static_cast<pid_t>(run.id);
  kill(pid, c.signal);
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
                                         Stall{"ImageSigint", SIGINT, true}, Stall{"ImageSigterm", SIGTERM, true}),
                         [](const testing::TestParamInfo<Stall>& info) { return info.param.name; });
#endif

}  // namespace
