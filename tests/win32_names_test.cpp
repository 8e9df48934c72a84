// What is opened for a name, given what Win32 made of it: the full paths are
// the answers that GetFullPathNameW gives on Windows 10 and 11, and under
// wine. A name wrongly opened converts another file or a device, with exit
// 0; one wrongly refused cannot be converted at all.
#include "win32_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One case for win32_name_to_open: what it is told and what it must answer. Win32's answer is
// written into the row, not asked for, so answers of different Windows versions stand side by
// side: nul.bin is kept where the full path is C:\d\nul.bin, and opens nothing where it is
// \\.\nul.
struct Row {
  // Printed when the row fails. A text that begins with "..." continues the rows above it, so such
  // rows must stay in their order to be understood.
  const char* what;
  // `name` is what the user typed and `full_path` what Win32 made of it. The difference between
  // them is what most groups of the table turn on: x.bin. with a full path of C:\d\x.bin has lost
  // its dot, and would reach the file x.bin instead.
  std::u16string name, full_path;
  std::optional<std::u16string> opened;  // nothing: nothing is opened
  // The full path of a relative name must fit this folder as Win32 would resolve it. With the
  // default, x.bin gives C:\d\x.bin; with Z:\tmp\cwd. the name in.bin gives Z:\tmp\cwd\in.bin,
  // where the folder has lost its dot. It may also be given under \\?\, and the expected name must
  // then not carry that prefix twice.
  std::u16string current_folder = u"C:\\d";
  // Rows are filled in by position, so one that gives this must give current_folder too, which is
  // why C:\d is repeated in them. Left out, it stands for a variable that is not set: D:x.bin then
  // means D:\x.bin, the root of the drive.
  std::optional<std::u16string> drive_folder = {};  // the =D: variable, for D:x.bin
};

// Opened as it is given.
std::optional<std::u16string> kept(const std::u16string& name) { return name; }
// Reads as an outcome in the table, beside kept. A row cannot refer to its own name, so kept
// spells it a second time: change both together, or the row demands a rewritten name.
constexpr std::nullopt_t nothing = std::nullopt;

