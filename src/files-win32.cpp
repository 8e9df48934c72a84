// The files of ramhex on Windows: the C runtime's low-level descriptors, with
// Windows' own calls where the runtime has no answer (which file a handle is).
// Names are UTF-16 all the way: the arguments come from the wide command line
// and files are opened with the wide calls, so no code page, nor the setting
// that makes UTF-8 one, stands between a name and its file.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "file_identity.hpp"
#include "files.hpp"
#include "identity-win32.hpp"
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

std::u16string utf16_of(std::wstring_view text) { return {text.begin(), text.end()}; }

// The UTF-16 of Windows' own calls; nothing when `text` does not convert
// exactly, so that a name opens no file rather than a look-alike.
std::optional<std::wstring> wide_from_wtf8(std::string_view text) {
  const auto utf16 = utf16_from_wtf8(text);
  if (!utf16) return std::nullopt;
  return std::wstring(utf16->begin(), utf16->end());
}

// The numbers that Windows gives an open file: its 128-bit ID and its older
// 64-bit index, each with its volume.
WindowsAnswers numbers_of(HANDLE file) {
  WindowsAnswers answers;
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) answers.id = id;
  BY_HANDLE_FILE_INFORMATION index;
  if (GetFileInformationByHandle(file, &index)) answers.index = index;
  return answers;
}

// The name of an open file in Windows' object namespace; nothing where
// Windows will not say.
std::optional<std::wstring> object_name_of(HANDLE file) {
  alignas(UNICODE_STRING) static unsigned char answer[sizeof(UNICODE_STRING) + 65'536];
  ULONG length = 0;
  if (NtQueryObject(file, ObjectNameInformation, answer, sizeof answer, &length) != 0) return std::nullopt;
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(answer);
  return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

// Everything Windows says of an open file that tells which file it is.
WindowsAnswers answers_of(HANDLE file) {
  WindowsAnswers answers = numbers_of(file);
  FILE_STANDARD_INFO size;
  if (GetFileInformationByHandleEx(file, FileStandardInfo, &size, sizeof size)) answers.size = size;
  FILE_BASIC_INFO times;
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) answers.times = times;
  wchar_t file_system[MAX_PATH + 1];
  if (GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1))
    answers.file_system = file_system;
  return answers;
}

// What the system answers with a call that fills a buffer of the size given
// and returns the length; nothing when it fails. The buffer holds the
// longest path and the longest variable there can be, and its size in bytes
// fits the system's 16-bit string lengths: asked for the size first, or
// with a size that does not fit, wine's GetFullPathNameW writes past a
// buffer of its own for a name on another drive's current folder (D:x.bin),
// and the program crashed.
template <typename Call>
std::optional<std::u16string> answer_of(Call call) {
  std::wstring answer(32'767, L'\0');
  const DWORD length = call(static_cast<DWORD>(answer.size()), answer.data());
  if (length == 0 || length >= answer.size()) return std::nullopt;
  answer.resize(length);
  return utf16_of(answer);
}

// What to open so that `name` reaches what it names (win32_names.hpp): the
// name itself, the exact path under \\?\ where Win32 would rewrite the
// folder it is relative to, or nothing where it would make another file or
// a device of the name.
std::optional<std::wstring> path_to_open(const std::wstring& name) {
  const auto full =
      answer_of([&](DWORD size, wchar_t* buffer) { return GetFullPathNameW(name.c_str(), size, buffer, nullptr); });
  const auto folder = answer_of([](DWORD size, wchar_t* buffer) { return GetCurrentDirectoryW(size, buffer); });
  if (!full || !folder) return std::nullopt;
  const auto utf16_name = utf16_of(name);
  // A drive's current folder (=D:) is asked for only by a name relative to it.
  std::optional<std::u16string> drive_folder;
  if (const auto variable = win32_drive_folder_variable(utf16_name)) {
    const std::wstring wide(variable->begin(), variable->end());
    drive_folder =
        answer_of([&](DWORD size, wchar_t* buffer) { return GetEnvironmentVariableW(wide.c_str(), buffer, size); });
  }
  NameAnswers answers{*full, *folder};
  if (drive_folder) answers.drive_folder = *drive_folder;
  const auto path = win32_name_to_open(utf16_name, answers);
  if (!path) return std::nullopt;
  return std::wstring(path->begin(), path->end());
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
    args.push_back(wtf8_from_utf16(utf16_of(argv[i])));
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

namespace {

bool is_port(HANDLE file) {
  COMMTIMEOUTS timeouts;
  return GetFileType(file) == FILE_TYPE_CHAR && GetCommTimeouts(file, &timeouts);
}

// A port whose read brought no byte because the line was quiet, where one
// that hung up (an adapter unplugged, the other side of a pseudo-terminal
// closed) no longer tells its state: its end.
bool port_was_quiet(HANDLE port) {
  DCB state{};
  state.DCBlength = sizeof state;
  return is_port(port) && GetCommState(port, &state);
}

// A pipe that carries messages, where a read of no bytes is a message of
// none; in a pipe of bytes, as in every other file, it is the end.
bool carries_messages(HANDLE pipe) {
  DWORD flags = 0;
  return GetFileType(pipe) == FILE_TYPE_PIPE && GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr) &&
         (flags & PIPE_TYPE_MESSAGE) != 0;
}

}  // namespace

int open_input(const char* name) {
  const auto wide = wide_from_wtf8(name);
  // Win32 would open another file than the one named, or a device: nothing
  // is opened.
  const auto path = wide ? path_to_open(*wide) : std::nullopt;
  if (!path) return -1;
  const int fd = _wopen(path->c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  struct _stat64 info;
  if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return -1;
  }
  // A serial port (any communications device) hands over what has arrived,
  // as a pipe does: a read returns once the line has been quiet for a
  // millisecond after a byte, or with none after a second of quiet, when it
  // is made again. With the port's timeouts all zero, as they often are, it
  // would wait until the whole block had arrived. A port that refuses these
  // is read as it was set, in blocks.
  COMMTIMEOUTS streaming{1, 0, 1000, 0, 0};
  if (is_port(handle_of(fd))) SetCommTimeouts(handle_of(fd), &streaming);
  return fd;
}

std::ptrdiff_t read_block(int in, std::span<char> block) {
  const HANDLE input = handle_of(in);
  const auto size = static_cast<DWORD>(std::min<std::size_t>(block.size(), MAXDWORD));
  for (;;) {
    DWORD count = 0;
    if (ReadFile(input, block.data(), size, &count, nullptr)) {
      // No byte is the end, but for a message of none, after which more may
      // follow, and a port's second of quiet.
      if (count > 0 || !(carries_messages(input) || port_was_quiet(input))) return count;
      continue;
    }
    // A pipe is at its end when its writer closed it, or when its server
    // ended the session (DisconnectNamedPipe, as Microsoft's samples do).
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? 0 : -1;
  }
}

void close_input(int in) { _close(in); }

// Ctrl-C, Ctrl-Break and the closing of the console come to a thread of
// their own, which ends the run at once with Windows' own status for it,
// as its default handler would (wine's exits 0): a shell must not take an
// interrupted run for a finished one. That cannot cut a line: each line is
// one 4-byte write at an offset that is a multiple of 4, so it never spans
// two pages. A failed write raises nothing on Windows: it fails, and that
// is reported.
namespace {
BOOL WINAPI end_the_run(DWORD) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}
}  // namespace

