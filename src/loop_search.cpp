#include "loop_search.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <limits>
#include <unordered_map>

namespace graph_loops {

namespace {

constexpr std::size_t kNoStamp = std::numeric_limits<std::size_t>::max();
constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

// Each message is preceded by the line end of its "Testing Path: " line.
constexpr std::string_view kLineAndVerdict[] = {
    "\nThere is no node with id that is found in path\n\n",
    "\nPoint was used more then 1 time\n\n",
    "\npath list is not a complete / viable line to make a cicle\n\n",
    "\nIs A Good Loop \n\n",
};

constexpr std::string_view kTestingPath = "Testing Path: ";

}  // namespace

std::string_view verdict_message(Verdict verdict) {
  return kLineAndVerdict[static_cast<int>(verdict)].substr(1);
}

std::vector<Id> GoodLoops::entries(const LoopView& loop) const {
  std::vector<Id> out(path.begin() + static_cast<std::ptrdiff_t>(loop.start),
                      path.begin() +
                          static_cast<std::ptrdiff_t>(loop.start + loop.run));
  out.push_back(path[loop.start]);
  return out;
}

LoopTester::LoopTester(std::span<const Id> path, const NodeList& nodes)
    : n_(path.size()), dense_(path.size()), prev_plus1_(path.size()) {
  // Distinct ids of the path, and for each its first node.
  std::unordered_map<Id, std::uint32_t> index;
  index.reserve(path.size());
  std::vector<std::size_t> last_seen;
  for (std::size_t p = 0; p < path.size(); ++p) {
    const auto [it, added] =
        index.try_emplace(path[p], static_cast<std::uint32_t>(index.size()));
    dense_[p] = it->second;
    if (added) {
      last_seen.push_back(p);
    } else {
      prev_plus1_[p] = last_seen[it->second] + 1;
      last_seen[it->second] = p;
    }
  }
  const std::size_t distinct = index.size();
  std::vector<std::uint32_t> first_node(distinct, kNoNode);
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    const auto it = index.find(nodes[v].id);
    if (it != index.end() && first_node[it->second] == kNoNode) {
      first_node[it->second] = static_cast<std::uint32_t>(v);
    }
  }
  has_node_.resize(distinct);
  // Links between path ids, from first nodes only, each pair once, grouped
  // by the id linked to; within a group the linking ids ascend.
  std::vector<std::uint32_t> targets;  // per distinct id in turn, its links
  std::vector<std::size_t> targets_end(distinct, 0);
  std::vector<std::uint32_t> last_from(distinct, kNoNode);
  into_begin_.assign(distinct + 1, 0);
  for (std::size_t d = 0; d < distinct; ++d) {
    if (first_node[d] != kNoNode) {
      has_node_[d] = true;
      for (const Id link : nodes[first_node[d]].links) {
        const auto it = index.find(link);
        if (it == index.end() || last_from[it->second] == d) continue;
        last_from[it->second] = static_cast<std::uint32_t>(d);
        targets.push_back(it->second);
        ++into_begin_[it->second + 1];
      }
    }
    targets_end[d] = targets.size();
  }
  for (std::size_t d = 0; d < distinct; ++d) {
    into_begin_[d + 1] += into_begin_[d];
  }
  into_from_.resize(targets.size());
  std::vector<std::size_t> fill(into_begin_.begin(), into_begin_.end() - 1);
  std::size_t e = 0;
  for (std::size_t d = 0; d < distinct; ++d) {
    for (; e < targets_end[d]; ++e) {
      into_from_[fill[targets[e]]++] = static_cast<std::uint32_t>(d);
    }
  }
  links_next_.resize(path.size());
  for (std::size_t p = 0; p + 1 < path.size(); ++p) {
    const std::uint32_t to = dense_[p + 1];
    const auto first = into_from_.begin() +
                       static_cast<std::ptrdiff_t>(into_begin_[to]);
    const auto last = into_from_.begin() +
                      static_cast<std::ptrdiff_t>(into_begin_[to + 1]);
    links_next_[p] = std::binary_search(first, last, dense_[p]);
  }
  stamp_.assign(distinct, kNoStamp);
}

Verdict LoopTester::open_pair(std::size_t p) const {
  if (!has_node_[dense_[p]]) return Verdict::kNoNode;
  if (prev_plus1_[p] > start_) return Verdict::kUsedTwice;
  if (!links_next_[p]) return Verdict::kNotLinked;
  return Verdict::kGood;
}

void LoopTester::begin_start(std::size_t i) {
  start_ = i;
  passed_ = 0;
  broken_ = false;
  const std::uint32_t target = dense_[i];
  for (std::size_t e = into_begin_[target]; e < into_begin_[target + 1]; ++e) {
    stamp_[into_from_[e]] = i;
  }
}

