// The built program, run in a fresh directory per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "test_support.hpp"

namespace graph_loops {
namespace {

using testing::RunResult;
using testing::TempDir;

// Runs the built program in a fresh directory for each case and compares its exit status, standard
// output, standard error and the files it leaves behind. Cases write Data.txt, start the program
// through run_with_data or run_program, and compare exact text; the timing line varies from run to
// run, so without_timing checks its shape against this pattern and cuts it off first. Shell
// redirections and arguments stand beside the data in some tables to reach failed output and the
// option handling. The pattern refuses a fraction that ends in zero: "1.5ms" passes, "1.50ms" does
// not.
const std::regex kTookLine(
    "Algorithm took [0-9]+(\\.[0-9]*[1-9])?(ns|\xC2\xB5s|ms|s)\\.\n");

// Splits off the last line, which must be the timing line.
std::string without_timing(const std::string& out) {
  // Searches from the end, and the match below must cover all the text from here on, so output
  // after the timing line fails the check too.
  const std::size_t cut = out.rfind("Algorithm took ");
  // The added marker makes the caller's comparison fail with a readable difference, where substr
  // would throw on npos.
  if (cut == std::string::npos) return out + "<no timing line>";
  EXPECT_TRUE(std::regex_match(out.substr(cut), kTookLine)) << out.substr(cut);
  return out.substr(0, cut);
}

RunResult run_with_data(const TempDir& dir, const std::string& data) {
  dir.write("Data.txt", data);
  return testing::run_program(dir);
}

// Node 2 links only to 3, so 1 2 1 breaks at its closing step, while 1 2 3 1 follows a link each
// time. The summary's 4 is that loop's length with the closing id counted.
TEST(EndToEnd, ExampleRunTranscript) {
  TempDir dir;
  const RunResult got = run_with_data(dir, "1:2\n2:3\n3:1\n1,2,3\n");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(without_timing(got.out),
            "Starting...\n"
            "Testing Path: 1 2 1 \n"
            "path list is not a complete / viable line to make a cicle\n\n"
            "Testing Path: 1 2 3 1 \n"
            "Is A Good Loop \n\n"
            "\"4\".\n"
            "4\n\n"
            "Graph saved to graph.png\n"
            "Job done...\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "graph.png"));
}

// Shared by the cases whose data is readable but holds no path line: nodes alone, and an empty
// file.
const std::string kNoPathLine =
    "hint: no candidate to test: ./Data.txt has no path line (ids separated "
    "by commas, as 1,2,3)\n";

// The first case shows the order: from 1 the candidate grows by one id at a time, then the same
// from 2, and the last two ids start none. In the second, four loops are good but the summary
// names each length once, 3 and 4. It also shows that a repeated point is reported ahead of a
// missing node: 1 2 3 1 4 1 has both.
TEST(EndToEnd, WorkedExamples) {
  struct Case {
    const char* name;
    std::string data;
    // With no good loop the summary is empty and leaves a lone newline, which is why the cases
    // without a candidate expect just that.
    std::string report;  // between "Starting...\n" and "Graph saved..."
    std::string err = "";
  } cases[] = {
      {"candidate order", "1:2,4\n2:3,1\n3:4\n4:1\n1,2,3,4\n",
       "Testing Path: 1 2 1 \nIs A Good Loop \n\n"
       "Testing Path: 1 2 3 1 \npath list is not a complete / viable line to "
       "make a cicle\n\n"
       "Testing Path: 1 2 3 4 1 \nIs A Good Loop \n\n"
       "Testing Path: 2 3 2 \npath list is not a complete / viable line to "
       "make a cicle\n\n"
       "Testing Path: 2 3 4 2 \npath list is not a complete / viable line to "
       "make a cicle\n\n"
       "\"3\".\n\"5\".\n3\n5\n\n"},
      {"verdicts and summary", "1:2,4\n2:1,3\n3:1,2\n1,2,3,1,4\n",
       "Testing Path: 1 2 1 \nIs A Good Loop \n\n"
       "Testing Path: 1 2 3 1 \nIs A Good Loop \n\n"
       "Testing Path: 1 2 3 1 1 \nPoint was used more then 1 time\n\n"
       "Testing Path: 1 2 3 1 4 1 \nPoint was used more then 1 time\n\n"
       "Testing Path: 2 3 2 \nIs A Good Loop \n\n"
       "Testing Path: 2 3 1 2 \nIs A Good Loop \n\n"
       "Testing Path: 2 3 1 4 2 \nThere is no node with id that is found in "
       "path\n\n"
       "Testing Path: 3 1 3 \npath list is not a complete / viable line to "
       "make a cicle\n\n"
       "Testing Path: 3 1 4 3 \nThere is no node with id that is found in "
       "path\n\n"
       "\"3\".\n\"4\".\n3\n4\n\n"},
      {"two-id path runs no search", "1:2\n2:1\n1,2\n", "\n",
       "hint: no candidate to test: the path has 2 ids (1,2), and a run "
       "starts only before the last two ids, so a path needs three ids or "
       "more; the path 1,2,1 tests the loop of these two\n"},
      {"no path line", "1:2\n2:1\n", "\n", kNoPathLine},
      {"every candidate fails", "1:2\n1,3,1\n",
       "Testing Path: 1 3 1 \npath list is not a complete / viable line to "
       "make a cicle\n\n"
       "Testing Path: 1 3 1 1 \npath list is not a complete / viable line to "
       "make a cicle\n\n\n"},
      {"unreadable data counts as empty", "\xC3\x28", "\n",
       "warning: ./Data.txt: not valid UTF-8 at byte 0; read as empty\n"},
      {"empty data", "", "\n", kNoPathLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory each time, so a graph.png from an earlier case cannot satisfy the check
    // below.
    TempDir dir;
    const RunResult got = run_with_data(dir, c.data);
    // Hints and warnings go to standard error and leave the status at 0, even where the data is
    // not valid UTF-8.
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(without_timing(got.out), "Starting...\n" + c.report +
                                           "Graph saved to graph.png\n"
                                           "Job done...\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "graph.png"));
  }
}

// The four words the program answers read and write nothing; an argument
// that is no option is ignored and the job runs as without it, after one
// warning line that names the first of them, escaped.
TEST(EndToEnd, HelpVersionAndIgnoredArguments) {
  // Starts at the closing bracket because each case writes the part before it: the first argument,
  // quoted, and "and 2 more" when three were given.
  const std::string ignored =
      "): the data is always ./Data.txt and the picture ./graph.png\n";
  const std::string missing =
      "warning: ./Data.txt: No such file or directory; read as empty\n";
  struct Case {
    // Shell text, not a list of arguments: the shell expands the printf case into control bytes,
    // and '' passes one empty argument, which counts as an argument.
    const char* args;
    std::string first_line;  // empty: the job runs
    std::string err = "";
    // False leaves the directory empty, so the missing-file warning is expected, after the one on
    // arguments if both apply.
    bool with_data = true;
  } cases[] = {
      {"--help", "Usage: graph-loops [OPTION]..."},
      {"-h", "Usage: graph-loops [OPTION]..."},
      {"--data=x --help --bad", "Usage: graph-loops [OPTION]..."},
      {"--version", std::string("graph-loops ") + GRAPH_LOOPS_VERSION},
      {"-V", std::string("graph-loops ") + GRAPH_LOOPS_VERSION},
      {"extra --version", std::string("graph-loops ") + GRAPH_LOOPS_VERSION},
      {"", "", ""},
      {"", "", missing, false},
      {"mydata.txt out.png -", "",
       "warning: arguments are ignored (\"mydata.txt\" and 2 more" + ignored},
      {"mydata.txt", "",
       "warning: arguments are ignored (\"mydata.txt\"" + ignored + missing,
       false},
      {"\"$(printf 'a\\033]0;x\\007\\tb')\" ''", "",
       "warning: arguments are ignored (\"a\\x1B]0;x\\x07\\tb\" and 1 more" +
           ignored},
      {"''", "", "warning: arguments are ignored (\"\"" + ignored + missing,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    if (c.with_data) dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    const RunResult got = testing::run_program(dir, "", "", c.args);
    EXPECT_EQ(got.status, 0);
    if (c.first_line.empty()) {
      EXPECT_EQ(got.err, c.err);
      EXPECT_TRUE(got.out.starts_with(
          c.with_data ? "Starting...\nTesting Path: 1 2 1 \n"
                      : "Starting...\n\nGraph saved to graph.png\n"));
      EXPECT_TRUE(std::filesystem::exists(dir / "graph.png"));
      // The job ran, so the checks below, which are for the help and version texts, do not apply.
      continue;
    }
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out.substr(0, got.out.find('\n')), c.first_line);
    EXPECT_TRUE(got.out.ends_with("\n"));
    if (c.first_line.starts_with("graph-loops ")) {
      EXPECT_NE(got.out.find("\nCopyright (c) 2026 the graph-loops authors."),
                std::string::npos);
      EXPECT_NE(got.out.find("MIT License"), std::string::npos);
    } else {
      EXPECT_NE(got.out.find("man graph-loops"), std::string::npos);
      EXPECT_NE(got.out.find("man -l build/release/graph-loops.1"),
                std::string::npos);
    }
    // Data.txt alone in the listing shows that answering an option drew no picture.
    EXPECT_EQ(testing::listing(dir.path()), "Data.txt\n");
  }
  // Writes to /dev/full fail as on a full disk, so even the help text must end in an error status
  // when it cannot be printed.
  TempDir dir;
  const RunResult full = testing::run_program(dir, "> /dev/full", "", "-h");
  EXPECT_EQ(full.status, 101);
  EXPECT_EQ(full.err, "failed printing to stdout: No space left on device\n");
}

// Both count as empty data: no candidate is tested, the summary is a blank line, and the picture
// is still drawn.
TEST(EndToEnd, MissingOrDirectoryDataFile) {
  for (const bool as_directory : {false, true}) {
    SCOPED_TRACE(as_directory ? "directory" : "missing");
    TempDir dir;
    if (as_directory) std::filesystem::create_directory(dir / "Data.txt");
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(without_timing(got.out),
              "Starting...\n\nGraph saved to graph.png\nJob done...\n");
  }
}

// Unlike a file that cannot be read, a piece that is no number ends the run. Pieces are not
// trimmed, so "1: 2" fails on " 2" and a CRLF ending on "2\r"; 18446744073709551616 is 2^64, one
// more than 64 bits hold. The raw strings expect the escapes spelled out, backslash and all.
TEST(EndToEnd, BadDataStopsBeforeTheSearch) {
  struct Case {
    std::string data;
    std::string message;
  } cases[] = {
      {"1:2\n2:1\n1: 2\n1,2,1\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 3, piece " 2" (stopped at src/main:38:43))"},
      {"1:2\r\n2:1\r\n1,2,1\r\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "2\r" (stopped at src/main:38:43))"},
      {"\r\n1,2\r\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 2, piece "2\r" (stopped at src/main:51:43))"},
      {"\xEF\xBB\xBF"
       "1:2\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "\u{FEFF}1" (stopped at src/main:32:43))"},
      {"Nodes:\n1:2\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "Nodes" (stopped at src/main:32:43))"},
      {"1:2\n1,2,\n",
       R"(reading a number failed: empty at ./Data.txt line 2, piece "" (stopped at src/main:51:43))"},
      {"18446744073709551616:1\n",
       R"(reading a number failed: number too large at ./Data.txt line 1, piece "18446744073709551616" (stopped at src/main:32:43))"},
      {"1,\x1B]0;owned\x07\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "\x1B]0;owned\x07" (stopped at src/main:51:43))"},
      // Big enough for the fonts to be loading beside the parse, which
      // stops at once: the line must not go where fontconfig's go.
      {"1: 2\n" +
           [] {
             std::string lines;
             // Valid lines, about 1.2 MB of them, so only the first line of the file can be the
             // one reported.
             for (int i = 0; i < 300'000; ++i) lines += "3:4\n";
             return lines;
           }(),
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece " 2" (stopped at src/main:38:43))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    // Put there beforehand so that a run which truncates or replaces the picture before failing is
    // noticed.
    dir.write("graph.png", "old picture");
    const RunResult got = run_with_data(dir, c.data);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.out, "Starting...\n");
    EXPECT_EQ(got.err, c.message + "\n");
    EXPECT_EQ(dir.read("graph.png"), "old picture");
  }
}

// A path of 300 ids gives a report of several megabytes.
std::string large_data() {
  std::string data;
  std::string path;
  for (int i = 1; i <= 300; ++i) {
    // Links the ids in a ring: 299 gives 300, and 300 gives 300 % 300 + 1 = 1. Starts 1 to 298
    // then make 299 + 298 + ... + 2 = 44,849 candidates.
    data += std::to_string(i) + ":" + std::to_string(i % 300 + 1) + "\n";
    path += (i > 1 ? "," : "") + std::to_string(i);
  }
  return data + path + "\n";
}

// The report is far larger than a pipe holds, so the program is still writing when head quits
// after 100 bytes. Each kind of failure must give its own system message and status 101.
TEST(EndToEnd, FailedStandardOutputStops) {
  struct Case {
    const char* name;
    std::string redirect;
    std::string message;
  } cases[] = {
      {"reader closes early", "| head -c 100 > .out",
       "failed printing to stdout: Broken pipe\n"},
      {"device full", "> /dev/full",
       "failed printing to stdout: No space left on device\n"},
      {"standard output closed", ">&-",
       "failed printing to stdout: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", large_data());
    const RunResult got = testing::run_program(dir, c.redirect);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.err, c.message);
    if (c.redirect.starts_with("|")) {
      // Exactly the 100 bytes head kept: 12 for the first line, 21 for the candidate, 59 for its
      // verdict with the blank line, and 8 of the next "Testing ".
      EXPECT_EQ(got.out,
                "Starting...\nTesting Path: 1 2 1 \npath list is not a "
                "complete / viable line to make a cicle\n\nTesting ");
    }
    // A run whose report could not be delivered must not leave a picture either.
    EXPECT_FALSE(std::filesystem::exists(dir / "graph.png"));
  }
}

}  // namespace
}  // namespace graph_loops
