#include "signals-posix.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

std::atomic<int> ending_signal{0};
std::atomic<bool> line_in_flight{false};

namespace {

sigset_t ending_signals;
// Whether the program's thread holds them off now.
bool held_for_a_line = false;
// A byte here wakes the program's thread from its wait for a blocked output.
int wake_pipe[2] = {-1, -1};

void* take_them(void*) {
  // A table of descriptors of its own (a copy: the wake pipe is all it
  // uses), so that the program's thread keeps the kernel's fast path of a
  // process with one thread on its table, which takes no reference to the
  // file on every write.
  unshare(CLONE_FILES);
  for (;;) {
    // Fails with EINTR when the process was stopped and continued (Ctrl-Z,
    // then fg): waited for again, or every later signal would be lost.
    const int signal = sigwaitinfo(&ending_signals, nullptr);
    if (signal <= 0 && errno == EINTR) continue;
    if (signal <= 0) {
      // The wait itself is refused (a seccomp filter, a sandbox): asked
      // again, it would spin, and every signal would be lost. The signals
      // take their default action again, here, and end the run as if never
      // caught; this thread rests.
      pthread_sigmask(SIG_UNBLOCK, &ending_signals, nullptr);
      for (;;) pause();
    }
    // Recorded before the flag is read, and the flag set before the record
    // is read in line_starts: one of the two threads sees the other, so a
    // line is never started after this thread decided that none was in flight.
    ending_signal.store(signal);
    if (line_in_flight.load()) {
      const char wake = 0;
      [[maybe_unused]] const ssize_t woken = write(wake_pipe[1], &wake, 1);
      const auto give_up = std::chrono::steady_clock::now() + line_grace;
      while (line_in_flight.load() && std::chrono::steady_clock::now() < give_up) {
        const timespec moment{0, 5'000'000};
        nanosleep(&moment, nullptr);
      }
    }
    die_by(signal);
  }
}

// Signals whose default action does not end the process, those that the
// program turns into write errors, those it cannot catch, and those of a
// fault, which the program cannot finish from. Every other signal ends it.
bool keeps_its_default(int signal) {
  switch (signal) {
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH:                // ignored by default
    case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:                // they stop, not end
    case SIGPIPE: case SIGXFSZ:                                            // write errors instead
    case SIGKILL:                                                          // cannot be caught
    case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL: case SIGTRAP:     // faults
    case SIGSYS: case SIGABRT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// So that a shell or make sees the status it expects (130 for Ctrl-C), and
// the kernel ends every wait of every thread. Only async-signal-safe calls.
void die_by(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  raise(signal);  // pending on this thread until unblocked just below
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  _exit(128 + signal);  // not reached: the signal's default action ends the process
}

void take_ending_signals() {
  // Every signal that would end the program, but none that was ignored or
  // held off when it started (nohup, a background job, a parent that blocks
  // it), nor those that the C library keeps for itself.
  sigset_t blocked_at_start;
  pthread_sigmask(SIG_SETMASK, nullptr, &blocked_at_start);
  sigemptyset(&ending_signals);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    struct sigaction before;
    if (keeps_its_default(signal) || sigismember(&blocked_at_start, signal) == 1 ||
        sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
      continue;
    sigaddset(&ending_signals, signal);
  }
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;  // a wait skips it
  pthread_sigmask(SIG_BLOCK, &ending_signals, nullptr);
  pthread_attr_t small_stack;
  pthread_attr_init(&small_stack);
  pthread_attr_setstacksize(&small_stack, 64 * 1024);
  pthread_t taker;
  const bool taken = pthread_create(&taker, &small_stack, take_them, nullptr) == 0;
  pthread_attr_destroy(&small_stack);
  // Not a line yet. Without a thread to take them (no memory, the process
  // limit), the signals keep their default and end the run at once, perhaps
  // in the middle of a line: none is ever held off again.
  pthread_sigmask(SIG_UNBLOCK, &ending_signals, nullptr);
  if (!taken) sigemptyset(&ending_signals);
}

void signals_end_the_run_at_once() {
  if (!held_for_a_line) return;
  held_for_a_line = false;
  pthread_sigmask(SIG_UNBLOCK, &ending_signals, nullptr);
}

void signals_wait_for_the_line() {
  if (held_for_a_line) return;
  held_for_a_line = true;
  pthread_sigmask(SIG_BLOCK, &ending_signals, nullptr);
}

// Looked for where a write did not go through whole and around waits, never
// on the path of every line: a signal sent to the program's thread (tgkill,
// as strace injects one) while it holds the signals off stays pending there.
[[gnu::cold]] bool ending_signal_came() {
  if (ending_signal.load()) return true;
  const timespec now{0, 0};
  const int signal = sigtimedwait(&ending_signals, nullptr, &now);
  if (signal > 0) ending_signal.store(signal);
  return signal > 0;
}

int wake_descriptor() { return wake_pipe[0]; }
