// Which names Win32 would turn into other names before opening them. A name
// wrongly let through converts another file than the one named, with exit
// 0; a name wrongly stopped cannot be converted at all.
#include "win32_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Name {
  std::u16string path;
  bool rewritten;
};

const Name names[] = {
    // Ordinary names, and what resolves as usual.
    {u"x.bin", false},
    {u"sub\\x.bin", false},
    {u"sub/x.bin", false},
    {u"..\\x.bin", false},
    {u".\\sub\\..\\x.bin", false},
    {u"C:\\data\\x.bin", false},
    {u"C:x.bin", false},
    {u"\\\\server\\share\\x.bin", false},
    {u".hidden", false},
    {u"x..bin", false},
    {u"a b.bin", false},
    {u"\u0434\u0430\u043D\u043D\u044B\u0435.bin", false},
    // A trailing dot or space, in the last component or any other.
    {u"x.bin.", true},
    {u"x.bin ", true},
    {u"x.bin. .", true},
    {u"C:\\data\\x.bin.", true},
    {u"dir.\\x.bin", true},
    {u"dir \\x.bin", true},
    {u"...", true},
    // Device names: bare, they are inputs; with anything more, rewritten.
    {u"NUL", false},
    {u"nul", false},
    {u"COM3", false},
    {u"com3:", false},
    {u"LPT1", false},
    {u"\\\\.\\COM3", false},
    {u"C:\\dev\\NUL", false},
    {u"nul.bin", true},
    {u"NUL.txt", true},
    {u"com1.bin", true},
    {u"aux.txt", true},
    {u"con.tar.gz", true},
    {u"prn .bin", true},
    {u"lpt9.bin", true},
    {u"COM\u00B9.bin", true},
    {u"LPT\u00B3.bin", true},
    {u"sub\\nul.bin", true},
    {u"C:nul.bin", true},
    {u"aux:stream", true},
    // Not device names.
    {u"COM0.bin", false},
    {u"COM10.bin", false},
    {u"nully.bin", false},
    {u"nul.d\\x.bin", false},
    {u"CONIN$.bin", false},
    // Verbatim: taken exactly as they are.
    {u"\\\\?\\C:\\data\\x.bin.", false},
    {u"\\\\?\\C:\\data\\nul.bin", false},
    {u"\\\\?\\C:\\data\\x.bin ", false},
};

TEST(Win32Names, RewrittenNamesAreKnown) {
  for (const auto& name : names) {
    const std::string shown(name.path.begin(), name.path.end());  // enough to tell the cases apart
    EXPECT_EQ(win32_rewrites(name.path), name.rewritten) << shown;
  }
}

}  // namespace
