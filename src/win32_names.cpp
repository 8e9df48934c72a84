#include "win32_names.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool is_separator(char16_t ch) { return ch == u'\\' || ch == u'/'; }

// Passed on by CreateFileW as it stands: these exact spellings only.
bool is_verbatim(std::u16string_view path) { return path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\"); }

// Two separators, . or ?, a separator, either way round: \\.\COM3, //./C:/x,
// //?/C:/x. (\\?\ itself is verbatim, and taken first.)
bool is_device_path(std::u16string_view path) {
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == u'.' || path[2] == u'?') &&
         is_separator(path[3]);
}

bool is_unc(std::u16string_view path) {
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]) && !is_device_path(path);
}

bool has_drive(std::u16string_view path) { return path.size() >= 2 && !is_separator(path[0]) && path[1] == u':'; }

// C:\x, not C:x, which is relative to the drive's current folder.
bool has_drive_root(std::u16string_view path) { return has_drive(path) && path.size() >= 3 && is_separator(path[2]); }

char16_t upper(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - u'a' + u'A') : ch; }

bool same_ignoring_case(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

std::u16string drive_root(char16_t letter) { return {upper(letter), u':'}; }

const std::u16string device_root = u"\\\\.\\";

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

// The first component of `path`, and what follows it.
std::pair<std::u16string_view, std::u16string_view> split_first(std::u16string_view path) {
  const auto start = std::min(path.find_first_not_of(u"\\/"), path.size());
  const auto end = std::min(path.find_first_of(u"\\/", start), path.size());
  return {path.substr(start, end - start), path.substr(end)};
}

// A root (C:, \\server\share, or the device namespace \\.\), and the text after it.
struct Rooted {
  std::u16string root;
  std::u16string_view rest;
};

std::optional<Rooted> share_root(std::u16string_view path) {
  const auto [server, after_server] = split_first(path);
  const auto [share, rest] = split_first(after_server);
  if (server.empty() || share.empty()) return std::nullopt;
  return Rooted{u"\\\\" + std::u16string(server) + u"\\" + std::u16string(share), rest};
}

// The root of an absolute path. A drive or a share under \\?\ or \\.\ is
// that drive or share; anything else there is a device, or an object of
// the system's own.
std::optional<Rooted> split_root(std::u16string_view path) {
  if (is_verbatim(path) || is_device_path(path)) {
    const auto [first, rest] = split_first(path.substr(4));
    if (first.size() == 2 && first[1] == u':') return Rooted{drive_root(first[0]), rest};
    if (same_ignoring_case(first, u"UNC")) return share_root(rest);
    return Rooted{device_root, path.substr(4)};
  }
  if (has_drive_root(path)) return Rooted{drive_root(path[0]), path.substr(2)};
  if (is_unc(path)) return share_root(path.substr(2));
  return std::nullopt;
}

struct Path {
  std::u16string root;
  std::vector<std::u16string_view> components;
  bool operator==(const Path&) const = default;
};

// A path that the system gave: its components as they stand.
std::optional<Path> answered(std::u16string_view path) {
  const auto rooted = split_root(path);
  if (!rooted) return std::nullopt;
  return Path{rooted->root, components_of(rooted->rest)};
}

// Adds `text` to `path` as text: . is dropped, .. takes back one component,
// never the root. Returns how many of the components that `path` had are
// still there.
std::size_t resolve(Path& path, std::u16string_view text) {
  std::size_t kept = path.components.size();
  for (const auto component : components_of(text)) {
    if (component == u"..") {
      if (!path.components.empty()) path.components.pop_back();
      kept = std::min(kept, path.components.size());
    } else if (component != u".") {
      path.components.push_back(component);
    }
  }
  return kept;
}

// The folder that a name without a root of its own is relative to: the
// current folder, its root (\x.bin), or a drive's current folder (D:x.bin),
// which is the current folder on its own drive.
std::optional<Path> folder_of(std::u16string_view name, const NameAnswers& answers) {
  auto current = answered(answers.current_folder);
  if (!current) return std::nullopt;
  if (!name.empty() && is_separator(name[0])) return Path{current->root, {}};
  if (!has_drive(name)) return current;
  const auto drive = drive_root(name[0]);
  if (current->root == drive) return current;
  if (!answers.drive_folder) return Path{drive, {}};
  auto folder = answered(*answers.drive_folder);
  if (!folder || folder->root != drive) return std::nullopt;
  return folder;
}

// What `name` says, resolved as text, and how many components of the folder
// it is relative to are part of it (none for a name with a root of its own).
struct Meaning {
  Path path;
  std::size_t folder_kept = 0;
};

std::optional<Meaning> meaning_of(std::u16string_view name, const NameAnswers& answers) {
  if (is_device_path(name) || is_unc(name) || has_drive_root(name)) {
    const auto components = components_of(name);
    if (is_device_path(name) && std::find(components.begin(), components.end(), u"..") != components.end())
      return std::nullopt;
    const auto rooted = split_root(name);
    if (!rooted) return std::nullopt;
    Meaning meaning{{rooted->root, {}}};
    resolve(meaning.path, rooted->rest);
    return meaning;
  }
  auto folder = folder_of(name, answers);
  if (!folder) return std::nullopt;
  Meaning meaning{std::move(*folder)};
  meaning.folder_kept = resolve(meaning.path, has_drive(name) ? name.substr(2) : name);
  return meaning;
}

std::u16string verbatim(const Path& path) {
  std::u16string verbatim = path.root.starts_with(u"\\\\") ? u"\\\\?\\UNC" + path.root.substr(1) : u"\\\\?\\" + path.root;
  for (const auto component : path.components) verbatim.append(u"\\").append(component);
  if (path.components.empty()) verbatim += u'\\';
  return verbatim;
}

}  // namespace

std::optional<std::u16string> win32_drive_folder_variable(std::u16string_view name) {
  if (!has_drive(name) || has_drive_root(name)) return std::nullopt;
  return std::u16string{u'=', upper(name[0]), u':'};
}

std::optional<std::u16string> win32_name_to_open(std::u16string_view name, const NameAnswers& answers) {
  const std::u16string as_given(name);
  if (name.empty() || is_separator(name.back())) return std::nullopt;
  // Windows takes a / in a verbatim name as part of a component, which no
  // file's name may hold: it opens nothing there. Wine would take it for a
  // separator, and follow a link before a .. that follows it.
  if (is_verbatim(name)) return name.find(u'/') == name.npos ? std::optional(as_given) : std::nullopt;
  const auto made = answered(answers.full_path);
  if (!made) return std::nullopt;
  // NUL, COM3 or com3: by itself.
  if (made->root == device_root && made->components.size() == 1) {
    const auto device = made->components[0];
    if (name == device || (name.size() == device.size() + 1 && name.starts_with(device) && name.back() == u':'))
      return as_given;
  }
  const auto meant = meaning_of(name, answers);
  if (!meant) return std::nullopt;
  if (*made == meant->path) return as_given;
  // Win32 rewrote the folder's own name (a current folder "cwd." set
  // through \\?\, whose name it trims), and nothing that the name brings.
  const auto& components = meant->path.components;
  if (made->root == meant->path.root && made->components.size() == components.size() &&
      std::equal(components.begin() + static_cast<std::ptrdiff_t>(meant->folder_kept), components.end(),
                 made->components.begin() + static_cast<std::ptrdiff_t>(meant->folder_kept)))
    return verbatim(meant->path);
  return std::nullopt;
}
