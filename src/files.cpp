// What both platforms do alike with their files, over each one's own calls.
#include "files.hpp"

bool empty_output(OutputFile& out) {
  out.whole_lines_end = 0;
  return !out.is_regular || cut_to_whole_lines(out);
}
