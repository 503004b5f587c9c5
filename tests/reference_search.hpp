// A plain loop search written straight from the described behaviour: a fresh
// tail copy per start, a fresh candidate per run, linear scans of the node
// list, the used ids and the links.  Tests and fuzzers hold the fast search
// against it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "graph_input.hpp"
#include "loop_search.hpp"

namespace graph_loops::reference {

struct Report {
  std::string text;                   // candidates and verdicts
  std::vector<std::vector<Id>> good;  // good loops, closing entry included
  std::vector<std::size_t> lengths;   // distinct entry counts
  std::string lengths_text;           // the quoted lines
};

inline const char* plain_test_loop(const std::vector<Id>& candidate,
                                   const NodeList& nodes, bool& good) {
  std::vector<Id> used;
  good = false;
  for (std::size_t j = 0; j + 1 < candidate.size(); ++j) {
    const Id current = candidate[j];
    const Id next = candidate[j + 1];
    std::optional<NodeRef> found;
    for (const NodeRef node : nodes) {
      if (node.id == current) {
        found = node;
        break;
      }
    }
    if (!found) {
      return "There is no node with id that is found in path\n\n";
    }
    for (const Id u : used) {
      if (u == current) return "Point was used more then 1 time\n\n";
    }
    bool linked = false;
    for (const Id link : found->links) linked = linked || link == next;
    if (!linked) {
      return "path list is not a complete / viable line to make a cicle\n\n";
    }
    used.push_back(current);
  }
  good = true;
  return "Is A Good Loop \n\n";
}

inline Report plain_search(const IdList& path, const NodeList& nodes) {
  Report report;
  const std::size_t n = path.size();
  if (n < 3) return report;
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    const std::vector<Id> tail(path.begin() + static_cast<std::ptrdiff_t>(i),
                               path.end());
    for (std::size_t k = 1; k < tail.size(); ++k) {
      std::vector<Id> candidate(
          tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      candidate.push_back(tail[0]);
      report.text += "Testing ";
      std::string path_text = "Path: ";
      for (const Id id : candidate) path_text += std::to_string(id) + " ";
      report.text += path_text + "\n";
      bool good = false;
      report.text += plain_test_loop(candidate, nodes, good);
      if (good) report.good.push_back(std::move(candidate));
    }
  }
  for (const auto& loop : report.good) {
    bool seen = false;
    for (const std::size_t l : report.lengths) seen = seen || l == loop.size();
    if (seen) continue;
    report.lengths.push_back(loop.size());
    report.lengths_text += "\"" + std::to_string(loop.size()) + "\".\n";
  }
  return report;
}

// A good loop as the ids it stands for, closing entry included, to compare
// with Report::good.
inline std::vector<Id> loop_entries(const GoodLoops& good,
                                    const LoopView& loop) {
  std::vector<Id> out(
      good.path.begin() + static_cast<std::ptrdiff_t>(loop.start),
      good.path.begin() + static_cast<std::ptrdiff_t>(loop.start + loop.run));
  out.push_back(good.path[loop.start]);
  return out;
}

}  // namespace graph_loops::reference
