// Windows names are UTF-16, and NTFS takes any sequence of 16-bit units as a
// name, a lone surrogate included, which no UTF-8 can carry. WTF-8 is UTF-8
// that also writes a lone surrogate the way UTF-8 would write its code
// point, so that every Windows name passes through the program's narrow
// strings and back unchanged:
//
//   u"a\xD800" "b.bin"  <->  "a\xED\xA0\x80" "b.bin"
//
// Plain code, no platform calls: it is tested on every platform.
#ifndef RAMHEX_WTF8_HPP
#define RAMHEX_WTF8_HPP

#include <optional>
#include <string>
#include <string_view>

std::string wtf8_from_utf16(std::u16string_view utf16);

// The UTF-16 that `wtf8` stands for; nothing when it is not WTF-8, so that a
// name that does not convert exactly reaches no file at all.
std::optional<std::u16string> utf16_from_wtf8(std::string_view wtf8);

// The same text as strict UTF-8, for a file or a pipe: a lone surrogate, or a
// byte that is not WTF-8, becomes U+FFFD.
std::string utf8_from_wtf8(std::string_view wtf8);

#endif
