// The baseline: the report of graph-loops made the plain way, for the runner
// to compare against.  It reads ./Data.txt, tests every candidate with linear
// scans on fresh copies and prints each piece through std::cout.  No
// picture; the data is assumed well formed.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Node {
  std::uint64_t id;
  std::vector<std::uint64_t> links;
};

// "3,5,8" gives 3, 5, 8 in that order, and an empty text gives no ids. std::stoull throws on a
// piece that does not start with a number.
std::vector<std::uint64_t> split_ids(const std::string& text) {
  std::vector<std::uint64_t> ids;
  std::stringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, ',')) ids.push_back(std::stoull(piece));
  return ids;
}

// Expects a closed candidate, whose last id repeats its first. Each step checks that the id
// exists, is new and links to the next one, and the first check to fail decides the message. For 1
// 2 3 1 the links tested are 1 to 2, 2 to 3 and 3 to 1.
bool test_loop(const std::vector<std::uint64_t>& candidate,
               const std::vector<Node>& nodes) {
  std::vector<std::uint64_t> used;
  // Stops before the closing id, which would otherwise count as a point used twice.
  for (std::size_t j = 0; j + 1 < candidate.size(); ++j) {
    const Node* found = nullptr;
    for (const Node& node : nodes) {
      if (node.id == candidate[j]) {
        found = &node;
        break;
      }
    }
    if (found == nullptr) {
      std::cout << "There is no node with id that is found in path\n\n";
      return false;
    }
    for (const std::uint64_t u : used) {
      if (u == candidate[j]) {
        std::cout << "Point was used more then 1 time\n\n";
        return false;
      }
    }
    bool linked = false;
    for (const std::uint64_t link : found->links) {
      if (link == candidate[j + 1]) linked = true;
    }
    if (!linked) {
      std::cout << "path list is not a complete / viable line to make a "
                   "cicle\n\n";
      return false;
    }
    used.push_back(candidate[j]);
  }
  std::cout << "Is A Good Loop \n\n";
  return true;
}

}  // namespace

int main() {
  std::cout << "Starting...\n";
  std::ifstream file("./Data.txt");
  std::vector<Node> nodes;
  std::vector<std::uint64_t> path;
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string links = line.substr(colon + 1);
      // Drops what follows a second colon: "7:1,2:9" leaves the links "1,2". Without one, find
      // gives npos and the whole rest stays.
      links = links.substr(0, links.find(':'));
      nodes.push_back({std::stoull(line.substr(0, colon)), split_ids(links)});
    } else if (line.find(',') != std::string::npos) {
      // A later line of this kind replaces the path read before it.
      path = split_ids(line);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<std::uint64_t>> good;
  const std::size_t n = path.size();
  // A start needs at least three ids from it to the end, so a shorter path yields no candidates.
  for (std::size_t i = 0; n >= 3 && i + 3 <= n; ++i) {
    const std::vector<std::uint64_t> tail(path.begin() + static_cast<long>(i),
                                          path.end());
    // Each prefix of two or more ids is closed with its first id: the path 1,2,3 gives 1 2 1 and
    // then 1 2 3 1.
    for (std::size_t k = 1; k < tail.size(); ++k) {
      std::vector<std::uint64_t> candidate(
          tail.begin(), tail.begin() + static_cast<long>(k) + 1);
      candidate.push_back(tail[0]);
      std::cout << "Testing ";
      std::string text = "Path: ";
      for (const std::uint64_t id : candidate) text += std::to_string(id) + " ";
      std::cout << text << "\n";
      if (test_loop(candidate, nodes)) good.push_back(std::move(candidate));
    }
  }
  std::vector<std::size_t> lengths;
  for (const auto& loop : good) {
    bool seen = false;
    // Keeps each length once, in the order first met. The closing id counts, so 1 2 3 1 has length
    // 4.
    for (const std::size_t l : lengths) seen = seen || l == loop.size();
    if (seen) continue;
    lengths.push_back(loop.size());
    std::cout << '"' << loop.size() << "\".\n";
  }
  // The time covers the search and its printing, but neither the reading of the file nor the list
  // of lengths below.
  const auto took = std::chrono::steady_clock::now() - start;
  for (const std::size_t l : lengths) std::cout << l << "\n";
  std::cout << "\n";
  std::cout << "Job done...\n";
  std::cout
      << "Algorithm took "
      << std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()
      << "ns.\n";
  return 0;
}
