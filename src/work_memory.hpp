// Where the PNG encoder's working buffers lie: the heap in the program; a
// test hands it memory of its own choosing, to show that the picture's bytes
// do not depend on where the buffers are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace graph_loops {

class WorkMemory {
 public:
  virtual ~WorkMemory() = default;
  // `bytes` (not 0) at an address that is a multiple of `alignment` (a power
  // of two, at most 4096), holding whatever they held.  Throws std::bad_alloc.
  [[nodiscard]] virtual void* take(std::size_t bytes,
                                   std::size_t alignment) = 0;
  // Gives back what take(bytes, alignment) gave.
  virtual void give_back(void* memory, std::size_t bytes,
                         std::size_t alignment) noexcept = 0;
};

// The heap, through aligned operator new.
[[nodiscard]] WorkMemory& heap_memory();

// One block of a WorkMemory, given back when its owner goes.
class WorkBlock {
 public:
  WorkBlock(WorkMemory& from, std::size_t bytes, std::size_t alignment)
      : from_(&from),
        data_(static_cast<std::uint8_t*>(from.take(bytes, alignment))),
        size_(bytes),
        alignment_(alignment) {}
  ~WorkBlock() {
    if (data_ != nullptr) from_->give_back(data_, size_, alignment_);
  }
  WorkBlock(WorkBlock&& other) noexcept
      : from_(other.from_),
        data_(std::exchange(other.data_, nullptr)),
        size_(other.size_),
        alignment_(other.alignment_) {}
  WorkBlock& operator=(WorkBlock&&) = delete;
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;

  [[nodiscard]] std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  WorkMemory* from_;
  std::uint8_t* data_;
  std::size_t size_;
  std::size_t alignment_;
};

}  // namespace graph_loops
