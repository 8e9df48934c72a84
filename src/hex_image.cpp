#include "hex_image.hpp"

#include <array>

ImageEnd write_hex_image(const ReadBlock& read_block, const WriteLine& write_line) {
  static constexpr char digits[] = "0123456789abcdef";
  // Not on the stack: under a small stack limit the run would die after the
  // old image was emptied. One conversion runs at a time.
  static std::array<char, 64 * 1024> block;
  std::array<char, 3> line{'0', '0', '\n'};
  for (;;) {
    const std::ptrdiff_t count = read_block(block);
    if (count == 0) return ImageEnd::input_ended;
    if (count < 0) return ImageEnd::read_failed;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      const auto byte = static_cast<unsigned char>(block[static_cast<std::size_t>(i)]);
      line[0] = digits[byte >> 4];
      line[1] = digits[byte & 0x0f];
      if (!write_line(line)) return ImageEnd::write_failed;
    }
  }
}
