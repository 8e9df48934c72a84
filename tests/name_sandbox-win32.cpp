/*
 * Builds a tree of folders and marker files on Z: and another on C:, and deletes both when the
 * object goes. A failed step ends the constructor with its reason in why_not, to be checked before
 * trees is used. Deleting spells each path through verbatim just as making it did.
 */
#include "name_sandbox.hpp"
#include "test_files.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

std::wstring wide(std::u16string_view text) { return {text.begin(), text.end()}; }
std::wstring verbatim(const std::u16string& path) { return L"\\\\?\\" + wide(path); }

bool write_marker(const std::u16string& path, const std::string& text) {
  // CREATE_NEW fails on a name that already exists, so two names that fall on one file stop the
  // setup instead of overwriting a marker.
  const HANDLE file =
      CreateFileW(verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                     written == text.size();
  // CloseHandle comes first so that a short write still closes the handle.
  return CloseHandle(file) && whole;
}

}  // namespace

NameSandbox::NameSandbox() {
  if (!under_wine()) {
    why_not = "not under wine: no second drive that is known to be writable";
    return;
  }
  const auto temp = std::filesystem::temp_directory_path().lexically_normal().u16string();
  const auto suffix = u"ramhex-names-" + std::filesystem::path(std::to_string(std::random_device{}())).u16string();
  const std::vector<Tree> wanted{{u"Z:\\tmp\\" + suffix, u'Z'},
                                 {(temp.ends_with(u'\\') ? temp : temp + u'\\') + suffix, u'C'}};
  for (const auto& tree : wanted) {
    // Listed before anything is made, so that the destructor also clears a half-made tree.
    trees.push_back(tree);
    bool made = CreateDirectoryW(verbatim(tree.root).c_str(), nullptr);
    for (const auto& folder : sandbox_folders())
      made = made && CreateDirectoryW(verbatim(tree.root + u"\\" + folder).c_str(), nullptr);
    for (const auto& file : sandbox_files()) made = made && write_marker(tree.root + u"\\" + file, marker(tree, file));
    if (!made) {
      why_not = "could not make the sandbox under " + std::string(tree.root.begin(), tree.root.end());
      return;
    }
  }
}

NameSandbox::~NameSandbox() {
  // By every name, through \\?\: wine cannot list a folder whose name ends
  // in a blank. What is left is removed with the wine prefix's scratch.
  for (const auto& tree : trees) {
    for (const auto& file : sandbox_files()) DeleteFileW(verbatim(tree.root + u"\\" + file).c_str());
    // RemoveDirectoryW takes only empty folders, so a ram08.hex left in one must go first.
    for (const auto& folder : sandbox_folders()) DeleteFileW(verbatim(tree.root + u"\\" + folder + u"\\ram08.hex").c_str());
    DeleteFileW(verbatim(tree.root + u"\\ram08.hex").c_str());
    auto folders = sandbox_folders();
    // Parents are made before their children, so the reverse order empties them: \a\sub goes
    // before \a.
    std::reverse(folders.begin(), folders.end());
    for (const auto& folder : folders) RemoveDirectoryW(verbatim(tree.root + u"\\" + folder).c_str());
    RemoveDirectoryW(verbatim(tree.root).c_str());
  }
}
