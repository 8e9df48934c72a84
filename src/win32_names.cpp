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

bool is_verbatim(std::u16string_view path) { return path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\"); }

bool is_unc(std::u16string_view path) {
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) && !is_device_path(path);
}

bool has_drive(std::u16string_view path) { return path.size() >= 2 && path[1] == u':'; }

// C:\x, not C:x, which is relative to the drive's current folder.
bool has_drive_root(std::u16string_view path) { return has_drive(path) && path.size() >= 3 && is_separator(path[2]); }

// A path split into its root (C: or \\server\share) and its components,
// with . and .. resolved as text; .. never climbs above the root.
struct Parts {
  std::u16string root;
  std::vector<std::u16string_view> components;
};

void add_components(std::vector<std::u16string_view>& to, std::u16string_view path) {
  for (const auto component : components_of(path)) {
    if (component == u".") continue;
    if (component == u"..") {
      if (!to.empty()) to.pop_back();
      continue;
    }
    to.push_back(component);
  }
}

// The components that `name` itself brings, once . and .. are resolved as
// text; a drive's letter and colon (C:x.bin) and the \\.\ prefix are no
// component of the file's.
std::vector<std::u16string_view> brought_by(std::u16string_view name) {
  if (is_device_path(name)) {
    name.remove_prefix(4);
  } else if (has_drive(name)) {
    name.remove_prefix(2);
  }
  std::vector<std::u16string_view> brought;
  add_components(brought, name);
  return brought;
}

// A UNC path (server\share\rest, its leading separators or not): the root is the
// share, and the rest its components.
std::optional<Parts> unc_parts(std::u16string_view path) {
  const auto components = components_of(path);
  if (components.size() < 2) return std::nullopt;
  Parts parts{u"\\\\" + std::u16string(components[0]) + u"\\" + std::u16string(components[1]), {}};
  const auto past_share = static_cast<std::size_t>(components[1].data() + components[1].size() - path.data());
  add_components(parts.components, path.substr(past_share));
  return parts;
}

// An absolute path as GetCurrentDirectoryW or GetFullPathNameW give it: on a
// drive, or UNC; \\?\ before either is dropped.
std::optional<Parts> parts_of_absolute(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\UNC\\")) return unc_parts(path.substr(8));
  if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
  if (has_drive_root(path)) {
    Parts parts{std::u16string(path.substr(0, 2)), {}};
    add_components(parts.components, path.substr(2));
    return parts;
  }
  if (is_unc(path)) return unc_parts(path);
  return std::nullopt;
}

std::u16string joined(const Parts& parts) {
  std::u16string path = parts.root;
  for (const auto component : parts.components) path.append(u"\\").append(component);
  if (parts.components.empty()) path += u'\\';
  return path;
}

bool same_drive(char16_t a, char16_t b) {
  const auto upper = [](char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - u'a' + u'A') : ch; };
  return upper(a) == upper(b);
}

// The components of a device path below its first (C: in \\.\C:\x); false
// when .. climbs out of that first component.
bool stays_in_its_device(std::u16string_view name) {
  const auto components = components_of(name.substr(4));
  std::size_t depth = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (components[i] == u".") continue;
    if (components[i] == u"..") {
      if (depth <= 1) return false;
      --depth;
      continue;
    }
    ++depth;
  }
  return true;
}

}  // namespace

std::optional<std::u16string> win32_name_to_open(std::u16string_view name, std::u16string_view full_path,
                                                 std::u16string_view current_folder) {
  const std::u16string as_given(name);
  if (is_verbatim(name)) return as_given;
  if (is_device_path(name) && !stays_in_its_device(name)) return std::nullopt;
  if (!win32_keeps_name(name, full_path)) return std::nullopt;
  if (is_device_path(name) || is_device_path(full_path) || is_unc(name) || has_drive_root(name)) return as_given;
  // Relative to the current folder, or to its root, or to a drive's current
  // folder: what the name means there, against what Win32 makes of it.
  auto meant = parts_of_absolute(current_folder);
  if (!meant) return std::nullopt;
  if (has_drive(name)) {
    if (!has_drive(meant->root) || !same_drive(name[0], meant->root[0])) return as_given;
    name.remove_prefix(2);
  } else if (!name.empty() && is_separator(name[0])) {
    meant->components.clear();
  }
  add_components(meant->components, name);
  const auto made = parts_of_absolute(full_path);
  if (made && joined(*made) == joined(*meant)) return as_given;
  const bool unc = meant->root.starts_with(u"\\\\");
  return (unc ? u"\\\\?\\UNC" + joined(*meant).substr(1) : u"\\\\?\\" + joined(*meant));
}

bool win32_keeps_name(std::u16string_view name, std::u16string_view full_path) {
  if (is_verbatim(name)) return true;
  if (is_device_path(full_path) && !is_device_path(name)) {
    const std::u16string_view device = full_path.substr(4);
    return name == device || (name.size() == device.size() + 1 && name.starts_with(device) && name.back() == u':');
  }
  const auto brought = brought_by(name);
  const auto full = components_of(full_path);
  return brought.size() <= full.size() && std::equal(brought.rbegin(), brought.rend(), full.rbegin());
}
