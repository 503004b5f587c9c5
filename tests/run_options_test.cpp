/*
 * Checks the command line parser and the two hints about a run's input, mostly with tables of
 * cases. For the options, parse_words turns a line into an argv and options_text flattens the
 * parsed result into one string, so a case needs only two strings. The hint tests call the finder
 * directly, or run a real loop search first and pass its good loops on. Each case is traced by its
 * line or name, so that a failure tells which one broke.
 */
#include "run_options.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "memory_sinks.hpp"
#include "run_hints.hpp"

namespace graph_loops {
namespace {

// Parses a command line given as words separated by single blanks.
std::expected<RunOptions, std::string> parse_words(const std::string& line) {
  std::vector<std::string> words{"graph-loops"};
  std::istringstream in(line);
  // Extraction by >> never yields an empty word, so '' in a case stands for an empty argument.
  for (std::string word; in >> word;) words.push_back(word == "''" ? "" : word);
  std::vector<char*> argv;
  // Pointers are taken only once words is complete, since a later push_back could move the
  // strings. The closing null is not counted in argc.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return parse_run_options(static_cast<int>(words.size()), argv.data());
}

// The options given, one "name=value" word each, in a fixed order.
std::string options_text(const RunOptions& o) {
  std::string text;
  auto add = [&](const char* name, const std::optional<std::string>& value) {
    // A value that is set but empty still shows, as in " path=", which tells it apart from an
    // option not given.
    if (value) text += std::string(" ") + name + "=" + *value;
  };
  if (o.help) text += " help";
  if (o.version) text += " version";
  add("data", o.data);
  add("edges", o.edges);
  add("names", o.names);
  add("path", o.path);
  add("picture", o.picture);
  if (o.no_picture) text += " no-picture";
  add("loops", o.loops);
  for (const std::string& word : o.ignored) text += " ignored:" + word;
  return text;
}

// Covers values after a blank or an equals sign, unique prefixes such as --pic, and stray words,
// which are collected rather than refused. After -- even --path is a stray word. Stray words
// alone, help and version leave any_option false. In "--help --bad" the help wins, as it comes
// before the unknown option.
TEST(RunOptions, TakesEachOptionInBothForms) {
  struct Case {
    const char* line;
    std::string want;
    bool any_option = true;
  } cases[] = {
      {"", "", false},
      {"--data d.txt", " data=d.txt"},
      {"--data=d.txt", " data=d.txt"},
      {"--data -", " data=-"},
      {"--edges=l.txt --path a,b", " edges=l.txt path=a,b"},
      {"--names n.txt --path=1", " names=n.txt path=1"},
      {"--path=", " path="},
      {"--picture p.png --loops=v.svg", " picture=p.png loops=v.svg"},
      {"--no-picture", " no-picture"},
      {"--pic=p.png --lo=v.svg", " picture=p.png loops=v.svg"},
      {"--no", " no-picture"},
      {"x --data d.txt y", " data=d.txt ignored:x ignored:y"},
      {"--data d.txt -- --path", " data=d.txt ignored:--path"},
      {"- x", " ignored:- ignored:x", false},
      {"--help --bad", " help", false},
      {"-V", " version", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = parse_words(c.line);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(options_text(*got), c.want);
    EXPECT_EQ(got->any_option(), c.any_option);
  }
}

// Every message carries the same program name in front and the same pointer to the help behind, so
// the table holds just the middle part. --p fits both --path and --picture and is refused, whereas
// the longer --pic in the test above is accepted. "--bad --help" is the mirror of "--help --bad":
// here the unknown option comes first and is reported.
TEST(RunOptions, AWrongCommandLineIsOneLineNamingIt) {
  const std::string see = " (see graph-loops --help)";
  struct Case {
    const char* line;
    std::string error;
  } cases[] = {
      {"--foo", "unknown option --foo"},
      {"--foo=1", "unknown option --foo"},
      {"-x", "unknown option -x"},
      {"--data", "option --data needs a value"},
      {"--loops", "option --loops needs a value"},
      {"--data ''", "option --data needs a file name"},
      {"--picture=", "option --picture needs a file name"},
      {"--no-picture=yes", "option --no-picture takes no value"},
      {"--help=me", "option --help takes no value"},
      {"--p 1", "ambiguous option --p (--path, --picture)"},
      {"--data a --data b", "option --data given twice"},
      {"--no-picture --no-picture", "option --no-picture given twice"},
      {"--data d --edges e", "options --data and --edges exclude each other"},
      {"--edges e --names n", "options --names and --edges exclude each other"},
      {"--picture p --no-picture",
       "options --picture and --no-picture exclude each other"},
      {"--data - --names -",
       "standard input (-) named by both --data and --names"},
      {"--bad --help", "unknown option --bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = parse_words(c.line);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "graph-loops: " + c.error + see);
  }
}

// Lines count from 1, so 0 is free to mean that no path is expected. At least two ids are needed,
// and a letter or comma rules a line out. A number too large does not: the ids before it are kept
// and the 3 after it is dropped, leaving 1 and 2.
TEST(RunHints, FindsTheLastLineOfIdsAndBlanks) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t line;  // 0: none
    IdList ids = {};
  } cases[] = {
      {"one", "1:2\n1 2 1\n", 2, {1, 2, 1}},
      {"blanks around and a carriage return", "\t 3  4 \r\n", 1, {3, 4}},
      {"the last of two", "1 2\n5:6\n7 8 9\n", 3, {7, 8, 9}},
      {"a lone number is no path", "7\n", 0},
      {"a letter", "1 2 x\n", 0},
      {"a comma makes a path line", "1, 2\n", 0},
      {"a number too large ends the ids",
       "1 2 99999999999999999999 3\n",
       1,
       {1, 2}},
      {"nothing", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = find_blank_separated_path(c.text);
    if (c.line == 0) {
      EXPECT_FALSE(found.has_value());
      // Without a result there is no line or ids to compare.
      continue;
    }
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->line, c.line);
    EXPECT_EQ(found->ids, c.ids);
  }
}

// In the path 1 2 3 4 the runs start at 1 and 2 only, so the loop 3 4 3 is never tried although 3
// and 4 link to each other; that earns the hint. In 3 4 3 4 the first start already tests 3 4 3
// and finds it good. In 1 2 3 1 node 3 links to 1, but 1 links only to 2.
TEST(RunHints, ClosingPairOnlyWhereTheLoopWasNotTested) {
  // 1 <-> 2 both ways, 2 -> 3, 3 -> 1 and 3 -> 4, 4 -> 3.
  const NodeList nodes{{1, {2}}, {2, {1, 3}}, {3, {1, 4}}, {4, {3}}};
  struct Case {
    const char* name;
    IdList path;
    bool hint;
  } cases[] = {
      {"ends on a pair linked both ways", {1, 2, 3, 4}, true},
      {"the same pair met earlier as a good loop", {3, 4, 3, 4}, false},
      {"the last two linked one way", {1, 2, 3, 1}, false},
      {"the last two the same", {1, 2, 2}, false},
      {"too short for the hint", {3, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink sink;
    Output out(sink);
    // The search has to come first, because the hint is judged against the good loops it found;
    // its printed report is not looked at here.
    const auto good = search_loops(c.path, nodes, out);
    ASSERT_TRUE(good.has_value());
    const auto hint = closing_pair_hint(c.path, nodes, *good, nullptr);
    EXPECT_EQ(hint.has_value(), c.hint);
    if (hint) {
      // The table has a single case with a hint, so the full text can be fixed here; another such
      // case with different ids would need its own wording.
      EXPECT_EQ(*hint,
                "hint: the path ends with 3 and 4, which link to each other "
                "both ways, but the last two positions start no run: one more "
                "id, 3, at the end tests the loop 3 4 3");
    }
  }
}

}  // namespace
}  // namespace graph_loops