Verdict LoopTester::test_loop(std::size_t k) {
  while (!broken_ && passed_ < k) {
    const Verdict v = open_pair(start_ + passed_);
    if (v != Verdict::kGood) {
      broken_ = true;
      broken_verdict_ = v;
    } else {
      ++passed_;
    }
  }
  if (broken_) return broken_verdict_;
  // Every open pair passed: the closing pair decides.
  const std::size_t p = start_ + k;
  if (!has_node_[dense_[p]]) return Verdict::kNoNode;
  if (prev_plus1_[p] > start_) return Verdict::kUsedTwice;
  if (stamp_[dense_[p]] != start_) return Verdict::kNotLinked;
  return Verdict::kGood;
}

std::expected<GoodLoops, WriteError> search_loops(std::span<const Id> path,
                                                  const NodeList& nodes,
                                                  Output& out) {
  GoodLoops good{path, {}};
  const std::size_t n = path.size();
  if (n < 3) return good;
  assert(n <= std::numeric_limits<std::uint32_t>::max());

  // The decimal text of the whole path, each id followed by a blank; the
  // ids of any run are one contiguous slice of it.
  std::string text;
  std::vector<std::size_t> offset(n + 1);
  text.reserve(n * 4);
  for (std::size_t p = 0; p < n; ++p) {
    offset[p] = text.size();
    char digits[24];
    const auto done = std::to_chars(digits, digits + sizeof digits, path[p]);
    text.append(digits, done.ptr);
    text += ' ';
  }
  offset[n] = text.size();

  LoopTester tester(path, nodes);
  // Per start position: "Testing Path: " and the ids from there on, so that
  // a candidate's line up to its closing id is one prefix of it; and the
  // closing id with each verdict after it.
  std::string line;
  std::string tails[std::size(kLineAndVerdict)];
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    tester.begin_start(i);
    line.assign(kTestingPath);
    line.append(text, offset[i]);
    const std::string_view closing(text.data() + offset[i],
                                   offset[i + 1] - offset[i]);
    for (std::size_t v = 0; v < std::size(tails); ++v) {
      tails[v].assign(closing);
      tails[v].append(kLineAndVerdict[v]);
    }
    for (std::size_t k = 1; i + k < n; ++k) {
      out.put({line.data(), kTestingPath.size() + offset[i + k + 1] - offset[i]});
      const Verdict verdict = tester.test_loop(k);
      out.put(tails[static_cast<int>(verdict)]);
      if (verdict == Verdict::kGood) {
        good.loops.push_back({static_cast<std::uint32_t>(i),
                              static_cast<std::uint32_t>(k + 1)});
      }
      if (out.failed()) return std::unexpected(*out.error());
    }
  }
  return good;
}

std::expected<LoopLengths, WriteError> collect_loop_lengths(
    const GoodLoops& good, Output& out) {
  LoopLengths lengths;
  std::vector<bool> seen;
  for (const LoopView& loop : good.loops) {
    const std::size_t count = loop.entry_count();
    if (count >= seen.size()) seen.resize(count + 1);
    if (seen[count]) continue;
    seen[count] = true;
    lengths.push_back(count);
    char line[32];
    line[0] = '"';
    auto done = std::to_chars(line + 1, line + sizeof line - 3, count);
    *done.ptr++ = '"';
    *done.ptr++ = '.';
    *done.ptr++ = '\n';
    out.put({line, static_cast<std::size_t>(done.ptr - line)});
  }
  if (out.failed()) return std::unexpected(*out.error());
  return lengths;
}

std::string build_summary_text(const LoopLengths& lengths) {
  std::string text;
  for (const std::size_t count : lengths) {
    text += std::to_string(count);
    text += '\n';
  }
  return text;
}

std::string format_duration(Duration duration) {
  std::uint64_t whole;
  std::uint64_t fraction;
  int digits;
  std::string_view unit;
  const std::uint64_t ns = duration.nanoseconds;
  if (duration.seconds > 0) {
    whole = duration.seconds;
    fraction = ns;
    digits = 9;
    unit = "s";
  } else if (ns >= 1'000'000) {
    whole = ns / 1'000'000;
    fraction = ns % 1'000'000;
    digits = 6;
    unit = "ms";
  } else if (ns >= 1'000) {
    whole = ns / 1'000;
    fraction = ns % 1'000;
    digits = 3;
    unit = "\xC2\xB5s";
  } else {
    whole = ns;
    fraction = 0;
    digits = 0;
    unit = "ns";
  }
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    std::string part = std::to_string(fraction);
    part.insert(0, static_cast<std::size_t>(digits) - part.size(), '0');
    part.erase(part.find_last_not_of('0') + 1);
    text += '.';
    text += part;
  }
  text += unit;
  return text;
}

}  // namespace graph_loops
