// The signals that end a run (Ctrl-C, kill, a hang-up, and every other that
// can be caught and is no fault), and what they share with the writing of a
// line. A thread of their own, which waits for nothing else, takes them
// while the program's thread holds them off: from the first line of a block
// to the next read. Between lines the program's thread lets them end the run
// at once, where the kernel ends even a read that waits for ever. The
// protocol, for each line that files-posix.cpp writes:
//
//   line_starts()         before its first write. False when a signal has
//                         come: the line is not started.
//   ending_signal_came()  wherever a write did not go through whole, and
//                         before and during any wait for the output: also
//                         finds a signal sent to the program's own thread,
//                         which the signal thread cannot take.
//   wake_descriptor()     watched in every wait for a blocked output: it
//                         becomes readable when a signal comes during the line.
//   line_ends()           once the line is written, given up, or cut back
//                         to whole lines; the run dies here, by the signal,
//                         if one came meanwhile.
//
// What the signal thread promises in return: between two lines, a signal
// ends the run at once, as if it had never been caught; during a line, it
// records the signal, wakes the wait, and gives the line up to `line_grace`
// to end, then ends the run by that signal all the same. Either way the
// run's status is the signal's (130 for Ctrl-C). Where the system refuses
// the signal thread its wait, the signals take their default action again.
#ifndef RAMHEX_SIGNALS_POSIX_HPP
#define RAMHEX_SIGNALS_POSIX_HPP

#include <atomic>
#include <chrono>

// Starts the signal thread. A signal ignored or held off when the program
// started (nohup, a background job) stays so. Where no thread can be had,
// the signals keep their default action. The program's thread then lets
// them end the run at once.
void take_ending_signals();

// In the program's thread, between lines, where nothing can be cut: a
// signal ends the run at once, even one sent to this thread alone (tgkill,
// a debugger), and even while a read waits on a file system that stopped
// answering. Before every read of the input.
void signals_end_the_run_at_once();

// In the program's thread, once lines are to be written: the signals are
// held off again, for the signal thread and the protocol above.
void signals_wait_for_the_line();

constexpr auto line_grace = std::chrono::seconds(1);

// Dies by `signal`, as if it had never been caught.
[[noreturn]] void die_by(int signal);

// Shared by the two threads; each sets its own before it reads the other's,
// so that one of them always sees the other (sequentially consistent).
// Hidden, so that code built position-independent reaches them directly,
// not through a table of addresses, on the path of every line.
[[gnu::visibility("hidden")]] extern std::atomic<int> ending_signal;  // 0 until one comes
[[gnu::visibility("hidden")]] extern std::atomic<bool> line_in_flight;

// Inline, for they are on the path of every line.
inline bool line_starts() {
  line_in_flight.store(true);
  return ending_signal.load() == 0;
}

inline void line_ends() {
  line_in_flight.store(false);
  if (const int signal = ending_signal.load()) die_by(signal);
}

bool ending_signal_came();

int wake_descriptor();

#endif
