#include "hex_image.hpp"

#include <string>

void write_hex_image(std::istream& in, std::ostream& out) {
  static constexpr char digits[] = "0123456789abcdef";
  char line[] = {'0', '0', '\n'};
  // Lines go straight to the stream buffer: one copy into it and one sync,
  // which is one write call. The ostream's own write and flush would add two
  // sentries per line, a cost that shows next to a 3-byte write(2).
  std::streambuf* const sink = out.rdbuf();
  if (!out || sink == nullptr) return;

  // istream::get turns an exception from the stream buffer (libstdc++'s
  // file buffer throws on a failed read(2)) into badbit, so a read error is
  // never mistaken for the end of the input.
  for (auto c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    const auto byte = static_cast<unsigned char>(c);
    line[0] = digits[byte >> 4];
    line[1] = digits[byte & 0x0f];
    if (sink->sputn(line, sizeof line) != sizeof line || sink->pubsync() != 0) {
      out.setstate(std::ios::badbit);
      return;
    }
  }
}
