// The files of ramhex on Windows: the C runtime's low-level descriptors, with
// Windows' own calls where the runtime has no answer (which file a handle is).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <string>

#include "files.hpp"

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool is_on_disk(int fd) { return GetFileType(handle_of(fd)) == FILE_TYPE_DISK; }

bool cut_to_whole_lines(const OutputFile& out) {
  return _chsize_s(out.fd, static_cast<__int64>(out.whole_lines_end)) == 0;
}

}  // namespace

int open_input(const char* name) {
  const int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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
void make_write_failures_errors() {}

OutputFile open_output(const char* name) {
  OutputFile out;
  // The runtime's own open asks for no right to read the file's attributes,
  // which same_file needs, so the file is opened here and handed over.
  const HANDLE file = CreateFileA(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  BY_HANDLE_FILE_INFORMATION input, output;
  // Not known is taken as the same: refusing is the answer that loses nothing.
  if (!GetFileInformationByHandle(handle_of(in), &input) || !GetFileInformationByHandle(handle_of(out.fd), &output))
    return true;
  return input.dwVolumeSerialNumber == output.dwVolumeSerialNumber &&
         input.nFileIndexHigh == output.nFileIndexHigh && input.nFileIndexLow == output.nFileIndexLow;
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
  // A console shows UTF-16, whatever its code page: a name is shown as it was
  // typed. The narrow text is in the process's code page, UTF-8 wherever the
  // manifest takes effect.
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode)) {
    const std::string line = std::string(text) + "\r\n";
    const int size = static_cast<int>(line.size());
    std::wstring wide(line.size(), L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, line.data(), size, wide.data(), size)));
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // A file or a pipe gets the bytes as they are, in text mode: CR LF.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
