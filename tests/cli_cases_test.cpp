// The program's outcomes, case by case (cli_cases.hpp): what it converts,
// what it refuses and what it says, with names, links, FIFOs, devices and
// closed descriptors.
#include "cli_cases.hpp"

namespace {

#ifdef _WIN32
// `name` opens nothing, for Win32 would make another file or a device of
// it: the old image stays as it was.
Case opens_nothing(const char* case_name, std::vector<Entry> files, const std::string& name) {
  files.insert(files.begin(), old_output);
  return {case_name, std::move(files), {name}, cannot_open(name), -1};
}
#else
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

    {.name = "ReadErrorLeavesNoImageThroughALink",
     .setup = {{Entry::symlink, "ram08.hex", "target.hex"}},
     .args = {"/proc/self/mem"},
     .out = cannot_read("/proc/self/mem"),
     .status = -1},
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

class Cli : public testing::TestWithParam<Case> {};

TEST_P(Cli, Behaves) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, Cli, testing::ValuesIn(cases), case_name);

}  // namespace
