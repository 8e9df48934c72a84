#include "win32_names.hpp"

#include <algorithm>
#include <vector>

namespace {

bool is_separator(char16_t ch) { return ch == u'\\' || ch == u'/'; }

// \\.\ or //./: a path in the device namespace.
bool is_device_path(std::u16string_view path) {
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == u'.' &&
         is_separator(path[3]);
}

std::vector<std::u16string_view> components_of(std::u16string_view path) {
  std::vector<std::u16string_view> components;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// The components that `name` itself brings, once . and .. are resolved as
// text; a drive's letter and colon (C:x.bin) and the \\.\ prefix are no
// component of the file's.
std::vector<std::u16string_view> brought_by(std::u16string_view name) {
  if (is_device_path(name)) {
    name.remove_prefix(4);
  } else if (name.size() >= 2 && name[1] == u':') {
    name.remove_prefix(2);
  }
  std::vector<std::u16string_view> brought;
  for (const auto component : components_of(name)) {
    if (component == u".") continue;
    if (component == u"..") {
      if (!brought.empty()) brought.pop_back();
      continue;
    }
    brought.push_back(component);
  }
  return brought;
}

}  // namespace

bool win32_keeps_name(std::u16string_view name, std::u16string_view full_path) {
  if (name.starts_with(u"\\\\?\\") || name.starts_with(u"\\??\\")) return true;
  if (is_device_path(full_path) && !is_device_path(name)) {
    const std::u16string_view device = full_path.substr(4);
    return name == device || (name.size() == device.size() + 1 && name.starts_with(device) && name.back() == u':');
  }
  const auto brought = brought_by(name);
  const auto full = components_of(full_path);
  return brought.size() <= full.size() && std::equal(brought.rbegin(), brought.rend(), full.rbegin());
}
