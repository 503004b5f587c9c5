#include "loop_search.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <limits>
#include <new>
#include <vector>

#include "big_memory.hpp"
#include "id_index.hpp"

namespace graph_loops {

namespace {

constexpr std::uint32_t kNone = DenseIds::kAbsent;

enum class Verdict : std::uint8_t { kNoNode, kUsedTwice, kNotLinked, kGood };

// The verdict messages by Verdict, each preceded by the line end of its
// "Testing Path: " line.
constexpr std::string_view kLineAndVerdict[] = {
    "\nThere is no node with id that is found in path\n\n",
    "\nPoint was used more then 1 time\n\n",
    "\npath list is not a complete / viable line to make a cicle\n\n",
    "\nIs A Good Loop \n\n",
};
static_assert(std::size(kLineAndVerdict) ==
              static_cast<std::size_t>(Verdict::kGood) + 1);
static_assert(kLineAndVerdict[static_cast<int>(Verdict::kNoNode)] ==
              "\nThere is no node with id that is found in path\n\n");
static_assert(kLineAndVerdict[static_cast<int>(Verdict::kUsedTwice)] ==
              "\nPoint was used more then 1 time\n\n");
static_assert(
    kLineAndVerdict[static_cast<int>(Verdict::kNotLinked)] ==
    "\npath list is not a complete / viable line to make a cicle\n\n");
static_assert(kLineAndVerdict[static_cast<int>(Verdict::kGood)] ==
              "\nIs A Good Loop \n\n");

constexpr std::string_view kTestingPath = "Testing Path: ";

// Judges the candidates of a path against a graph in O(1) amortised each.
// For a start position i and run length k + 1 (k >= 1) the candidate is
// path[i..i+k] followed by path[i]; its verdict is the one the step-by-step
// test gives: the first pair that fails decides, with the node lookup before
// the repeat check before the link check, and only the first node of an id
// counts.  The pairs before the closing one (the open pairs) do not depend
// on k, so the first failing one is found once per start position.
//
// Invariants, for the start position i = start_:
//   1. dense_[p] numbers path[p] among the path's distinct ids.
//   2. has_node_[d]: some node has the id numbered d.  links_next_[p]: the
//      first node of path[p] links to path[p + 1].
//   3. into_from_[into_begin_[d], into_begin_[d + 1]) holds, ascending and
//      each once, the numbers of the ids whose first node links to id d;
//      links_next_ is found from it by binary search.
//   4. After begin_start(i), linked_[d] == i + 1 exactly when the first
//      node of id d links to path[i].
//   5. The open pairs i .. i + passed_ - 1 have passed, and seen_[d] == i + 1
//      exactly when id d stands at one of those positions.
//   6. When broken_, open pair i + passed_ has failed with broken_verdict_,
//      which decides every longer candidate of this start.
//   7. test_loop is called with ascending k, each below n - i.
class LoopTester {
 public:
  LoopTester(std::span<const Id> path, const NodeList& nodes);

  void begin_start(std::size_t i);
  [[nodiscard]] Verdict test_loop(std::size_t k);

 private:
  // The numbers of the ids whose first node links to id d, ascending.
  [[nodiscard]] std::span<const std::uint32_t> linking_into(
      std::size_t d) const {
    return {into_from_.data() + into_begin_[d],
            into_begin_[d + 1] - into_begin_[d]};
  }

