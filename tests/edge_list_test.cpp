#include "edge_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "loop_search.hpp"
#include "memory_sinks.hpp"
#include "reference_search.hpp"
#include "test_support.hpp"

namespace graph_loops {
namespace {

// Named links read the plain way the list's grammar says: names numbered
// from 1 as first met, a name with links a node with them in the order
// given, a repeated pair once, a name that is only a target no node.
struct PlainNamedGraph {
  std::vector<Node> nodes;
  std::vector<std::string> names;  // by id - 1
};

PlainNamedGraph plain_named_graph(
    const std::vector<std::pair<std::string, std::string>>& links) {
  PlainNamedGraph graph;
  std::vector<std::vector<Id>> targets;
  auto id_of = [&](const std::string& name) {
    const auto at = std::find(graph.names.begin(), graph.names.end(), name);
    if (at != graph.names.end()) {
      return static_cast<Id>(at - graph.names.begin()) + 1;
    }
    graph.names.push_back(name);
    targets.emplace_back();
    return static_cast<Id>(graph.names.size());
  };
  for (const auto& [from, to] : links) {
    const Id a = id_of(from);
    const Id b = id_of(to);
    auto& list = targets[a - 1];
    if (std::find(list.begin(), list.end(), b) == list.end()) {
      list.push_back(b);
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i].empty()) graph.nodes.push_back({i + 1, targets[i]});
  }
  return graph;
}

void expect_graph(const NamedGraph& got, const PlainNamedGraph& want) {
  EXPECT_EQ(got.data.nodes, NodeList(want.nodes));
  EXPECT_TRUE(got.data.path.empty());
  EXPECT_EQ(got.names.size(), want.names.size());
  for (std::size_t i = 0; i < want.names.size(); ++i) {
    const auto name = got.names.find(i + 1);
    ASSERT_TRUE(name.has_value()) << i + 1;
    EXPECT_EQ(*name, want.names[i]);
    EXPECT_EQ(got.names.find_id(want.names[i]), i + 1);
  }
}

// 25 bytes whose first 24 are those of "ab" followed by zero bytes up to
// its size: a name that a table keyed by zero-padded first bytes and the
// size could take for "ab".
const std::string kLongAb = std::string("ab") + std::string(21, '\0') + "\x02x";

TEST(EdgeList, ReadsTheLinesItsGrammarGives) {
  using Links = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string text;
    Links links;  // the pairs the text holds, in order
  } cases[] = {
      {"empty", "", {}},
      {"one link, no line end", "a b", {{"a", "b"}}},
      {"targets only are no nodes, numbered as met",
       "tea milk\nmilk sugar\nsugar tea\nsugar lemon\n",
       {{"tea", "milk"},
        {"milk", "sugar"},
        {"sugar", "tea"},
        {"sugar", "lemon"}}},
      {"a name first met as a target keeps its number",
       "x y\nz x\ny x\n",
       {{"x", "y"}, {"z", "x"}, {"y", "x"}}},
      {"repeated pairs count once, in the order first given",
       "a c\na b\na c\nb a\na b\n",
       {{"a", "c"}, {"a", "b"}, {"b", "a"}}},
      {"a link to itself", "a a\n", {{"a", "a"}}},
      {"comments, blank lines and blanks around names",
       "# a header\n\n   \t\n  # indented comment\n\t a \t b \n",
       {{"a", "b"}}},
      {"carriage returns are blanks",
       "a b\r\nb a\r\n\r\n",
       {{"a", "b"}, {"b", "a"}}},
      {"a '#' inside or after a name is part of it", "a# #b\n", {{"a#", "#b"}}},
      {"names are any non-blank bytes",
       "\xC3\xA9t\xC3\xA9 \x1B[1m\nq \xFF\n",
       {{"\xC3\xA9t\xC3\xA9", "\x1B[1m"}, {"q", "\xFF"}}},
      {"names that look like numbers are names",
       "10 2\n2 10\n",
       {{"10", "2"}, {"2", "10"}}},
      {"names alike in their first 24 bytes, or but for zero bytes",
       "ab " + kLongAb + "\n" + kLongAb + " ab\n" + std::string(23, 'x') +
           "A " + std::string(24, 'x') + "\n" + std::string(24, 'x') + " " +
           std::string(23, 'x') + "\n" + std::string(23, 'x') + "A" + " " +
           std::string(23, 'x') + "AB\n",
       {{"ab", kLongAb},
        {kLongAb, "ab"},
        {std::string(23, 'x') + "A", std::string(24, 'x')},
        {std::string(24, 'x'), std::string(23, 'x')},
        {std::string(23, 'x') + "A", std::string(23, 'x') + "AB"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_edge_list(c.text);
    ASSERT_TRUE(got.has_value());
    expect_graph(*got, plain_named_graph(c.links));
  }
}

TEST(EdgeList, ALineOfOtherThanTwoNamesStops) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"a b\nlonely\n",
       R"(reading links.txt failed at line 2: one name where a link has two, from and to: "lonely")"},
      {"# x\n\na b c\n",
       R"(reading links.txt failed at line 3: more than two names where a link has two, from and to: "a b c")"},
      {"a b\r\n c\t\r\n",
       R"(reading links.txt failed at line 2: one name where a link has two, from and to: " c\t\r")"},
      {"a \x1B]0;t\x07 b\n",
       R"(reading links.txt failed at line 1: more than two names where a link has two, from and to: "a \x1B]0;t\x07 b")"},
      {"a b\n" + std::string(100, 'n') + "\n",
       R"(reading links.txt failed at line 2: one name where a link has two, from and to: ")" +
           std::string(64, 'n') + R"("... (100 bytes))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto got = parse_edge_list(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(describe(got.error(), "links.txt"), c.message);
  }
}

