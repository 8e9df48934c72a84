// Starting ramhex on Windows: CreateProcessW, with a command line that the
// C runtime splits back into exactly the arguments given.
#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>

#include "program.hpp"
#include "wtf8.hpp"

namespace {

std::wstring wide(const std::string& wtf8) {
  const auto utf16 = utf16_from_wtf8(wtf8);
  EXPECT_TRUE(utf16) << "not WTF-8: " << wtf8;
  return utf16 ? std::wstring(utf16->begin(), utf16->end()) : std::wstring();
}

// Quotes an argument the way the C runtime splits a command line, and only
// where it must: a bare a*.bin reaches the program as the shell would pass it.
std::string quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char ch : arg) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(ch == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += ch;
  }
  quoted.append(2 * backslashes, '\\');
  return quoted + '"';
}

HANDLE inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Child start_program(const Start& how) {
  // Absolute while this process is still in the build tree, where it began.
  static const std::filesystem::path program = std::filesystem::absolute(RAMHEX_PROGRAM);
  const auto program_utf8 = program.u8string();
  const std::string program_name(program_utf8.begin(), program_utf8.end());
  std::wstring command_line = wide(quote(program_name));
  for (const auto& a : how.args) command_line += L" " + wide(quote(a));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  DWORD flags = 0;
  if (how.standard_streams_closed) {
    flags = DETACHED_PROCESS;  // and the three handles stay null
  } else {
    startup.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = inheritable(how.out, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = inheritable(how.err, GENERIC_WRITE, CREATE_ALWAYS);
  }
  PROCESS_INFORMATION process{};
  // Wine can, rarely, fail to start a process at all, before any of the
  // program runs: that is no outcome of the program, so the start is tried
  // again, and the failure shown.
  bool started = false;
  int attempts = 0;
  while (!started && attempts < 3) {
    if (attempts++ > 0) Sleep(100);
    started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, !how.standard_streams_closed,
                             flags, nullptr, how.directory.c_str(), &startup, &process);
    if (!started) std::cerr << "could not start " << program_name << " (error " << GetLastError() << ")\n";
  }
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (handle != nullptr) CloseHandle(handle);
  EXPECT_TRUE(started) << "could not start " << program_name << " in " << attempts << " attempts";
  if (!started) return {};
  CloseHandle(process.hThread);
  return {reinterpret_cast<std::intptr_t>(process.hProcess), true};
}

bool strace_works() { return false; }

int wait_for(Child child, std::chrono::milliseconds patience) {
  DWORD code = 1000;
  if (!child.started) return static_cast<int>(code);
  const auto process = reinterpret_cast<HANDLE>(child.id);
  if (WaitForSingleObject(process, static_cast<DWORD>(patience.count())) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program hung, and was killed";
    TerminateProcess(process, 1001);
    WaitForSingleObject(process, INFINITE);
  }
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

int shown(int status) { return status; }

std::string text(std::string lines) {
  for (auto at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 2)) lines.insert(at, 1, '\r');
  return lines;
}

SlowInput::SlowInput(const std::filesystem::path& directory, Kind kind)
    : name_("\\\\.\\pipe\\" + directory.filename().string()) {
  const DWORD type = kind == Kind::messages ? PIPE_TYPE_MESSAGE : PIPE_TYPE_BYTE;
  const HANDLE pipe = CreateNamedPipeW(wide(name_).c_str(), PIPE_ACCESS_OUTBOUND, type | PIPE_WAIT, 1, 4096, 4096, 0,
                                       nullptr);
  if (pipe != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(pipe);
}

SlowInput::~SlowInput() { end(); }

bool SlowInput::write(std::string_view bytes) {
  if (handle_ == -1) return false;
  const auto pipe = reinterpret_cast<HANDLE>(handle_);
  // Waits for the program to open the pipe, the first time.
  if (!connected_) connected_ = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  DWORD written = 0;
  return connected_ && WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

void SlowInput::end(Ending how) {
  if (handle_ == -1) return;
  const auto pipe = reinterpret_cast<HANDLE>(handle_);
  // Closed, or disconnected, once the program has read everything.
  if (connected_) FlushFileBuffers(pipe);
  if (connected_ && how == Ending::disconnected) DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  handle_ = -1;
}
