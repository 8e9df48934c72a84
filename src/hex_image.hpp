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

#include <istream>
#include <ostream>

// Writes one line of `out` per byte of `in`, flushing after every line so that
// the image follows a slow input as its bytes arrive. Stops at the end of the
// input, at a failed read (which leaves `in.bad()` set), or at the first line
// that could not be written or flushed (which leaves `out` failed). Reports
// nothing and closes neither stream: the caller tells the cases apart.
void write_hex_image(std::istream& in, std::ostream& out);

#endif
