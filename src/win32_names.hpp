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

#include <string_view>

// True when `full_path`, what Win32 made of `name`, still names what `name`
// names: every component that `name` brings (after . and .., which Win32
// resolves as text) ends `full_path` character for character, and a name
// that is no device path (\\.\...) has not become one, unless it is a bare
// device name given as such (NUL, COM3, COM3:), which stays an input. A name
// under \\?\ or \??\ is passed on by CreateFileW unchanged, and is kept
// whatever `full_path` says.
bool win32_keeps_name(std::u16string_view name, std::u16string_view full_path);

#endif
