/*
 * Turns names into hashed keys and finds them both ways: from an id through its number to bytes in
 * the arena, and from a name through its tag and slot back to the number. While ids come as 1, 2,
 * 3, ... with new names, an id is its number plus one and no id map is kept. The first set that
 * breaks this run goes through leave_order, and from then on the maps are kept, with no way back.
 * A position from slot_of holds only until the table next changes, so it is used at once.
 */
#include "node_names.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>

namespace graph_loops {

namespace {

constexpr std::size_t kFirstSlots = 64;  // a power of two
// 64 slots give 32 - 6 = 26, so home takes a tag's top six bits, 0 to 63.
constexpr unsigned kFirstShift = 32 - std::countr_zero(kFirstSlots);
// The tag's two low bits are flags, which leaves it 30 bits of home.
constexpr std::size_t kMostSlots = std::size_t{1} << 30;

}  // namespace

std::uint64_t name_key_parts::mix_rest(std::uint64_t hash,
                                       std::string_view name) {
  // A longer name's size is in none of its head's bytes.
  hash ^= name.size();
  // Needs a name of at least 24 bytes, or `left` would wrap. Of a 45-byte name 21 bytes are left:
  // two whole words, then five bytes in a zero-padded tail.
  const char* p = name.data() + kNameHeadBytes;
  std::size_t left = name.size() - kNameHeadBytes;
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    hash = (hash ^ (hash >> 31) ^ word) * kMix2;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, left);
  return (hash ^ (hash >> 31) ^ tail) * kMix2;
}

NameKey name_key(std::string_view name) {
  char bytes[kNameHeadBytes] = {};
  std::memcpy(bytes, name.data(), std::min(name.size(), kNameHeadBytes));
  if (name.size() < kNameHeadBytes) {
    // Keeps "ab" apart from "ab" followed by a zero byte: the padded bytes agree, but byte 23
    // holds 2 for one and 3 for the other.
    bytes[kNameHeadBytes - 1] = static_cast<char>(name.size());
  }
  NameKey key{name, {}, 0};
  std::memcpy(key.head.words, bytes, kNameHeadBytes);
  key.hash = name_key_parts::hash_of(key.head, name);
  return key;
}

NodeNames::NodeNames() : slots_(kFirstSlots), shift_(kFirstShift) {}

std::string_view NodeNames::name_of(std::uint32_t number) const {
  const std::size_t begin = number == 0 ? 0 : names_[number - 1].end;
  return {bytes_.data() + begin, names_[number].end - begin};
}

std::size_t NodeNames::slot_of(const NameKey& key, std::uint32_t tag) const {
  const std::size_t mask = slots_.size() - 1;
  // Ends without a count of steps, since at least half of the slots are unused.
  for (std::size_t at = home(tag);; at = (at + 1) & mask) {
    const Slot slot = slots_[at];
    if (slot.tag == 0) return at;
    if (slot.tag != tag || names_[slot.number].head != key.head) continue;
    // Equal heads of short names are equal names; a longer one's tag says
    // so, and its rest is compared.
    if ((tag & 1u) == 0) return at;
    const std::string_view held = name_of(slot.number);
    // Equal tags share bit 0, so both names have 24 bytes or more and the subtraction cannot wrap.
    // The sizes are compared first because memcmp reads as many bytes from both.
    if (held.size() == key.name.size() &&
        std::memcmp(held.data() + kNameHeadBytes,
                    key.name.data() + kNameHeadBytes,
                    held.size() - kNameHeadBytes) == 0) {
      return at;
    }
  }
}

std::uint32_t NodeNames::append(const NameKey& key) {
  assert(!key.name.empty());
  // Stops short of kNone, which therefore never is a name's number.
  if (names_.size() >= kNone - 1) throw std::bad_alloc();
  const auto number = static_cast<std::uint32_t>(names_.size());
  bytes_.insert(bytes_.end(), key.name.begin(), key.name.end());
  // The end is read after the bytes went in; it is also where the next name begins.
  names_.push_back({key.head, bytes_.size()});
  return number;
}

void NodeNames::occupy(std::size_t at, const Slot& slot) {
  slots_[at] = slot;
  ++used_;
  // With 64 slots the 33rd entry doubles the table to 128, which moves entries, so `at` is stale
  // afterwards.
  if (2 * used_ > slots_.size()) {
    if (slots_.size() == kMostSlots) throw std::bad_alloc();
    resize_slots(2 * slots_.size());
  }
}

