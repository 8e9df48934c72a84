// What only Windows has: mapped files, wine's drives, a drive's current
// folder, hostile names given to the program itself, long names, and
// volumes that show numbers of their own.
#include "cli_harness.hpp"
#ifdef _WIN32
#include "hostile_names.hpp"
#include "name_sandbox.hpp"
#include "wtf8.hpp"
#endif

namespace {

#ifdef _WIN32
// Another program maps ram08.hex (a simulator, an editor): Windows cannot
// empty a mapped file, and the old image must stay as it is.
TEST(CliMappedImage, CannotBeEmptied) {
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  write_file(image, old_image);
  write_file(scratch.work / "in.bin", "A");
  const HANDLE file = CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);

  const Outcome run = finish(scratch, start(scratch, {"in.bin"}));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  expect_run(run, text(cannot_create), shown(-1));
  EXPECT_EQ(read_file(image), old_image);
}
#endif

#ifdef _WIN32
// Under wine, C: is a folder of the prefix and Z: the Linux root, and each
// open file reports the volume serial of the drive its path lies under. A
// hard link to ram08.hex outside C:'s folder, reached through Z:, is the
// image under another serial: its size and times give it away.
TEST(CliWineDrives, HardLinkThroughAnotherDriveIsTheSameFile) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) GTEST_SKIP() << "not under wine";
  Scratch scratch;
  const auto image = scratch.work / "ram08.hex";
  write_file(image, old_image);
  std::mt19937_64 random(std::random_device{}());
  const std::wstring link = L"Z:\\tmp\\ramhex-link-" + std::to_wstring(random()) + L".bin";
  if (!CreateHardLinkW(link.c_str(), image.c_str(), nullptr)) GTEST_SKIP() << "/tmp is on another file system";
  const Outcome run = finish(scratch, start(scratch, {std::string(link.begin(), link.end())}));
  DeleteFileW(link.c_str());
  expect_refused_as_the_same_file(run, image, old_image);
}
#endif

#ifdef _WIN32
// A name on another drive's current folder, which the system keeps in a
// variable (=Z:, as cmd's cd /d sets it) that the program inherits: under
// wine, asking for the size of such a name's full path crashed the program.
TEST(CliDriveFolder, NameOnAnotherDrivesCurrentFolder) {
  if (!under_wine()) GTEST_SKIP() << "not under wine: no second drive that is known to be writable";
  Scratch scratch;  // on C:
  std::mt19937_64 random(std::random_device{}());
  const fs::path folder = L"Z:\\tmp\\ramhex-drive-" + std::to_wstring(random());
  write_file(folder / "in.bin", "A");
  write_file(scratch.work / "ram08.hex", old_image);
  ASSERT_TRUE(SetEnvironmentVariableW(L"=Z:", folder.c_str()));
  const Outcome run = finish(scratch, start(scratch, {"Z:in.bin"}));
  SetEnvironmentVariableW(L"=Z:", nullptr);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  expect_run(run, "", 0);
  EXPECT_EQ(read_file(scratch.work / "ram08.hex"), text("41\n"));
}

// The bytes of an image, or nothing where it is no image.
std::optional<std::string> bytes_of_image(const std::string& image) {
  std::string bytes;
  for (std::size_t at = 0; at < image.size(); at += 4) {
    if (image.compare(at + 2, 2, "\r\n") != 0) return std::nullopt;
    bytes += static_cast<char>(std::stoi(image.substr(at, 2), nullptr, 16));
  }
  return bytes;
}