const Row rows[] = {
    // Ordinary names, and what resolves as usual.
    {"a name", u"x.bin", u"C:\\d\\x.bin", kept(u"x.bin")},
    {"in a folder", u"sub\\x.bin", u"C:\\d\\sub\\x.bin", kept(u"sub\\x.bin")},
    {"with slashes", u"sub/x.bin", u"C:\\d\\sub\\x.bin", kept(u"sub/x.bin")},
    {"up a folder", u"..\\x.bin", u"C:\\x.bin", kept(u"..\\x.bin")},
    {"up past the root, which .. never climbs", u"..\\..\\..\\x.bin", u"C:\\x.bin", kept(u"..\\..\\..\\x.bin")},
    {". and .. as text", u".\\sub\\..\\x.bin", u"C:\\d\\x.bin", kept(u".\\sub\\..\\x.bin")},
    {"a full path", u"C:\\data\\x.bin", u"C:\\data\\x.bin", kept(u"C:\\data\\x.bin")},
    {"a full path, the drive in small letters", u"c:\\data\\x.bin", u"c:\\data\\x.bin", kept(u"c:\\data\\x.bin")},
    {"a drive's current folder", u"C:x.bin", u"C:\\d\\x.bin", kept(u"C:x.bin")},
    {"doubled separators", u"sub\\\\x.bin", u"C:\\d\\sub\\x.bin", kept(u"sub\\\\x.bin")},
    {"a hidden name", u".hidden", u"C:\\d\\.hidden", kept(u".hidden")},
    {"two dots inside", u"x..bin", u"C:\\d\\x..bin", kept(u"x..bin")},
    {"a blank inside", u"a b.bin", u"C:\\d\\a b.bin", kept(u"a b.bin")},
    {"Cyrillic", u"\u0434\u0430\u043D\u043D\u044B\u0435.bin", u"C:\\d\\\u0434\u0430\u043D\u043D\u044B\u0435.bin",
     kept(u"\u0434\u0430\u043D\u043D\u044B\u0435.bin")},
    {"a stream", u"x.bin::$DATA", u"C:\\d\\x.bin::$DATA", kept(u"x.bin::$DATA")},
    {"a folder whose name ends in a blank", u"dir \\x.bin", u"C:\\d\\dir \\x.bin", kept(u"dir \\x.bin")},
    {"UNC: no device names there", u"\\\\server\\share\\nul.bin", u"\\\\server\\share\\nul.bin",
     kept(u"\\\\server\\share\\nul.bin")},
    {"UNC, up past the share", u"\\\\server\\share\\..\\..\\x", u"\\\\server\\share\\x",
     kept(u"\\\\server\\share\\..\\..\\x")},
    {"Windows 11: a device name with an extension is a file", u"nul.bin", u"C:\\d\\nul.bin", kept(u"nul.bin")},
    {"a disk file named like a device, by a device path", u"\\\\.\\C:\\d\\nul.bin", u"\\\\.\\C:\\d\\nul.bin",
     kept(u"\\\\.\\C:\\d\\nul.bin")},
    {"a disk file by //?/, which Win32 spells \\\\?\\", u"//?/Z:/tmp/x.bin", u"\\\\?\\Z:\\tmp\\x.bin",
     kept(u"//?/Z:/tmp/x.bin")},
    {"a disk file by GLOBALROOT", u"\\\\.\\GLOBALROOT\\??\\Z:\\tmp\\x.bin", u"\\\\.\\GLOBALROOT\\??\\Z:\\tmp\\x.bin",
     kept(u"\\\\.\\GLOBALROOT\\??\\Z:\\tmp\\x.bin")},

    // Trimmed: the name's own file is never reached.
    {"a trailing dot", u"x.bin.", u"C:\\d\\x.bin", nothing},
    {"a trailing blank", u"x.bin ", u"C:\\d\\x.bin", nothing},
    {"a trailing dot, up a folder", u"..\\x.bin.", u"C:\\x.bin", nothing},
    {"a folder's single trailing dot", u"dir.\\x.bin", u"C:\\d\\dir\\x.bin", nothing},
    {"a folder's two trailing dots, one trimmed", u"a..\\x.bin", u"C:\\d\\a.\\x.bin", nothing},
    {"three dots", u"...", u"C:\\d\\", nothing},
    {"three dots as a folder, which wine makes ..", u"sb\\...\\x.bin", u"C:\\d\\sb\\..\\x.bin", nothing},
    {"UNC, a trailing dot", u"\\\\server\\share\\x.bin.", u"\\\\server\\share\\x.bin", nothing},
    {"a full path into a folder that ends in a dot", u"Z:\\tmp\\cwd.\\x.bin", u"Z:\\tmp\\cwd\\x.bin", nothing},
    {"a device path, a trailing dot", u"\\\\.\\Z:\\tmp\\x.bin.", u"\\\\.\\Z:\\tmp\\x.bin", nothing},
    {"//?/, a trailing dot", u"//?/Z:/tmp/x.bin.", u"\\\\?\\Z:\\tmp\\x.bin", nothing},

    // A trailing separator names a folder.
    {"a trailing separator", u"in.bin\\", u"C:\\d\\in.bin\\", nothing},
    {"... a slash", u"in.bin/", u"C:\\d\\in.bin\\", nothing},
    {"... in a folder that ends in a dot", u"in.bin\\", u"Z:\\tmp\\cwd\\in.bin\\", nothing, u"Z:\\tmp\\cwd."},
    {"... a device", u"\\\\.\\COM3\\", u"\\\\.\\COM3\\", nothing},
    {"... a device by mixed separators", u"\\/.\\NUL\\", u"\\\\.\\NUL\\", nothing},
    {"... a verbatim name", u"\\\\?\\nul\\", u"\\\\?\\nul\\", nothing},

    // Devices: a bare device name is an input; any other name that became
    // a device opens nothing.
    {"NUL", u"NUL", u"\\\\.\\NUL", kept(u"NUL")},
    {"nul", u"nul", u"\\\\.\\nul", kept(u"nul")},
    {"COM3", u"COM3", u"\\\\.\\COM3", kept(u"COM3")},
    {"COM3:", u"com3:", u"\\\\.\\com3", kept(u"com3:")},
    {"a device path", u"\\\\.\\COM3", u"\\\\.\\COM3", kept(u"\\\\.\\COM3")},
    {"a device path with slashes", u"//./COM3", u"\\\\.\\COM3", kept(u"//./COM3")},
    {"a device by //?/", u"//?/nul", u"\\\\?\\nul", kept(u"//?/nul")},
    {"Windows 10: a device name with an extension", u"nul.bin", u"\\\\.\\nul", nothing},
    {"a device name in a folder", u"sub\\nul", u"\\\\.\\nul", nothing},
    {"... with a slash", u"sub/NUL", u"\\\\.\\NUL", nothing},
    {"... in the current folder, every component kept", u".\\nul", u"\\\\.\\nul", nothing},
    {"... in a full path", u"C:\\d\\sub\\nul", u"\\\\.\\nul", nothing},
    {"... in a folder that ends in a dot", u"nul", u"\\\\.\\nul", kept(u"nul"), u"Z:\\tmp\\cwd."},
    {"... and in it by a folder", u"sub\\nul", u"\\\\.\\nul", nothing, u"Z:\\tmp\\cwd."},
    {"the console, by a file name", u"CONIN$.bin", u"\\\\.\\CONIN$", nothing},
    {"... and its screen", u"conout$.txt", u"\\\\.\\conout$", nothing},
    {"a device with a stream", u"aux:stream", u"\\\\.\\aux", nothing},
    {"a device, a drive and an extension", u"C:nul.bin", u"\\\\.\\nul", nothing},
    {"a device and a drive", u"Z:nul", u"\\\\.\\nul", nothing},
    {"a name that only starts like the device", u"NULL", u"\\\\.\\NUL", nothing},

    // .. in a device path climbs out of whatever it was written under (a
    // drive, a share, GLOBALROOT's drive) into the devices.
    {".. out of a device path's drive", u"\\\\.\\Z:\\..\\nul", u"\\\\.\\nul", nothing},
    {"... with slashes", u"//./Z:/../nul", u"\\\\.\\nul", nothing},
    {"... by //?/", u"//?/Z:/../nul", u"\\\\?\\nul", nothing},
    {"... by \\\\?/", u"\\\\?/Z:\\..\\nul", u"\\\\?\\nul", nothing},
    {"... by //?/ and two folders", u"//?/Z:/tmp/../../nul", u"\\\\?\\nul", nothing},
    {"... from GLOBALROOT's drive", u"\\\\.\\GLOBALROOT\\??\\Z:\\..\\nul", u"\\\\.\\GLOBALROOT\\??\\nul", nothing},
    {"... two folders up", u"\\\\.\\GLOBALROOT\\??\\Z:\\tmp\\..\\..\\nul", u"\\\\.\\GLOBALROOT\\??\\nul", nothing},
    {"... with slashes", u"//./GLOBALROOT/?\?/Z:/tmp/../../NUL", u"\\\\.\\GLOBALROOT\\??\\NUL", nothing},
    {"... through Device", u"\\\\.\\GLOBALROOT\\Device\\..\\??\\Z:\\..\\nul", u"\\\\.\\GLOBALROOT\\??\\nul", nothing},
    {"... from DosDevices", u"\\\\.\\GLOBALROOT\\DosDevices\\Z:\\..\\nul", u"\\\\.\\GLOBALROOT\\DosDevices\\nul",
     nothing},
    {"... a small drive letter", u"//./GLOBALROOT/?\?/z:/../NUL", u"\\\\.\\GLOBALROOT\\??\\NUL", nothing},
    {"... by //?/ through Global??, past the namespace's root", u"//?/GLOBALROOT/Global?\?/Z:/tmp/a/../../../../NUL",
     u"\\\\?\\NUL", nothing},
    {"... by //?/ and mixed separators, past the drive", u"//?/C:\\users/x\\..\\../../../aux", u"\\\\?\\aux", nothing},
    {"... out of another drive into this one", u"\\\\.\\C:\\..\\Z:\\tmp\\x.bin", u"\\\\.\\Z:\\tmp\\x.bin", nothing},
    {"... even within the drive", u"\\\\.\\Z:\\tmp\\..\\x.bin", u"\\\\.\\Z:\\x.bin", nothing},

    // Verbatim: CreateFileW passes them on unchanged, whatever
    // GetFullPathNameW makes of them.
    {"\\\\?\\ with a trailing dot", u"\\\\?\\C:\\d\\x.bin.", u"\\\\?\\C:\\d\\x.bin", kept(u"\\\\?\\C:\\d\\x.bin.")},
    {"\\??\\ with a trailing dot", u"\\??\\C:\\d\\x.bin.", u"C:\\??\\C:\\d\\x.bin", kept(u"\\??\\C:\\d\\x.bin.")},
    {"\\\\?\\ with a device name", u"\\\\?\\C:\\d\\nul.bin", u"\\\\?\\C:\\d\\nul.bin", kept(u"\\\\?\\C:\\d\\nul.bin")},
    // A / in a verbatim name is part of a component on Windows, which no
    // file's name may hold; wine takes it for a separator and follows a link
    // before the .. after it, into another folder than the text says.
    {"\\\\?\\ with a slash", u"\\\\?\\C:\\d/x.bin", u"\\\\?\\C:\\d\\x.bin", nothing},
    {"\\\\?\\ with a slash and ..", u"\\\\?\\unix\\srv\\t2\\lnk/..\\x.bin", u"\\\\?\\unix\\srv\\t2\\x.bin", nothing},
    {"\\??\\ with a slash and ..", u"\\??\\unix\\srv\\t2\\lnk/..\\x.bin", u"C:\\??\\unix\\srv\\t2\\x.bin",
     nothing},
    {"\\\\?\\ with slashes only", u"\\\\?\\unix/srv/t2/x.bin", u"\\\\?\\unix\\srv\\t2\\x.bin", nothing},
    {"\\\\?\\ to wine's Unix root, no slash", u"\\\\?\\unix\\srv\\t2\\x.bin", u"\\\\?\\unix\\srv\\t2\\x.bin",
     kept(u"\\\\?\\unix\\srv\\t2\\x.bin")},

    // The current folder, and the folder of each drive, as the system
    // reports them: the answers are wine's, measured with a current folder
    // set through \\?\ to a name that Win32 rewrites.
    {"a name in a folder that ends in a dot", u"in.bin", u"Z:\\tmp\\cwd\\in.bin", u"\\\\?\\Z:\\tmp\\cwd.\\in.bin",
     u"Z:\\tmp\\cwd."},
    {"the image there", u"ram08.hex", u"Z:\\tmp\\cwd\\ram08.hex", u"\\\\?\\Z:\\tmp\\cwd.\\ram08.hex", u"Z:\\tmp\\cwd."},
    {"a name in a folder that ends in a blank, where Win32 trims it", u"x.bin", u"C:\\d\\cwd2\\x.bin",
     u"\\\\?\\C:\\d\\cwd2 \\x.bin", u"C:\\d\\cwd2 "},
    {"... the folder reported under \\\\?\\", u"x.bin", u"C:\\d\\cwd\\x.bin", u"\\\\?\\C:\\d\\cwd.\\x.bin",
     u"\\\\?\\C:\\d\\cwd."},
    {"... in a folder below it", u"sub\\x.bin", u"Z:\\tmp\\cwd\\sub\\x.bin", u"\\\\?\\Z:\\tmp\\cwd.\\sub\\x.bin",
     u"Z:\\tmp\\cwd."},
    {"... up out of it", u"..\\x", u"Z:\\tmp\\x", kept(u"..\\x"), u"Z:\\tmp\\cwd."},
    {"... out and back in by its own name, which Win32 trims", u"..\\cwd.\\x", u"Z:\\tmp\\cwd\\x", nothing,
     u"Z:\\tmp\\cwd."},
    {"... from its drive's root", u"\\x.bin", u"Z:\\x.bin", kept(u"\\x.bin"), u"Z:\\tmp\\cwd."},
    {"... by its drive", u"Z:x.bin", u"Z:\\tmp\\cwd\\x.bin", u"\\\\?\\Z:\\tmp\\cwd.\\x.bin", u"Z:\\tmp\\cwd."},
    {"... by its drive in other case", u"z:x.bin", u"Z:\\tmp\\cwd\\x.bin", u"\\\\?\\Z:\\tmp\\cwd.\\x.bin",
     u"Z:\\tmp\\cwd."},
    {"... a full path on its drive", u"Z:\\tmp\\x.bin", u"Z:\\tmp\\x.bin", kept(u"Z:\\tmp\\x.bin"), u"Z:\\tmp\\cwd."},
    {"... a full path on another drive", u"C:\\data\\x.bin", u"C:\\data\\x.bin", kept(u"C:\\data\\x.bin"),
     u"Z:\\tmp\\cwd."},
    {"a name that Win32 trims itself", u"x.bin.", u"Z:\\tmp\\cwd\\x.bin", nothing, u"Z:\\tmp\\cwd."},
    {"a UNC folder that ends in a dot", u"x.bin", u"\\\\server\\share\\dir\\x.bin",
     u"\\\\?\\UNC\\server\\share\\dir.\\x.bin", u"\\\\server\\share\\dir."},
    {"... from its share's root", u"\\x.bin", u"\\\\server\\share\\x.bin", kept(u"\\x.bin"), u"\\\\server\\share\\dir."},
    {"a verbatim name", u"\\\\?\\C:\\d\\x.bin.", u"\\\\?\\C:\\d\\x.bin", kept(u"\\\\?\\C:\\d\\x.bin."),
     u"Z:\\tmp\\cwd."},
    {"a bare device name", u"NUL", u"\\\\.\\NUL", kept(u"NUL"), u"Z:\\tmp\\cwd."},

    // Another drive's current folder, which the system keeps in =D:.
    {"another drive's current folder", u"D:x.bin", u"D:\\e\\x.bin", kept(u"D:x.bin"), u"C:\\d", u"D:\\e"},
    {"... that ends in a dot", u"D:in.bin", u"D:\\a\\in.bin", u"\\\\?\\D:\\a.\\in.bin", u"C:\\d", u"D:\\a."},
    {"... under \\\\?\\ and with a separator after it", u"D:in.bin", u"D:\\a\\in.bin", u"\\\\?\\D:\\a.\\in.bin",
     u"C:\\d", u"\\\\?\\D:\\a.\\"},
    {"... in small letters", u"d:in.bin", u"D:\\a\\in.bin", u"\\\\?\\D:\\a.\\in.bin", u"C:\\d", u"D:\\a."},
    {"... none kept: the drive's root", u"D:x.bin", u"D:\\x.bin", kept(u"D:x.bin")},
    {"... on another drive than its own", u"D:x.bin", u"Q:\\elsewhere\\x.bin", nothing, u"C:\\d", u"Q:\\elsewhere"},
    {"... no full path", u"D:x.bin", u"garbage\\x.bin", nothing, u"C:\\d", u"garbage"},
    {"... a trailing dot of the name's own", u"D:x.bin.", u"D:\\e\\x.bin", nothing, u"C:\\d", u"D:\\e"},
    {"... a device name", u"D:nul", u"\\\\.\\nul", nothing, u"C:\\d", u"D:\\e"},
    {"the current drive's variable is not asked", u"C:x.bin", u"C:\\d\\x.bin", kept(u"C:x.bin"), u"C:\\d", u"C:\\e"},
};

