// Win32 rewrites a path before the file system sees it, unless the path
// starts with \\?\: a trailing dot or space is dropped from a name, and a
// device name with an extension (nul.bin, com1.txt) names the device. Such a
// path would open another file than the one it names, and a file whose real
// name it is (made by WSL, Samba or an archive) would never be reached.
// Plain code, no platform calls: tested on every platform.
#ifndef RAMHEX_WIN32_NAMES_HPP
#define RAMHEX_WIN32_NAMES_HPP

#include <string_view>

// True when Win32 would turn `path` into another path: a component other
// than . and .. ends in a dot or a space, or the last component is a device
// name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, and COM or LPT with
// a superscript 1, 2 or 3) followed by an extension or blanks. A bare device
// name (NUL, COM3, \\.\COM3) and any path under \\?\ are taken as they are.
bool win32_rewrites(std::u16string_view path);

#endif
