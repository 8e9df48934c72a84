// The table of cases: each runs the program once in a fresh folder and
// checks everything it can be seen to do: the exact bytes on standard
// output, an empty standard error, the exit status, and every file in the
// folder afterwards.
#include "cli_harness.hpp"

namespace {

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

#ifdef _WIN32
// `name` opens nothing, for Win32 would make another file or a device of
// it: the old image stays as it was.
Case opens_nothing(const char* case_name, std::vector<Entry> files, const std::string& name) {
  files.insert(files.begin(), old_output);
  return {case_name, std::move(files), {name}, cannot_open(name), -1};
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
          .in_child = file_size_limit(1024),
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
          .out = cannot_open(name),
          .status = -1,
          .in_child = [] { close(STDIN_FILENO); }};
}

// The descriptors from 3 to 6 closed, as a parent may leave them.
void close_descriptors_3_to_6() {
  for (int fd = 3; fd <= 6; ++fd) close(fd);
}

Case closed_descriptor_named(const char* case_name, const std::string& name) {
  return {.name = case_name,
          .setup = {old_output},
          .args = {name},
          .out = cannot_open(name),
          .status = -1,
          .in_child = close_descriptors_3_to_6};
}

// ram08.hex a link to /dev/fd/`fd`, the input in.bin opened as 3: refused
// with `out`, and in.bin untouched.
Case image_linked_to_a_descriptor(const char* case_name, int fd, const std::string& out) {
  return {.name = case_name,
          .setup = {{Entry::file, "in.bin", "A"}, {Entry::symlink, "ram08.hex", "/dev/fd/" + std::to_string(fd)}},
          .args = {"in.bin"},
          .out = out,
          .status = -1,
          .in_child = close_descriptors_3_to_6};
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

    {"NoArgument", {old_output}, {}, no_file_name, -1},
    {"TwoArguments", {old_output, {Entry::file, "a.bin", "A"}, {Entry::file, "b.bin", "B"}}, {"a.bin", "b.bin"},
     input_error + cannot_open(""), -1},
    {"ThreeArguments", {}, {"a.bin", "b.bin", "c.bin"}, input_error + cannot_open(""), -1},
    {"EmptyName", {old_output}, {""}, cannot_open(""), -1},
    {"MissingInput", {old_output}, {"missing.bin"}, cannot_open("missing.bin"), -1},
    {"MissingNonAsciiInput", {old_output}, {"нет.bin"}, cannot_open("нет.bin"), -1},
    {"DirectoryInput", {old_output, {Entry::directory, "sub"}}, {"sub"}, cannot_open("sub"), -1},
    {"OutputCannotBeCreated", {{Entry::directory, "ram08.hex"}, {Entry::file, "in.bin", "A"}}, {"in.bin"},
     cannot_create, -1},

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
     cannot_open("a*.bin"), -1},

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
     cannot_open("a\uFFFDb.bin"), -1},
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
    {"ReadError", {old_output}, {"Z:\\proc\\self\\mem"}, cannot_read("Z:\\proc\\self\\mem"), -1, ""},
    // A failed run leaves no image where there was none.
    {"ReadErrorLeavesNoImageWhereThereWasNone", {}, {"Z:\\proc\\self\\mem"},
     cannot_read("Z:\\proc\\self\\mem"), -1},
#else
    {"InputIsASymlinkToTheOutput", {old_output, {Entry::symlink, "in.bin", "ram08.hex"}}, {"in.bin"}, same_file, -1},
    {"OutputIsASymlinkToTheInput", {{Entry::file, "in.bin", "A"}, {Entry::symlink, "ram08.hex", "in.bin"}}, {"in.bin"},
     same_file, -1},
    // Writing into its own input, the program would wait for itself forever.
    {"InputIsTheOutputFifo", {{Entry::fifo, "ram08.hex"}}, {"ram08.hex"}, same_file, -1},

    // /proc/self/mem opens, but reading its first page fails.
    {"ReadError", {old_output}, {"/proc/self/mem"}, cannot_read("/proc/self/mem"), -1, ""},
    // A failed run leaves no image where there was none.
    {"ReadErrorLeavesNoImageWhereThereWasNone", {}, {"/proc/self/mem"}, cannot_read("/proc/self/mem"),
     -1},
    // Every write to /dev/full fails as on a full disk.
    {"WriteError", {{Entry::file, "in.bin", "AB"}, {Entry::symlink, "ram08.hex", "/dev/full"}}, {"in.bin"},
     cannot_write, -1},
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
    {.name = "ReadErrorLeavesNoImageThroughALink",
     .setup = {{Entry::symlink, "ram08.hex", "target.hex"}},
     .args = {"/proc/self/mem"},
     .out = cannot_read("/proc/self/mem"),
     .status = -1},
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
    image_linked_to_a_descriptor("ImageLinkedToAClosedDescriptor4", 4, cannot_create),
    image_linked_to_a_descriptor("ImageLinkedToAClosedDescriptor5", 5, cannot_create),
    image_linked_to_a_descriptor("ImageLinkedToAClosedDescriptor6", 6, cannot_create),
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

INSTANTIATE_TEST_SUITE_P(Cases, Cli, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
