#include "hex_image.hpp"

#include <string>

namespace {

constexpr auto eof = std::char_traits<char>::eof();

// Hands one whole line to the stream buffer and flushes it: one write call.
// Going to the buffer directly skips the ostream's two sentries per line,
// which cost more than the formatting next to a 3-byte write.
bool put_line(std::streambuf& sink, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  const char line[] = {digits[byte >> 4], digits[byte & 0x0f], '\n'};
  return sink.sputn(line, sizeof line) == sizeof line && sink.pubsync() == 0;
}

}  // namespace

void write_hex_image(std::istream& in, std::ostream& out) {
  std::streambuf* const sink = out.rdbuf();
  if (!out || sink == nullptr) return;

  char block[4096];
  // get() waits for the next byte, as a slow input needs; readsome() then
  // takes only what has already arrived, without waiting. Both turn an
  // exception from the stream buffer (libstdc++'s file buffer throws on a
  // failed read) into badbit, so a read error never looks like the end.
  for (auto first = in.get(); first != eof; first = in.get()) {
    block[0] = static_cast<char>(first);
    const auto count = 1 + in.readsome(block + 1, sizeof block - 1);
    for (std::streamsize i = 0; i < count; ++i) {
      if (!put_line(*sink, static_cast<unsigned char>(block[i]))) {
        out.setstate(std::ios::badbit);
        return;
      }
    }
  }
}