void handle_signals() { SetConsoleCtrlHandler(end_the_run, TRUE); }

namespace {

// Removes the file that this run made, once closed, by its name: the name
// is opened again, and the file removed through that handle only when it is
// that very file, by the numbers of the same-file rule. A handle that
// removes a file would keep every reader out while the run writes, so the
// run holds none. The second handle shares everything, so that a reader
// that shares deletion does not keep the file; one that does not share it
// keeps it, by Windows' own rule.
void remove_if_still_named(const char* name, const WindowsAnswers& made) {
  const auto wide = wide_from_wtf8(name);
  const auto path = wide ? path_to_open(*wide) : std::nullopt;
  if (!path) return;
  const HANDLE file =
      CreateFileW(path->c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  if (same_numbers(numbers_of(file), made)) {
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
  }
  CloseHandle(file);
}

}  // namespace

OutputFile open_output(const char* name) {
  OutputFile out;
  const auto wide = wide_from_wtf8(name);
  const auto path = wide ? path_to_open(*wide) : std::nullopt;
  if (!path) return out;
  // The runtime's own open asks for no right to read the file's attributes,
  // which same_file needs, so the file is opened here and handed over. It is
  // shared with readers only: a second writer, another run above all, fails
  // to open it at once.
  const HANDLE file = CreateFileW(path->c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  // OPEN_ALWAYS says whether the file was there already.
  out.is_new = GetLastError() != ERROR_ALREADY_EXISTS;
  out.name = name;
  // Text mode: the runtime stores each "\n" as CR LF.
  out.fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_TEXT);
  if (out.fd < 0) {
    const auto made = out.is_new ? std::optional(numbers_of(file)) : std::nullopt;
    CloseHandle(file);
    if (made) remove_if_still_named(name, *made);
    return out;
  }
  // What is not known to be a file on disk, a device or a pipe could be any
  // of them: written as a device, it would keep the old image's tail behind
  // the new lines (seen under wine, where a failed look at the file makes it
  // FILE_TYPE_UNKNOWN).
  const DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
    close_output(out, true);
    return out;
  }
  out.is_regular = type == FILE_TYPE_DISK;
  return out;
}

bool same_file(int in, const OutputFile& out) {
  // A file that this run made after it had opened the input is not the
  // input; nor is a file on disk a device or a pipe. Two devices or pipes
  // are told by their names (a port by two names, a FIFO and a link to it).
  if (out.is_new || out.is_regular != is_on_disk(in)) return false;
  if (!out.is_regular) return same_device_or_pipe(object_name_of(handle_of(in)), object_name_of(handle_of(out.fd)));
  const auto [input, output] = identities_from(answers_of(handle_of(in)), answers_of(handle_of(out.fd)));
  return same_file_identity(input, output);
}

bool cut_to_whole_lines(const OutputFile& out) {
  return _chsize_s(out.fd, static_cast<__int64>(out.whole_lines_end)) == 0;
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

bool close_output(OutputFile& out, bool run_failed) {
  // A pipe is not flushed: that would wait until its reader has read it all.
  const bool stored = !run_failed && (!out.is_regular || FlushFileBuffers(handle_of(out.fd)));
  const auto made = !stored && out.is_new && out.whole_lines_end == 0 ? std::optional(numbers_of(handle_of(out.fd)))
                                                                      : std::nullopt;
  const int fd = out.fd;
  out.fd = -1;
  const bool closed = _close(fd) == 0;
  if (made) remove_if_still_named(out.name, *made);
  return closed && stored;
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
