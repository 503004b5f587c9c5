#include "side_by_side.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

namespace graph_loops {

namespace {

// Whether the process runs under a limit of its address space.  Then a
// second thread is not started: its stack takes address space of its own,
// and memory asked for on two threads at once runs out at other points
// than the run's phases one after another do (fontconfig, for one, does
// not survive memory running out while it reads its configuration).
bool address_space_limited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// One step of watching: tells the core that this is a wait, which spares
// the other thread of a core shared that way.
inline void watch_step() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    // A set larger than cpu_set_t holds: the machine's count will do.
    return std::max(1u, std::thread::hardware_concurrency());
  }
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

bool second_thread_allowed() {
  return usable_cores() >= 2 && !address_space_limited();
}

bool watch_change(const std::atomic<std::uint32_t>& value, std::uint32_t old) {
  if (value.load(std::memory_order_acquire) != old) return true;
  const auto until = std::chrono::steady_clock::now() + kWatch;
  // The clock is read once every so many steps: a step is some tens of
  // nanoseconds, a read of the clock about as much.
  for (unsigned step = 1;; ++step) {
    if (value.load(std::memory_order_acquire) != old) return true;
    if (step % 64 == 0 && std::chrono::steady_clock::now() >= until) {
      return false;
    }
    watch_step();
  }
}

void await_change(const std::atomic<std::uint32_t>& value, std::uint32_t old) {
  if (watch_change(value, old)) return;
  while (value.load(std::memory_order_acquire) == old) {
    value.wait(old, std::memory_order_acquire);
  }
}

SecondThread::~SecondThread() {
  if (!started_) return;
  await_finished();
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (running_) {
      stopping_ = true;
      given_.fetch_add(1, std::memory_order_release);
      if (idle_ == Idle::kSleep) given_.notify_one();
    }
  }
  if (thread_.joinable()) thread_.join();
}

bool SecondThread::start(Idle idle) {
  if (started_) return true;
  if (!second_thread_allowed()) return false;
  idle_ = idle;
  const std::lock_guard<std::mutex> hold(lock_);
  started_ = launch(given_.load(std::memory_order_relaxed));
  return started_;
}

bool SecondThread::launch(std::uint32_t seen) {
  // A thread that ended has returned from run() or is about to.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this, seen] { run(seen); });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

bool SecondThread::give(std::function<void()> task) {
  assert(started_ && done());
  const std::lock_guard<std::mutex> hold(lock_);
  if (!running_ && !launch(given_.load(std::memory_order_relaxed))) {
    return false;
  }
  task_ = std::move(task);
  failed_ = nullptr;
  given_.fetch_add(1, std::memory_order_release);
  if (idle_ == Idle::kSleep) given_.notify_one();
  return true;
}

bool SecondThread::done() const {
  return finished_.load(std::memory_order_acquire) ==
         given_.load(std::memory_order_relaxed);
}

void SecondThread::wait() {
  await_finished();
  if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
}

void SecondThread::await_finished() const {
  for (;;) {
    const std::uint32_t finished = finished_.load(std::memory_order_acquire);
    if (finished == given_.load(std::memory_order_relaxed)) return;
    await_change(finished_, finished);
  }
}

void SecondThread::run(std::uint32_t seen) {
  for (;;) {
    if (idle_ == Idle::kSleep) {
      while (given_.load(std::memory_order_acquire) == seen) {
        given_.wait(seen, std::memory_order_acquire);
      }
    } else if (!watch_change(given_, seen)) {
      // Nothing came: the thread ends, unless something comes now.
      const std::lock_guard<std::mutex> hold(lock_);
      if (given_.load(std::memory_order_acquire) == seen) {
        running_ = false;
        return;
      }
    }
    seen = given_.load(std::memory_order_acquire);
    if (stopping_) return;
    try {
      task_();
    } catch (...) {
      failed_ = std::current_exception();
    }
    task_ = nullptr;
    finished_.store(seen, std::memory_order_release);
    finished_.notify_all();
  }
}

void Crew::start(std::size_t count) {
  if (!members_.empty() || count == 0) return;
  try {
    members_.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      members_.push_back(std::make_unique<SecondThread>());
    }
  } catch (const std::bad_alloc&) {
    members_.clear();  // no crew: no thread runs yet
    return;
  }
  SecondThread& first = *members_.front();
  if (!first.start(SecondThread::Idle::kSleep)) return;
  (void)first.give([this] {
    for (std::size_t k = 1; k < members_.size(); ++k) {
      if (!members_[k]->start(SecondThread::Idle::kSleep)) return;
    }
  });
}

std::size_t Crew::ready() {
  if (made_) return running_;
  made_ = true;
  if (members_.empty() || !members_.front()->started()) return 0;
  members_.front()->wait();
  while (running_ < members_.size() && members_[running_]->started()) {
    ++running_;
  }
  return running_;
}

}  // namespace graph_loops
