// The files of ramhex on Windows: the C runtime's low-level descriptors, with
// Windows' own calls where the runtime has no answer (which file a handle is).
// Names are UTF-16 all the way: the arguments come from the wide command line
// and files are opened with the wide calls, so no code page, nor the setting
// that makes UTF-8 one, stands between a name and its file.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "file_identity.hpp"
#include "files.hpp"
#include "win32_names.hpp"
#include "wtf8.hpp"

// The C runtime's parser of the wide command line: the very call with which
// the wide start-up (-municode) fills wmain's arguments. Made here, the
// driver keeps its one main.
struct RuntimeStartupInfo {
  int new_mode;
};
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                            int expand_wildcards, RuntimeStartupInfo* info);

namespace {

// Standard output as it was when the program started, before any file was
// open: a handle value that was not valid then may name one of this run's own
// files later, and is never written to.
HANDLE standard_output = INVALID_HANDLE_VALUE;
bool standard_output_is_console = false;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_on_disk(int fd) { return GetFileType(handle_of(fd)) == FILE_TYPE_DISK; }

bool cut_to_whole_lines(const OutputFile& out) {
  return _chsize_s(out.fd, static_cast<__int64>(out.whole_lines_end)) == 0;
}

// The UTF-16 of Windows' own calls; nothing when `text` does not convert
// exactly, so that a name opens no file rather than a look-alike.
std::optional<std::wstring> wide_from_wtf8(std::string_view text) {
  const auto utf16 = utf16_from_wtf8(text);
  if (!utf16) return std::nullopt;
  return std::wstring(utf16->begin(), utf16->end());
}

// The volume's 64-bit serial number and the file's 128-bit ID: ReFS (a Dev
// Drive) needs all 128 bits, for the 64-bit index is not unique there.
std::optional<FileIdentity> full_identity_of(HANDLE file) {
  FILE_ID_INFO info;
  if (!GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info)) return std::nullopt;
  FileIdentity id;
  id.volume = info.VolumeSerialNumber;
  static_assert(sizeof info.FileId.Identifier == 16);
  std::memcpy(&id.number_low, info.FileId.Identifier, 8);
  std::memcpy(&id.number_high, info.FileId.Identifier + 8, 8);
  return id;
}

// The older call, for systems without FileIdInfo (before Windows 8).
std::optional<FileIdentity> indexed_identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  id.number_low = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return id;
}

// Size, last write and change time: what tells one file seen through two
// drives (wine's C: and Z:, a share of a local folder) from two files.
void add_times(HANDLE file, std::optional<FileIdentity>& id) {
  FILE_BASIC_INFO times;
  FILE_STANDARD_INFO size;
  if (!id || !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &size, sizeof size))
    return;
  // 100-nanosecond ticks.
  constexpr std::int64_t ticks_per_second = 10'000'000;
  id->has_times = true;
  id->size = static_cast<std::uint64_t>(size.EndOfFile.QuadPart);
  id->modified_seconds = times.LastWriteTime.QuadPart / ticks_per_second;
  id->modified_nanoseconds = times.LastWriteTime.QuadPart % ticks_per_second * 100;
  id->changed_seconds = times.ChangeTime.QuadPart / ticks_per_second;
  id->changed_nanoseconds = times.ChangeTime.QuadPart % ticks_per_second * 100;
}

bool write_all(HANDLE file, const char* bytes, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, size, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

}  // namespace

std::vector<std::string> program_arguments(int, char*[]) {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  RuntimeStartupInfo info{0};
  // The narrow arguments are of no use: converted to a code page, a name may
  // turn into another one (Ł into L), or split in two at a look-alike quote.
  std::vector<std::string> args;
  if (__wgetmainargs(&argc, &argv, &env, 0, &info) < 0 || argv == nullptr) return args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view arg(argv[i]);
    args.push_back(wtf8_from_utf16(std::u16string(arg.begin(), arg.end())));
  }
  return args;
}

