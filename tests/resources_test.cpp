// Reads the resources back from the built ramhex.exe: the manifest, and the
// version that Windows shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::wstring program = [] {
  const std::string narrow = RAMHEX_PROGRAM;
  return std::wstring(narrow.begin(), narrow.end());
}();

TEST(Resources, ManifestAsksForLongPathsAndNoCodePage) {
  const HMODULE module =
      LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  // Resource 1 of type 24: the manifest Windows reads when it starts a program.
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(bytes, SizeofResource(module, found));
  FreeLibrary(module);

  for (const char* setting : {
           R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
           R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
       }) {
    EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
  }
  // Names take the wide calls, which no code page touches. With UTF-8 as the
  // code page the name tests would pass on a narrow call too, and prove
  // nothing for the Windows versions that ignore the setting.
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
}

std::wstring string_value(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT size = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &size) || size == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(Resources, VersionIsTheProjects) {
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), nullptr);
  ASSERT_NE(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

  const std::string narrow_version = RAMHEX_VERSION;
  const std::wstring version(narrow_version.begin(), narrow_version.end());
  EXPECT_EQ(string_value(info, L"FileVersion"), version);
  EXPECT_EQ(string_value(info, L"ProductVersion"), version);
  EXPECT_EQ(string_value(info, L"ProductName"), L"ramhex");
  EXPECT_FALSE(string_value(info, L"FileDescription").empty());
  EXPECT_NE(string_value(info, L"LegalCopyright").find(L"Copyright"), std::wstring::npos);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  EXPECT_EQ(fixed->dwFileVersionMS, (RAMHEX_VERSION_MAJOR << 16) | RAMHEX_VERSION_MINOR);
  EXPECT_EQ(fixed->dwFileVersionLS, RAMHEX_VERSION_PATCH << 16);
}

// The header names the oldest Windows that the program's imports allow:
// Vista, 6.0, for GetTickCount64 and GetFileInformationByHandleEx. A newer
// one would keep it from starting where it runs; an older one promises
// systems where it fails to load.
TEST(Resources, HeaderNamesVista) {
  std::ifstream file(std::filesystem::path(program), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  ASSERT_LE(static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), bytes.size());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.MajorOperatingSystemVersion, 6);
  EXPECT_EQ(nt->OptionalHeader.MinorOperatingSystemVersion, 0);
  EXPECT_EQ(nt->OptionalHeader.MajorSubsystemVersion, 6);
  EXPECT_EQ(nt->OptionalHeader.MinorSubsystemVersion, 0);
}

}  // namespace