// Hostile names given to the program itself, a hundred a run, each run a
// start of the program under wine, which a busy machine makes slow
// (names_test tries many more in one process; bench/stress/names.sh gives
// the program as many as RAMHEX_CLI_NAMES_COUNT asks): each run converts
// exactly the file that the name says, its marker, or opens nothing and
// says so, the old image kept. Names that spell a device are left to
// names_test, which opens them without reading them.
TEST(CliHostileNames, ConvertWhatTheySayOrNothing) {
  const NameSandbox sandbox;
  if (!sandbox.why_not.empty()) GTEST_SKIP() << sandbox.why_not;
  const auto per_folder = from_environment("RAMHEX_CLI_NAMES_COUNT", 100) / 2;
  const Tree& here = sandbox.trees[0];  // Z:, where a child can start
  const std::u16string c_folder = sandbox.trees[1].root + u"\\cwd.";
  ASSERT_TRUE(SetEnvironmentVariableW(L"=C:", fs::path(c_folder).c_str()));
  Scratch scratch;  // its standard output and error
  NameGenerator names(from_environment("RAMHEX_NAMES_SEED", 2), sandbox.trees);
  int converted = 0, refused = 0, devices = 0;
  std::vector<std::string> escapes;
  for (const auto& folder : {here.root, here.root + u"\\a"}) {
    const Place place{folder, {{u'C', c_folder}}};
    const fs::path image = fs::path(folder) / "ram08.hex";
    for (std::uint64_t i = 0; i < per_folder; ++i) {
      const auto name = names.next();
      const auto designation = designation_of(name, place);
      if (designation.kind != Designation::Kind::file && designation.kind != Designation::Kind::nothing) {
        ++devices;
        continue;
      }
      write_file(image, old_image);
      const std::string arg = wtf8_from_utf16(name);
      const Outcome run = finish(scratch, start(scratch, {arg}, fs::path(folder)));
      const auto bytes = bytes_of_image(read_file(image));
      const auto marker = designation.kind == Designation::Kind::file ? marker_at(designation.path, sandbox.trees)
                                                                     : std::nullopt;
      if (run.status == shown(-1) && run.out == text(cannot_open(arg)) &&
          read_file(image) == old_image) {
        ++refused;
      } else if (run.status == 0 && run.out.empty() && bytes && marker && same_ignoring_case(*bytes, *marker)) {
        ++converted;
      } else {
        escapes.push_back(arg + " in " + wtf8_from_utf16(folder) + ": status " + std::to_string(run.status) + ", " +
                          run.out + (bytes ? "image of \"" + *bytes + "\"" : "no image"));
      }
    }
  }
  SetEnvironmentVariableW(L"=C:", nullptr);
  std::cout << converted << " names converted, " << refused << " refused, " << devices << " devices left out\n";
  EXPECT_EQ(escapes, std::vector<std::string>{});
  EXPECT_GT(converted, 0);
}
#endif

#ifdef _WIN32
// On a volume that may show numbers of its own (under wine a tmpfs, such as
// /dev/shm; on Windows any that is not NTFS, ReFS, FAT or exFAT), an empty
// input written just now looks, by kind, size and time, like the empty
// image that the run makes: an image that this run made is never its input.
TEST(CliNewImage, IsNeverTheInput) {
  if (!under_wine()) GTEST_SKIP() << "not under wine: no volume that is known to show numbers of its own";
  std::mt19937_64 random(std::random_device{}());
  const fs::path folder = L"Z:\\dev\\shm\\ramhex-new-" + std::to_wstring(random());
  std::error_code error;
  if (!fs::create_directory(folder, error)) GTEST_SKIP() << "no /dev/shm here";
  Scratch scratch;  // its standard output and error
  write_file(folder / "in.bin", "");
  const Outcome run = finish(scratch, start(scratch, {"in.bin"}, folder));
  const bool made = fs::exists(folder / "ram08.hex");
  const std::string image = read_file(folder / "ram08.hex");
  fs::remove_all(folder, error);
  expect_run(run, "", 0);
  EXPECT_TRUE(made);
  EXPECT_EQ(image, "");
}
#endif

#ifdef _WIN32
// A name longer than the 260 characters of Win32's old limit, which the
// program lifts (its manifest says it is long-path aware; wine has no such
// limit): whole from the root, and relative to the current folder. Every
// answer that the program asks of the system about it is that long.
TEST(CliLongName, ConvertsPastTheOldLimit) {
  Scratch scratch;
  std::string folders;
  for (char letter = 'a'; letter < 'g'; ++letter) folders += std::string(50, letter) + "\\";
  write_file(scratch.work / path_of(folders + "in.bin"), "AB");
  for (const std::string& name : {native_utf8_of(scratch.work) + "\\" + folders + "in.bin", folders + "in.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_GT(name.size() + (name.starts_with(folders) ? native_utf8_of(scratch.work).size() : 0), 300u);
    write_file(scratch.work / "ram08.hex", old_image);
    const Outcome run = finish(scratch, start(scratch, {name}));
    expect_run(run, "", 0);
    EXPECT_EQ(read_file(scratch.work / "ram08.hex"), text("41\n42\n"));
  }
}
#endif

}  // namespace
