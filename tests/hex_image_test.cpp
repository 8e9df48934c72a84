#include "hex_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An input in memory that hands out its bytes in reads of at most `chunk`
// bytes, then ends, or fails if `fails_at_end`.
struct MemoryInput {
  std::string bytes;
  std::size_t chunk = 4096;
  bool fails_at_end = false;
  std::size_t served = 0;
  int reads = 0;

  std::ptrdiff_t operator()(std::span<char> block) {
    ++reads;
    if (served == bytes.size()) return fails_at_end ? -1 : 0;
    const std::size_t count = std::min({chunk, block.size(), bytes.size() - served});
    std::copy_n(bytes.data() + served, count, block.data());
    served += count;
    return static_cast<std::ptrdiff_t>(count);
  }
};

// Keeps every line it is handed, one entry per call.
struct MemoryOutput {
  std::vector<std::string> lines;
  bool operator()(std::span<const char> line) {
    lines.emplace_back(line.begin(), line.end());
    return true;
  }
  std::string text() const {
    std::string all;
    for (const auto& line : lines) all += line;
    return all;
  }
};

std::string image_of(const std::string& bytes, std::size_t chunk = 4096) {
  MemoryInput in{bytes, chunk};
  MemoryOutput out;
  EXPECT_EQ(write_hex_image(std::ref(in), std::ref(out)), ImageEnd::input_ended);
  return out.text();
}

TEST(HexImage, KnownBytes) {
  struct Case {
    std::string bytes;
    std::string image;
  };
  const Case cases[] = {
      {"", ""},
      {"A", "41\n"},
      // Line ends and Ctrl-Z are data; the high half is never sign-extended.
      {std::string("\x00\x0a\x0d\x1a\x7f\x80\xff", 7), "00\n0a\n0d\n1a\n7f\n80\nff\n"},
      {"\xab", "ab\n"},
      {"\x1a" "after", "1a\n61\n66\n74\n65\n72\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(image_of(c.bytes), c.image) << "input size " << c.bytes.size();
}

TEST(HexImage, EveryByteValue) {
  std::string bytes, expected;
  for (int value = 0; value < 256; ++value) {
    bytes += static_cast<char>(value);
    char line[4];
    std::snprintf(line, sizeof line, "%02x\n", static_cast<unsigned>(value));
    expected += line;
  }
  EXPECT_EQ(image_of(bytes), expected);
}

// Whatever sizes the reads come in, up to and beyond the loop's own block.
TEST(HexImage, RandomRoundTrip) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(200000, '\0');
  for (auto& b : bytes) b = static_cast<char>(byte(random));

  for (std::size_t chunk : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
    SCOPED_TRACE("reads of up to " + std::to_string(chunk) + " bytes");
    std::istringstream lines(image_of(bytes, chunk));
    std::string decoded, line;
    while (std::getline(lines, line)) {
      ASSERT_EQ(line.size(), 2u);
      ASSERT_EQ(line.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
      decoded += static_cast<char>(std::stoi(line, nullptr, 16));
    }
    EXPECT_EQ(decoded, bytes);
  }
}

// One call per line, each line whole, so that each reaches the file at once.
TEST(HexImage, WritesEachLineInOneCall) {
  MemoryInput in{"\x01\x02\x03"};
  MemoryOutput out;
  write_hex_image(std::ref(in), std::ref(out));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"01\n", "02\n", "03\n"}));
}

// A slow input: the lines for what has arrived are written before the loop
// asks for more, which may take any time to come.
TEST(HexImage, WritesWhatHasArrivedBeforeReadingOn) {
  MemoryInput in{"\x01\x02\x03", 2};
  MemoryOutput out;
  std::vector<std::size_t> lines_at_each_read;
  write_hex_image(
      [&](std::span<char> block) {
        lines_at_each_read.push_back(out.lines.size());
        return in(block);
      },
      std::ref(out));
  EXPECT_EQ(lines_at_each_read, (std::vector<std::size_t>{0, 2, 3}));
}

TEST(HexImage, ReadFailureEndsTheImageAndSaysSo) {
  MemoryInput in{"\x10\x20", 1, true};
  MemoryOutput out;
  EXPECT_EQ(write_hex_image(std::ref(in), std::ref(out)), ImageEnd::read_failed)
      << "a read error must not look like the end of the input";
  EXPECT_EQ(out.text(), "10\n20\n");
}

TEST(HexImage, StopsAtTheFirstLineThatCannotBeWritten) {
  for (std::size_t accepted : {0u, 2u}) {
    SCOPED_TRACE(std::to_string(accepted) + " lines accepted");
    MemoryInput in{"\x01\x02\x03\x04\x05", 1};
    std::size_t tried = 0;
    const ImageEnd end = write_hex_image(std::ref(in), [&](std::span<const char>) { return tried++ < accepted; });
    EXPECT_EQ(end, ImageEnd::write_failed);
    EXPECT_EQ(tried, accepted + 1) << "nothing may be tried after the failed line";
    EXPECT_EQ(in.reads, static_cast<int>(accepted + 1)) << "nor may more be read";
  }
}

}  // namespace
