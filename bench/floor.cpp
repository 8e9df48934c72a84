// floor FILE: the fastest conversion that still flushes every line, to time
// ramhex against. Reads 64 KiB blocks and hands ram08.hex one write(2) of a
// three-byte line per input byte. No error reporting beyond the exit status.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
  if (argc != 2) return 2;
  const int in = open(argv[1], O_RDONLY);
  const int out = open("ram08.hex", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  static constexpr char digits[] = "0123456789abcdef";
  static unsigned char block[64 * 1024];
  char line[] = {'0', '0', '\n'};
  for (ssize_t n; (n = read(in, block, sizeof block)) != 0;) {
    if (n < 0) return 1;
    for (ssize_t i = 0; i < n; ++i) {
      line[0] = digits[block[i] >> 4];
      line[1] = digits[block[i] & 0x0f];
      if (write(out, line, sizeof line) != sizeof line) return 1;
    }
  }
  return close(out) == 0 ? 0 : 1;
}