// A random name: mostly one to six bytes of letters, digits, punctuation,
// UTF-8 and now and then a control byte or a byte that is no UTF-8; at times
// 20 to 40 bytes that begin alike, with zero bytes among them, so that
// names agree in their first 24 bytes and differ only after them, or only
// in their size.  Never a blank, a line end or a leading '#'.
std::string random_name(std::mt19937& random) {
  static const std::string kBytes =
      "abcdefghijklmnopqrstuvwxyz0123456789-+._:,#\"\\\x01\x7F\xFF";
  std::string name;
  if (std::uniform_int_distribution<int>(0, 4)(random) == 0) {
    name = std::string("long-name-") + '\0' + "-alike-";
    const int size = std::uniform_int_distribution<int>(20, 40)(random);
    while (name.size() < static_cast<std::size_t>(size)) {
      name += "a\0"[std::uniform_int_distribution<int>(0, 1)(random)];
    }
    name.resize(static_cast<std::size_t>(size));
    return name;
  }
  const int size = std::uniform_int_distribution<int>(1, 6)(random);
  for (int i = 0; i < size; ++i) {
    if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
      name += "\xC3\xA9";
      continue;
    }
    name += kBytes[std::uniform_int_distribution<std::size_t>(
        0, kBytes.size() - 1)(random)];
  }
  if (name[0] == '#') name[0] = 'h';
  return name;
}

