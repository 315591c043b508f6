#include "platform/termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> ending{false};

// Where pass_on_termination_signals sends what it receives.
struct Receiver {
  std::mutex mutex;
  pid_t child = 0;
  int waiting = 0;  // a signal that came while no child was named
};
Receiver receiver;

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
  for (int signal : kSignals) {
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
  sigset_t handled = block_termination_signals();
  if (sigisemptyset(&handled)) return;
  std::thread([handled] {
    for (;;) {
      int signal = 0;
      if (::sigwait(&handled, &signal) != 0) continue;
      std::lock_guard lock(receiver.mutex);
      if (receiver.child > 0) {
        ::kill(receiver.child, signal);
      } else {
        receiver.waiting = signal;
      }
    }
  }).detach();
}

void pass_termination_signals_to(pid_t child) {
  std::lock_guard lock(receiver.mutex);
  receiver.child = child;
  if (child > 0 && receiver.waiting != 0) {
    ::kill(child, receiver.waiting);
    receiver.waiting = 0;
  }
}

}  // namespace platform
