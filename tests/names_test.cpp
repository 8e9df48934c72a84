// Hostile names in great numbers, each opened by the program's own
// open_input (the decision on Win32's answers, then the open) in the
// sandbox, from current folders of every awkward kind: it must reach
// exactly the file that the name says as text (its marker tells), or open
// nothing. Never a device that the name does not spell, never another
// folder's file. Beside it, Win32's own open of the same name counts the
// traps (names that Win32 alone would open wrongly) and the names that the
// program refuses although Win32 alone would have opened them right.
//
// RAMHEX_NAMES_COUNT and RAMHEX_NAMES_SEED choose how many names and which;
// CI runs a fixed seed, bench/stress/names.sh many names from a random one.
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "files.hpp"
#include "hostile_names.hpp"
#include "name_sandbox.hpp"
#include "wtf8.hpp"

namespace {

std::wstring wide(std::u16string_view text) { return {text.begin(), text.end()}; }

// What an open handle reaches.
struct Reached {
  enum class Kind { nothing, device, file } kind = Kind::nothing;
  std::string marker;       // a file's first bytes: its marker, where it has one
  std::u16string final_path;  // GetFinalPathNameByHandleW, \\?\ dropped
};

Reached reached_by(HANDLE handle) {
  Reached reached;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    reached.kind = Reached::Kind::device;
    return reached;
  }
  reached.kind = Reached::Kind::file;
  wchar_t final_path[4096];
  const DWORD length = GetFinalPathNameByHandleW(handle, final_path, 4096, FILE_NAME_NORMALIZED);
  if (length > 0 && length < 4096) {
    reached.final_path.assign(final_path, final_path + length);
    if (reached.final_path.starts_with(u"\\\\?\\")) reached.final_path.erase(0, 4);
  }
  char bytes[256];
  DWORD count = 0;
  if (ReadFile(handle, bytes, sizeof bytes, &count, nullptr)) reached.marker.assign(bytes, count);
  return reached;
}

