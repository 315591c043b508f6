#pragma once

#include <exception>
#include <mutex>
#include <string_view>

#include "platform/error.hpp"

namespace brisq {

// A mutex over state that other threads rely on. C++ mutexes do not
// poison, so a holder that leaves by an exception stops the process instead:
// whatever it was changing may be half done, and no later user may see it.
class CheckedMutex {
 public:
  explicit CheckedMutex(std::string_view name) : name_{name} {}
  CheckedMutex(const CheckedMutex&) = delete;
  CheckedMutex& operator=(const CheckedMutex&) = delete;

  std::string_view name() const { return name_; }

 private:
  friend class CheckedLock;
  std::mutex mutex_;
  std::string_view name_;
};

// Holds a CheckedMutex for one scope.
class CheckedLock {
 public:
  explicit CheckedLock(CheckedMutex& mutex)
      : mutex_{mutex}, exceptions_{std::uncaught_exceptions()} {
    mutex_.mutex_.lock();
  }
  // Takes the mutex only when it is free; owns_lock() tells.
  CheckedLock(CheckedMutex& mutex, std::try_to_lock_t)
      : mutex_{mutex}, exceptions_{std::uncaught_exceptions()}, owns_{mutex_.mutex_.try_lock()} {}
  CheckedLock(const CheckedLock&) = delete;
  CheckedLock& operator=(const CheckedLock&) = delete;
  bool owns_lock() const { return owns_; }

  ~CheckedLock() {
    if (!owns_) return;
    if (std::uncaught_exceptions() > exceptions_) {
      platform::fatal(std::string("a thread failed while holding the ") +
                      std::string(mutex_.name_) + " lock");
    }
    mutex_.mutex_.unlock();
  }

 private:
  CheckedMutex& mutex_;
  int exceptions_;
  bool owns_ = true;
};

}  // namespace brisq
