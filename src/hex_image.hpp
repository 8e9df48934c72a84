// The hex image: the text form of a RAM of 8-bit words that simulators and
// memory-initialisation flows load. One line per input byte, in input order,
// holding the byte as two lowercase hex digits and nothing else:
//
//   00
//   0a
//   ff
//
// Line n holds the byte at offset n. There is no header, address or checksum;
// an empty input gives an empty image.
#ifndef RAMHEX_HEX_IMAGE_HPP
#define RAMHEX_HEX_IMAGE_HPP

#include <array>
#include <cstddef>
#include <span>

enum class ImageEnd { input_ended, read_failed, write_failed };

// Hands `write_line` one line per byte that `read_block` delivers, in order,
// each as soon as its byte has arrived, so that the image follows a slow
// input. Stops at the end of the input, at a failed read, or at the first
// line that could not be written, and says which.
//
// `read_block(std::span<char> block)` fills `block` with what the input has,
// waiting only while it has nothing, and returns the count, 0 at the end of
// the input, or -1 when a read failed. `write_line(std::span<const char>)`
// writes one line, "\n" included, in one go, and returns false when it was
// not written. Both are called directly, never through a pointer: the loop
// runs once per byte. The read block is static (a small stack could not
// hold it), so one conversion runs at a time.
template <typename ReadBlock, typename WriteLine>
ImageEnd write_hex_image(ReadBlock&& read_block, WriteLine&& write_line) {
  static constexpr char digits[] = "0123456789abcdef";
  static std::array<char, 64 * 1024> block;
  std::array<char, 3> line{'0', '0', '\n'};
  for (;;) {
    const std::ptrdiff_t count = read_block(std::span<char>(block));
    if (count == 0) return ImageEnd::input_ended;
    if (count < 0) return ImageEnd::read_failed;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      const auto byte = static_cast<unsigned char>(block[static_cast<std::size_t>(i)]);
      line[0] = digits[byte >> 4];
      line[1] = digits[byte & 0x0f];
      if (!write_line(std::span<const char>(line))) return ImageEnd::write_failed;
    }
  }
}

#endif
