// Names of nodes by id, for a report and a loop view that show names where a
// plain run shows ids.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "big_memory.hpp"
#include "graph_input.hpp"
#include "text_escape.hpp"

namespace graph_loops {

// A name's first 24 bytes as three words, read once for its hash and for
// every comparison of it: byte i of the name is byte i of the head (in
// memory order), the bytes past the name are zero, and a name shorter than
// 24 bytes has its size in byte 23.  Two names shorter than 24 bytes are
// equal exactly where their heads are.
struct NameHead {
  std::uint64_t words[3] = {};

  friend bool operator==(const NameHead&, const NameHead&) = default;
};

inline constexpr std::size_t kNameHeadBytes = sizeof(NameHead);

// A name with what a lookup of it needs: its head and its hash, whose low
// and high bits both spread.
struct NameKey {
  std::string_view name;
  NameHead head;
  std::uint64_t hash = 0;
};

// The key of any name.
[[nodiscard]] NameKey name_key(std::string_view name);

namespace name_key_parts {

inline constexpr std::uint64_t kMix1 = 0xbf58476d1ce4e5b9u;
inline constexpr std::uint64_t kMix2 = 0x94d049bb133111ebu;

// What a name of 24 bytes or more mixes into the hash of its head: its size
// and the bytes past its head.
[[nodiscard]] std::uint64_t mix_rest(std::uint64_t hash, std::string_view name);

// The head and, for a longer name, the rest of it mixed eight bytes at a
// time: most names are their head alone.  std::hash took some 80
// instructions a name on the bench row parse_links/named-300k.
[[nodiscard]] inline std::uint64_t hash_of(const NameHead& head,
                                           std::string_view name) {
  std::uint64_t hash = (head.words[0] ^ 0x9e3779b97f4a7c15u) * kMix1;
  hash = (hash ^ (hash >> 31) ^ head.words[1]) * kMix2;
  hash = (hash ^ (hash >> 31) ^ head.words[2]) * kMix1;
  if (name.size() >= kNameHeadBytes) hash = mix_rest(hash, name);
  hash ^= hash >> 29;
  hash *= kMix2;
  return hash ^ (hash >> 32);
}

}  // namespace name_key_parts

// The same key, for a name of which `readable` bytes from its start may be
// read (at least its size): the head is then read as whole words.  Inline,
// since the link reader makes a key of every name it meets.
[[nodiscard]] inline NameKey name_key(std::string_view name,
                                      std::size_t readable) {
  if constexpr (std::endian::native != std::endian::little) {
    return name_key(name);
  }
  if (readable < kNameHeadBytes) return name_key(name);
  NameKey key{name, {}, 0};
  std::memcpy(key.head.words, name.data(), kNameHeadBytes);
  const std::size_t size = name.size();
  if (size < kNameHeadBytes) {
    // The low bytes of each word are the name's; byte 23 is the size.
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t kept = size > 8 * i ? size - 8 * i : 0;
      if (kept < 8) {
        key.head.words[i] &= (std::uint64_t{1} << (8 * kept)) - 1;
      }
    }
    key.head.words[2] |= std::uint64_t{size} << 56;
  }
  key.hash = name_key_parts::hash_of(key.head, name);
  return key;
}

// Each id has at most one name; a name is any non-empty run of bytes.  The
// names are numbered 0, 1, 2, ... in the order they are given, their bytes
// one after another in one arena; replacing a name leaves its number, and
// its bytes, unused.  A lookup reads a slot of 8 bytes, then the head of
// the name it numbers (and the arena only for a name longer than its head):
// the slots that every lookup reads take a quarter of what slots holding
// the heads would (1 MiB for named-300k's 64,680 names), and names
// numbered in the order first met put those met most often near each
// other.
//
// Invariants:
//   1. The name numbered k is bytes_[names_[k - 1].end, names_[k].end),
//      from 0 for k = 0, and names_[k].head is its head.
//   2. Where in_order_, number k is the name of id k + 1 for every k, and
//      id_of_, dense_ and sparse_ are empty.  Otherwise id_of_[k] is the id
//      whose name is number k, 0 where it is no id's any more; the number
//      of id's name is dense_[id - 1] for 1 <= id <= dense_.size(),
//      sparse_'s for every other id.
//   3. count_ is the number of ids with a name.
//   4. Each name held by some id has exactly one used slot in slots_, found
//      by linear probing from home(tag), whose number is that of the id
//      that got the name last and whose tag is tag_of(the name's key).  No
//      other slot is used.  At most half of slots_ is used; its size is a
//      power of two, 2^(32 - shift_).
class NodeNames {
 public:
  NodeNames();

