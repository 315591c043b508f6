#include "platform/termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace platform {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// SIGQUIT too: the terminal's Ctrl-\ is the command's to answer (a thread dump, a REPL).
constexpr int kPassedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<bool> ending{false};

// Where pass_on_termination_signals sends what it receives: the child named, and a
// signal that came while none was.
std::atomic<pid_t> receiver{0};
std::atomic<int> waiting{0};

// Whoever takes the waiting signal out sends it, so it goes exactly once even when the
// child is named while this runs.
void send_waiting(pid_t child) {
  if (int signal = waiting.exchange(0); signal != 0) ::kill(child, signal);
}

// Whether `child` got this signal too. The kernel sends the terminal's signals (Ctrl-C,
// Ctrl-\, and SIGHUP when the session leader ends) to the whole foreground process group, and the
// child stays in ours unless it leaves; the one it sends to us alone is the hang-up's SIGHUP to a
// session leader. A signal that a process sent does not say whether it was sent to the
// group, so it is passed on.
bool child_got_it_too(const siginfo_t& info, pid_t child) {
  if (info.si_code != SI_KERNEL) return false;
  if (info.si_signo == SIGHUP && ::getsid(0) == ::getpid()) return false;
  return ::getpgid(child) == ::getpgrp();
}

void pass_on(int signal, siginfo_t* info, void*) {
  int saved_errno = errno;
  pid_t child = receiver.load();
  if (child <= 0 || !child_got_it_too(*info, child)) {
    waiting.store(signal);
    if (child > 0) send_waiting(child);
  }
  errno = saved_errno;
}

bool ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

// The termination signals not ignored at start, blocked in the calling thread.
sigset_t block_termination_signals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : kEndingSignals) {
    if (!ignored(signal)) sigaddset(&handled, signal);
  }
  if (!sigisemptyset(&handled)) ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  return handled;
}

}  // namespace

void end_on_termination_signals(void (*before_ending)()) {
  sigset_t handled = block_termination_signals();
  if (sigisemptyset(&handled)) return;
  std::thread([handled, before_ending] {
    int signal = 0;
    while (::sigwait(&handled, &signal) != 0) {
    }
    ending = true;
    before_ending();
    // Blocked here as everywhere: raised, the signal waits until this thread unblocks
    // it, and its default action then ends the whole process.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    wait_for_the_end();
  }).detach();
}

void hold_while_ending() {
  if (ending) wait_for_the_end();
}

void pass_on_termination_signals() {
  // A handler rather than a thread: a second thread would make every later change to
  // this process's memory map (the child's start among them) cost a cross-CPU flush.
  struct sigaction action {};
  action.sa_sigaction = pass_on;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  ::sigfillset(&action.sa_mask);
  for (int signal : kPassedSignals) {
    if (!ignored(signal)) ::sigaction(signal, &action, nullptr);
  }
}

void pass_termination_signals_to(pid_t child) {
  receiver.store(child);
  if (child > 0) send_waiting(child);
}

}  // namespace platform
