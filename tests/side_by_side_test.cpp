#include "side_by_side.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace graph_loops {
namespace {

// Long enough that a thread waiting has stopped watching: a waiter sleeps,
// an idle SecondThread has ended.
constexpr auto kPastWatch = 3 * kWatch;

// The cores a run may use are those of its CPU set: narrowed to one, no
// second thread is started, and the set given back gives them back.
TEST(UsableCores, FollowTheCpuSet) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const auto cores = static_cast<std::size_t>(CPU_COUNT(&all));
  EXPECT_EQ(usable_cores(), cores);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_cores(), 1u);
  EXPECT_FALSE(second_thread_allowed());
  SecondThread second;
  EXPECT_FALSE(second.start());
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_cores(), cores);
}

TEST(SecondThread, RunsEachTaskOffTheCallersThreadInTurn) {
  SecondThread second;
  if (!second.start()) GTEST_SKIP() << "no second thread here";
  EXPECT_TRUE(second.done());
  std::vector<int> ran;
  std::vector<std::thread::id> where;
  for (int i = 0; i < 5; ++i) {
    // Tasks 1, 3 and 4 come while the thread still watches; 2 once it has
    // ended for want of work, so that a new one takes it.
    if (i == 2) std::this_thread::sleep_for(kPastWatch);
    ASSERT_TRUE(second.give([&ran, &where, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ran.push_back(i);
      where.push_back(std::this_thread::get_id());
    }));
    second.wait();
    EXPECT_TRUE(second.done());
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const std::thread::id id : where) {
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(SecondThread, WaitRethrowsWhatATaskThrewAndTheNextTaskStillRuns) {
  SecondThread second;
  if (!second.start()) GTEST_SKIP() << "no second thread here";
  ASSERT_TRUE(second.give([] { throw std::runtime_error("task failed"); }));
  EXPECT_THROW(second.wait(), std::runtime_error);
  bool ran = false;
  ASSERT_TRUE(second.give([&ran] { ran = true; }));
  EXPECT_NO_THROW(second.wait());
  EXPECT_TRUE(ran);
}

// A thread started to sleep takes every task on the one thread, however
// long apart they come, and going away wakes and stops it.
TEST(SecondThread, SleepingKeepsItsThreadForTasksLongApart) {
  std::vector<std::thread::id> where;
  {
    SecondThread second;
    if (!second.start(SecondThread::Idle::kSleep)) {
      GTEST_SKIP() << "no second thread here";
    }
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(kPastWatch);
      ASSERT_TRUE(second.give(
          [&where] { where.push_back(std::this_thread::get_id()); }));
      second.wait();
    }
    std::this_thread::sleep_for(kPastWatch);
  }
  ASSERT_EQ(where.size(), 3u);
  EXPECT_NE(where[0], std::this_thread::get_id());
  EXPECT_EQ(where[1], where[0]);
  EXPECT_EQ(where[2], where[0]);
}

// A crew's threads are all made once it is ready, each takes a task of
// its own off the caller's thread, and a crew that goes away before it is
// asked for waits for its threads to be made.
TEST(Crew, MakesItsThreadsAndEachTakesATask) {
  if (!second_thread_allowed()) GTEST_SKIP() << "no second thread here";
  {
    Crew crew;
    crew.start(5);
  }
  Crew crew;
  EXPECT_EQ(crew.ready(), 0u);  // not started
  Crew started;
  started.start(4);
  ASSERT_EQ(started.ready(), 4u);
  EXPECT_EQ(started.ready(), 4u);
  std::vector<std::thread::id> where(4);
  std::this_thread::sleep_for(kPastWatch);
  for (std::size_t k = 0; k < where.size(); ++k) {
    ASSERT_TRUE(started.member(k).give(
        [&where, k] { where[k] = std::this_thread::get_id(); }));
  }
  for (std::size_t k = 0; k < where.size(); ++k) started.member(k).wait();
  for (std::size_t k = 0; k < where.size(); ++k) {
    EXPECT_NE(where[k], std::this_thread::get_id()) << k;
    for (std::size_t j = 0; j < k; ++j) EXPECT_NE(where[k], where[j]) << k;
  }
}

// Going away waits for the task running, and stops a thread that watches
// for work or has ended.
TEST(SecondThread, GoingAwayWaitsForTheTaskRunning) {
  std::atomic<bool> finished{false};
  {
    SecondThread second;
    if (!second.start()) GTEST_SKIP() << "no second thread here";
    ASSERT_TRUE(second.give([&finished] {
      std::this_thread::sleep_for(kPastWatch);
      finished = true;
    }));
  }
  EXPECT_TRUE(finished);
  for (const auto idle : {std::chrono::microseconds(0), kPastWatch}) {
    SecondThread second;
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.give([] {}));
    second.wait();
    std::this_thread::sleep_for(idle);
  }
}

TEST(AwaitChange, SeesAChangeMadeWhileWatchingAndOneMadeWhileAsleep) {
  for (const auto delay : {std::chrono::microseconds(0), kPastWatch}) {
    std::atomic<std::uint32_t> value{7};
    std::thread changer([&value, delay] {
      std::this_thread::sleep_for(delay);
      value.store(8, std::memory_order_release);
      value.notify_all();
    });
    await_change(value, 7);
    EXPECT_EQ(value.load(), 8u);
    changer.join();
  }
}

}  // namespace
}  // namespace graph_loops
