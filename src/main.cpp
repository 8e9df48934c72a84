// ramhex FILE: writes ram08.hex in the current directory, one line per byte
// of FILE, each line the byte as two lowercase hex digits:
//
//   $ printf 'AB' > two.bin && ramhex two.bin && cat ram08.hex
//   41
//   42
//
// FILE is taken exactly as given: no options, no "-" for standard input, no
// wildcards. A successful run prints nothing and exits 0 once the image is
// stored. Every failure says what it was in "Error: ..." lines on standard
// output and exits -1 (255 on Linux); a signal ends a run by that signal. A
// regular ram08.hex keeps whole lines after a failure or a signal, and is
// not emptied when the system shows it to be FILE itself, nor while another
// run on this system writes it. doc/design.md says how, and where these
// promises end (SIGKILL, mirrors that lie, a lock that a mirror does not
// carry).
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files.hpp"
#include "hex_image.hpp"

namespace {

constexpr int failure = -1;
constexpr const char* output_name = "ram08.hex";

void report(std::string_view message, std::string_view name = {}) {
  print_line(std::string("Error: ").append(message).append(name));
}

}  // namespace

int main(int argc, char* argv[]) {
  // Memory runs out only under a tight limit (ulimit -v), where even an
  // exception could not be thrown. Allocations happen before a file is
  // opened and for a message, never between the emptying and the last line:
  // the run ends there like any failure, and standard error stays silent.
  std::set_new_handler([] { std::_Exit(failure); });
  // Nothing can be said safely when this fails: standard output may be shut.
  if (!guard_standard_streams()) return failure;
  const std::vector<std::string> args = program_arguments(argc, argv);
  // Before anything is opened; until then a signal has nothing to spoil.
  handle_signals();
  std::string input_name;
  if (args.size() == 1) {
    report("Please input a binary file name!");
    return failure;
  }
  if (args.size() == 2) {
    input_name = args[1];
  } else {
    // The name stays empty, so the open below fails and says so too.
    report("Input Error!");
  }

  const int in = open_input(input_name.c_str());
  if (in < 0) {
    report("Can not open file ", input_name);
    return failure;
  }
  // Opened without emptying it, and emptied only once it is known not to be
  // the input: the two open files are compared, so no link, encoding or name
  // changed in between can make the input be destroyed.
  OutputFile out = open_output(output_name);
  if (out.fd < 0) {
    report("Can not create file ", output_name);
    return failure;
  }
  if (same_file(in, out)) {
    close_output(out, true);
    report("Input file is also the output file ", output_name);
    return failure;
  }
  if (!empty_output(out)) {
    close_output(out, true);
    report("Can not create file ", output_name);
    return failure;
  }

  const ImageEnd end = write_hex_image([in](std::span<char> block) { return read_block(in, block); },
                                       [&out](std::span<const char> line) { return write_line(out, line); });
  // Every line is written already, but its storage, or the close, can still
  // report a failure.
  const bool stored = close_output(out, end != ImageEnd::input_ended);
  close_input(in);
  if (end == ImageEnd::read_failed) {
    report("Can not read file ", input_name);
    return failure;
  }
  if (!stored) {
    report("Can not write file ", output_name);
    return failure;
  }
  return 0;
}
