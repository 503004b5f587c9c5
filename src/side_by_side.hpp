// Two pieces of work on two threads, for the phases that split their work
// in halves (the places' pixels), the cores a run may use, and the second
// thread that the picture keeps for work ahead and for the fast painter's
// windows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace graph_loops {

// The cores that the run may use: those of its CPU set (the set taskset or
// a container gives it), at least 1.
[[nodiscard]] std::size_t usable_cores();

// Whether a second thread is worth starting: the run may use more than one
// core, and the process runs under no limit of its address space (see
// side_by_side.cpp).
[[nodiscard]] bool second_thread_allowed();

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

// Handing work to a thread that sleeps costs what waking its core costs,
// and on this kind of shared virtual machine a core that has gone idle
// takes 0.01 to 5 ms to run again (a thread made while its parent spins:
// 1 to 3 ms typical, 8 starts in each of five runs).  So a thread that waits
// for what another hands it watches for it a while first, and sleeps only
// when it does not come: kWatch spans the gap between the fonts being
// loaded and the picture's second window on the labels-20k-long-loops bench
// row (some 1 to 2 ms, the search and the summary in between), and at most
// that much of a core is spent on each wait that lasts longer.
inline constexpr std::chrono::microseconds kWatch{3000};

// Watches `value` for up to kWatch; gives whether it is no longer `old`.
bool watch_change(const std::atomic<std::uint32_t>& value, std::uint32_t old);
// Waits until `value` is no longer `old`, watching it for up to kWatch
// first.  Whoever changes it calls notify_all() on it after the store.
void await_change(const std::atomic<std::uint32_t>& value, std::uint32_t old);

// A thread kept for one piece of work at a time: given a task, it runs it.
// Between tasks it watches for the next one for up to kWatch, so that a task
// handed to it soon after the last one starts at once; when none comes, the
// thread ends, and the next task given starts a new one.  It never sleeps
// waiting, so that telling it to stop costs no waking either: the owner's
// end does not wait for a core to come back.  Started to sleep instead
// (Idle::kSleep), it waits for its next task without watching and never
// ends before its owner does: for a thread made long before its work, which
// waking costs less than making (six threads: some 0.1 ms to wake against
// 1 to 4 ms to make, here).  Tasks run in the order given, and the caller
// waits for one before giving the next.
class SecondThread {
 public:
  SecondThread() = default;
  // Waits for the task given last, then stops the thread and joins it.
  ~SecondThread();
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;

  // What the thread does while it has no task: watch for one for up to
  // kWatch and then end, or sleep until one comes.
  enum class Idle { kEnd, kSleep };
  // Starts the thread, once; gives whether it runs, which it does not when
  // a second thread is not allowed (second_thread_allowed) or none can be
  // had.
  bool start(Idle idle = Idle::kEnd);
  [[nodiscard]] bool started() const { return started_; }
  // Hands the started thread `task`; the one before must be waited for.
  // Gives false, running nothing, when the thread had ended and no new one
  // can be had.
  [[nodiscard]] bool give(std::function<void()> task);
  // Whether the task given last is done (true when none was given).
  [[nodiscard]] bool done() const;
  // Waits for the task given last, and rethrows what it threw.
  void wait();

 private:
  // The thread, which has seen the tasks up to `seen`.
  void run(std::uint32_t seen);
  void await_finished() const;
  // Starts a thread for the tasks after `seen`; false when none can be had.
  bool launch(std::uint32_t seen);

  bool started_ = false;
  Idle idle_ = Idle::kEnd;
  std::thread thread_;
  std::mutex lock_;        // for the thread's end and the start of a new one
  bool running_ = false;   // a thread runs or watches; under lock_
  bool stopping_ = false;  // written before given_ moves on
  std::function<void()> task_;  // written before given_ moves on
  std::exception_ptr failed_;   // written before finished_ moves on
  // Tasks given, and tasks finished; the thread watches the one, the caller
  // waits for the other.
  std::atomic<std::uint32_t> given_{0};
  std::atomic<std::uint32_t> finished_{0};
};

// Threads made ahead of their work that sleep until each is handed a task:
// the fast painter's windows beyond the first two on a machine of many
// cores.  The first of them makes the others, so that the caller pays for
// one thread made instead of all.
class Crew {
 public:
  Crew() = default;
  // Waits for the threads to be made, then stops each once its task is
  // done.
  ~Crew() { (void)ready(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Starts making `count` threads, once; some or none may come to run
  // (SecondThread::start).
  void start(std::size_t count);
  // The threads that run, once every one is made (waits for that): each
  // one's first task may be given.
  [[nodiscard]] std::size_t ready();
  [[nodiscard]] SecondThread& member(std::size_t k) { return *members_[k]; }

 private:
  std::vector<std::unique_ptr<SecondThread>> members_;
  std::size_t running_ = 0;  // of members_, the first ones
  bool made_ = false;        // running_ counted
};

}  // namespace graph_loops
