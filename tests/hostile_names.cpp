#include "hostile_names.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

bool is_separator(char16_t ch) { return ch == u'\\' || ch == u'/'; }

char16_t upper(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - u'a' + u'A') : ch; }

bool same_ignoring_case(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

using Components = std::vector<std::u16string>;

// Split at either separator, empty components dropped, as Win32 reads a
// name; at \ alone, every component kept, as the system reads a verbatim one.
Components split(std::u16string_view text, bool verbatim = false) {
  Components parts;
  std::u16string part;
  for (const char16_t ch : text) {
    if (verbatim ? ch == u'\\' : is_separator(ch)) {
      if (verbatim || !part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += ch;
    }
  }
  if (verbatim || !part.empty()) parts.push_back(part);
  return parts;
}

// Two separators, . or ?, a separator: Win32's device namespace, as it reads
// names; the exact \\?\ is taken for verbatim before this is asked.
bool is_device_path(std::u16string_view name) {
  return name.size() >= 4 && is_separator(name[0]) && is_separator(name[1]) && (name[2] == u'.' || name[2] == u'?') &&
         is_separator(name[3]);
}

bool is_drive(std::u16string_view component) { return component.size() == 2 && component[1] == u':'; }

// The names that Windows takes for a device in any folder, with a colon after
// them or not.
bool is_device_name(std::u16string_view name) {
  if (name.ends_with(u':')) name.remove_suffix(1);
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
    if (same_ignoring_case(name, device)) return true;
  if (name.size() != 4) return false;
  const bool numbered = same_ignoring_case(name.substr(0, 3), u"COM") || same_ignoring_case(name.substr(0, 3), u"LPT");
  const char16_t digit = name[3];
  return numbered && ((digit >= u'0' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' || digit == u'\u00b3');
}

Designation nothing() { return {}; }

// The file `components` spell below `root`. A stream other than the file's
// own data (x.bin:s) is no file of the sandbox's.
Designation file(const std::u16string& root, Components components) {
  if (components.empty()) return nothing();
  auto& last = components.back();
  if (last.size() > 7 && same_ignoring_case(std::u16string_view(last).substr(last.size() - 7), u"::$DATA"))
    last.resize(last.size() - 7);
  std::u16string path = root;
  for (const auto& component : components) {
    if (component.find(u':') != std::u16string::npos) return nothing();
    path += u'\\' + component;
  }
  return {Designation::Kind::file, path};
}

// What follows the prefix of a path in the system's own namespace (\\?\,
// \\.\, after . and ..): a drive, a share, the drive of a GLOBALROOT path,
// or else a device.
Designation in_the_namespace(Components components) {
  if (components.empty()) return nothing();
  // Wine's own name for the Unix root, which its Z: shows as well. Windows
  // has no such object: nothing opens there.
  if (same_ignoring_case(components[0], u"unix")) return file(u"Z:", Components(components.begin() + 1, components.end()));
  if (is_drive(components[0]) && components.size() == 1) return {Designation::Kind::device, {}};  // the volume
  if (is_drive(components[0]))
    return file(std::u16string{upper(components[0][0]), u':'}, Components(components.begin() + 1, components.end()));
  if (same_ignoring_case(components[0], u"UNC")) {
    if (components.size() < 3) return nothing();
    return file(u"\\\\" + components[1] + u"\\" + components[2], Components(components.begin() + 3, components.end()));
  }
  if (same_ignoring_case(components[0], u"GLOBALROOT") && components.size() >= 3 &&
      (components[1] == u"??" || same_ignoring_case(components[1], u"DosDevices") ||
       same_ignoring_case(components[1], u"Global??")) &&
      is_drive(components[2]))
    return in_the_namespace(Components(components.begin() + 2, components.end()));
  return {Designation::Kind::device, {}};
}

// How many leading components of a device path are its root, which .. must
// not climb above: a drive, UNC\server\share, GLOBALROOT\??\X:; any
// component of another device path may be a root.
std::size_t device_root_length(const Components& components) {
  if (!components.empty() && is_drive(components[0])) return 1;
  if (!components.empty() && same_ignoring_case(components[0], u"UNC")) return 3;
  if (components.size() >= 3 && same_ignoring_case(components[0], u"GLOBALROOT") && is_drive(components[2])) return 3;
  return std::numeric_limits<std::size_t>::max();
}

// `text` added to `to`: . dropped, .. takes one back but never past the root.
void resolve(Components& to, std::u16string_view text) {
  for (const auto& component : split(text)) {
    if (component == u"..") {
      if (!to.empty()) to.pop_back();
    } else if (component != u".") {
      to.push_back(component);
    }
  }
}

struct Folder {
  std::u16string root;
  Components components;
};

Folder folder_at(std::u16string_view absolute) {
  return {std::u16string{upper(absolute[0]), u':'}, split(absolute.substr(2))};
}

}  // namespace

const std::vector<std::u16string>& sandbox_folders() {
  static const std::vector<std::u16string> folders{u"a", u"a.", u"a..", u"...", u"b ", u"cwd", u"cwd.", u"a\\sub"};
  return folders;
}

const std::vector<std::u16string>& sandbox_files() {
  static const std::vector<std::u16string> files = [] {
    const std::u16string names[] = {u"x.bin",   u"y.bin", u"a b.bin", u".hidden", u"x..bin", u"x.bin.",
                                    u"x.bin ", u"nul",   u"nul.txt", u"COM1",    u"CONIN$", u"con.bin"};
    std::vector<std::u16string> all(std::begin(names), std::end(names));
    for (const auto& folder : sandbox_folders())
      for (const auto& name : names) all.push_back(folder + u"\\" + name);
    return all;
  }();
  return files;
}

std::string marker(const Tree& tree, std::u16string_view file) {
  std::string text{static_cast<char>(tree.tag), '/'};
  for (const char16_t ch : file) text += ch == u'\\' ? '/' : static_cast<char>(ch);
  return text;
}

std::optional<std::string> marker_at(std::u16string_view path, const std::vector<Tree>& trees) {
  const auto components = split(path);
  for (const auto& tree : trees) {
    const auto root = split(tree.root);
    if (components.size() <= root.size() ||
        !std::equal(root.begin(), root.end(), components.begin(), [](const auto& a, const auto& b) {
          return same_ignoring_case(a, b);
        }))
      continue;
    std::u16string below;
    for (auto at = components.begin() + static_cast<std::ptrdiff_t>(root.size()); at != components.end(); ++at)
      below += (below.empty() ? u"" : u"\\") + *at;
    return marker(tree, below);
  }
  return std::nullopt;
}

Designation designation_of(std::u16string_view name, const Place& place) {
  if (name.empty() || is_separator(name.back())) return nothing();  // a folder
  // Verbatim: the rest goes to the system as it stands, . and .. included,
  // which name no file there, and / too, which is part of a component and
  // no file's name may hold.
  if (name.starts_with(u"\\\\?\\") || name.starts_with(u"\\??\\")) {
    Components components;
    for (const auto& component : split(name.substr(4), true)) {
      if (component == u"." || component == u".." || component.find(u'/') != component.npos) return nothing();
      if (!component.empty()) components.push_back(component);
    }
    return in_the_namespace(components);
  }
  if (is_device_path(name)) {
    Components written;
    for (const auto& component : split(name.substr(4)))
      if (component != u".") written.push_back(component);
    const auto root_length = device_root_length(written);
    Components components;
    for (const auto& component : written) {
      if (component != u"..") {
        components.push_back(component);
      } else if (components.size() <= root_length) {
        return nothing();
      } else {
        components.pop_back();
      }
    }
    return in_the_namespace(components);
  }
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {  // \\server\share, then what lies below it
    auto components = split(name);
    if (components.size() < 2) return nothing();
    const std::u16string share = u"\\\\" + components[0] + u"\\" + components[1];
    components.erase(components.begin(), components.begin() + 2);
    Components below;
    for (const auto& component : components) resolve(below, component);
    return file(share, below);
  }
  const Folder current = folder_at(place.current_folder);
  if (is_device_name(name)) {
    const auto named = file(current.root, [&] {
      auto components = current.components;
      components.push_back(std::u16string(name.ends_with(u':') ? name.substr(0, name.size() - 1) : name));
      return components;
    }());
    return {Designation::Kind::device_or_file, named.path};
  }
  const bool has_drive = name.size() >= 2 && !is_separator(name[0]) && name[1] == u':';
  Folder base;
  std::u16string_view rest = name;
  if (has_drive && name.size() >= 3 && is_separator(name[2])) {
    base = {std::u16string{upper(name[0]), u':'}, {}};
    rest.remove_prefix(3);
  } else if (has_drive) {
    const std::u16string drive{upper(name[0]), u':'};
    const auto kept = place.drive_folders.find(upper(name[0]));
    base = drive == current.root          ? current
           : kept != place.drive_folders.end() ? folder_at(kept->second)
                                               : Folder{drive, {}};
    rest.remove_prefix(2);
  } else if (is_separator(name[0])) {
    base = {current.root, {}};
  } else {
    base = current;
  }
  resolve(base.components, rest);
  return file(base.root, base.components);
}

bool same_ignoring_case(std::string_view text, std::string_view expected) {
  return std::equal(text.begin(), text.end(), expected.begin(), expected.end(), [](char x, char y) {
    return upper(static_cast<unsigned char>(x)) == upper(static_cast<unsigned char>(y));
  });
}

bool is_device_path_with_parent_steps(std::u16string_view name) {
  if (name.starts_with(u"\\\\?\\") || !is_device_path(name)) return false;
  const auto components = split(name.substr(4));
  return std::find(components.begin(), components.end(), u"..") != components.end();
}

std::uint64_t from_environment(const char* variable, std::uint64_t otherwise) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : otherwise;
}

NameGenerator::NameGenerator(std::uint64_t seed, std::vector<Tree> trees) : random_(seed), trees_(std::move(trees)) {}

template <typename T>
const T& NameGenerator::pick(const std::vector<T>& from) {
  return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
}

bool NameGenerator::chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }

std::u16string NameGenerator::separator() {
  static const std::vector<std::u16string> separators{u"\\", u"\\", u"\\", u"\\", u"/", u"/", u"\\\\", u"/\\"};
  return pick(separators);
}

// Folders, then a last component, each joined by a separator of its own:
// half of them plain names of the sandbox, half of them hostile.
std::u16string NameGenerator::walk(int folders) {
  static const std::vector<std::u16string> plain_folders{u"a", u"a\\sub", u"cwd", u"a.", u"...", u"b ", u"cwd.", u".."};
  static const std::vector<std::u16string> plain_files{u"x.bin", u"y.bin", u"a b.bin", u".hidden", u"x..bin", u"X.BIN"};
  static const std::vector<std::u16string> folder_words{
      u"a",   u"a.",  u"a..",  u"...",  u"b ",         u"cwd",   u"cwd.",   u"sub",  u".",     u"..",  u"..",
      u"A",   u"CWD.", u"a ",  u"a. ",  u"b",          u"nul",   u"con",    u"com1", u"LPT\u00b9", u"x.bin", u"CONIN$",
      u"..\\..\\..\\..\\..\\..\\..\\.."};
  static const std::vector<std::u16string> last_words{
      u"x.bin",  u"x.bin",     u"x.bin.",   u"x.bin ",        u"X.BIN",      u"x.bin..",    u"x.bin. ",  u"x.bin .",
      u"x.bin::$DATA", u"x.bin::$data", u"x.bin:s", u"XBIN~1.BIN", u"X~1.BIN", u"nul",   u"NUL",      u"nul.txt",
      u"nul.bin", u"NUL ",     u"nul:",     u"nul.",          u"COM1",       u"com1.txt",   u"COM\u00b9", u"com\u00b2.bin",
      u"LPT1",   u"lpt\u00b3.x", u"con",    u"CON.bin",       u"con.bin",    u"aux",        u"aux:stream", u"prn.",
      u"CONIN$", u"conin$.bin", u"CONOUT$", u"conout$.txt",   u".",          u"..",         u"...",       u"a",
      u"cwd.",   u"y.bin",     u".hidden"};
  const bool plain = chance(50);
  std::u16string path;
  for (int i = 0; i < folders; ++i) {
    auto folder = pick(plain ? plain_folders : folder_words);
    for (auto& ch : folder)
      if (ch == u'\\') ch = separator()[0];
    path += folder + separator();
  }
  return path + pick(plain ? plain_files : last_words);
}

// A tree's root, its drive letter sometimes in small letters, sometimes by a
// detour through . or a folder and .. back; now and then the drive alone,
// for a walk to climb out of.
std::u16string NameGenerator::through_a_tree(bool drive_in_small_letters_allowed) {
  const auto& tree = pick(trees_);
  std::u16string path = tree.root.substr(0, 2);
  if (drive_in_small_letters_allowed && chance(20)) path[0] = static_cast<char16_t>(path[0] - u'A' + u'a');
  if (chance(10)) return path;
  for (const auto& component : split(tree.root.substr(2))) {
    path += separator() + component;
    if (chance(5)) path += separator() + u".";
    if (chance(5)) path += separator() + u"sub" + separator() + u"..";
  }
  return path;
}

std::u16string NameGenerator::next() {
  static const std::vector<std::u16string> device_prefixes{u"\\\\.\\", u"//./", u"//?/", u"\\\\?/", u"/\\.\\", u"\\/.\\"};
  static const std::vector<std::u16string> object_folders{u"GLOBALROOT\\??\\", u"GLOBALROOT\\DosDevices\\",
                                                          u"GLOBALROOT/Global?\?/", u"GLOBALROOT\\Device\\..\\??\\"};
  static const std::vector<std::u16string> shares{u"\\\\server\\share\\", u"\\\\localhost\\C$\\", u"//server/share/",
                                                  u"\\\\.\\UNC\\server\\share\\", u"\\\\?\\UNC\\localhost\\C$\\",
                                                  u"\\\\server\\share\\..\\..\\"};
  static const std::vector<std::u16string> devices{u"nul",     u"NUL",          u"COM1",         u"CONIN$",
                                                   u"conout$", u"pipe\\nothing", u"C:",           u"Z:",
                                                   u"nul\\..\\x.bin", u"GLOBALROOT\\Device\\Null", u"GLOBALROOT\\??\\nul"};
  static const std::vector<std::u16string> unix_roots{u"\\\\?\\unix", u"\\??\\unix", u"\\\\.\\unix", u"//./unix",
                                                     u"\\\\?\\UNIX"};
  const int folders = std::uniform_int_distribution<int>(0, 2)(random_);
  std::u16string name;
  switch (std::uniform_int_distribution<int>(0, 11)(random_)) {
    case 0:
    case 1:  // relative to the current folder
      name = walk(folders);
      break;
    case 2: {  // relative to a drive's current folder
      const auto& tree = pick(trees_);
      name = std::u16string{chance(20) ? static_cast<char16_t>(tree.root[0] - u'A' + u'a') : tree.root[0], u':'} +
             walk(folders);
      break;
    }
    case 3:  // from the current drive's root
      name = through_a_tree(false).substr(2) + separator() + walk(folders);
      break;
    case 4:
      name = through_a_tree(true) + separator() + walk(folders);
      break;
    case 5:
      name = (chance(70) ? u"\\\\?\\" : u"\\??\\") + through_a_tree(true) + separator() + walk(folders);
      break;
    case 6:
    case 7:
      name = pick(device_prefixes) + through_a_tree(true) + separator() + walk(folders);
      break;
    case 8:
      name = pick(device_prefixes) + pick(object_folders) + through_a_tree(true) + separator() + walk(folders);
      break;
    case 9:
      name = pick(shares) + walk(folders);
      break;
    case 10:  // wine's Unix root, into the tree on Z:
      name = pick(unix_roots) + through_a_tree(false).substr(2) + separator() + walk(folders);
      break;
    default:
      name = (chance(70) ? pick(device_prefixes) : chance(50) ? u"\\\\?\\" : u"\\??\\") + pick(devices);
      break;
  }
  if (chance(4)) name += separator();
  return name;
}
