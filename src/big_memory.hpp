// Memory for the big arrays of a run: the node tables, the picture's maps.
// A block of 1 MiB or more is mapped straight from the system, aligned to
// 2 MiB and advised to be backed by huge pages where the system offers
// them: faulting in a fresh 4 KiB page costs more than filling it, and a
// big graph touches thousands of them.  For the same reason a block given
// back is kept for the next one that fits (the text of the data file, for
// one, becomes the picture's pixels).  Smaller blocks come from the heap,
// and from kPopulated on their pages are faulted in together.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace graph_loops {

namespace big_memory {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from half a huge page on are mapped; no bench row chose the
// figure: a mapped block takes whole huge pages of address space
// (mapped_size), so a smaller one would take more than twice its size.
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
void populate(void* memory, std::size_t bytes);

// The heap grows by at least this much beyond what is asked, on each of
// its threads' arenas: room not used takes address space, not memory.
// Each growth changes the process's mappings, which waits for every other
// thread's change of them; with the fast painter's windows making their
// canvases at once, many small growths queued behind each other, a
// window's first allocations taking 1 to 20 ms (bigfile, eight windows).
// With it, bigfile's whole run took 0.88 of the time and nodes-1m's 0.89
// (41 and 15 alternated runs, the C library's variable for it against
// none), at the same peaks within 0.7 MB.
inline constexpr std::size_t kHeapGrowth = std::size_t{16} << 20;

// Has the heap grow by kHeapGrowth, once, before any thread but the
// caller's runs; nothing where the process runs under a limit of its
// address space, whose room it would take.
void set_heap_growth();

// How much of the address space a block of `bytes` takes.
[[nodiscard]] inline std::size_t mapped_size(std::size_t bytes) {
  if (bytes < kMapped) return bytes;
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// Whether a block must come zeroed: a taken-over block (below) is zeroed
// first, which the arrays that write every element they use need not pay.
enum class Fill { kZero, kAsFound };

// `bytes` (not 0) of memory, aligned to a huge page from kMapped on; zero
// unless `fill` says kAsFound, where memory that was used before may hold
// what it held.  Throws std::bad_alloc when the system has none.  A block
// of kMapped or more may take over the pages of one given back before
// (big_memory.cpp); safe to call from several threads.
[[nodiscard]] void* map(std::size_t bytes, Fill fill = Fill::kZero);

// Gives back a block that map(bytes) made.
void unmap(void* memory, std::size_t bytes);

}  // namespace big_memory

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
    // A vector writes every element it makes, so its room need not be
    // zeroed: room reserved and not used stays untouched.
    return static_cast<T*>(big_memory::map(bytes, big_memory::Fill::kAsFound));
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
