/*
 * Converts between UTF-16 and WTF-8 one code point at a time, with no state kept between calls.
 * Both readers of narrow text step through it with next_code_point, and both writers of narrow
 * text build it with append_utf8. On malformed input utf16_from_wtf8 gives up the whole name,
 * while utf8_from_wtf8 substitutes and goes on.
 */
#include "wtf8.hpp"

namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Takes surrogates as ordinary three-byte values and does not check the upper bound: callers pass
// at most 0x10FFFF.
void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [&out](char32_t value) { out += static_cast<char>(value); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | code_point >> 6);
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | code_point >> 12);
    byte(0x80 | (code_point >> 6 & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | code_point >> 18);
    byte(0x80 | (code_point >> 12 & 0x3F));
    byte(0x80 | (code_point >> 6 & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

// The code point that starts at `at`, surrogates included, and moves `at`
// past it; nothing for a byte sequence that is not the shortest form of a
// code point.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1Fu, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0Fu, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07u, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  // Subtracting cannot wrap, since callers keep `at` below the size.
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code_point = code_point << 6 | (next & 0x3Fu);
  }
  // Refuses overlong spellings: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
  if (code_point < smallest || code_point > 0x10FFFF) return std::nullopt;
  // `at` moves only on success, so after a failure it still marks the offending lead byte.
  at += length;
  return code_point;
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t unit = utf16[i];
    if (is_high_surrogate(unit) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      // D83D DE42 gives 0x10000 + 0xF400 + 0x242 = 0x1F642; the ++i consumes the low half.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16[++i] - 0xDC00u);
    }
    append_utf8(out, unit);
  }
  return out;
}

std::optional<std::u16string> utf16_from_wtf8(std::string_view wtf8) {
  std::u16string out;
  bool after_high_surrogate = false;
  for (std::size_t at = 0; at < wtf8.size();) {
    const auto code_point = next_code_point(wtf8, at);
    if (!code_point) return std::nullopt;
    // A pair is written as one four-byte code point: two halves written
    // apart would be a second spelling of the same name.
    if (after_high_surrogate && is_low_surrogate(*code_point)) return std::nullopt;
    after_high_surrogate = is_high_surrogate(*code_point);
    if (*code_point < 0x10000) {
      out += static_cast<char16_t>(*code_point);
    } else {
      // The reverse split: 0x1F642 less 0x10000 is 0xF642, whose upper bits 0x3D give D83D and
      // lower ten bits 0x242 give DE42.
      out += static_cast<char16_t>(0xD800 + ((*code_point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((*code_point - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string utf8_from_wtf8(std::string_view wtf8) {
  std::string out;
  for (std::size_t at = 0; at < wtf8.size();) {
    auto code_point = next_code_point(wtf8, at);
    if (!code_point) {
      // Skips a single byte, so the loop advances and a valid character right after a bad byte
      // survives. A cut-off E2 82 becomes two replacements.
      ++at;
      code_point = replacement;
    } else if (is_high_surrogate(*code_point) || is_low_surrogate(*code_point)) {
      // The surrogate's three bytes are already consumed, so it yields one replacement.
      code_point = replacement;
    }
    append_utf8(out, *code_point);
  }
  return out;
}
