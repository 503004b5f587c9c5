// The built program with options, run in a fresh directory per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "test_support.hpp"

namespace graph_loops {
namespace {

using testing::RunResult;
using testing::TempDir;

// The report less its last line, which must be the timing line.
std::string without_timing(const std::string& out) {
  // The search runs from the back, so text that merely contains the same words earlier in the
  // report is kept. Everything from the match on is dropped, because the time differs from run to
  // run.
  const std::size_t cut = out.rfind("Algorithm took ");
  // Without a timing line the marker is appended, so a comparison with an expected report fails
  // and shows why, instead of passing on a report that was cut short.
  if (cut == std::string::npos) return out + "<no timing line>";
  return out.substr(0, cut);
}

// Compared character for character with what the program prints, so the spelling and the blank
// line at the end are part of the expectation. The same holds for the blank before the line end in
// kGood.
constexpr const char* kNotLinked =
    "path list is not a complete / viable line to make a cicle\n\n";
constexpr const char* kGood = "Is A Good Loop \n\n";

// The report of the path tea milk sugar over the links tea -> milk,
// milk -> sugar, sugar -> tea, by ids or names.
std::string three_cycle_report(const char* a, const char* b, const char* c) {
  // A path of three ids starts runs at its first id only, which gives two candidates. For tea milk
  // sugar, "tea milk tea" fails because milk does not link back to tea, and "tea milk sugar tea"
  // closes. Its length counts the closing entry, hence 4. The callers must pass three labels that
  // link in a ring in the order given.
  const std::string x = a, y = b, z = c;
  return "Testing Path: " + x + " " + y + " " + x + " \n" + kNotLinked +
         "Testing Path: " + x + " " + y + " " + z + " " + x + " \n" + kGood +
         "\"4\".\n4\n\n";
}

// The same ring in three forms. Numbered by first appearance, the links give tea 1, milk 2 and
// sugar 3, which is also what the names say, so one expected report serves numbered, named and
// linked input. A change to one of the three has to be made in the others.
const std::string kCycleData = "1:2\n2:3\n3:1\n1,2,3\n";
const std::string kCycleLinks = "tea milk\nmilk sugar\nsugar tea\n";
const std::string kCycleNames = "1 tea\n2 milk\n3 sugar\n";

// What the report holds between "Starting...\n" and "Job done...\n".
struct Row {
  // Shown by SCOPED_TRACE when a check fails, to tell which row it was.
  const char* name;
  // Text for a shell, not a list of arguments: rows use quotes and redirections such as "< d.txt"
  // in it.
  std::string args;
  std::string report;  // empty for a run that stops before the report
  // The whole of standard error. A row that leaves it out expects nothing there, so a stray
  // warning fails the row.
  std::string err = "";
  int status = 0;
  // Files in the folder afterwards, besides the inputs, ".out" and the like.
  std::vector<std::string> written = {};
  // When it is set, check_row does not look at the report. The shell creates the target file, so
  // the row must also name it in `written`.
  std::string stdout_to = "";  // a redirection instead of the report file
};

// Writes the inputs every row may name: d.txt and Data.txt (numbered),
// links.txt, names.txt, and bad.txt (malformed).
void write_inputs(const TempDir& dir) {
  // A loop of two, unlike the ring in d.txt, so a run that reads Data.txt where a row names d.txt
  // gives another report and fails.
  dir.write("Data.txt", "1:2\n2:1\n1,2,1,2\n");
  dir.write("d.txt", kCycleData);
  dir.write("links.txt", kCycleLinks);
  dir.write("names.txt", kCycleNames);
  dir.write("bad.txt", "1:2\n1: 2\n");
}

// Must name exactly the files that write_inputs creates, since check_row compares the whole folder
// against this list.
const std::vector<std::string> kInputs = {"Data.txt", "bad.txt", "d.txt",
                                          "links.txt", "names.txt"};

// Runs one row in a folder of its own and checks status, standard error, report and the files left
// behind. It uses only EXPECT checks, so a row that fails does not keep the next ones from
// running.
void check_row(const Row& row) {
  SCOPED_TRACE(row.name);
  TempDir dir;
  write_inputs(dir);
  const RunResult got = testing::run_program(dir, row.stdout_to, "", row.args);
  EXPECT_EQ(got.status, row.status);
  EXPECT_EQ(got.err, row.err);
  if (row.stdout_to.empty()) {
    if (row.report.empty()) {
      // A run can stop before or after it prints its first line: a wrong command line or an
      // unreadable file both leave the report empty, and either output is accepted here.
      EXPECT_TRUE(got.out == "" || got.out == "Starting...\n") << got.out;
    } else {
      EXPECT_EQ(without_timing(got.out),
                "Starting...\n" + row.report + "Job done...\n");
    }
  }
  // The listing is compared as a whole, so a file too many fails as surely as one missing. A row
  // with --no-picture and no `written` thereby checks that no graph.png appears. Sorting lets rows
  // name their files in any order; capitals sort first, so Data.txt precedes bad.txt.
  std::vector<std::string> want = kInputs;
  want.insert(want.end(), row.written.begin(), row.written.end());
  std::sort(want.begin(), want.end());
  std::string listing;
  for (const std::string& name : want) listing += name + "\n";
  EXPECT_EQ(testing::listing(dir.path()), listing);
}

TEST(Options, EachNamesWhatTheRunReadsAndWrites) {
  // The line that tells of the saved picture follows the candidates and precedes "Job done...", so
  // it belongs to the row's report. Rows that draw no picture leave it out.
  const std::string saved = "Graph saved to graph.png\n";
  // The rows with --path also check the order of the ids: '3 1,2' mixes both separators and starts
  // the ring at 3, and 'milk 3 1' mixes a name with ids, yet is reported by names throughout as
  // milk, sugar, tea.
  const Row rows[] = {
      {"--data reads the named file",
       "--data d.txt",
       three_cycle_report("1", "2", "3") + saved,
       "",
       0,
       {"graph.png"}},
      {"--data=FILE",
       "--data=d.txt",
       three_cycle_report("1", "2", "3") + saved,
       "",
       0,
       {"graph.png"}},
      {"--data - reads a pipe",
       "--data - < d.txt",
       three_cycle_report("1", "2", "3") + saved,
       "",
       0,
       {"graph.png"}},
      {"--picture names the picture",
       "--data d.txt --picture p.png",
       three_cycle_report("1", "2", "3") + "Graph saved to p.png\n",
       "",
       0,
       {"p.png"}},
      {"--no-picture draws nothing", "--data d.txt --no-picture",
       three_cycle_report("1", "2", "3")},
      {"--path replaces the file's path line",
       "--data d.txt --no-picture "
       "--path '3 1,2'",
       three_cycle_report("3", "1", "2")},
      {"--edges shows names",
       "--edges links.txt --path 'tea milk sugar' "
       "--no-picture",
       three_cycle_report("tea", "milk", "sugar")},
      {"--edges from standard input",
       "--edges - --path tea,milk,sugar "
       "--no-picture < links.txt",
       three_cycle_report("tea", "milk", "sugar")},
      {"--names names the ids of the data",
       "--data d.txt --names names.txt "
       "--no-picture",
       three_cycle_report("tea", "milk", "sugar")},
      {"--names with a path of names and ids",
       "--names names.txt --data d.txt "
       "--no-picture --path 'milk 3 1'",
       three_cycle_report("milk", "sugar", "tea")},
      {"--loops writes the loop view",
       "--edges links.txt --path "
       "tea,milk,sugar --no-picture "
       "--loops v.svg",
       three_cycle_report("tea", "milk", "sugar") +
           "Loop view saved to v.svg\n",
       "",
       0,
       {"v.svg"}},
      {"an argument that is no option, with options",
       "--data d.txt x.txt "
       "--no-picture",
       three_cycle_report("1", "2", "3"),
       "warning: arguments are ignored (\"x.txt\"): files are named by "
       "options (see graph-loops --help)\n"},
  };
  for (const Row& row : rows) check_row(row);
}

// Standard input as a pipe, for the data and for the links, and a FIFO
// named as the data.
TEST(Options, StandardInputAndFifosAreReadToTheirEnd) {
  // These cases need pipes and background jobs, so each gives a whole script that calls $BIN, and
  // not just the arguments as in Row.
  struct Case {
    const char* name;
    std::string script;
    std::string report;
  } cases[] = {
      {"data through a pipe",
       "cat d.txt | $BIN --data - --no-picture > out.txt",
       three_cycle_report("1", "2", "3")},
      {"links through a pipe",
       "cat links.txt | $BIN --edges - --path 'tea milk sugar' --no-picture "
       "> out.txt",
       three_cycle_report("tea", "milk", "sugar")},
      {"data from a FIFO",
       // Bounded both ways, so that a run that does not wait for the
       // writer fails instead of hanging.
       "mkfifo f && { timeout 20 sh -c 'cat d.txt > f' & } && "
       "timeout 20 $BIN --data f --no-picture > out.txt; wait",
       three_cycle_report("1", "2", "3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_inputs(dir);
    const RunResult got = testing::run_script(dir, c.script);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    // The script sends the report to out.txt itself, so it is read from there. The FIFO script
    // ends with `wait`, whose status is its own; a run stopped by its timeout shows here, as a
    // report without its timing line.
    EXPECT_EQ(without_timing(dir.read("out.txt")),
              "Starting...\n" + c.report + "Job done...\n");
  }
}

TEST(Options, AWrongCommandLineStopsWithOneLineAndStatus2) {
  // Each usage error ends with this same hint on its one line.
  const std::string see = " (see graph-loops --help)\n";
  // No row lists written files, so these runs must leave the folder as it was. Where several words
  // of a path are wrong, only the first is named: `a,b` complains of "a" alone.
  const Row rows[] = {
      {"an unknown option", "--foo", "",
       "graph-loops: unknown option --foo" + see, 2},
      {"a missing value", "--data", "",
       "graph-loops: option --data needs a value" + see, 2},
      {"--edges with --data", "--edges links.txt --data d.txt", "",
       "graph-loops: options --data and --edges exclude each other" + see, 2},
      {"--names with --edges", "--edges links.txt --names names.txt", "",
       "graph-loops: options --names and --edges exclude each other" + see, 2},
      {"a name that no link gives", "--edges links.txt --path 'tea cocoa'", "",
       "graph-loops: --path: \"cocoa\" is no name of links.txt" + see, 2},
      {"a name that the names do not give", "--names names.txt --path tea,x",
       "",
       "graph-loops: --path: \"x\" is neither an id nor a name of names.txt" +
           see,
       2},
      {"a path of words without names", "--path a,b", "",
       "graph-loops: --path: \"a\" is not an id" + see, 2},
  };
  for (const Row& row : rows) check_row(row);
}

TEST(Options, NamedFilesThatCannotBeReadStop) {
  // Failures to read end with 101, apart from the 2 of a wrong command line. As links, d.txt fails
  // at its first line because "1:2" has no blank and so counts as one name. In the last two rows
  // the shell has already created r.png or r.svg when the program stops, hence their entries under
  // `written`.
  const Row rows[] = {
      {"a missing data file", "--data gone.txt", "",
       "cannot read gone.txt: No such file or directory\n", 101},
      {"a folder as links", "--edges .", "", "cannot read .: Is a directory\n",
       101},
      {"a missing names file", "--names gone.txt", "",
       "cannot read gone.txt: No such file or directory\n", 101},
      {"malformed data names its file", "--data bad.txt", "",
       "reading a number failed: invalid digit at bad.txt line 2, piece "
       "\" 2\" (stopped at src/main:38:43)\n",
       101},
      {"malformed data from standard input", "--data - < bad.txt", "",
       "reading a number failed: invalid digit at standard input line 2, "
       "piece \" 2\" (stopped at src/main:38:43)\n",
       101},
      {"a line of links with one name", "--edges d.txt", "",
       "reading d.txt failed at line 1: one name where a link has two, from "
       "and to: \"1:2\"\n",
       101},
      {"the picture is standard output",
       "--data d.txt --picture r.png",
       "",
       "r.png is standard output: the report and the picture cannot share one "
       "file\n",
       101,
       {"r.png"},
       "> r.png"},
      {"the loop view is standard output",
       "--data d.txt --no-picture "
       "--loops r.svg",
       "",
       "r.svg is standard output: the report and the loop view cannot share "
       "one file\n",
       101,
       {"r.svg"},
       "> r.svg"},
  };
  for (const Row& row : rows) check_row(row);
  // Not valid UTF-8, by name and through a pipe.
  for (const char* args : {"--data bad.txt", "--data - < bad.txt"}) {
    SCOPED_TRACE(args);
    TempDir dir;
    // The first line takes bytes 0 to 3. Byte 4, 0xC3, opens a two-byte sequence, but 0x28 cannot
    // continue it, so the error is placed at byte 4.
    dir.write("bad.txt", "1:2\n\xC3\x28\n");
    const RunResult got = testing::run_program(dir, "", "", args);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.out, "Starting...\n");
    // A redirection in the arguments means the program never learns the file's name and has to
    // call its input "standard input".
    const std::string name = std::string(args).find('<') == std::string::npos
                                 ? "bad.txt"
                                 : "standard input";
    EXPECT_EQ(got.err, "cannot read " + name + ": not valid UTF-8 at byte 4\n");
    // Neither command line has --no-picture, so a missing graph.png shows that the run stopped
    // before drawing.
    EXPECT_FALSE(std::filesystem::exists(dir / "graph.png"));
  }
}

TEST(Options, HintsForRunsThatTestNothing) {
  // A hint goes to standard error and leaves the status at 0. In 'tea milk sugar lemon' runs start
  // at tea and milk only, so sugar lemon sugar goes untested and is hinted at; 'sugar lemon sugar
  // lemon' tests it from its first position, so nothing is said.
  struct Case {
    const char* name;
    std::string data;
    std::string args;
    std::string err;
  } cases[] = {
      {"a path written with blanks", "1:2\n2:1\n1 2 1\n", "",
       "hint: line 3 of ./Data.txt holds ids and blanks only, which is no "
       "path line: a path is written with commas, as 1,2,1\n"},
      {"no path line", "1:2\n", "",
       "hint: no candidate to test: ./Data.txt has no path line (ids "
       "separated by commas, as 1,2,3)\n"},
      {"a path of two ids", "1:2\n1,3\n", "",
       "hint: no candidate to test: the path has 2 ids (1,3), and a run "
       "starts only before the last two ids, so a path needs three ids or "
       "more\n"},
      {"a path of two ids linked both ways", "1:2\n2:1\n2,1\n", "",
       "hint: no candidate to test: the path has 2 ids (2,1), and a run "
       "starts only before the last two ids, so a path needs three ids or "
       "more; the path 2,1,2 tests the loop of these two\n"},
      {"a path of one id by names", "", "--edges links.txt --path tea",
       "hint: no candidate to test: the path has 1 id (tea), and a run starts "
       "only before the last two ids, so a path needs three ids or more\n"},
      {"links without a path", "", "--edges links.txt",
       "hint: no candidate to test: no path was given (--path LIST)\n"},
      {"an empty --path", "1:2\n1,2,1\n", "--path ,",
       "hint: no candidate to test: the path given with --path is empty\n"},
      {"a walk that ends on a loop of two", "",
       "--edges links.txt --path "
       "'tea milk sugar lemon'",
       "hint: the path ends with sugar and lemon, which link to each other "
       "both ways, but the last two positions start no run: one more id, "
       "sugar, at the end tests the loop sugar lemon sugar\n"},
      {"the same loop tested earlier", "",
       "--edges links.txt --path "
       "'sugar lemon sugar lemon'",
       ""},
      {"a plain run that tests something says nothing of its end",
       "1:2\n2:3\n3:2\n1,2,3\n", "", ""},
      {"a data file that cannot be read has its warning alone", "\xFF", "",
       "warning: ./Data.txt: not valid UTF-8 at byte 0; read as empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", c.data);
    // The two added links join sugar and lemon both ways, which the cases about a path's end
    // depend on.
    dir.write("links.txt", kCycleLinks + "sugar lemon\nlemon sugar\n");
    // A case without arguments must stay a plain run, so --no-picture is added only where there
    // are options already.
    const RunResult got = testing::run_program(
        dir, "", "", c.args.empty() ? "" : c.args + " --no-picture");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, c.err);
    EXPECT_TRUE(got.out.starts_with("Starting...\n")) << got.out;
  }
}

// The plain run of the bundled example is the one it has always been: the
// report less its timing line as the release before wrote it, nothing on
// standard error, and the picture's pixels those of doc/example.png.
TEST(Options, ThePlainRunOfTheExampleIsUnchanged) {
  TempDir dir;
  const std::filesystem::path source = GRAPH_LOOPS_SOURCE_DIR;
  std::filesystem::copy_file(source / "examples" / "Data.txt",
                             dir / "Data.txt");
  const RunResult got = testing::run_program(dir);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  // A second folder, used just to read the expected report through TempDir, so that the folder of
  // the run holds nothing but its own files.
  TempDir expected;
  std::filesystem::copy_file(source / "tests" / "data" / "example-report.txt",
                             expected / "report.txt");
  EXPECT_EQ(without_timing(got.out), expected.read("report.txt"));
  // Decoded pixels are compared, not file bytes, so a different compression of the same picture
  // still passes.
  const auto picture = testing::read_png(dir / "graph.png");
  const auto example = testing::read_png(source / "doc" / "example.png");
  ASSERT_TRUE(picture.has_value());
  ASSERT_TRUE(example.has_value());
  EXPECT_EQ(picture->width, example->width);
  EXPECT_EQ(picture->height, example->height);
  // Compared inside EXPECT_TRUE so that a mismatch does not make the test framework print the
  // pixel data. Width and height are checked apart, since equal data could be laid out in another
  // shape.
  EXPECT_TRUE(picture->pixels == example->pixels);
}

// Named links against the numbered data of the same graph: numbered as the
// link list's grammar says, the numbered run's report with each id mapped
// back to its name is the named run's report.
TEST(Options, NamedLinksReportAsTheirNumberedGraph) {
  // A fixed seed, so that a failing round comes back when the test is run again with the same
  // standard library.
  std::mt19937 random(2026);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const int count = std::uniform_int_distribution<int>(2, 12)(random);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      // Since 101 is prime, i * 37 % 101 differs for each i used here, so the names are distinct,
      // and they do not rise with i: 0, 37, 74, 10. Every third name ends in a letter outside
      // ASCII. None holds a blank or a comma, which would split it in the links or the path.
      names.push_back("n" + std::to_string(round) + "-" +
                      std::to_string(i * 37 % 101) + (i % 3 == 0 ? "é" : ""));
    }
    std::uniform_int_distribution<int> pick(0, count - 1);
    // The links, and the numbered graph by first appearance.
    std::vector<std::pair<int, int>> links;
    const int link_count = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < link_count; ++i)
      links.emplace_back(pick(random), pick(random));
    // Three tables tie the two graphs together: `number` maps a name's index to its id, with 0 for
    // not yet met; by_number maps id - 1 back to the index; targets holds at id - 1 the ids linked
    // to.
    std::vector<int> number(static_cast<std::size_t>(count), 0);
    std::vector<int> by_number;
    std::vector<std::vector<int>> targets;
    // Gives a name the next free id at its first appearance. by_number and targets grow together
    // before the size is taken, so the first name gets 1 and both tables have an entry for each
    // id.
    auto number_of = [&](int name) {
      int& n = number[static_cast<std::size_t>(name)];
      if (n == 0) {
        by_number.push_back(name);
        targets.emplace_back();
        n = static_cast<int>(by_number.size());
      }
      return n;
    };
    std::string link_text;
    for (const auto& [from, to] : links) {
      link_text += names[static_cast<std::size_t>(from)] + " " +
                   names[static_cast<std::size_t>(to)] + "\n";
      // Two statements, so that the name a link comes from is numbered before the one it goes to,
      // as they stand in the text. The reference to the target list is taken only afterwards,
      // because number_of may grow targets and leave an earlier reference dangling.
      const int a = number_of(from);
      const int b = number_of(to);
      auto& list = targets[static_cast<std::size_t>(a - 1)];
      // The random links can repeat, but a repeated target enters the numbered data only once.
      if (std::find(list.begin(), list.end(), b) == list.end())
        list.push_back(b);
    }
    std::string data;
    for (std::size_t v = 0; v < targets.size(); ++v) {
      // A name that is only linked to gets no line, since there would be no ids after the colon.
      if (targets[v].empty()) continue;
      data += std::to_string(v + 1) + ":";
      for (std::size_t l = 0; l < targets[v].size(); ++l) {
        data += (l ? "," : "") + std::to_string(targets[v][l]);
      }
      data += "\n";
    }
    // A walk along links where it can, over names that the links give.
    std::string named_path;
    std::string numbered_path;
    // The walk stays on names that occur in links, so each has an id and number[at] - 1 below is a
    // valid index. It starts at id 1, the first name of the first link.
    int at = links[0].first;
    // Zero steps give an empty path, with which both runs must still end with status 0.
    const int steps = std::uniform_int_distribution<int>(0, 12)(random);
    for (int s = 0; s < steps; ++s) {
      // Names are separated by blanks and commas in turn, with one separator left over at the end,
      // while the numbered path has plain commas between its ids. Both must be read as the same
      // path.
      named_path += names[static_cast<std::size_t>(at)] + (s % 2 ? "," : " ");
      numbered_path +=
          (s ? "," : "") + std::to_string(number[static_cast<std::size_t>(at)]);
      const auto& next = targets[static_cast<std::size_t>(
          number[static_cast<std::size_t>(at)] - 1)];
      // Moves to a random target of the current name, or, when it has none and otherwise once in
      // `count` draws, jumps to the end of some link. The jumps put steps without a link into the
      // path, so that candidates fail as well as close.
      at =
          next.empty() || pick(random) == 0
              ? links[static_cast<std::size_t>(pick(random)) % links.size()]
                    .second
              : by_number[static_cast<std::size_t>(
                    next[static_cast<std::size_t>(pick(random)) % next.size()] -
                    1)];
    }
    TempDir dir;
    dir.write("links.txt", link_text);
    dir.write("numbered.txt", data);
    const RunResult named =
        testing::run_program(dir, "", "",
                             "--no-picture --edges links.txt --path " +
                                 testing::shell_quote(named_path));
    const RunResult numbered = testing::run_program(
        dir, "", "",
        "--no-picture --data numbered.txt --path '" + numbered_path + "'");
    ASSERT_EQ(named.status, 0) << named.err;
    ASSERT_EQ(numbered.status, 0) << numbered.err;
    // The timing line is cut off before the mapping, so that its figures are not taken for ids. Id
    // 1 becomes by_number[0], the index of the first name in the links, and then that name.
    const std::string mapped = testing::with_labels(
        without_timing(numbered.out), [&](unsigned long long id) {
          return names[static_cast<std::size_t>(
              by_number[static_cast<std::size_t>(id - 1)])];
        });
    EXPECT_EQ(without_timing(named.out), mapped);
  }
}

}  // namespace
}  // namespace graph_loops
