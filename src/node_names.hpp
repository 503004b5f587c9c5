// Names of nodes by id, for a report and a loop view that show names where a
// plain run shows ids.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "graph_input.hpp"

namespace graph_loops {

// Each id has at most one name; a name is any non-empty run of bytes.
class NodeNames {
 public:
  // Gives `id` the name `name`, replacing the one it had.
  void set(Id id, std::string name) { names_[id] = std::move(name); }
  // The name of `id`, or nullptr where it has none.
  [[nodiscard]] const std::string* find(Id id) const {
    const auto found = names_.find(id);
    return found == names_.end() ? nullptr : &found->second;
  }
  [[nodiscard]] std::size_t size() const { return names_.size(); }
  [[nodiscard]] bool empty() const { return names_.empty(); }

 private:
  std::unordered_map<Id, std::string> names_;
};

// The name of `id` where `names` gives one, else its decimal text.
[[nodiscard]] inline std::string label_of(Id id, const NodeNames* names) {
  if (names != nullptr) {
    if (const std::string* name = names->find(id)) return *name;
  }
  return decimal_text(id);
}

}  // namespace graph_loops
