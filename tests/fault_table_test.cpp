// Faults and limits tried on purpose, against the built program.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.hpp"

namespace graph_loops {
namespace {

using testing::RunResult;
using testing::TempDir;

constexpr const char* kDone = "Graph saved to graph.png\nJob done...\n";

TEST(FaultTable, DataFiles) {
  std::string million_lines;
  for (int i = 0; i < 1'000'000; ++i) million_lines += "7,8\n";
  million_lines += "1:2\n2:1\n1,2,1\n";

  struct Case {
    const char* name;
    std::string data;
    int status;
    std::string out_before_timing;  // for status 0; "Starting...\n" on a stop
    std::string err;
  } cases[] = {
      {"largest ids", "18446744073709551615:0\n0:18446744073709551615\n"
                      "18446744073709551615,0,18446744073709551615\n",
       0,
       "Starting...\nTesting Path: 18446744073709551615 0 "
       "18446744073709551615 \nIs A Good Loop \n\n"
       "Testing Path: 18446744073709551615 0 18446744073709551615 "
       "18446744073709551615 \nPoint was used more then 1 time\n\n"
       "\"3\".\n3\n\n" + std::string(kDone),
       ""},
      {"one past the largest id", "1,18446744073709551616\n", 101,
       "Starting...\n",
       "reading a number failed: number too large at ./Data.txt line 1, "
       "piece \"18446744073709551616\" (stopped at src/main:51:43)\n"},
      {"a million lines, the last path wins", million_lines, 0,
       "Starting...\nTesting Path: 1 2 1 \nIs A Good Loop \n\n"
       "Testing Path: 1 2 1 1 \nPoint was used more then 1 time\n\n"
       "\"3\".\n3\n\n" + std::string(kDone),
       ""},
      {"NUL and escape bytes in the piece",
       std::string("1:2\n2:\0\x1B[2J\xC2\x9B\n", 14), 101, "Starting...\n",
       "reading a number failed: invalid digit at ./Data.txt line 2, piece "
       "\"\\x00\\x1B[2J\\xC2\\x9B\" (stopped at src/main:38:43)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", c.data);
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.err);
    if (c.status == 0) {
      const std::size_t cut = got.out.rfind("Algorithm took ");
      ASSERT_NE(cut, std::string::npos);
      EXPECT_EQ(got.out.substr(0, cut), c.out_before_timing);
    } else {
      EXPECT_EQ(got.out, c.out_before_timing);
      EXPECT_FALSE(std::filesystem::exists(dir / "graph.png"));
    }
  }
}

TEST(FaultTable, FiftyMegabyteLines) {
  {
    SCOPED_TRACE("an ignored line of 50 MB");
    TempDir dir;
    dir.write("Data.txt", std::string(50'000'000, 'x') + "\n1:2\n2:1\n1,2\n");
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(got.out.starts_with("Starting...\n\n" + std::string(kDone)));
  }
  {
    SCOPED_TRACE("a number of 50 MB");
    TempDir dir;
    dir.write("Data.txt", "1:" + std::string(50'000'000, '9') + "\n");
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.out, "Starting...\n");
    EXPECT_EQ(got.err,
              "reading a number failed: number too large at ./Data.txt line 1, "
              "piece \"" + std::string(64, '9') +
                  "\"... (50000000 bytes) (stopped at src/main:38:43)\n");
  }
}

TEST(FaultTable, DataFileBehindASymbolicLink) {
  TempDir dir;
  dir.write("real.txt", "1:2\n2:1\n1,2,1\n");
  std::filesystem::create_symlink("real.txt", dir / "Data.txt");
  const RunResult got = testing::run_program(dir);
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(got.out.starts_with("Starting...\nTesting Path: 1 2 1 \n"));
}

}  // namespace
}  // namespace graph_loops
