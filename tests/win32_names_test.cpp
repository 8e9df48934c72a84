// Whether a name is kept by what Win32 made of it: the pairs are the answers
// that GetFullPathNameW gives on Windows 10 and 11, and under wine. A name
// wrongly kept converts another file or a device, with exit 0; one wrongly
// refused cannot be converted at all.
#include "win32_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Answer {
  const char* what;
  std::u16string name, full_path;
  bool kept;
};

const Answer answers[] = {
    // Ordinary names, and what resolves as usual.
    {"a name", u"x.bin", u"C:\\d\\x.bin", true},
    {"in a folder", u"sub\\x.bin", u"C:\\d\\sub\\x.bin", true},
    {"with slashes", u"sub/x.bin", u"C:\\d\\sub\\x.bin", true},
    {"up a folder", u"..\\x.bin", u"C:\\x.bin", true},
    {". and .. as text", u".\\sub\\..\\x.bin", u"C:\\d\\x.bin", true},
    {"a full path", u"C:\\data\\x.bin", u"C:\\data\\x.bin", true},
    {"a drive's current folder", u"C:x.bin", u"C:\\d\\x.bin", true},
    {"doubled separators", u"sub\\\\x.bin", u"C:\\d\\sub\\x.bin", true},
    {"a hidden name", u".hidden", u"C:\\d\\.hidden", true},
    {"two dots inside", u"x..bin", u"C:\\d\\x..bin", true},
    {"a blank inside", u"a b.bin", u"C:\\d\\a b.bin", true},
    {"Cyrillic", u"\u0434\u0430\u043D\u043D\u044B\u0435.bin", u"C:\\d\\\u0434\u0430\u043D\u043D\u044B\u0435.bin", true},
    {"a stream", u"x.bin::$DATA", u"C:\\d\\x.bin::$DATA", true},
    {"a folder whose name ends in a blank", u"dir \\x.bin", u"C:\\d\\dir \\x.bin", true},
    {"UNC: no device names there", u"\\\\server\\share\\nul.bin", u"\\\\server\\share\\nul.bin", true},
    {"Windows 11: a device name with an extension is a file", u"nul.bin", u"C:\\d\\nul.bin", true},
    {"a disk file named like a device, by a device path", u"\\\\.\\C:\\d\\nul.bin", u"\\\\.\\C:\\d\\nul.bin", true},
    // Trimmed: the name's own file is never reached.
    {"a trailing dot", u"x.bin.", u"C:\\d\\x.bin", false},
    {"a trailing blank", u"x.bin ", u"C:\\d\\x.bin", false},
    {"a trailing dot, up a folder", u"..\\x.bin.", u"C:\\x.bin", false},
    {"a folder's single trailing dot", u"dir.\\x.bin", u"C:\\d\\dir\\x.bin", false},
    {"three dots", u"...", u"C:\\d\\", false},
    {"UNC, a trailing dot", u"\\\\server\\share\\x.bin.", u"\\\\server\\share\\x.bin", false},
    // Devices: a bare device name is an input; any other name that became
    // a device opens nothing.
    {"NUL", u"NUL", u"\\\\.\\NUL", true},
    {"nul", u"nul", u"\\\\.\\nul", true},
    {"COM3", u"COM3", u"\\\\.\\COM3", true},
    {"COM3:", u"com3:", u"\\\\.\\com3", true},
    {"a device path", u"\\\\.\\COM3", u"\\\\.\\COM3", true},
    {"a device path with slashes", u"//./COM3", u"\\\\.\\COM3", true},
    {"Windows 10: a device name with an extension", u"nul.bin", u"\\\\.\\nul", false},
    {"a device name in a folder", u"sub\\nul", u"\\\\.\\nul", false},
    {"... with a slash", u"sub/NUL", u"\\\\.\\NUL", false},
    {"... in the current folder, every component kept", u".\\nul", u"\\\\.\\nul", false},
    {"... in a full path", u"C:\\d\\sub\\nul", u"\\\\.\\nul", false},
    {"the console, by a file name", u"CONIN$.bin", u"\\\\.\\CONIN$", false},
    {"... and its screen", u"conout$.txt", u"\\\\.\\conout$", false},
    {"a device with a stream", u"aux:stream", u"\\\\.\\aux", false},
    {"a device, a drive and an extension", u"C:nul.bin", u"\\\\.\\nul", false},
    {"a name that only starts like the device", u"NULL", u"\\\\.\\NUL", false},
    // Verbatim: CreateFileW passes them on unchanged, whatever
    // GetFullPathNameW makes of them.
    {"\\\\?\\ with a trailing dot", u"\\\\?\\C:\\d\\x.bin.", u"\\\\?\\C:\\d\\x.bin", true},
    {"\\??\\ with a trailing dot", u"\\??\\C:\\d\\x.bin.", u"C:\\??\\C:\\d\\x.bin", true},
    {"\\\\?\\ with a device name", u"\\\\?\\C:\\d\\nul.bin", u"\\\\?\\C:\\d\\nul.bin", true},
};

