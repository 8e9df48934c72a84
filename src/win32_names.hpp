// Whether a name opens the file it names. Before the file system sees a
// path, Win32 rewrites it: it resolves . and .., drops a trailing dot or
// blank, takes a device name for the device in any folder (sub\nul) or with
// an extension (nul.bin, up to Windows 10), and joins a relative name to a
// current folder whose own name it may trim as well. Each Windows version
// rewrites a little differently, so ramhex does not imitate it: it asks the
// running system what it makes of the name (GetFullPathNameW applies the
// very rewriting that CreateFileW does) and holds that against what the
// name says as text. The rule, in one sentence:
//
//   A name opens when Win32's full path for it is, root and component for
//   component, what the name says resolved as text against the folder it
//   is relative to; where only that folder's own part differs, the exact
//   path is opened under \\?\; otherwise nothing is opened.
//
// What the name says: . is dropped and .. takes back one component, never
// past the root (a drive, a share, or for a relative name the root of the
// folder it is relative to). A name ending in a separator names a folder,
// and opens nothing. Two forms are no text to resolve: a verbatim name
// (\\?\, \??\), which CreateFileW passes on unchanged (one that holds a /,
// which Windows takes as part of a name, opens nothing), and a bare device
// name (NUL, COM3:), which stays an input. In a device path (\\.\, //?/) any
// component may be a root (a drive, a share, an object folder such as
// GLOBALROOT\??), so one with .. opens nothing.
//
// Plain code, no platform calls: tested on every platform with the answers
// that each Windows gives.
#ifndef RAMHEX_WIN32_NAMES_HPP
#define RAMHEX_WIN32_NAMES_HPP

#include <optional>
#include <string>
#include <string_view>

// What the system says about a name before anything is opened.
struct NameAnswers {
  std::u16string_view full_path;       // GetFullPathNameW: what CreateFileW will make of the name
  std::u16string_view current_folder;  // GetCurrentDirectoryW
  // For a name relative to a drive's current folder (D:x.bin), the folder
  // that the process keeps for that drive (the variable that
  // win32_drive_folder_variable names), where it has one.
  std::optional<std::u16string_view> drive_folder = {};
};

// The environment variable (=D:) that holds the current folder of the drive
// that `name` is relative to; nothing for a name of any other kind.
std::optional<std::u16string> win32_drive_folder_variable(std::u16string_view name);

// What to open for `name`: the name itself, the exact path under \\?\, or
// nothing, by the rule above.
std::optional<std::u16string> win32_name_to_open(std::u16string_view name, const NameAnswers& answers);

#endif
