// The picture as the built program writes it, and its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chart.hpp"
#include "picture.hpp"
#include "test_support.hpp"

namespace graph_loops {
namespace {

using testing::RunResult;
using testing::TempDir;

constexpr const char* kTriangle = "1:2,3\n2:3,1\n3:1,2\n";

TEST(PictureEndToEnd, ReplacesAnExistingPicture) {
  TempDir dir;
  dir.write("Data.txt", kTriangle);
  dir.write("graph.png", "not a picture");
  const RunResult got = testing::run_program(dir);
  EXPECT_EQ(got.status, 0);
  const auto image = testing::read_png(dir / "graph.png");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->height, 900u);
}

// A data text of 1 MiB or more has the fonts loaded beside its reading and
// parsing, and the places laid out while they load; its picture and report
// are those of the same graph in a small text.
TEST(PictureEndToEnd, BigTextDrawsAsTheSameGraphInASmallOne) {
  constexpr int kNodes = 1500;
  std::string graph;
  for (int v = 0; v < kNodes; ++v) {
    graph += std::to_string(v) + ":" + std::to_string((v + 1) % kNodes) + "," +
             std::to_string((v + 7) % kNodes) + "," +
             std::to_string((v * 13 + 5) % kNodes) + "," +
             std::to_string((v + kNodes - 1) % kNodes) + "\n";
  }
  graph += "5,6,5,4,5,6,7,8,7\n";
  std::string padding;  // lines that are neither node nor path lines
  while (padding.size() < (std::size_t{1} << 20) + 4096) {
    padding += "no node here\n";
  }
  TempDir small;
  TempDir big;
  small.write("Data.txt", graph);
  big.write("Data.txt", padding + graph);
  const RunResult small_run = testing::run_program(small);
  const RunResult big_run = testing::run_program(big);
  ASSERT_EQ(small_run.status, 0) << small_run.err;
  ASSERT_EQ(big_run.status, 0) << big_run.err;
  // All but the search's own time.
  auto report = [](const std::string& out) {
    return out.substr(0, out.rfind("Algorithm took"));
  };
  EXPECT_NE(report(small_run.out).find("Is A Good Loop"), std::string::npos);
  EXPECT_EQ(report(big_run.out), report(small_run.out));
  const auto small_image = testing::read_png(small / "graph.png");
  const auto big_image = testing::read_png(big / "graph.png");
  ASSERT_TRUE(small_image.has_value() && big_image.has_value());
  EXPECT_EQ(big_image->height, small_image->height);
  EXPECT_TRUE(big_image->pixels == small_image->pixels);
}

TEST(PictureEndToEnd, UnwritablePictureStops) {
  TempDir dir;
  dir.write("Data.txt", kTriangle);
  std::filesystem::create_directory(dir / "graph.png");
  const RunResult got = testing::run_program(dir);
  EXPECT_EQ(got.status, 101);
  EXPECT_EQ(got.out, "Starting...\n\n");
  EXPECT_EQ(got.err,
            "Failed to draw graph: cannot write graph.png: Is a directory "
            "(stopped at src/main:401:51)\n");
}

TEST(PictureEndToEnd, NoFontFace) {
  TempDir dir;
  dir.write("fonts.conf",
            "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  const std::string env =
      "FONTCONFIG_FILE=" + testing::shell_quote((dir / "fonts.conf").string()) +
      " XDG_CACHE_HOME=" + testing::shell_quote(dir.path().string());
  {
    SCOPED_TRACE("with nodes");
    dir.write("Data.txt", kTriangle);
    const RunResult got = testing::run_program(dir, "", env);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.out, "Starting...\n\n");
    EXPECT_EQ(got.err,
              "Failed to draw graph: no font face for \"sans-serif\" (bold) "
              "(stopped at src/main:401:51)\n");
    // What was drawn before the first label is on the picture: the links,
    // the first disc without its label, and no second disc.
    const auto image = testing::read_png(dir / "graph.png");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->at(472, 273), kNodeColour);
    for (int y = 390; y < 420; ++y) {
      for (int x = 681; x < 712; ++x) {
        ASSERT_EQ(image->at(x, y), kNodeColour) << x << "," << y;
      }
    }
    EXPECT_EQ(image->at(253 - 25, 147), kBackgroundColour);
  }
  {
    SCOPED_TRACE("without nodes or text no font is needed");
    dir.write("Data.txt", "");
    const RunResult got = testing::run_program(dir, "", env);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err,
              "hint: no candidate to test: ./Data.txt has no path line (ids "
              "separated by commas, as 1,2,3)\n");
  }
  {
    SCOPED_TRACE("the band needs the normal face");
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    std::filesystem::remove(dir / "graph.png");
    const RunResult got = testing::run_program(dir, "", env);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.err,
              "Failed to draw graph: no font face for \"sans-serif\" (bold) "
              "(stopped at src/main:401:51)\n");
  }
}

}  // namespace
}  // namespace graph_loops
