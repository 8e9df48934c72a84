// Names that a hostile or unlucky user may give the Windows program, made in
// great numbers from a seed, and a resolver of the tests' own that says what
// each name says as text. The resolver knows nothing of the program's rule:
// it reads a name as Microsoft's path formats describe it (a root, then
// components; . and .. as text, never above the root), and takes every
// component exactly as written, so that a name which Windows would trim or
// turn into a device still designates the file that its text spells.
//
// A name is tried in a sandbox: the same folder tree on two drives, in which
// every file holds its own place as a marker. Plain code; the tests make the
// sandbox and open the names.
#ifndef RAMHEX_TESTS_HOSTILE_NAMES_HPP
#define RAMHEX_TESTS_HOSTILE_NAMES_HPP

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// One copy of the tree: its root (an absolute path on a drive, such as
// Z:\tmp\ramhex-names-1) and the letter that its markers start with.
struct Tree {
  std::u16string root;
  char16_t tag;
};

// The folders and files of each tree, below its root, with \ between
// components, folders before what they hold. Names that Win32 would trim or
// take for a device are made through \\?\.
const std::vector<std::u16string>& sandbox_folders();
const std::vector<std::u16string>& sandbox_files();

// What the file `file` of the tree `tree` holds: "Z/a./x.bin".
std::string marker(const Tree& tree, std::u16string_view file);

// Where a name is read: the current folder and the current folders of other
// drives (the =D: variables), each an absolute path on a drive.
struct Place {
  std::u16string current_folder;
  std::map<char16_t, std::u16string> drive_folders;  // by capital letter
};

// What a name says. A name that spells a file in a sandbox tree has that
// file's marker; a device (\\.\COM1, \\?\nul) may be opened, or nothing; a
// bare device name (NUL, com1:) may open the device, or the file of that
// name in the current folder, as each Windows version decides. Nothing: the
// name spells no file that can be opened (a folder, a stream, a / in a
// verbatim name, a `..` above the root of a device path).
struct Designation {
  enum class Kind { nothing, file, device, device_or_file } kind = Kind::nothing;
  std::u16string path;  // file, device_or_file: absolute, with \ between components
};

Designation designation_of(std::u16string_view name, const Place& place);

// The marker of the file at the absolute `path`, where it lies in one of the
// trees (compared without regard to case, as Windows compares names).
std::optional<std::string> marker_at(std::u16string_view path, const std::vector<Tree>& trees);

// Whether `text` (what a file held, a path the system gave) is `expected`,
// without regard to case, as Windows compares names.
bool same_ignoring_case(std::string_view text, std::string_view expected);

// A device path (\\.\, //?/, but not the verbatim \\?\) with .. in it, which
// the program refuses whole.
bool is_device_path_with_parent_steps(std::u16string_view name);

// Makes names from prefixes (none, \, X:, X:\, \\?\, \??\, \\.\, //./, //?/,
// GLOBALROOT, UNC, \\.\UNC\, wine's \\?\unix and \\.\unix), components (.,
// .., ..., names with trailing dots and blanks, device names with
// extensions and superscript digits, CONIN$, ::$DATA, 8.3 forms, and the
// sandbox's own), and separators (\, /, doubled, mixed). Absolute names go
// through the trees' roots, so that most of them reach the sandbox.
// How many names, or which seed, a run is asked for: the number in the
// environment variable `variable`, or `otherwise` where it is unset or empty
// (bench/stress/names.sh sets them; CI does not).
std::uint64_t from_environment(const char* variable, std::uint64_t otherwise);

class NameGenerator {
 public:
  NameGenerator(std::uint64_t seed, std::vector<Tree> trees);
  std::u16string next();

 private:
  template <typename T>
  const T& pick(const std::vector<T>& from);
  bool chance(int percent);
  std::u16string separator();
  std::u16string walk(int folders);
  std::u16string through_a_tree(bool drive_in_small_letters_allowed);

  std::mt19937_64 random_;
  std::vector<Tree> trees_;
};

#endif
