#include "win32_names.hpp"

namespace {

bool is_separator(char16_t ch) { return ch == u'\\' || ch == u'/'; }

char16_t upper(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - u'a' + u'A') : ch; }

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool is_device_name(std::u16string_view name) {
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL"})
    if (equal_ignoring_case(name, device)) return true;
  if (name.size() != 4) return false;
  const std::u16string_view stem = name.substr(0, 3);
  if (!equal_ignoring_case(stem, u"COM") && !equal_ignoring_case(stem, u"LPT")) return false;
  const char16_t digit = name[3];
  return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

// The last component names a device, but is not the bare name: "nul.bin",
// "COM1 .txt", "aux:stream".
bool is_device_name_with_more(std::u16string_view component) {
  std::u16string_view stem = component.substr(0, component.find_first_of(u".:"));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  if (!is_device_name(stem)) return false;
  // "COM1" and "COM1:" are the device itself.
  return component != stem && component.substr(stem.size()) != u":";
}

}  // namespace

bool win32_rewrites(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\")) return false;
  // A drive's letter and colon: "C:nul.bin" is nul.bin in C:'s current directory.
  if (path.size() >= 2 && path[1] == u':' && upper(path[0]) >= u'A' && upper(path[0]) <= u'Z') path.remove_prefix(2);
  std::u16string_view last;
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::u16string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    last = component;
    if (component == u"." || component == u"..") continue;
    if (component.back() == u'.' || component.back() == u' ') return true;
  }
  return is_device_name_with_more(last);
}
