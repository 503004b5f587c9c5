// The picture as the built program writes it, and its failures.
#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_EQ(got.err, "");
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
