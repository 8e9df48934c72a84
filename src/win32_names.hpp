// Whether Win32 keeps a name as it is given. Before the file system sees a
// path, Win32 rewrites it: it may drop a trailing dot or space from a
// component, and take a device name for the device, in any folder (sub\nul)
// or with an extension (nul.bin, up to Windows 10). Such a name would open
// another file than the one it names, or a device. Each Windows version
// rewrites a little differently, so ramhex does not imitate it: it asks the
// running system for the full path (GetFullPathNameW applies the very
// rewriting that CreateFileW does) and compares it with the name here.
// Plain code, no platform calls: tested on every platform with the answers
// that each Windows gives.
#ifndef RAMHEX_WIN32_NAMES_HPP
#define RAMHEX_WIN32_NAMES_HPP

#include <optional>
#include <string>
#include <string_view>

// True when `full_path`, what Win32 made of `name`, still names what `name`
// names: every component that `name` brings (after . and .., which Win32
// resolves as text) ends `full_path` character for character, and a name
// that is no device path (\\.\...) has not become one, unless it is a bare
// device name given as such (NUL, COM3, COM3:), which stays an input. A name
// under \\?\ or \??\ is passed on by CreateFileW unchanged, and is kept
// whatever `full_path` says.
bool win32_keeps_name(std::u16string_view name, std::u16string_view full_path);

// What to open for `name`, given what Win32 made of it (`full_path`) and the
// current folder as the system reports it (GetCurrentDirectoryW), which
// Win32 rewrites too when it joins a relative name to it (a folder "cwd."
// becomes its sibling "cwd"):
// - `name` itself, where Win32 keeps it and reaches the very folder meant;
// - that folder and the name exactly, under \\?\, where only the current
//   folder's part would be rewritten;
// - nothing, where the name would open another file or a device, or where
//   .. climbs out of the first component of a device path (\\.\C:\..\nul).
// A name on another drive's current folder (D:x.bin) is judged by its own
// components alone.
std::optional<std::u16string> win32_name_to_open(std::u16string_view name, std::u16string_view full_path,
                                                 std::u16string_view current_folder);

#endif