TEST(Win32Names, KeptOnlyWhenWin32KeepsTheName) {
  for (const auto& answer : answers) EXPECT_EQ(win32_keeps_name(answer.name, answer.full_path), answer.kept) << answer.what;
}

// What is opened for a name, with the current folder that
// GetCurrentDirectoryW reports: the answers are wine's, measured with a
// current folder set through \\?\ to a name that Win32 rewrites.
struct Opening {
  const char* what;
  std::u16string name, full_path, current_folder;
  std::optional<std::u16string> opened;
};

const Opening openings[] = {
    {"a name in an ordinary folder", u"x.bin", u"C:\\d\\x.bin", u"C:\\d", u"x.bin"},
    {"a name in a folder that ends in a dot", u"in.bin", u"Z:\\tmp\\cwd\\in.bin", u"Z:\\tmp\\cwd.",
     u"\\\\?\\Z:\\tmp\\cwd.\\in.bin"},
    {"the image there", u"ram08.hex", u"Z:\\tmp\\cwd\\ram08.hex", u"Z:\\tmp\\cwd.",
     u"\\\\?\\Z:\\tmp\\cwd.\\ram08.hex"},
    {"a name in a folder that ends in a blank, where Win32 trims it", u"x.bin", u"C:\\d\\cwd2\\x.bin", u"C:\\d\\cwd2 ",
     u"\\\\?\\C:\\d\\cwd2 \\x.bin"},
    {"... the folder reported under \\\\?\\", u"x.bin", u"C:\\d\\cwd\\x.bin", u"\\\\?\\C:\\d\\cwd.",
     u"\\\\?\\C:\\d\\cwd.\\x.bin"},
    {"... in a folder below it", u"sub\\x.bin", u"Z:\\tmp\\cwd\\sub\\x.bin", u"Z:\\tmp\\cwd.",
     u"\\\\?\\Z:\\tmp\\cwd.\\sub\\x.bin"},
    {"... up out of it", u"..\\x", u"Z:\\tmp\\x", u"Z:\\tmp\\cwd.", u"..\\x"},
    {"... from its drive's root", u"\\x.bin", u"Z:\\x.bin", u"Z:\\tmp\\cwd.", u"\\x.bin"},
    {"... by its drive", u"Z:x.bin", u"Z:\\tmp\\cwd\\x.bin", u"Z:\\tmp\\cwd.", u"\\\\?\\Z:\\tmp\\cwd.\\x.bin"},
    {"... by its drive in other case", u"z:x.bin", u"Z:\\tmp\\cwd\\x.bin", u"Z:\\tmp\\cwd.",
     u"\\\\?\\Z:\\tmp\\cwd.\\x.bin"},
    {"another drive's current folder: the name alone", u"D:x.bin", u"D:\\e\\x.bin", u"C:\\d", u"D:x.bin"},
    {"a full path", u"C:\\data\\x.bin", u"C:\\data\\x.bin", u"Z:\\tmp\\cwd.", u"C:\\data\\x.bin"},
    {"a name that Win32 trims itself", u"x.bin.", u"C:\\d\\x.bin", u"C:\\d", std::nullopt},
    {"a UNC folder that ends in a dot", u"x.bin", u"\\\\server\\share\\dir\\x.bin",
     u"\\\\server\\share\\dir.", u"\\\\?\\UNC\\server\\share\\dir.\\x.bin"},
    {"a verbatim name", u"\\\\?\\C:\\d\\x.bin.", u"\\\\?\\C:\\d\\x.bin", u"Z:\\tmp\\cwd.",
     u"\\\\?\\C:\\d\\x.bin."},
    {"a bare device name", u"NUL", u"\\\\.\\NUL", u"Z:\\tmp\\cwd.", u"NUL"},
    // .. under \\.\ climbs out of the drive to the device namespace.
    {".. out of a device path's drive", u"\\\\.\\Z:\\..\\nul", u"\\\\.\\nul", u"C:\\d", std::nullopt},
    {"... with slashes", u"//./Z:/../nul", u"\\\\.\\nul", u"C:\\d", std::nullopt},
    {".. within a device path's drive", u"\\\\.\\Z:\\tmp\\..\\nul", u"\\\\.\\Z:\\nul", u"C:\\d",
     u"\\\\.\\Z:\\tmp\\..\\nul"},
};

TEST(Win32Names, OpensWhatTheNameMeansInTheCurrentFolder) {
  for (const auto& opening : openings)
    EXPECT_EQ(win32_name_to_open(opening.name, opening.full_path, opening.current_folder), opening.opened)
        << opening.what;
}

}  // namespace
