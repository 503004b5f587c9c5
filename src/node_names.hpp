// Names of nodes by id, for a report and a loop view that show names where a
// plain run shows ids.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "graph_input.hpp"
#include "text_escape.hpp"

namespace graph_loops {

// Each id has at most one name; a name is any non-empty run of bytes.
class NodeNames {
 public:
  // Gives `id` the name `name`, replacing the one it had.
  void set(Id id, std::string name) {
    std::string& held = names_[id];
    if (const auto old = ids_.find(held);
        old != ids_.end() && old->second == id)
      ids_.erase(old);
    ids_.insert_or_assign(name, id);
    held = std::move(name);
  }
  // Room for this many names.
  void reserve(std::size_t count) {
    names_.reserve(count);
    ids_.reserve(count);
  }
  // The name of `id`, or nullptr where it has none.
  [[nodiscard]] const std::string* find(Id id) const {
    const auto found = names_.find(id);
    return found == names_.end() ? nullptr : &found->second;
  }
  // The id named `name`; where several ids had that name, the one that got
  // it last.
  [[nodiscard]] std::optional<Id> find_id(std::string_view name) const {
    const auto found = ids_.find(name);
    if (found == ids_.end()) return std::nullopt;
    return found->second;
  }
  [[nodiscard]] std::size_t size() const { return names_.size(); }
  [[nodiscard]] bool empty() const { return names_.empty(); }

 private:
  // Looks names up by their bytes without making a string of them.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  std::unordered_map<Id, std::string> names_;
  std::unordered_map<std::string, Id, NameHash, std::equal_to<>> ids_;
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
