#include "big_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace graph_loops::big_memory {

namespace {

// Blocks of kMapped or more, up to kKeptBytes in all, that are given back
// are kept until the next such block is asked for: a block that fits in a
// kept one takes its pages (zeroing a page that is there costs far less
// than faulting in a fresh one), and when none fits, all kept blocks go
// back to the system before a new one is mapped.
struct KeptBlock {
  void* memory = nullptr;
  std::size_t size = 0;  // mapped_size of the block
};
constexpr std::size_t kKeptBlocks = 4;
// 8 MiB keeps the data text of bigfile (7.4 MB, 8 MiB mapped), the largest
// of the bench workloads but the long path, for the picture's pixels.
// Memory from the heap does not ask for kept blocks, so one can stand
// beside it: path-20m's 40 MB text kept through the search raised that
// run's peak from 311 to 351 MiB.
constexpr std::size_t kKeptBytes = std::size_t{8} << 20;

// The blocks kept for the whole process, and the lock held while they are
// looked at or changed: the painter's threads ask for and give back blocks
// side by side.
struct KeptBlocks {
  KeptBlock blocks[kKeptBlocks];
  std::size_t count = 0;
  std::size_t bytes = 0;
};
KeptBlocks kept;
std::mutex kept_lock;

// With kept_lock held.
void release_kept() {
  for (std::size_t k = 0; k < kept.count; ++k) {
    ::munmap(kept.blocks[k].memory, kept.blocks[k].size);
  }
  kept.count = 0;
  kept.bytes = 0;
}

}  // namespace

void set_heap_growth() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
    return;
  }
  (void)::mallopt(M_TOP_PAD, static_cast<int>(kHeapGrowth));
}

void populate(void* memory, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  const auto first = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t start = (first + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (first + bytes) & ~(kPage - 1);
  if (end > start) {
    (void)::madvise(reinterpret_cast<void*>(start), end - start,
                    MADV_POPULATE_WRITE);
  }
}

void* map(std::size_t bytes, Fill fill) {
  if (bytes < kMapped) {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return memory;
  }
  const std::size_t size = mapped_size(bytes);
  if (size > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
  std::unique_lock<std::mutex> hold(kept_lock);
  // The smallest kept block that holds it; its tail goes back.
  std::size_t best = kept.count;
  for (std::size_t k = 0; k < kept.count; ++k) {
    if (kept.blocks[k].size >= size &&
        (best == kept.count || kept.blocks[k].size < kept.blocks[best].size)) {
      best = k;
    }
  }
  if (best != kept.count) {
    const KeptBlock block = kept.blocks[best];
    kept.blocks[best] = kept.blocks[--kept.count];
    kept.bytes -= block.size;
    hold.unlock();
    auto* start = static_cast<std::uint8_t*>(block.memory);
    if (block.size > size) ::munmap(start + size, block.size - size);
    if (fill == Fill::kZero) std::memset(start, 0, bytes);
    return start;
  }
  release_kept();
  hold.unlock();
  // Mapped a huge page longer, so that an aligned start lies inside; the
  // ends outside it are given back.
  void* memory = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t aligned =
      (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned != start) ::munmap(memory, aligned - start);
  if (const std::size_t tail = start + kHugePage - aligned; tail != 0) {
    ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  }
  (void)::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap(void* memory, std::size_t bytes) {
  if (bytes < kMapped) {
    ::munmap(memory, bytes);
    return;
  }
  const std::size_t size = mapped_size(bytes);
  if (size > kKeptBytes) {
    ::munmap(memory, size);
    return;
  }
  const std::lock_guard<std::mutex> hold(kept_lock);
  while (kept.count == kKeptBlocks || kept.bytes + size > kKeptBytes) {
    ::munmap(kept.blocks[0].memory, kept.blocks[0].size);
    kept.bytes -= kept.blocks[0].size;
    kept.blocks[0] = kept.blocks[--kept.count];
  }
  kept.blocks[kept.count++] = {memory, size};
  kept.bytes += size;
}

}  // namespace graph_loops::big_memory
