// What ramhex needs of its files, and nothing more. files-linux.cpp and
// files-win32.cpp implement it with each platform's own calls; CMake builds
// the one that fits.
//
// Every decision is taken on open files, never on names: a name can change
// between two calls (a link flipped by someone else, a name read in another
// encoding), an open file cannot.
#ifndef RAMHEX_FILES_HPP
#define RAMHEX_FILES_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Linux: where the kernel may write part of a line and let a signal end
// the run before the rest. Never into a pipe or a terminal; at a page
// boundary or the file size limit of a local file or a block device;
// anywhere on a file system whose server may take any part of a write
// (FUSE, a network file system).
enum class LineCuts { never, at_pages, anywhere };

// The output as it is being written.
struct OutputFile {
  int fd = -1;  // the C runtime's descriptor; -1 when not open
  // Only a regular file can be emptied and cut back; a device or a pipe
  // takes what it is given.
  bool is_regular = false;
  LineCuts cuts = LineCuts::never;  // Linux
  // Linux: kept in storage that a flush reaches (a file on a disk, a block
  // device), which may still lose at writeback what it took.
  bool has_storage = false;
  // Bytes on disk up to the end of the last line written whole.
  std::uint64_t whole_lines_end = 0;
  // Made by this run's open, after the input was opened, by whatever name
  // or link reached it: it cannot be the input, whatever a mirror shows of
  // the two; a run that fails before its first line removes it again, and
  // one that succeeds flushes its folder too.
  bool is_new = false;
  const char* name = nullptr;  // as given to open_output, for that removal
};

// The arguments, the program's own name first, as the system passed them. A
// Windows command line is UTF-16: its names arrive in WTF-8 (wtf8.hpp), so
// that each opens the very file it names. Names on POSIX are bytes, as given.
std::vector<std::string> program_arguments(int argc, char* argv[]);

// Makes sure that no file the program opens can become its standard input,
// output or error, which a parent may have left closed: a message would then
// be written into that file. What takes a closed one's place is no input: no
// name (/dev/stdin) opens it. Call it before opening anything; false when it
// cannot be made sure, and nothing may be opened or printed.
bool guard_standard_streams();

// Opens `name` to read its bytes as they are. Returns -1 when it cannot be
// opened or is a directory, as judged on the open file; on Windows also,
// before anything is opened, when Win32 would make another file or a device
// of the name (win32_names.hpp). On Windows a relative name reaches the
// current folder that the system reports, even one whose name Win32 would
// rewrite; so does the output's.
int open_input(const char* name);

// Reads what has arrived, up to `block.size()` bytes, waiting only while
// nothing has; a read that answers "interrupted" or "not now" is made again,
// up to a limit. Returns the count, 0 at the end of the input, -1 on a
// failure.
std::ptrdiff_t read_block(int in, std::span<char> block);

void close_input(int in);

// Turns the signals a failed write would raise (a pipe without a reader, the
// file size limit) into write errors that the program reports. Every other
// signal keeps the action it had at the start: one that ends the program
// (Ctrl-C, kill, a hang-up) ends it between two lines, by that signal; one
// ignored or held off at the start (nohup, a background job) stays so.
void handle_signals();

// Opens `name` for writing text, creating it when absent, and leaves what it
// holds as it is: it may still turn out to be the input. A file that it
// made and then cannot use is removed again. A file on disk or a
// FIFO is held for this run alone until it is closed, so that two runs never
// write one image; a device is not held, so that runs writing /dev/null do
// not refuse each other. `fd` is -1 when the open fails, when the system
// will not say what kind of file it is, and at once, without waiting, when
// another run holds the file.
OutputFile open_output(const char* name);

// True when both are one file, whatever names or mounts led to them; also
// when that cannot be told, for refusing is the answer that loses nothing.
// Never for an output that this run made.
bool same_file(int in, const OutputFile& out);

// Empties a regular file; a device or a pipe is left as it is. Written once
// for both platforms (files.cpp), over cut_to_whole_lines.
bool empty_output(OutputFile& out);

// Cuts a regular file back to `whole_lines_end`; false when the system
// refuses. Each platform's own.
bool cut_to_whole_lines(const OutputFile& out);

// Writes one line in one write call; text mode stores "\n" as the platform's
// line end. When the write fails part-way, a regular file is cut back to the
// end of its last whole line, so that no loader ever reads half a line. A
// signal that ends the program (any but SIGKILL) ends it before the line or
// after it, or after the cut-back, never in between.
bool write_line(OutputFile& out, std::span<const char> line);

// Closes the output. After a run that did not fail, a file on disk or a
// block device is first flushed to its storage (which may lose at writeback
// what it took into a cache: a full thin volume, NFS, a disk pulled out),
// and on Linux the folder that holds a new image's name with it; false when
// that or the close fails, for a run must not say that it stored an image
// it did not. After a failure, or when that flush fails, an output
// that this run made and wrote no line into is removed, where its name
// still reaches that very file: a failed run leaves no image where there
// was none.
bool close_output(OutputFile& out, bool run_failed = false);

// Writes one whole line, `text` and a line end, to standard output and flushes it.
void print_line(std::string_view text);

#endif
