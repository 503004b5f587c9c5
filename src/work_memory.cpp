/*
 * Provides the heap as a WorkMemory, through one stateless object shared by all callers.
 */
#include "work_memory.hpp"

#include <new>

namespace graph_loops {

namespace {

class HeapMemory final : public WorkMemory {
 public:
  void* take(std::size_t bytes, std::size_t alignment) override {
    return ::operator new(bytes, std::align_val_t{alignment});
  }
  // The alignment must be the one passed to take, as aligned delete requires.
  void give_back(void* memory, std::size_t,
                 std::size_t alignment) noexcept override {
    ::operator delete(memory, std::align_val_t{alignment});
  }
};

}  // namespace

WorkMemory& heap_memory() {
  static HeapMemory heap;
  return heap;
}

}  // namespace graph_loops
