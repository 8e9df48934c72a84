#include "hex_image.hpp"

#include <string>

void write_hex_image(std::istream& in, std::ostream& out) {
  static constexpr char digits[] = "0123456789abcdef";
  char line[] = {'0', '0', '\n'};

  // istream::get turns an exception from the stream buffer (libstdc++'s
  // file buffer throws on a failed read(2)) into badbit, so a read error is
  // never mistaken for the end of the input.
  for (auto c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    const auto byte = static_cast<unsigned char>(c);
    line[0] = digits[byte >> 4];
    line[1] = digits[byte & 0x0f];
    // One buffered write and one flush: a single write call per line.
    if (!out.write(line, sizeof line).flush()) return;
  }
}