  std::span<const Id> path_;
  std::vector<std::uint32_t> dense_;     // position -> id number
  std::vector<bool> links_next_;         // position -> linked onwards
  std::vector<bool> has_node_;           // id number -> a node exists
  std::vector<std::size_t> into_begin_;  // id number -> its linking ids
  // One entry per link between path ids: a complete graph's path gives the
  // square of its length, whose fresh pages cost more than their filling.
  BigVector<std::uint32_t> into_from_;
  std::vector<std::uint32_t> linked_;  // id number -> start + 1
  std::vector<std::uint32_t> seen_;    // id number -> start + 1
  std::uint32_t stamp_ = 0;            // start + 1
  std::size_t passed_ = 0;
  std::size_t last_k_ = 0;
  bool broken_ = false;
  Verdict broken_verdict_ = Verdict::kGood;
};

LoopTester::LoopTester(std::span<const Id> path, const NodeList& nodes)
    : path_(path), dense_(path.size()), links_next_(path.size()) {
  DenseIds index;
  for (std::size_t p = 0; p < path.size(); ++p)
    dense_[p] = index.insert(path[p]);
  const std::size_t distinct = index.size();
  std::vector<std::uint32_t> first_node(distinct, kNone);
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    const std::uint32_t d = index.find(nodes.id(v));
    if (d != kNone && first_node[d] == kNone) {
      first_node[d] = static_cast<std::uint32_t>(v);
    }
  }
  has_node_.resize(distinct);
  // The links between path ids, from first nodes only, each pair once: first
  // counted by the id linked to, then laid out grouped by it.  Linking ids
  // are visited in ascending order, so each group ascends.
  std::vector<std::uint32_t> last_from(distinct, kNone);
  into_begin_.assign(distinct + 1, 0);
  auto each_link = [&](auto visit) {
    std::fill(last_from.begin(), last_from.end(), kNone);
    for (std::size_t d = 0; d < distinct; ++d) {
      if (first_node[d] == kNone) continue;
      for (const Id link : nodes.links(first_node[d])) {
        const std::uint32_t to = index.find(link);
        if (to == kNone || last_from[to] == d) continue;
        last_from[to] = static_cast<std::uint32_t>(d);
        visit(static_cast<std::uint32_t>(d), to);
      }
    }
  };
  each_link([&](std::uint32_t, std::uint32_t to) { ++into_begin_[to + 1]; });
  for (std::size_t d = 0; d < distinct; ++d) {
    has_node_[d] = first_node[d] != kNone;
    into_begin_[d + 1] += into_begin_[d];
  }
  into_from_.resize(into_begin_[distinct]);
  {
    std::vector<std::size_t> fill(into_begin_.begin(), into_begin_.end() - 1);
    each_link([&](std::uint32_t from, std::uint32_t to) {
      into_from_[fill[to]++] = from;
    });
  }
  for (std::size_t d = 0; d < distinct; ++d) {
    assert(std::ranges::is_sorted(linking_into(d)));
  }
  for (std::size_t p = 0; p + 1 < path.size(); ++p) {
    links_next_[p] =
        std::ranges::binary_search(linking_into(dense_[p + 1]), dense_[p]);
  }
  linked_.assign(distinct, 0);
  seen_.assign(distinct, 0);
}

void LoopTester::begin_start(std::size_t i) {
  stamp_ = static_cast<std::uint32_t>(i + 1);
  passed_ = 0;
  last_k_ = 0;
  broken_ = false;
  for (const std::uint32_t from : linking_into(dense_[i])) {
    linked_[from] = stamp_;
  }
}

Verdict LoopTester::test_loop(std::size_t k) {
  const std::size_t start = stamp_ - 1u;
  assert(k > last_k_ && start + k < path_.size());
  last_k_ = k;
  while (!broken_ && passed_ < k) {
    const std::size_t p = start + passed_;
    const std::uint32_t d = dense_[p];
    broken_ = true;
    if (!has_node_[d]) {
      broken_verdict_ = Verdict::kNoNode;
    } else if (seen_[d] == stamp_) {
      broken_verdict_ = Verdict::kUsedTwice;
    } else if (!links_next_[p]) {
      broken_verdict_ = Verdict::kNotLinked;
    } else {
      broken_ = false;
      seen_[d] = stamp_;
      ++passed_;
    }
  }
  if (broken_) return broken_verdict_;
  // Every open pair passed, so passed_ == k: the closing pair decides.
  assert(passed_ == k);
  const std::uint32_t d = dense_[start + k];
  if (!has_node_[d]) return Verdict::kNoNode;
  if (seen_[d] == stamp_) return Verdict::kUsedTwice;
  if (linked_[d] != stamp_) return Verdict::kNotLinked;
  return Verdict::kGood;
}

// Room for as many good loops as the path has candidates, up to
// kReservedLoops (2 MiB): a list that grows by doubling is copied into fresh
// pages at every step.  With this room and into_from_'s big block,
// complete-600's timed search (179,101 good loops) took 360 page faults
// instead of 1,224, and its duration into a file fell by a quarter
// (medians of 41 alternated runs).  Room that no loop fills stays untouched
// memory.  Best effort: where the room cannot be had, the list grows as it
// goes.
constexpr std::size_t kReservedLoops = std::size_t{1} << 18;

void reserve_good_loops(GoodLoops& good, std::size_t n) {
  // Start i (0 .. n - 3) cuts n - 1 - i candidates: 2 + 3 + ... + (n - 1).
  const std::uint64_t ends = n;
  const std::uint64_t candidates = ends * (ends - 1) / 2 - 1;
  try {
    good.loops.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(candidates, kReservedLoops)));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

std::expected<GoodLoops, WriteError> search_loops(std::span<const Id> path,
                                                  const NodeList& nodes,
                                                  Output& out,
                                                  const NodeNames* names) {
  GoodLoops good{path, {}};
  const std::size_t n = path.size();
  if (n < 3) return good;
  assert(n < std::numeric_limits<std::uint32_t>::max());

  LoopTester tester(path, nodes);
  reserve_good_loops(good, n);
  std::uint64_t* const counts[] = {
      &good.verdicts.no_node, &good.verdicts.used_twice,
      &good.verdicts.not_linked, &good.verdicts.good};
  static_assert(std::size(counts) == std::size(kLineAndVerdict));
  // The text of the whole path, each id's decimal text or label followed by
  // a blank; the ids of any run are one contiguous slice of it.  A label
  // holds no blank, so the blanks mark where each one ends.
  std::string text;
  if (names == nullptr) {
    text.reserve(n * 2);
    for (const Id id : path) {
      char digits[kMaxDecimalDigits];
      text.append(digits, write_decimal(digits, id));
      text += ' ';
    }
  } else {
    for (const Id id : path) {
      text += report_label(id, names);
      text += ' ';
    }
  }

  // Per start position: "Testing Path: " and the ids from there on, so that
  // a candidate's line up to its closing id is one prefix of it; and the
  // closing id with each verdict after it.
  std::string line;
  std::string tails[std::size(kLineAndVerdict)];
  std::size_t offset = 0;  // where path[i] begins in text
  for (std::size_t i = 0; i + 3 <= n; ++i) {
    tester.begin_start(i);
    line.assign(kTestingPath);
    line.append(text, offset);
    const std::size_t closing_size = text.find(' ', offset) + 1 - offset;
    const std::string_view closing(text.data() + offset, closing_size);
    for (std::size_t v = 0; v < std::size(tails); ++v) {
      tails[v].assign(closing);
      tails[v].append(kLineAndVerdict[v]);
    }
    // The line's end after the ids i .. i + k.
    std::size_t end = kTestingPath.size() + closing_size;
    for (std::size_t k = 1; i + k < n; ++k) {
      end = line.find(' ', end) + 1;
      out.put({line.data(), end});
      const Verdict verdict = tester.test_loop(k);
      out.put(tails[static_cast<int>(verdict)]);
      ++*counts[static_cast<int>(verdict)];
      if (verdict == Verdict::kGood) {
        good.loops.push_back(
            {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k + 1)});
      }
      if (out.failed()) return std::unexpected(*out.error());
    }
    offset += closing_size;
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
    char line[kMaxDecimalDigits + 4];
    line[0] = '"';
    char* end = write_decimal(line + 1, count);
    *end++ = '"';
    *end++ = '.';
    *end++ = '\n';
    out.put({line, static_cast<std::size_t>(end - line)});
  }
  if (out.failed()) return std::unexpected(*out.error());
  return lengths;
}

std::string build_summary_text(const LoopLengths& lengths) {
  std::string text;
  for (const std::size_t count : lengths) {
    char digits[kMaxDecimalDigits];
    text.append(digits, write_decimal(digits, count));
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