  // Gives `id` the name `name` (not empty), replacing the one it had.
  // Throws std::bad_alloc only.
  void set(Id id, std::string_view name);
  // The id of the name that `key` is of; where no id has it, the next one,
  // size() + 1, which gets it.  REQUIRES that each name so far went to the
  // next id (by number_of, or set of size() + 1 to a new name).  Throws
  // std::bad_alloc only, also past 2^29 names.
  [[nodiscard]] Id number_of(const NameKey& key) {
    assert(in_order_);
    // Most names are met again, and most of them sit in their home slot.
    const std::uint32_t tag = tag_of(key);
    const Slot slot = slots_[home(tag)];
    if (slot.tag == tag && (tag & 1u) == 0 &&
        names_[slot.number].head == key.head) {
      return Id{slot.number} + 1;
    }
    return number_of_elsewhere(key, tag);
  }
  // Room for this many names of this many bytes in all, so that they are
  // not moved as they come (room not used stays untouched memory), and
  // slots for them, so that the table does not grow up to them.
  void reserve(std::size_t names, std::size_t bytes);
  // Asks for the slot that a lookup of `key` reads first.
  void prefetch_slot(const NameKey& key) const {
    __builtin_prefetch(&slots_[home(tag_of(key))]);
  }
  // Asks for the name that a lookup of `key` compares first, once its slot
  // is there (prefetch_slot).
  void prefetch_name(const NameKey& key) const {
    const std::uint32_t tag = tag_of(key);
    const Slot slot = slots_[home(tag)];
    if (slot.tag == tag) __builtin_prefetch(&names_[slot.number]);
  }
  // The name of `id`, or nothing where it has none.  The view lasts until
  // the next change.
  [[nodiscard]] std::optional<std::string_view> find(Id id) const;
  // The id named `name`; where several ids had that name, the one that got
  // it last.
  [[nodiscard]] std::optional<Id> find_id(std::string_view name) const;
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

 private:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  struct Slot {
    std::uint32_t tag = 0;  // 0: unused
    std::uint32_t number = 0;
  };
  // 32 bytes: two a cache line.
  struct Name {
    NameHead head;
    std::uint64_t end = 0;  // of its bytes in the arena
  };

  // Never 0; bit 0 tells whether the name is 24 bytes or longer, its size
  // and its rest then not in its head.
  [[nodiscard]] static std::uint32_t tag_of(const NameKey& key) {
    return (static_cast<std::uint32_t>(key.hash >> 32) & ~1u) | 2u |
           (key.name.size() >= kNameHeadBytes ? 1u : 0u);
  }
  [[nodiscard]] std::size_t home(std::uint32_t tag) const {
    return tag >> shift_;
  }
  [[nodiscard]] std::string_view name_of(std::uint32_t number) const;
  // number_of for a name that is not a short one in its home slot.
  [[nodiscard]] Id number_of_elsewhere(const NameKey& key, std::uint32_t tag);
  // Gives the name of `key`, new, the next id and the unused slot `at`
  // (slot_of's), which it returns.
  Id add_next(std::size_t at, const NameKey& key, std::uint32_t tag);
  // The slot of `key`'s name, or the unused slot where it would go.
  [[nodiscard]] std::size_t slot_of(const NameKey& key,
                                    std::uint32_t tag) const;
  // Appends the name of `key` as the next number, which it gives.
  std::uint32_t append(const NameKey& key);
  // Puts a new slot at the unused slot `at`, growing the table as needed.
  void occupy(std::size_t at, const Slot& slot);
  void resize_slots(std::size_t size);
  // Drops the slot of the name numbered `number`, where it is that
  // number's, closing the gap behind it.
  void forget(std::uint32_t number);
  // Gives up in_order_, writing out the ids it stood for.
  void leave_order();
  [[nodiscard]] std::uint32_t number_of_id(Id id) const;

  BigVector<Slot> slots_;
  unsigned shift_;
  std::size_t used_ = 0;
  BigVector<char> bytes_;
  BigVector<Name> names_;
  std::size_t count_ = 0;
  bool in_order_ = true;
  std::vector<Id> id_of_;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<Id, std::uint32_t> sparse_;
};

// The name of `id` where `names` gives one, else its decimal text.
[[nodiscard]] inline std::string label_of(Id id, const NodeNames* names) {
  if (names != nullptr) {
    if (const auto name = names->find(id)) return std::string(*name);
  }
  return decimal_text(id);
}

// How a terminal report shows the label of `id`: a name of printable UTF-8
// as it is; any other name quoted and escaped (quote_text), so that no byte
// of it can steer the terminal, its blanks written \x20 so that the label is
// one word.  An id without a name is its decimal text.
[[nodiscard]] inline std::string report_label(Id id, const NodeNames* names) {
  const auto name =
      names != nullptr ? names->find(id) : std::optional<std::string_view>();
  if (!name) return decimal_text(id);
  std::string escaped = escape_text(*name);
  // Every escape but those of '"' and '\\' makes the text longer than the
  // two bytes a quote and a backslash become.
  std::size_t plain_size = name->size();
  bool blank = false;
  for (const char c : *name) {
    plain_size += c == '"' || c == '\\';
    blank = blank || c == ' ';
  }
  if (escaped.size() == plain_size && !blank) return std::string(*name);
  std::string quoted = "\"";
  for (const char c : escaped) {
    if (c == ' ') {
      quoted += "\\x20";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace graph_loops
