#include "platform/termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> ending{false};

bool ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

}  // namespace

void end_on_termination_signals(void (*before_ending)()) {
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : kSignals) {
    if (!ignored(signal)) sigaddset(&handled, signal);
  }
  if (sigisemptyset(&handled)) return;
  ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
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

}  // namespace platform
