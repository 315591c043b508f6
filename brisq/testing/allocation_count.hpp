#pragma once

#include <cstddef>

namespace testing_support {

// How many times this thread has called operator new. Linking allocation_count.cpp
// into a test program replaces the global operator new and delete to count.
std::size_t thread_allocations();

}  // namespace testing_support
