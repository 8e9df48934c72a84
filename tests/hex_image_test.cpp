#include "hex_image.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string image_of(const std::string& bytes) {
  std::istringstream in(bytes);
  std::ostringstream out;
  write_hex_image(in, out);
  EXPECT_FALSE(in.bad());
  EXPECT_TRUE(out.good());
  return out.str();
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

TEST(HexImage, RandomRoundTrip) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(100000, '\0');
  for (auto& b : bytes) b = static_cast<char>(byte(random));

  std::istringstream lines(image_of(bytes));
  std::string decoded, line;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.size(), 2u);
    ASSERT_EQ(line.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
    decoded += static_cast<char>(std::stoi(line, nullptr, 16));
  }
  EXPECT_EQ(decoded, bytes);
}

// Records what has been written each time the stream is flushed.
class FlushRecorder : public std::streambuf {
 public:
  std::string written;
  std::vector<std::string> at_each_flush;

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) written += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  int sync() override {
    at_each_flush.push_back(written);
    return 0;
  }
};

TEST(HexImage, FlushesEveryLineAsItIsWritten) {
  std::istringstream in("\x01\x02\x03");
  FlushRecorder recorder;
  std::ostream out(&recorder);
  write_hex_image(in, out);
  EXPECT_EQ(recorder.at_each_flush, (std::vector<std::string>{"01\n", "01\n02\n", "01\n02\n03\n"}));
}

// Serves `good` bytes, then fails the way a file buffer fails on a read error:
// by throwing out of underflow.
class FailingInput : public std::streambuf {
 public:
  explicit FailingInput(std::string good) : good_(std::move(good)) {}

 protected:
  int_type underflow() override {
    if (served_ == good_.size()) throw std::runtime_error("read error");
    // One byte at a time, so the failure comes part-way through the image.
    char* next = good_.data() + served_++;
    setg(next, next, next + 1);
    return traits_type::to_int_type(*next);
  }

 private:
  std::string good_;
  std::size_t served_ = 0;
};

TEST(HexImage, ReadErrorEndsTheImageAndLeavesTheInputBad) {
  FailingInput source("\x10\x20");
  std::istream in(&source);
  std::ostringstream out;
  write_hex_image(in, out);
  EXPECT_TRUE(in.bad()) << "a read error must not look like the end of the input";
  EXPECT_EQ(out.str(), "10\n20\n");
  EXPECT_TRUE(out.good());
}

// Accepts `lines_accepted` whole lines, then fails either the write itself or
// the flush that follows it, as a full disk does.
class FailingOutput : public std::streambuf {
 public:
  enum class Fault { write, flush };
  FailingOutput(Fault fault, int lines_accepted) : fault_(fault), lines_left_(lines_accepted) {}

  std::string written;
  int writes_tried = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ++writes_tried;
    if (fault_ == Fault::write && lines_left_ == 0) return 0;
    written.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? traits_type::not_eof(c) : traits_type::eof();
  }
  int sync() override {
    if (lines_left_ == 0) return -1;
    --lines_left_;
    return 0;
  }

 private:
  Fault fault_;
  int lines_left_;
};

TEST(HexImage, StopsAtTheFirstLineThatCannotBeWritten) {
  struct Case {
    const char* name;
    FailingOutput::Fault fault;
    std::string written;
  };
  const Case cases[] = {
      {"write fails", FailingOutput::Fault::write, "01\n02\n"},
      {"flush fails", FailingOutput::Fault::flush, "01\n02\n03\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in("\x01\x02\x03\x04\x05");
    FailingOutput sink(c.fault, 2);
    std::ostream out(&sink);
    write_hex_image(in, out);

    EXPECT_TRUE(out.fail());
    EXPECT_EQ(sink.written, c.written);
    EXPECT_EQ(sink.writes_tried, 3) << "nothing may be tried after the failed line";
  }
}

}  // namespace
