// Two pieces of work on two threads, for the phases that split their work
// in halves: the places' pixels and the two windows of the fast painter.
#pragma once

#include <exception>
#include <system_error>
#include <thread>

#include "big_memory.hpp"

namespace graph_loops {

// Whether a second thread is worth starting: the machine has more than one
// core, and the process runs under no limit of its address space
// (address_space_limited, big_memory.hpp).
[[nodiscard]] inline bool second_thread_allowed() {
  return std::thread::hardware_concurrency() >= 2 && !address_space_limited();
}

// Runs `second` on a thread of its own and `first` on this one, and returns
// true once both are done; an exception from either is rethrown once both
// are done, the first's first.  Gives false, having run neither, when no
// thread can be had.
template <class First, class Second>
bool run_side_by_side(First&& first, Second&& second) {
  std::exception_ptr second_failed;
  std::thread other;
  try {
    other = std::thread([&] {
      try {
        second();
      } catch (...) {
        second_failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  try {
    first();
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (second_failed) std::rethrow_exception(second_failed);
  return true;
}

}  // namespace graph_loops