TEST(EdgeList, MatchesThePlainReadingOnRandomLists) {
  std::mt19937 random(31);
  const std::string blanks[] = {" ", "\t", "  ", " \t", "\r"};
  auto blank = [&] {
    return blanks[std::uniform_int_distribution<std::size_t>(0, 4)(random)];
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Now and then enough names for the table of names to grow many times.
    const bool many = round % 60 == 0;
    const int name_count =
        many ? 3000 : std::uniform_int_distribution<int>(1, 30)(random);
    std::vector<std::string> names;
    for (int i = 0; i < name_count; ++i) names.push_back(random_name(random));
    std::vector<std::pair<std::string, std::string>> links;
    std::string text;
    const int lines =
        many ? 9000 : std::uniform_int_distribution<int>(0, 80)(random);
    std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
    for (int i = 0; i < lines; ++i) {
      switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
          text += "# " + names[pick(random)] + " " + names[pick(random)];
          break;
        case 1:
          text += blank();
          break;
        default: {
          const std::string& from = names[pick(random)];
          const std::string& to = names[pick(random)];
          links.emplace_back(from, to);
          text += (i % 3 == 0 ? blank() : "") + from + blank() + to +
                  (i % 4 == 0 ? blank() : "");
        }
      }
      if (i + 1 < lines || round % 2 == 0) text += '\n';
    }
    const auto got = parse_edge_list(text);
    ASSERT_TRUE(got.has_value()) << text;
    expect_graph(*got, plain_named_graph(links));
  }
}

TEST(NameList, ReadsIdsAndNamesAndRefusesAmbiguity) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<Id, std::string>> names;
    std::string message = "";  // the error, when there is one
  } cases[] = {
      {"pairs, comments and blanks",
       "# id name\n1 tea\n\n 007\tmilk \r\n+3 sugar",
       {{1, "tea"}, {7, "milk"}, {3, "sugar"}}},
      {"the largest id",
       "18446744073709551615 last\n",
       {{18446744073709551615u, "last"}}},
      {"an id without a name",
       "1 tea\n2\n",
       {},
       R"(reading names.txt failed at line 2: an id without a name: "2")"},
      {"a name with a blank",
       "1 black tea\n",
       {},
       R"(reading names.txt failed at line 1: more than an id and a name: "1 black tea")"},
      {"an id that is no number",
       "x1 tea\n",
       {},
       R"(reading names.txt failed at line 1: the id is not a number (invalid digit): "x1 tea")"},
      {"an id too large",
       "18446744073709551616 tea\n",
       {},
       R"(reading names.txt failed at line 1: the id is not a number (number too large): "18446744073709551616 tea")"},
      {"an id named twice",
       "1 tea\n2 milk\n01 cocoa\n",
       {},
       R"(reading names.txt failed at line 3: a second name for id 1: "01 cocoa")"},
      {"a name given to two ids",
       "1 tea\n2 tea\n",
       {},
       R"(reading names.txt failed at line 2: the name of id 1 given to another id: "2 tea")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_name_list(c.text);
    if (!c.message.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(describe(got.error(), "names.txt"), c.message);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), c.names.size());
    for (const auto& [id, name] : c.names) {
      ASSERT_TRUE(got->find(id).has_value()) << id;
      EXPECT_EQ(*got->find(id), name);
      EXPECT_EQ(got->find_id(name), id);
    }
  }
}

TEST(PathList, TakesIdsOrNamesBetweenCommasAndBlanks) {
  NodeNames names;
  names.set(1, "apt");
  names.set(2, "libc6");
  names.set(3, "7");  // a name that reads as another id
  struct Case {
    const char* name;
    std::string text;
    bool with_names;
    bool ids_allowed;
    IdList path;
    std::string message = "";
  } cases[] = {
      {"ids by commas", "1,2,3", false, false, {1, 2, 3}},
      {"ids by blanks and commas", " 4 5,, 6\t7\n", false, false, {4, 5, 6, 7}},
      {"nothing", " , ", false, false, {}},
      {"a data file's plus sign", "+8,08", false, false, {8, 8}},
      {"a word is no id", "1,two", false, false, {}, R"("two" is not an id)"},
      {"an id too large",
       "18446744073709551616",
       false,
       false,
       {},
       R"("18446744073709551616" is not an id)"},
      {"names", "apt libc6 apt", true, false, {1, 2, 1}},
      {"a name before an id", "7", true, true, {3}},
      {"an id where names and ids are taken", "2 9 apt", true, true, {2, 9, 1}},
      {"an id where only names are",
       "apt 9",
       true,
       false,
       {},
       R"("9" is no name of links.txt)"},
      {"an unknown name, escaped",
       "apt \x1B[2J",
       true,
       true,
       {},
       R"("\x1B[2J" is neither an id nor a name of links.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_path_list(c.text, c.with_names ? &names : nullptr,
                                     c.ids_allowed, "links.txt");
    if (!c.message.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.path);
    }
  }
}

