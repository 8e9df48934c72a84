// ramhex FILE: writes ram08.hex in the current directory, one line per byte
// of FILE, each line the byte as two lowercase hex digits:
//
//   $ printf 'AB' > two.bin && ramhex two.bin && cat ram08.hex
//   41
//   42
//
// FILE is taken exactly as given: no options, no "-" for standard input, no
// wildcards. A successful run prints nothing and exits 0. Every failure says
// what it was in "Error: ..." lines on standard output and exits -1 (255 on
// Linux).
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "hex_image.hpp"

namespace {

constexpr int failure = -1;
constexpr const char* output_name = "ram08.hex";

// Messages go to standard output, a whole line at a time, flushed at once.
void report(std::string_view message, std::string_view name = {}) {
  std::cout << "Error: " << message << name << std::endl;
}

bool is_directory(const std::string& name) {
  std::error_code ignored;
  return std::filesystem::is_directory(name, ignored);
}

// Compares files, not names, so that ./ram08.hex, an absolute path or a link
// are caught too. False when ram08.hex does not exist yet.
bool is_output_file(const std::string& name) {
  std::error_code ignored;
  return std::filesystem::equivalent(name, output_name, ignored);
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string input_name;
  if (argc == 1) {
    report("Please input a binary file name!");
    return failure;
  }
  if (argc == 2) {
    input_name = argv[1];
  } else {
    // The name stays empty, so the open below fails and says so too.
    report("Input Error!");
  }

  std::ifstream in(input_name, std::ios::binary);
  // A directory opens for reading on Linux; it is still no file to convert.
  if (!in || is_directory(input_name)) {
    report("Can not open file ", input_name);
    return failure;
  }
  // Opening the output truncates it: it must not be the input.
  if (is_output_file(input_name)) {
    report("Input file is also the output file ", output_name);
    return failure;
  }

  // Text mode: CR LF line ends on Windows. Unbuffered, so that each line is
  // one write call straight from the line, the cheapest way to flush every
  // line; a file buffer would copy it and take a longer road to the write.
  std::FILE* const file = std::fopen(output_name, "w");
  if (file == nullptr) {
    report("Can not create file ", output_name);
    return failure;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  __gnu_cxx::stdio_sync_filebuf<char> file_buffer(file);
  std::ostream out(&file_buffer);

  write_hex_image(in, out);
  // Every line is flushed already, but a close can still fail.
  if (std::fclose(file) != 0) out.setstate(std::ios::badbit);

  int status = 0;
  if (in.bad()) {
    report("Can not read file ", input_name);
    status = failure;
  }
  if (!out) {
    report("Can not write file ", output_name);
    status = failure;
  }
  return status;
}
