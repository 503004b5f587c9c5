#include "side_by_side.hpp"

#include <cassert>
#include <utility>

namespace graph_loops {

namespace {

// One step of watching: tells the core that this is a wait, which spares
// the other thread of a core shared that way.
inline void watch_step() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void await_change(const std::atomic<std::uint32_t>& value, std::uint32_t old) {
  if (value.load(std::memory_order_acquire) != old) return;
  const auto until = std::chrono::steady_clock::now() + kWatch;
  // The clock is read once every so many steps: a step is some tens of
  // nanoseconds, a read of the clock about as much.
  for (unsigned step = 1;; ++step) {
    if (value.load(std::memory_order_acquire) != old) return;
    if (step % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    watch_step();
  }
  while (value.load(std::memory_order_acquire) == old) {
    value.wait(old, std::memory_order_acquire);
  }
}

SecondThread::~SecondThread() {
  if (!started()) return;
  await_finished();
  stopping_ = true;
  given_.fetch_add(1, std::memory_order_release);
  given_.notify_all();
  thread_.join();
}

bool SecondThread::start() {
  if (started()) return true;
  if (!second_thread_allowed()) return false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void SecondThread::give(std::function<void()> task) {
  assert(started() && done());
  task_ = std::move(task);
  failed_ = nullptr;
  given_.fetch_add(1, std::memory_order_release);
  given_.notify_all();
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
  const std::uint32_t given = given_.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint32_t finished = finished_.load(std::memory_order_acquire);
    if (finished == given) return;
    await_change(finished_, finished);
  }
}

void SecondThread::run() {
  std::uint32_t seen = 0;
  for (;;) {
    await_change(given_, seen);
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

}  // namespace graph_loops
