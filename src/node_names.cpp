#include "node_names.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace graph_loops {

// Eight bytes at a time, mixed: std::hash took some 80 instructions a name
// on the bench row parse_links/named-300k, this some 20.
std::uint64_t name_hash(std::string_view name) {
  constexpr std::uint64_t kMix1 = 0xbf58476d1ce4e5b9u;
  constexpr std::uint64_t kMix2 = 0x94d049bb133111ebu;
  std::uint64_t hash = 0x9e3779b97f4a7c15u ^ name.size();
  const char* p = name.data();
  std::size_t left = name.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    hash = (hash ^ word) * kMix1;
    hash ^= hash >> 31;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, left);
  hash = (hash ^ tail) * kMix2;
  hash ^= hash >> 29;
  hash *= kMix1;
  return (hash ^ (hash >> 32)) | 1;
}

namespace {

constexpr std::size_t kFirstSlots = 64;

}  // namespace

const std::string* NodeNames::find(Id id) const {
  if (id >= 1 && id - 1 < dense_.size()) {
    const std::string& name = dense_[id - 1];
    return name.empty() ? nullptr : &name;
  }
  const auto found = sparse_.find(id);
  return found == sparse_.end() ? nullptr : &found->second;
}

std::size_t NodeNames::slot_of(std::string_view name,
                               std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.hash == 0) return at;
    if (slot.hash == hash && *find(slot.id) == name) return at;
  }
}

std::optional<Id> NodeNames::find_id(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(name, name_hash(name))];
  if (slot.hash == 0) return std::nullopt;
  return slot.id;
}

void NodeNames::resize_slots(std::size_t size) {
  assert(std::has_single_bit(size) && 2 * used_ <= size);
  std::vector<Slot> old(size);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].hash != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void NodeNames::reserve(std::size_t count) {
  dense_.reserve(count);
  if (2 * count > slots_.size()) resize_slots(std::bit_ceil(2 * count));
}

// Drops the slot of `name` where it is id's, closing the gap behind it so
// that every probe still reaches its slot.
void NodeNames::forget(std::string_view name, Id id) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = slot_of(name, name_hash(name));
  if (slots_[hole].hash == 0 || slots_[hole].id != id) return;
  for (std::size_t next = (hole + 1) & mask; slots_[next].hash != 0;
       next = (next + 1) & mask) {
    const std::size_t home = slots_[next].hash & mask;
    // The entry at `next` may move into the hole unless its home lies
    // after the hole, up to `next`, going round.
    const bool stays = hole <= next ? (home > hole && home <= next)
                                    : (home > hole || home <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Slot{};
  --used_;
}

void NodeNames::set(Id id, std::string name) {
  assert(!name.empty());
  std::string* held;
  // An id just past the dense ones joins them, unless it has a name among
  // the others already.
  if (id >= 1 && (id - 1 < dense_.size() ||
                  (id - 1 == dense_.size() && !sparse_.contains(id)))) {
    if (id - 1 == dense_.size()) dense_.emplace_back();
    held = &dense_[id - 1];
  } else {
    held = &sparse_[id];
  }
  if (held->empty()) {
    ++count_;
  } else {
    forget(*held, id);
  }
  *held = std::move(name);
  if (2 * (used_ + 1) > slots_.size()) {
    resize_slots(std::max(kFirstSlots, 2 * slots_.size()));
  }
  const std::uint64_t hash = name_hash(*held);
  Slot& slot = slots_[slot_of(*held, hash)];
  if (slot.hash == 0) ++used_;
  slot = Slot{hash, id};
}

}  // namespace graph_loops
