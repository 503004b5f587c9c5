#include "big_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace graph_loops {
namespace {

// Blocks below 1 MiB come from the heap; from 1 MiB on they are mapped,
// aligned to a huge page, and fresh ones are zero.  Either way they hold
// what is written.
TEST(BigMemory, BlocksOfEverySize) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const std::size_t bytes :
       {std::size_t{1}, std::size_t{4095}, kMiB - 1, kMiB, 3 * kMiB + 5}) {
    SCOPED_TRACE(bytes);
    BigAllocator<std::uint8_t> allocator;
    std::uint8_t* block = allocator.allocate(bytes);
    if (bytes >= kMiB) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB), 0u);
    }
    // All of it can be written (a block mapped too short would fault).
    std::fill_n(block, bytes, std::uint8_t{0xab});
    EXPECT_EQ(block[bytes - 1], 0xab);
    allocator.deallocate(block, bytes);
  }
}

// A vector that grows across the size where blocks come from the system
// keeps its contents.
TEST(BigMemory, VectorGrowsAcrossTheThreshold) {
  BigVector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < 1'000'000; ++i) values.push_back(i);
  std::uint64_t sum =
      std::accumulate(values.begin(), values.end(), std::uint64_t{0});
  EXPECT_EQ(sum, std::uint64_t{999'999} * 1'000'000 / 2);
  EXPECT_EQ(values[123'456], 123'456u);
}

// A block given back is kept for the next that fits: smaller, the same
// size, or, when none fits, from the system.  Asked for as zero memory it
// comes back zeroed like a fresh one; asked for as found (what vectors ask
// for, which write what they use), a taken-over block keeps its bytes.
TEST(BigMemory, KeptBlocksComeBackZeroedWhenAskedFor) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const big_memory::Fill fill :
       {big_memory::Fill::kZero, big_memory::Fill::kAsFound}) {
    SCOPED_TRACE(fill == big_memory::Fill::kZero ? "zero" : "as found");
    void* const first = big_memory::map(5 * kMiB, fill);
    std::fill_n(static_cast<std::uint8_t*>(first), 5 * kMiB,
                std::uint8_t{0xab});
    big_memory::unmap(first, 5 * kMiB);
    for (const std::size_t bytes : {3 * kMiB + 7, 2 * kMiB, 9 * kMiB}) {
      SCOPED_TRACE(bytes);
      auto* block = static_cast<std::uint8_t*>(big_memory::map(bytes, fill));
      const bool taken_over = bytes == 3 * kMiB + 7;
      if (taken_over) {
        EXPECT_EQ(block, first);
      }
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB), 0u);
      // A block as found holds whatever its last user left: the first
      // block's bytes where it took that over, 0 where it came fresh.
      if (fill == big_memory::Fill::kZero || taken_over || bytes > 8 * kMiB) {
        const std::uint8_t want =
            taken_over && fill == big_memory::Fill::kAsFound ? 0xab : 0;
        EXPECT_TRUE(std::all_of(block, block + bytes,
                                [want](std::uint8_t b) { return b == want; }));
      }
      std::fill_n(block, bytes, std::uint8_t{0xcd});
      big_memory::unmap(block, bytes);
    }
  }
}

}  // namespace
}  // namespace graph_loops
