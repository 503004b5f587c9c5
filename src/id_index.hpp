// The one table from ids to dense numbers: the loop search numbers the
// path's ids with it, the picture its places.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "big_memory.hpp"
#include "graph_input.hpp"

namespace graph_loops {

// Open addressing from ids to the numbers 0, 1, 2, ... in order of first
// insertion.  The table keeps only the numbers: `id_of(d)` gives number d's
// id back from whatever its user keeps per number, so a slot costs 4 bytes.
// At most half full, so a lookup meets a free slot soon; Fibonacci hashing
// spreads ids that differ in their high bits only.
//
// Ids known to lie close together (reserve_dense) have a slot each
// instead, at id - lowest: a lookup is one read, with no hashing and no
// call of id_of.  An id outside that range, should one come, puts the table
// back to hashing.
template <class IdOf>
class IdIndex {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffffu;

  explicit IdIndex(IdOf id_of) : id_of_(std::move(id_of)) { grow(64); }

  // The number of `id`, or kAbsent.
  [[nodiscard]] std::uint32_t find(Id id) const {
    if (direct_) {
      const Id slot = id - lowest_;
      return slot < slots_.size() ? slots_[static_cast<std::size_t>(slot)]
                                  : kAbsent;
    }
    for (std::size_t slot = home(id);; slot = (slot + 1) & mask_) {
      const std::uint32_t d = slots_[slot];
      if (d == kAbsent || id_of_(d) == id) return d;
    }
  }

  [[nodiscard]] std::uint32_t size() const { return count_; }

  // Room for `count` numbers in all without growing.
  void reserve(std::size_t count) {
    std::size_t size = slots_.size();
    while (size < 2 * count) size *= 2;
    if (size != slots_.size()) grow(size);
  }

  // A slot for each id from `lowest` to `highest` when those are fewer than
  // 2 * count and the table is still empty; gives whether it took them.
  // `count` ids of that range then take no more than the hashed table
  // would.
  bool reserve_dense(Id lowest, Id highest, std::size_t count) {
    if (count_ != 0 || lowest > highest || highest - lowest >= 2 * Id{count}) {
      return false;
    }
    slots_.assign(static_cast<std::size_t>(highest - lowest) + 1, kAbsent);
    lowest_ = lowest;
    direct_ = true;
    return true;
  }

  // The number of `id`; a new id gets the next number, size() before the
  // call, and the user must keep what id_of needs for it before the next
  // insert.
  struct Found {
    std::uint32_t number;
    bool added;
  };
  Found insert(Id id) {
    if (direct_) {
      const Id at = id - lowest_;
      if (at < slots_.size()) {
        std::uint32_t& d = slots_[static_cast<std::size_t>(at)];
        if (d != kAbsent) return {d, false};
        d = count_;
        return {count_++, true};
      }
      direct_ = false;
      std::size_t size = 64;
      while (size < 2 * (std::size_t{count_} + 1)) size *= 2;
      grow(size);
    }
    // At most half full once this one is in; the numbers so far all have
    // their ids, so the rehash can ask for them.
    if (2 * (std::size_t{count_} + 1) > slots_.size()) grow(2 * slots_.size());
    std::size_t slot = home(id);
    for (;; slot = (slot + 1) & mask_) {
      const std::uint32_t d = slots_[slot];
      if (d == kAbsent) break;
      if (id_of_(d) == id) return {d, false};
    }
    slots_[slot] = count_;
    return {count_++, true};
  }

 private:
  [[nodiscard]] std::size_t home(Id id) const {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  void grow(std::size_t size) {
    slots_.assign(size, kAbsent);
    mask_ = size - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    for (std::uint32_t d = 0; d < count_; ++d) {
      std::size_t slot = home(id_of_(d));
      while (slots_[slot] != kAbsent) slot = (slot + 1) & mask_;
      slots_[slot] = d;
    }
  }

  IdOf id_of_;
  BigVector<std::uint32_t> slots_;  // number, or kAbsent
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::uint32_t count_ = 0;
  bool direct_ = false;  // slots_[id - lowest_] holds id's number
  Id lowest_ = 0;
};

// Dense numbers 0, 1, 2, ... for distinct ids, in order of first insertion:
// an id costs its 8 bytes and a few slots of 4.  Not movable: the index asks
// `ids_` for its numbers.
class DenseIds {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffffu;
  DenseIds() : index_(IdOf{&ids_}) {}
  DenseIds(const DenseIds&) = delete;
  DenseIds& operator=(const DenseIds&) = delete;

  [[nodiscard]] std::size_t size() const { return ids_.size(); }

  // The id's number, adding it when it is new.
  std::uint32_t insert(Id id) {
    const auto found = index_.insert(id);
    if (found.added) ids_.push_back(id);
    return found.number;
  }

  [[nodiscard]] Id id(std::uint32_t number) const { return ids_[number]; }

  // The id's number, or kAbsent.
  [[nodiscard]] std::uint32_t find(Id id) const { return index_.find(id); }

 private:
  struct IdOf {
    const std::vector<Id>* ids;
    Id operator()(std::uint32_t d) const { return (*ids)[d]; }
  };
  std::vector<Id> ids_;  // number -> id
  IdIndex<IdOf> index_;
};

static_assert(DenseIds::kAbsent == IdIndex<Id (*)(std::uint32_t)>::kAbsent);

}  // namespace graph_loops
