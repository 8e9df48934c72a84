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

#include <cstddef>
#include <functional>
#include <span>

// Fills `block` with what the input has, waiting only while it has nothing.
// Returns the count, 0 at the end of the input, or -1 when a read failed.
using ReadBlock = std::function<std::ptrdiff_t(std::span<char> block)>;
// Writes one line, "\n" included, in one go; false when it was not written.
using WriteLine = std::function<bool(std::span<const char> line)>;

enum class ImageEnd { input_ended, read_failed, write_failed };

// Hands `write_line` one line per byte that `read_block` delivers, in order,
// each as soon as its byte has arrived, so that the image follows a slow
// input. Stops at the end of the input, at a failed read, or at the first
// line that could not be written, and says which. Its read block is static
// (a small stack could not hold it), so one conversion runs at a time.
ImageEnd write_hex_image(const ReadBlock& read_block, const WriteLine& write_line);

#endif