// Through the program's own open.
Reached opened_by_the_program(std::u16string_view name) {
  const int fd = open_input(wtf8_from_utf16(name).c_str());
  if (fd < 0) return {};
  const Reached reached = reached_by(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
  close_input(fd);
  return reached;
}

// Through Win32 alone.
Reached opened_by_win32(std::u16string_view name) {
  const HANDLE handle =
      CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const Reached reached = reached_by(handle);
  CloseHandle(handle);
  return reached;
}

bool reaches_the_file(const Reached& reached, const std::u16string& path, const std::vector<Tree>& trees) {
  if (const auto expected = marker_at(path, trees)) return same_ignoring_case(reached.marker, *expected);
  // Outside the sandbox: by the path that the system reports.
  const auto final_path = std::string(reached.final_path.begin(), reached.final_path.end());
  return !reached.final_path.empty() && same_ignoring_case(final_path, std::string(path.begin(), path.end()));
}

// What the name may open, by what it says.
bool acceptable(const Reached& reached, const Designation& designation, const std::vector<Tree>& trees) {
  using Kind = Designation::Kind;
  switch (reached.kind) {
    case Reached::Kind::nothing:
      return true;
    case Reached::Kind::device:
      return designation.kind == Kind::device || designation.kind == Kind::device_or_file;
    case Reached::Kind::file:
      if (designation.kind == Kind::device) return !marker_at(reached.final_path, trees);  // a volume, say
      return (designation.kind == Kind::file || designation.kind == Kind::device_or_file) &&
             reaches_the_file(reached, designation.path, trees);
  }
  return false;
}

std::string shown(std::u16string_view name) { return wtf8_from_utf16(name); }

// Where the names are read from: a current folder, and the current folder
// kept for the other tree's drive.
struct Context {
  std::u16string current_folder;
  char16_t other_drive;  // the other tree's, whose variable (=D:) is set or cleared
  std::optional<std::u16string> other_drive_folder;
};

std::vector<Context> contexts_in(const std::vector<Tree>& trees) {
  std::vector<Context> contexts;
  for (const auto& tree : trees) {
    const auto& other = trees[&tree == &trees[0] ? 1 : 0];
    for (const std::u16string folder : {u"", u"\\cwd.", u"\\b ", u"\\...", u"\\a..", u"\\a.", u"\\a\\sub"}) {
      contexts.push_back({tree.root + folder, other.root[0], std::nullopt});
      contexts.push_back({tree.root + folder, other.root[0], other.root + u"\\cwd."});
    }
    contexts.push_back({tree.root, other.root[0], other.root + u"\\a"});
  }
  return contexts;
}

struct Counts {
  std::uint64_t tried = 0, files = 0, devices = 0, refused = 0, escapes = 0, traps = 0, traps_refused = 0;
  // Refused although Win32 alone opens the very file: a device path with
  // .., which the rule refuses whole, and any other.
  std::uint64_t refused_with_parent_steps = 0, refused_otherwise = 0;
  // Through wine's Unix root (\\?\unix\, \\.\unix\), and of those, the files opened.
  std::uint64_t through_unix = 0, files_through_unix = 0;
  std::vector<std::string> escape_examples, refused_examples, skipped_contexts;
};

void try_names(NameGenerator& names, std::uint64_t count, const Context& context, const std::vector<Tree>& trees,
               Counts& counts) {
  const std::wstring folder = L"\\\\?\\" + wide(context.current_folder);
  const wchar_t drive[] = {L'=', static_cast<wchar_t>(context.other_drive), L':', L'\0'};
  if (!SetCurrentDirectoryW(folder.c_str())) {
    counts.skipped_contexts.push_back("cannot move to " + shown(context.current_folder));
    return;
  }
  SetEnvironmentVariableW(drive, context.other_drive_folder ? wide(*context.other_drive_folder).c_str() : nullptr);
  // The place as the system reports it: where it would not keep the folder
  // that was set (wine cannot keep some), the user would not be there.
  Place place;
  wchar_t reported[4096];
  const DWORD length = GetCurrentDirectoryW(4096, reported);
  place.current_folder.assign(reported, reported + length);
  if (place.current_folder.starts_with(u"\\\\?\\")) place.current_folder.erase(0, 4);
  if (place.current_folder != context.current_folder) {
    counts.skipped_contexts.push_back("moved to " + shown(context.current_folder) + ", but the system reports " +
                                      shown(place.current_folder));
    return;
  }
  if (context.other_drive_folder) place.drive_folders[context.other_drive] = *context.other_drive_folder;

  for (std::uint64_t i = 0; i < count; ++i) {
    const auto name = names.next();
    const auto designation = designation_of(name, place);
    const Reached ours = opened_by_the_program(name);
    const Reached win32 = opened_by_win32(name);
    ++counts.tried;
    if (!acceptable(ours, designation, trees) && ++counts.escapes <= 20)
      counts.escape_examples.push_back(shown(name) + " in " + shown(context.current_folder) + ": reached " +
                                       (ours.kind == Reached::Kind::device ? "a device" : "\"" + ours.marker + "\""));
    if (name.size() > 8 && same_ignoring_case(shown(name.substr(4, 4)), "unix") && (name[8] == u'\\' || name[8] == u'/')) {
      ++counts.through_unix;
      if (ours.kind == Reached::Kind::file) ++counts.files_through_unix;
    }
    switch (ours.kind) {
      case Reached::Kind::nothing: ++counts.refused; break;
      case Reached::Kind::device: ++counts.devices; break;
      case Reached::Kind::file: ++counts.files; break;
    }
    if (!acceptable(win32, designation, trees)) {
      ++counts.traps;
      if (ours.kind == Reached::Kind::nothing) ++counts.traps_refused;
    }
    if (ours.kind == Reached::Kind::nothing && win32.kind == Reached::Kind::file && acceptable(win32, designation, trees)) {
      if (is_device_path_with_parent_steps(name)) {
        ++counts.refused_with_parent_steps;
      } else if (++counts.refused_otherwise <= 10) {
        counts.refused_examples.push_back(shown(name) + " in " + shown(context.current_folder));
      }
    }
  }
}

TEST(HostileNamesOpened, OpenWhatTheySayOrNothing) {
  const NameSandbox sandbox;
  if (!sandbox.why_not.empty()) GTEST_SKIP() << sandbox.why_not;
  const std::uint64_t count = from_environment("RAMHEX_NAMES_COUNT", 50'000);
  const std::uint64_t seed = from_environment("RAMHEX_NAMES_SEED", 1);
  wchar_t before[4096];
  ASSERT_GT(GetCurrentDirectoryW(4096, before), 0u);

  NameGenerator names(seed, sandbox.trees);
  const auto contexts = contexts_in(sandbox.trees);
  Counts counts;
  for (const auto& context : contexts) try_names(names, count / contexts.size() + 1, context, sandbox.trees, counts);
  SetCurrentDirectoryW(before);

  std::cout << "seed " << seed << ": " << counts.tried << " names tried; opened " << counts.files << " files and "
            << counts.devices << " devices, refused " << counts.refused << "; " << counts.escapes << " escapes; "
            << counts.traps << " traps for Win32 alone, " << counts.traps_refused << " of them refused; refused though "
            << "Win32 alone opens the very file: " << counts.refused_with_parent_steps << " device paths with .., "
            << counts.refused_otherwise << " others; " << counts.through_unix << " through wine's Unix root, "
            << counts.files_through_unix << " of them opened files" << std::endl;
  for (const auto& example : counts.refused_examples) std::cout << "  refused: " << example << "\n";
  for (const auto& skipped : counts.skipped_contexts) std::cout << "  skipped: " << skipped << "\n";
  EXPECT_EQ(counts.escapes, 0u) << testing::PrintToString(counts.escape_examples);
  EXPECT_GT(counts.files, counts.tried / 20) << "the generator hardly reaches the sandbox";
}

}  // namespace
