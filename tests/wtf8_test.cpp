// Windows names through narrow strings and back: every UTF-16 name, a lone
// surrogate included, must come back exactly, and nothing that is not the
// one spelling of a name may be taken for one.
#include "wtf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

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
    // Each edge between two lengths, from both sides.
    {"U+007F, the last of one byte", u"\u007F", "\x7F"},
    {"U+0080, the first of two", u"\u0080", "\xC2\x80"},
    {"U+07FF, the last of two", u"\u07FF", "\xDF\xBF"},
    {"U+0800, the first of three", u"\u0800", "\xE0\xA0\x80"},
    {"U+FFFF, the last of three", u"\uFFFF", "\xEF\xBF\xBF"},
    {"U+10000, the first of four", u"\U00010000", "\xF0\x90\x80\x80"},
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
           "\xF0\x80\xA0\x80",          // U+0800 spelled in four bytes
           "\xF4\x90\x80\x80",          // past U+10FFFF
           "\xFF",                      // no UTF-8 byte at all
           "\xF8\x88\x80\x80\x80",      // a five-byte form
           "\xF5\x80\x80\x80",          // a lead byte past U+10FFFF
           "\xC2\x41",                  // a lead byte, then no continuation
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

// The same properties over many names that no list would think of: random,
// but from a fixed seed, so that a failure shows again.

// Strict UTF-8, written out here apart from the code under test.
bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t code_point = lead, smallest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code_point = lead & 0x1Fu, smallest = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code_point = lead & 0x0Fu, smallest = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code_point = lead & 0x07u, smallest = 0x10000;
    else if (lead >= 0x80) return false;
    if (text.size() - at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = code_point << 6 | (next & 0x3Fu);
    }
    if (code_point < smallest || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

constexpr int rounds = 20000;

// 16-bit units, most of them at the edges: lengths, surrogates, the ends.
std::u16string random_utf16(std::mt19937& random) {
  static constexpr char16_t edges[] = {0x0000, 0x002F, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                                       0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  std::u16string units(random() % 8, u'\0');
  for (auto& unit : units)
    unit = random() % 2 ? edges[random() % std::size(edges)] : static_cast<char16_t>(random());
  return units;
}

// Bytes in pieces of a lead byte, any of the 256, and up to three
// continuation bytes, so that many pieces decode and every lead is tried.
std::string random_bytes(std::mt19937& random) {
  std::string bytes;
  for (auto pieces = random() % 4 + 1; pieces > 0; --pieces) {
    bytes += static_cast<char>(random());
    for (auto continuations = random() % 4; continuations > 0; --continuations)
      bytes += static_cast<char>(0x80 | random() % 0x40);
  }
  return bytes;
}

TEST(Wtf8Properties, EveryUtf16NameComesBack) {
  std::mt19937 random(1215);
  for (int i = 0; i < rounds; ++i) {
    const std::u16string name = random_utf16(random);
    const std::string wtf8 = wtf8_from_utf16(name);
    ASSERT_EQ(utf16_from_wtf8(wtf8), name) << testing::PrintToString(wtf8);
  }
}

TEST(Wtf8Properties, WhatIsAcceptedIsTheOneSpelling) {
  std::mt19937 random(1215);
  for (int i = 0; i < rounds; ++i) {
    const std::string bytes = random_bytes(random);
    if (const auto utf16 = utf16_from_wtf8(bytes)) {
      ASSERT_EQ(wtf8_from_utf16(*utf16), bytes);
    }
  }
}

TEST(Wtf8Properties, StrictUtf8IsAlwaysValid) {
  std::mt19937 random(1215);
  for (int i = 0; i < rounds; ++i) {
    for (const std::string& text : {random_bytes(random), wtf8_from_utf16(random_utf16(random))})
      ASSERT_TRUE(is_valid_utf8(utf8_from_wtf8(text))) << testing::PrintToString(text);
  }
}

}  // namespace
