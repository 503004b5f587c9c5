// Names of nodes by id, for a report and a loop view that show names where a
// plain run shows ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph_input.hpp"
#include "text_escape.hpp"

namespace graph_loops {

// A hash of a name whose low bits and high half both spread, never 0.
[[nodiscard]] std::uint64_t name_hash(std::string_view name);

// Each id has at most one name; a name is any non-empty run of bytes.
//
// Invariants:
//   1. dense_[id - 1] is the name of id for 1 <= id <= dense_.size(), empty
//      where that id has none; sparse_ holds the names of every other id.
//   2. count_ is the number of ids with a name.
//   3. Each name held by some id has exactly one used slot in slots_, found
//      by linear probing from its hash, and that slot's id is the id that
//      got the name last; no other slot is used.  At most half of slots_ is
//      used, and its size is a power of two.
class NodeNames {
 public:
  // Gives `id` the name `name`, replacing the one it had.
  void set(Id id, std::string name);
  // Room for the names of ids 1 to `count`.
  void reserve(std::size_t count);
  // The name of `id`, or nullptr where it has none.
  [[nodiscard]] const std::string* find(Id id) const;
  // The id named `name`; where several ids had that name, the one that got
  // it last.
  [[nodiscard]] std::optional<Id> find_id(std::string_view name) const;
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }

 private:
  struct Slot {
    std::uint64_t hash =
        0;  // the name's hash with its lowest bit set; 0: unused
    Id id = 0;
  };
  // The slot of `name`, or of the first unused slot where it would go.
  [[nodiscard]] std::size_t slot_of(std::string_view name,
                                    std::uint64_t hash) const;
  void resize_slots(std::size_t size);
  void forget(std::string_view name, Id id);

  std::vector<std::string> dense_;
  std::unordered_map<Id, std::string> sparse_;
  std::size_t count_ = 0;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// The name of `id` where `names` gives one, else its decimal text.
[[nodiscard]] inline std::string label_of(Id id, const NodeNames* names) {
  if (names != nullptr) {
    if (const std::string* name = names->find(id)) return *name;
  }
  return decimal_text(id);
}

// How a terminal report shows the label of `id`: a name of printable UTF-8
// as it is; any other name quoted and escaped (quote_text), so that no byte
// of it can steer the terminal, its blanks written \x20 so that the label is
// one word.  An id without a name is its decimal text.
[[nodiscard]] inline std::string report_label(Id id, const NodeNames* names) {
  const std::string* name = names != nullptr ? names->find(id) : nullptr;
  if (name == nullptr) return decimal_text(id);
  std::string escaped = escape_text(*name);
  // Every escape but those of '"' and '\\' makes the text longer than the
  // two bytes a quote and a backslash become.
  std::size_t plain_size = name->size();
  bool blank = false;
  for (const char c : *name) {
    plain_size += c == '"' || c == '\\';
    blank = blank || c == ' ';
  }
  if (escaped.size() == plain_size && !blank) return *name;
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
