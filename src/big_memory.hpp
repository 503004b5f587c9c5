// Memory for the big arrays of a run: the node tables, the picture's maps.
// A block of 1 MiB or more is mapped straight from the system, aligned to
// 2 MiB and advised to be backed by huge pages where the system offers
// them: faulting in a fresh 4 KiB page costs more than filling it, and a
// big graph touches thousands of them.  For the same reason a block given
// back is kept for the next one that fits (the text of the data file, for
// one, becomes the picture's pixels).  Smaller blocks come from the heap,
// and from kPopulated on their pages are faulted in together.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace graph_loops {

namespace big_memory {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kMapped = std::size_t{1} << 20;
// Blocks from the heap of this size or more have their pages faulted in all
// at once when they are made: one call that fills the page tables costs
// some 6 to 7 us a page here, against 10 to 13 for the faults one page at
// a time (8 MiB mapped and touched, three runs each).  The big arrays are
// written through soon after they are made; room that one reserves and
// does not use is bounded by what the input asks for, and by kMapped.
// labels-20k-long-loops: 1,460 page faults a run to 850, task-clock 69.7
// to 66.9 ms (medians of 4 x 10), whole run 47.6 to 45.3 ms (medians of
// 31 alternated runs).
inline constexpr std::size_t kPopulated = std::size_t{64} << 10;

// Faults in the whole pages of [memory, memory + bytes) together, where the
// system can; nothing happens where it cannot.
inline void populate(void* memory, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  const auto first = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t start = (first + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (first + bytes) & ~(kPage - 1);
  if (end > start) {
    (void)::madvise(reinterpret_cast<void*>(start), end - start,
                    MADV_POPULATE_WRITE);
  }
}

// How much of the address space a block of `bytes` takes.
[[nodiscard]] inline std::size_t mapped_size(std::size_t bytes) {
  if (bytes < kMapped) return bytes;
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Blocks of kMapped or more, up to kKeptBytes in all, that are given back
// are kept until the next such block is asked for: a block that fits in a
// kept one takes its pages (zeroing a page that is there costs far less
// than faulting in a fresh one), and when none fits, all kept blocks go
// back to the system before a new one is mapped.  Memory from the heap
// does not ask, so a kept block can stand beside it: the bound keeps that
// to a picture's size (the path of 20M ids: a 40 MB text kept through the
// search raised its peak from 311 to 351 MiB).
struct KeptBlock {
  void* memory = nullptr;
  std::size_t size = 0;  // mapped_size of the block
};
inline constexpr std::size_t kKeptBlocks = 4;
inline constexpr std::size_t kKeptBytes = std::size_t{8} << 20;
struct KeptBlocks {
  KeptBlock blocks[kKeptBlocks];
  std::size_t count = 0;
  std::size_t bytes = 0;
};
inline KeptBlocks kept;
// Held while the kept blocks are looked at or changed: the painter's
// threads ask for and give back blocks side by side.
inline std::mutex kept_lock;

inline void release_kept() {
  for (std::size_t k = 0; k < kept.count; ++k) {
    ::munmap(kept.blocks[k].memory, kept.blocks[k].size);
  }
  kept.count = 0;
  kept.bytes = 0;
}

// `bytes` (not 0) of zero memory, aligned to a huge page from kMapped on;
// throws std::bad_alloc when the system has none.
[[nodiscard]] inline void* map(std::size_t bytes) {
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
    std::memset(start, 0, bytes);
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

inline void unmap(void* memory, std::size_t bytes) {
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

}  // namespace big_memory

// Whether the process runs under a limit of its address space.  Then a
// second thread is not started: its stack takes address space of its own,
// and memory asked for on two threads at once runs out at other points
// than the run's phases one after another do (fontconfig, for one, does
// not survive memory running out while it reads its configuration).
[[nodiscard]] inline bool address_space_limited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

template <class T>
struct BigAllocator {
  using value_type = T;

  BigAllocator() = default;
  template <class U>
  explicit BigAllocator(const BigAllocator<U>&) {}

  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < big_memory::kMapped) {
      void* memory = ::operator new(bytes);
      if (bytes >= big_memory::kPopulated) big_memory::populate(memory, bytes);
      return static_cast<T*>(memory);
    }
    return static_cast<T*>(big_memory::map(bytes));
  }

  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < big_memory::kMapped) {
      ::operator delete(p);
    } else {
      big_memory::unmap(p, bytes);
    }
  }

  template <class U>
  friend bool operator==(const BigAllocator&, const BigAllocator<U>&) {
    return true;
  }
};

// A vector whose big blocks come as BigAllocator says.
template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;

}  // namespace graph_loops
