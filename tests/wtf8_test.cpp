// Windows names through narrow strings and back: every UTF-16 name, a lone
// surrogate included, must come back exactly, and nothing that is not the
// one spelling of a name may be taken for one.
#include "wtf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Name {
  const char* what;
  std::u16string utf16;
  std::string wtf8;
};

const Name names[] = {
    {"ASCII", u"ram08.hex", "ram08.hex"},
    {"two bytes", u"Łódź", "\xC5\x81\xC3\xB3\x64\xC5\xBA"},
    {"three bytes", u"データ", "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF"},
    {"a pair, four bytes", u"\U0001F642", "\xF0\x9F\x99\x82"},
    {"lone high surrogate", u"a\xD800" u"b", "a\xED\xA0\x80" "b"},
    {"lone low surrogate at the end", u"a\xDFFF", "a\xED\xBF\xBF"},
    {"low before high is two lone ones", u"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
    {"the highest code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
};

TEST(Wtf8, EveryNameRoundTrips) {
  for (const auto& name : names) {
    EXPECT_EQ(wtf8_from_utf16(name.utf16), name.wtf8) << name.what;
    EXPECT_EQ(utf16_from_wtf8(name.wtf8), name.utf16) << name.what;
  }
}

TEST(Wtf8, NoOtherSpellingIsAName) {
  for (const char* bytes : {
           "\x80",                      // a continuation byte alone
           "\xC5",                      // cut short
           "\xC0\xAF",                  // '/' spelled long
           "\xE0\x80\xAF",              // '/' spelled longer
           "\xF4\x90\x80\x80",          // past U+10FFFF
           "\xFF",                      // no UTF-8 byte at all
           "\xED\xA0\xBD\xED\xB8\x82",  // a pair written as two halves
       }) {
    EXPECT_FALSE(utf16_from_wtf8(bytes)) << testing::PrintToString(std::string(bytes));
  }
}

TEST(Wtf8, StrictUtf8ShowsWhatCannotBeShown) {
  EXPECT_EQ(utf8_from_wtf8("a\xED\xA0\x80" "b"), "a\uFFFD" "b");
  EXPECT_EQ(utf8_from_wtf8("\xC5\x81\xF0\x9F\x99\x82"), "\xC5\x81\xF0\x9F\x99\x82");
  EXPECT_EQ(utf8_from_wtf8("a\xFF" "b"), "a\uFFFD" "b");
}

}  // namespace