// No file is opened here: the function gets the name and the answers, and only its decision is
// checked. That the decision leads to the right file on disk is for the tests that open names in
// the sandbox.
TEST(Win32Names, OpensWhatTheNameSaysOrNothing) {
  for (const auto& row : rows) {
    // The full path comes first, then the current folder. Both are strings of the same type in the
    // row, so swapping them would still compile.
    NameAnswers answers{row.full_path, row.current_folder};
    // Set only where the row has one, so that the rows without it test a variable that is not
    // there. One row sets it to C:\e for C:x.bin while the current folder is C:\d: the name must
    // still be kept, because the current folder decides for its own drive.
    if (row.drive_folder) answers.drive_folder = *row.drive_folder;
    // An empty optional equals only another empty one, so a refusal cannot pass for a name. EXPECT
    // lets the remaining rows run after a failure.
    EXPECT_EQ(win32_name_to_open(row.name, answers), row.opened) << row.what;
  }
}

TEST(Win32Names, DriveFolderIsAskedOnlyForADrivesCurrentFolder) {
  const struct {
    std::u16string name;
    // The variable's full name, its leading = included. The letter is a capital even for d:x.bin,
    // and nothing means that no variable is to be read.
    std::optional<std::u16string> variable;
  } names[] = {
      {u"D:x.bin", u"=D:"}, {u"d:x.bin", u"=D:"}, {u"D:", u"=D:"},      {u"D:\\x.bin", std::nullopt},
      {u"x.bin", std::nullopt}, {u"\\x.bin", std::nullopt}, {u"\\\\?\\D:x", std::nullopt}, {u"//./D:x", std::nullopt},
  };
  for (const auto& name : names) {
    // The label narrows each UTF-16 unit to a char, which is enough for the ASCII names above; a
    // name with other letters would be garbled in the message, though still compared correctly.
    EXPECT_EQ(win32_drive_folder_variable(name.name), name.variable)
        << std::string(name.name.begin(), name.name.end());
  }
}

}  // namespace