void NodeNames::resize_slots(std::size_t size) {
  assert(std::has_single_bit(size) && 2 * used_ <= size);
  BigVector<Slot> old(size);
  old.swap(slots_);
  shift_ = 32 - static_cast<unsigned>(std::countr_zero(size));
  const std::size_t mask = size - 1;
  // The entries' names all differ, so each goes to the first unused slot from its new home, by its
  // tag alone and without reading a name.
  for (const Slot& slot : old) {
    if (slot.tag == 0) continue;
    std::size_t at = home(slot.tag);
    while (slots_[at].tag != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void NodeNames::reserve(std::size_t names, std::size_t bytes) {
  names_.reserve(names);
  bytes_.reserve(bytes);
  // 1000 names ask for 2000 slots and get 2048. A smaller request than the present table changes
  // nothing.
  const std::size_t slots = std::bit_ceil(std::min(2 * names, kMostSlots));
  if (slots > slots_.size()) resize_slots(slots);
}

Id NodeNames::number_of_elsewhere(const NameKey& key, std::uint32_t tag) {
  assert(in_order_);
  const std::size_t at = slot_of(key, tag);
  if (slots_[at].tag != 0) return Id{slots_[at].number} + 1;
  return add_next(at, key, tag);
}

Id NodeNames::add_next(std::size_t at, const NameKey& key, std::uint32_t tag) {
  const std::uint32_t number = append(key);
  ++count_;
  occupy(at, Slot{tag, number});
  return Id{number} + 1;
}

std::optional<std::string_view> NodeNames::find(Id id) const {
  if (in_order_) {
    if (id >= 1 && id <= count_)
      return name_of(static_cast<std::uint32_t>(id - 1));
    return std::nullopt;
  }
  const std::uint32_t number = number_of_id(id);
  if (number == kNone) return std::nullopt;
  return name_of(number);
}

std::optional<Id> NodeNames::find_id(std::string_view name) const {
  const NameKey key = name_key(name);
  const Slot& slot = slots_[slot_of(key, tag_of(key))];
  if (slot.tag == 0) return std::nullopt;
  return in_order_ ? Id{slot.number} + 1 : id_of_[slot.number];
}

std::uint32_t NodeNames::number_of_id(Id id) const {
  if (id >= 1 && id - 1 < dense_.size()) return dense_[id - 1];
  const auto found = sparse_.find(id);
  return found == sparse_.end() ? kNone : found->second;
}

void NodeNames::leave_order() {
  if (!in_order_) return;
  in_order_ = false;
  // Up to here every number belongs to an id, so count_ is also the number of names.
  id_of_.resize(count_);
  dense_.resize(count_);
  for (std::uint32_t number = 0; number < count_; ++number) {
    id_of_[number] = Id{number} + 1;
    dense_[number] = number;
  }
}

void NodeNames::forget(std::uint32_t number) {
  const NameKey key = name_key(name_of(number));
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = slot_of(key, tag_of(key));
  // A later id with the same name has taken the slot over, and it stays that id's.
  if (slots_[hole].tag == 0 || slots_[hole].number != number) return;
  // A probe stops at the first unused slot, so a bare hole would hide entries behind it. With the
  // hole at 5, an entry at 6 with home 6 stays, while one at 7 with home 5 moves to 5 and leaves
  // the hole at 7.
  for (std::size_t next = (hole + 1) & mask; slots_[next].tag != 0;
       next = (next + 1) & mask) {
    const std::size_t at_home = home(slots_[next].tag);
    // The entry at `next` may move into the hole unless its home lies
    // after the hole, up to `next`, going round.
    const bool stays = hole <= next ? (at_home > hole && at_home <= next)
                                    : (at_home > hole || at_home <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Slot{};
  --used_;
}

void NodeNames::set(Id id, std::string_view name) {
  assert(!name.empty());
  const NameKey key = name_key(name);
  const std::uint32_t tag = tag_of(key);
  // The next id with a new name keeps the names in order.
  if (in_order_ && id == count_ + 1) {
    if (const std::size_t at = slot_of(key, tag); slots_[at].tag == 0) {
      add_next(at, key, tag);
      return;
    }
  }
  leave_order();
  if (const std::uint32_t old = number_of_id(id); old != kNone) {
    // Must come before the new name's slot is sought, as closing the gap may move other entries.
    forget(old);
    id_of_[old] = 0;
    --count_;
  }
  const std::uint32_t number = append(key);
  // Grows in step with append, so that id_of_ has an entry for every number.
  id_of_.push_back(id);
  ++count_;
  // An id just past the dense ones joins them, unless it is among the
  // others already.
  if (id >= 1 && id - 1 < dense_.size()) {
    dense_[id - 1] = number;
  } else if (id >= 1 && id - 1 == dense_.size() && !sparse_.contains(id)) {
    dense_.push_back(number);
  } else {
    // With ids 1 to 3 dense and 4 here, 4 stays here when set again and 5 comes here too, since
    // dense_ has no gaps.
    sparse_[id] = number;
  }
  const std::size_t at = slot_of(key, tag);
  if (slots_[at].tag != 0) {
    // Another id holds this name: after ids 3 and 7 get the same one, find_id gives 7, while find
    // still gives the name for both. No slot is added, so used_ stays.
    slots_[at].number = number;
  } else {
    occupy(at, Slot{tag, number});
  }
}

}  // namespace graph_loops