bool guard_standard_streams() {
  // The runtime keeps descriptors 0 to 2 taken even when the process has no
  // standard handles, so no file opened here can become one of them. Only
  // the handle to write messages to is to be checked, now.
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  SetLastError(NO_ERROR);
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return true;
  standard_output = handle;
  DWORD mode = 0;
  standard_output_is_console = GetConsoleMode(handle, &mode);
  return true;
}

int open_input(const char* name) {
  const auto wide = wide_from_wtf8(name);
  // Win32 would open another name than this one: nothing is opened.
  if (!wide || win32_rewrites(std::u16string(wide->begin(), wide->end()))) return -1;
  const int fd = _wopen(wide->c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return -1;
  }
  return fd;
}

std::ptrdiff_t read_block(int in, std::span<char> block) {
  const auto size = static_cast<unsigned>(std::min<std::size_t>(block.size(), INT_MAX));
  return _read(in, block.data(), size);
}

void close_input(int in) { _close(in); }

// A failed write on Windows raises no signal: it fails, and that is reported.
// Ctrl-C ends the process from a thread of its own, but cannot cut a line
// as a page boundary can on Linux: each line is one 4-byte write at an
// offset that is a multiple of 4, so it never spans two pages.
void handle_signals() {}

OutputFile open_output(const char* name) {
  OutputFile out;
  const auto wide = wide_from_wtf8(name);
  if (!wide) return out;
  // The runtime's own open asks for no right to read the file's attributes,
  // which same_file needs, so the file is opened here and handed over. It is
  // shared with readers only: a second writer, another run above all, fails
  // to open it at once.
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  // Text mode: the runtime stores each "\n" as CR LF.
  out.fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_TEXT);
  if (out.fd < 0) {
    CloseHandle(file);
    return out;
  }
  out.is_regular = is_on_disk(out.fd);
  return out;
}

bool same_file(int in, const OutputFile& out) {
  // A device or a pipe is no file on disk, so it cannot be ram08.hex.
  if (!out.is_regular || !is_on_disk(in)) return false;
  // Both by the same call, for the two calls number files differently.
  auto input = full_identity_of(handle_of(in)), output = full_identity_of(handle_of(out.fd));
  if (!input || !output) {
    input = indexed_identity_of(handle_of(in));
    output = indexed_identity_of(handle_of(out.fd));
  }
  add_times(handle_of(in), input);
  add_times(handle_of(out.fd), output);
  return same_file_identity(input, output);
}

bool empty_output(OutputFile& out) {
  out.whole_lines_end = 0;
  return !out.is_regular || cut_to_whole_lines(out);
}

bool write_line(OutputFile& out, std::span<const char> line) {
  const auto size = static_cast<unsigned>(line.size());
  if (_write(out.fd, line.data(), size) == static_cast<int>(size)) {
    // Each "\n" took two bytes on disk.
    out.whole_lines_end += size + static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\n'));
    return true;
  }
  // A full disk can take part of a line.
  if (out.is_regular) cut_to_whole_lines(out);
  return false;
}

bool close_output(OutputFile& out) {
  const int fd = out.fd;
  out.fd = -1;
  return _close(fd) == 0;
}

void print_line(std::string_view text) {
  if (standard_output == INVALID_HANDLE_VALUE) return;
  if (standard_output_is_console) {
    // A console shows UTF-16, whatever its code page: a name is shown exactly
    // as it was typed, a lone surrogate included.
    auto line = wide_from_wtf8(text);
    if (!line) line = wide_from_wtf8(utf8_from_wtf8(text));
    *line += L"\r\n";
    const wchar_t* rest = line->data();
    auto size = static_cast<DWORD>(line->size());
    DWORD written = 0;
    while (size > 0 && WriteConsoleW(standard_output, rest, size, &written, nullptr) && written > 0) {
      rest += written;
      size -= written;
    }
    return;
  }
  // A file or a pipe gets UTF-8, with CR LF as every text file here.
  const std::string line = utf8_from_wtf8(text) + "\r\n";
  write_all(standard_output, line.data(), static_cast<DWORD>(line.size()));
}
