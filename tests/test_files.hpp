// What every test on real files needs: a file's bytes, a fresh folder of
// its own, and, on Windows, whether it runs under wine.
#ifndef RAMHEX_TESTS_TEST_FILES_HPP
#define RAMHEX_TESTS_TEST_FILES_HPP

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A new folder in the system's temporary folder, named `prefix` and a
// random number, that no other test holds.
inline std::filesystem::path fresh_folder(const std::string& prefix) {
  std::mt19937_64 random(std::random_device{}());
  std::filesystem::path folder;
  do {
    folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
  } while (!std::filesystem::create_directory(folder));
  return folder;
}

#ifdef _WIN32
inline bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#endif

#endif
