/*
 * Runs the loop search on fixed and random paths and compares its report text, good loops, lengths
 * and verdict counts with expected values. A candidate is a run of path entries closed by
 * repeating its first id, and the report gives it one verdict. The search and the length
 * collection write to the same output, one after the other, so a captured text holds the candidate
 * blocks first and the quoted lengths after them. Fixed cases spell out the report by hand, while
 * the random test takes its expectations from a plain reference search. Duration formatting is
 * checked separately with a table.
 */
#include "loop_search.hpp"

#include <gtest/gtest.h>

#include <random>

#include "memory_sinks.hpp"
#include "reference_search.hpp"

namespace graph_loops {
namespace {

// The verdict texts are compared byte for byte, so wording, spelling, the space before a newline
// and the blank line at the end all count.
constexpr const char* kNoNodeText =
    "There is no node with id that is found in path\n\n";
constexpr const char* kTwiceText = "Point was used more then 1 time\n\n";
constexpr const char* kNotLinkedText =
    "path list is not a complete / viable line to make a cicle\n\n";
constexpr const char* kGoodText = "Is A Good Loop \n\n";

struct SearchResult {
  std::string text;
  std::vector<std::vector<Id>> good;
  LoopLengths lengths;
  VerdictCounts verdicts;
};

// How often the plain search's report gives each verdict.
VerdictCounts count_verdicts(const std::string& report) {
  // Resuming one character past a hit is enough, since the next search then cannot find the same
  // occurrence again.
  auto count = [&](std::string_view verdict) {
    std::uint64_t n = 0;
    for (std::size_t at = report.find(verdict); at != std::string::npos;
         at = report.find(verdict, at + 1)) {
      ++n;
    }
    return n;
  };
  // The values fill VerdictCounts by position, so this order has to follow the order of its
  // fields.
  return {count(kNoNodeText), count(kTwiceText), count(kNotLinkedText),
          count(kGoodText)};
}

SearchResult run_search(const IdList& path, const NodeList& nodes) {
  StringSink sink;
  Output out(sink, 64);  // small, so that the buffer refills often
  SearchResult result;
  auto good = search_loops(path, nodes, out);
  EXPECT_TRUE(good.has_value());
  // Has to come after the search: it needs the good loops, and its lines belong behind the report
  // in the shared output.
  auto lengths = collect_loop_lengths(*good, out);
  EXPECT_TRUE(lengths.has_value());
  // Text may still sit in the 64-byte buffer, so the sink is complete only after this flush.
  EXPECT_TRUE(out.flush().has_value());
  for (const LoopView& loop : good->loops) {
    result.good.push_back(reference::loop_entries(*good, loop));
  }
  result.text = sink.text;
  result.lengths = *lengths;
  result.verdicts = good->verdicts;
  return result;
}

// The ids argument brings its own trailing space, as in "1 2 1 ", because nothing is added before
// the newline.
std::string block(const std::string& ids, const char* verdict) {
  return "Testing Path: " + ids + "\n" + verdict;
}

// Candidates grow from one start before the next start is tried, and the last two path entries
// start none: four entries give three candidates from 1 and two from 2. "1 2 3 1" fails because
// node 3 links only to 4, while "1 2 3 4 1" closes through the link from 4 to 1.
TEST(SearchLoops, CandidateOrderExample) {
  const NodeList nodes = {{1, {2, 4}}, {2, {3, 1}}, {3, {4}}, {4, {1}}};
  const SearchResult got = run_search({1, 2, 3, 4}, nodes);
  EXPECT_EQ(got.text,
            block("1 2 1 ", kGoodText) + block("1 2 3 1 ", kNotLinkedText) +
                block("1 2 3 4 1 ", kGoodText) +
                block("2 3 2 ", kNotLinkedText) +
                block("2 3 4 2 ", kNotLinkedText) + "\"3\".\n" + "\"5\".\n");
  EXPECT_EQ(got.good,
            (std::vector<std::vector<Id>>{{1, 2, 1}, {1, 2, 3, 4, 1}}));
}

// Id 4 has no node here. "1 2 3 1 4 1" both repeats 1 and contains 4, and the repeat decides its
// verdict; "2 3 1 4 2" has no repeat, so the missing node shows.
TEST(SearchLoops, VerdictExample) {
  const NodeList nodes = {{1, {2, 4}}, {2, {1, 3}}, {3, {1, 2}}};
  const SearchResult got = run_search({1, 2, 3, 1, 4}, nodes);
  EXPECT_EQ(
      got.text,
      block("1 2 1 ", kGoodText) + block("1 2 3 1 ", kGoodText) +
          block("1 2 3 1 1 ", kTwiceText) + block("1 2 3 1 4 1 ", kTwiceText) +
          block("2 3 2 ", kGoodText) + block("2 3 1 2 ", kGoodText) +
          block("2 3 1 4 2 ", kNoNodeText) + block("3 1 3 ", kNotLinkedText) +
          block("3 1 4 3 ", kNoNodeText) + "\"3\".\n" + "\"4\".\n");
  EXPECT_EQ(got.good, (std::vector<std::vector<Id>>{
                          {1, 2, 1}, {1, 2, 3, 1}, {2, 3, 2}, {2, 3, 1, 2}}));
  // Four good loops give two lengths, since a length is listed only once and includes the closing
  // id: "1 2 1" counts as 3.
  EXPECT_EQ(got.lengths, (LoopLengths{3, 4}));
  EXPECT_EQ(build_summary_text(got.lengths), "3\n4\n");
}

// Nodes 1 and 2 link to each other, yet the path {1, 2} yields no candidate: a path needs at least
// three entries before anything is cut.
TEST(SearchLoops, ShortPathsCutNothing) {
  const NodeList nodes = {{1, {2}}, {2, {1}}};
  for (const IdList& path : {IdList{}, IdList{1}, IdList{1, 2}}) {
    const SearchResult got = run_search(path, nodes);
    EXPECT_EQ(got.text, "");
    EXPECT_TRUE(got.good.empty());
  }
  EXPECT_EQ(build_summary_text({}), "");
}

TEST(SearchLoops, LargestIdPrintsInFull) {
  const Id big = 18446744073709551615ULL;
  // The second candidate takes in the third entry, which equals the first, so it is reported as a
  // repeat even though the first id has no link to itself.
  const SearchResult got = run_search({big, 0, big}, {{big, {0}}, {0, {big}}});
  EXPECT_EQ(got.text,
            block("18446744073709551615 0 18446744073709551615 ", kGoodText) +
                block("18446744073709551615 0 18446744073709551615 "
                      "18446744073709551615 ",
                      kTwiceText) +
                "\"3\".\n");
}

TEST(CollectLoopLengths, FirstAppearanceOrder) {
  const IdList path = {1, 2, 3, 4, 5, 6};
  // Each view's second number is the count of ids before the closing one, so {0, 3} has length 4.
  // {2, 2} and the last {0, 3} repeat lengths 3 and 4 and add nothing.
  GoodLoops good{path, {{0, 3}, {1, 2}, {0, 4}, {2, 2}, {0, 3}}};
  StringSink sink;
  Output out(sink);
  const auto lengths = collect_loop_lengths(good, out);
  ASSERT_TRUE(out.flush().has_value());
  EXPECT_EQ(*lengths, (LoopLengths{4, 3, 5}));
  EXPECT_EQ(sink.text, "\"4\".\n\"3\".\n\"5\".\n");
  EXPECT_EQ(build_summary_text(*lengths), "4\n3\n5\n");
}

// Small random graphs with the awkward cases made likely: repeated ids in the
// path, ids without nodes, self links, twin nodes and repeated links.
TEST(SearchLoops, AgreesWithPlainSearchOnRandomGraphs) {
  // A fixed seed and plain remainders, rather than a library distribution, give the same graphs on
  // each run.
  std::mt19937_64 random(20261216);
  for (int round = 0; round < 3000; ++round) {
    const Id id_range = 1 + random() % 8;
    std::vector<Node> list(random() % 9);
    for (Node& node : list) {
      node.id = random() % id_range;
      node.links.resize(1 + random() % 4);
      // Links and path ids may equal id_range, while node ids stay below it, so that one value
      // never has a node.
      for (Id& link : node.links) link = random() % (id_range + 1);
    }
    const NodeList nodes(list);
    IdList path(random() % 12);
    for (Id& id : path) id = random() % (id_range + 1);
    SCOPED_TRACE("round " + std::to_string(round));
    const reference::Report want = reference::plain_search(path, nodes);
    const SearchResult got = run_search(path, nodes);
    // Comparing the whole text also checks the order of candidates, which the counts alone would
    // miss.
    ASSERT_EQ(got.text, want.text + want.lengths_text);
    ASSERT_EQ(got.good, want.good);
    ASSERT_EQ(got.lengths, want.lengths);
    ASSERT_EQ(got.verdicts, count_verdicts(want.text));
  }
}

// The unit is the largest one with a nonzero whole part, up to seconds. The fraction is exact and
// loses only its trailing zeros: 15'300 ns gives 15.3, while 1'000'001 ns keeps its inner zeros as
// 1.000001ms. The bytes C2 B5 are the micro sign in UTF-8.
TEST(FormatDuration, EveryUnitAndBoundary) {
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
    std::string want;
  } cases[] = {
      {0, 0, "0ns"},
      {0, 1, "1ns"},
      {0, 999, "999ns"},
      {0, 1'000, "1\xC2\xB5s"},
      {0, 1'001, "1.001\xC2\xB5s"},
      {0, 15'300, "15.3\xC2\xB5s"},
      {0, 999'999, "999.999\xC2\xB5s"},
      {0, 1'000'000, "1ms"},
      {0, 1'000'001, "1.000001ms"},
      {0, 2'500'000, "2.5ms"},
      {0, 999'999'999, "999.999999ms"},
      {1, 0, "1s"},
      {3, 120'000'000, "3.12s"},
      {12, 345, "12.000000345s"},
      {18446744073709551615ULL, 999'999'999, "18446744073709551615.999999999s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_duration({c.seconds, c.nanoseconds}), c.want);
  }
}

}  // namespace
}  // namespace graph_loops
