// floor FILE, for Windows: the fastest conversion that still hands the file
// one line per call, to time ramhex.exe against. Reads 64 KiB blocks, hands
// ram08.hex one WriteFile of a 4-byte CR LF line per input byte, and
// flushes it to its storage at the end, as ramhex.exe does. No error
// reporting beyond the exit status.
#include <windows.h>

int wmain(int argc, wchar_t* argv[]) {
  if (argc != 2) return 2;
  const HANDLE in = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  const HANDLE out = CreateFileW(L"ram08.hex", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 1;
  static constexpr char digits[] = "0123456789abcdef";
  static unsigned char block[64 * 1024];
  char line[] = {'0', '0', '\r', '\n'};
  for (DWORD count = 0; ReadFile(in, block, sizeof block, &count, nullptr) && count > 0;) {
    for (DWORD i = 0; i < count; ++i) {
      line[0] = digits[block[i] >> 4];
      line[1] = digits[block[i] & 0x0f];
      DWORD written = 0;
      if (!WriteFile(out, line, sizeof line, &written, nullptr) || written != sizeof line) return 1;
    }
  }
  return FlushFileBuffers(out) && CloseHandle(out) ? 0 : 1;
}