TEST(ReportLabel, ShowsPrintableNamesAsGivenAndEscapesTheRest) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"libc6", "libc6"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\"b\\c", "a\"b\\c"},
      {"\x1B[31mred", R"("\x1B[31mred")"},
      {"tab\there", R"("tab\there")"},
      {"bad\xFF", R"("bad\xFF")"},
      {"rtl\xE2\x80\xAEx", R"("rtl\u{202E}x")"},
      {"csi\xC2\x9B", R"("csi\xC2\x9B")"},
      {"quote\" and \x01", R"("quote\"\x20and\x20\x01")"},
      {"two words", R"("two\x20words")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    NodeNames names;
    names.set(5, c.name);
    EXPECT_EQ(report_label(5, &names), c.shown);
    EXPECT_EQ(report_label(6, &names), "6");
    EXPECT_EQ(report_label(5, nullptr), "5");
  }
}

// The report with names is the numbered report with each id of its
// "Testing Path:" lines replaced by the id's label.
TEST(NamedSearch, IsTheNumberedReportWithLabels) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const int count = std::uniform_int_distribution<int>(1, 8)(random);
    std::vector<Node> nodes;
    NodeNames names;
    std::vector<std::string> labels(static_cast<std::size_t>(count) + 2);
    for (int id = 1; id <= count + 1; ++id) {
      // The last id has no name, and one name needs escaping.
      if (id == count + 1) {
        labels[static_cast<std::size_t>(id)] = std::to_string(id);
        continue;
      }
      const std::string name = id == 1 ? "\x1B" + std::to_string(round)
                                       : "n" + std::to_string(id * 7);
      names.set(static_cast<Id>(id), name);
      labels[static_cast<std::size_t>(id)] =
          id == 1 ? "\"\\x1B" + std::to_string(round) + "\"" : name;
      Node node{static_cast<Id>(id), {}};
      const int links = std::uniform_int_distribution<int>(1, 3)(random);
      for (int l = 0; l < links; ++l) {
        node.links.push_back(static_cast<Id>(
            std::uniform_int_distribution<int>(1, count + 1)(random)));
      }
      nodes.push_back(node);
    }
    IdList path;
    const int length = std::uniform_int_distribution<int>(0, 10)(random);
    for (int i = 0; i < length; ++i) {
      path.push_back(static_cast<Id>(
          std::uniform_int_distribution<int>(1, count + 1)(random)));
    }
    const NodeList list(nodes);
    const std::string want = testing::with_labels(
        reference::plain_search(path, list).text,
        [&labels](unsigned long long id) { return labels[id]; });
    StringSink sink;
    Output out(sink, 64);
    const auto good = search_loops(path, list, out, &names);
    ASSERT_TRUE(good.has_value());
    ASSERT_TRUE(out.flush().has_value());
    EXPECT_EQ(sink.text, want);
  }
}

// The key of a name read as whole words, as the link reader reads it from
// its text, is the key read byte by byte; and a name shorter than 24 bytes
// has as its head its bytes, zero bytes and its size in byte 23.
TEST(NameKey, IsTheSameReadFromWholeWordsAsByteByByte) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    char buffer[64];
    for (char& c : buffer) {
      c = "ab\0\xFF"[std::uniform_int_distribution<int>(0, 3)(random)];
    }
    const std::size_t size = static_cast<std::size_t>(round % 41);
    const std::string_view name(buffer, size);
    const NameKey want = name_key(name);
    if (size < 24) {
      unsigned char head[24] = {};
      std::memcpy(head, buffer, size);
      head[23] = static_cast<unsigned char>(size);
      EXPECT_EQ(std::memcmp(head, want.head.words, 24), 0);
    }
    for (std::size_t readable = size; readable <= sizeof buffer; ++readable) {
      const NameKey got = name_key(name, readable);
      EXPECT_EQ(got.head, want.head) << readable;
      EXPECT_EQ(got.hash, want.hash) << readable;
    }
  }
}

// Names alike in their first 24 bytes whose hashes agree in their upper
// half, found among many, one pair of one size and one of two: a table that
// tells names by a part of their hash and their first bytes must still
// compare their sizes and the rest.
TEST(EdgeList, TellsApartLongNamesWhoseHashesAgree) {
  std::vector<std::pair<std::uint64_t, std::string>> keyed;
  for (int i = 0; i < 400000; ++i) {
    std::string name =
        std::string(24, 'q') + std::to_string(i) + (i % 2 == 0 ? "" : "z");
    keyed.emplace_back(name_key(name).hash >> 32, std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  for (const bool same_size : {true, false}) {
    SCOPED_TRACE(same_size ? "of one size" : "of two sizes");
    std::size_t at = 1;
    while (at < keyed.size() && (keyed[at].first != keyed[at - 1].first ||
                                 (keyed[at].second.size() ==
                                  keyed[at - 1].second.size()) != same_size)) {
      ++at;
    }
    ASSERT_LT(at, keyed.size()) << "no two hashes agree";
    const std::string& a = keyed[at - 1].second;
    const std::string& b = keyed[at].second;
    SCOPED_TRACE(a + " and " + b);
    const auto got = parse_edge_list(a + " " + b + "\n" + b + " " + a + "\n");
    ASSERT_TRUE(got.has_value());
    expect_graph(*got, plain_named_graph({{a, b}, {b, a}}));
  }
}

// Names set, replaced and looked up both ways in a random order, against a
// plain map of the same: each id its last name, each name the id that got
// it last while that id still has it.
TEST(NodeNames, AgreesWithAPlainMapBothWays) {
  std::mt19937 random(99);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    NodeNames names;
    std::map<Id, std::string> by_id;
    std::vector<std::pair<std::string, Id>> given;  // in the order given
    const int steps = std::uniform_int_distribution<int>(1, 400)(random);
    for (int step = 0; step < steps; ++step) {
      // Mostly ids 1, 2, 3, ... in turn, at times far ones and repeats.
      const int kind = std::uniform_int_distribution<int>(0, 9)(random);
      const Id id = kind == 0 ? Id{1} << 40 | static_cast<Id>(step)
                    : kind == 1
                        ? static_cast<Id>(
                              std::uniform_int_distribution<int>(0, 40)(random))
                        : static_cast<Id>(by_id.size() + 1);
      // Some names longer than a table's slot or head, alike in their
      // first 30 bytes.
      const int n = std::uniform_int_distribution<int>(0, 120)(random);
      const std::string name =
          (n % 3 == 0 ? std::string(30, 'p') : "") + "n" + std::to_string(n);
      names.set(id, name);
      by_id[id] = name;
      given.emplace_back(name, id);
    }
    EXPECT_EQ(names.size(), by_id.size());
    for (const auto& [id, name] : by_id) {
      ASSERT_TRUE(names.find(id).has_value()) << id;
      EXPECT_EQ(*names.find(id), name);
    }
    EXPECT_FALSE(names.find(Id{1} << 50).has_value());
    for (int n = 0; n <= 121; ++n) {
      const std::string name =
          (n % 3 == 0 ? std::string(30, 'p') : "") + "n" + std::to_string(n);
      std::optional<Id> want;
      for (auto at = given.rbegin(); at != given.rend(); ++at) {
        if (at->first == name) {
          if (by_id[at->second] == name) want = at->second;
          break;
        }
      }
      EXPECT_EQ(names.find_id(name), want) << name;
    }
  }
}

}  // namespace
}  // namespace graph_loops
