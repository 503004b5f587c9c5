// The walk of a path one name at a time, against what the kernel's own
// lookup gives for the same trees.
#include "path_walk.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "test_support.hpp"

namespace graph_loops {
namespace {

using testing::TempDir;

// One tree is built once and only read afterwards, so the cases don't depend on their order. Each
// path must either fail with the given errno or end at a name inside a folder, whether or not that
// name exists.
TEST(PathWalk, EndsWhereTheKernelWould) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "b");
  dir.write("a/b/file", "x");
  dir.write("plain", "x");
  // A relative target is resolved from the folder holding the link, so this one leads to a/b/file.
  std::filesystem::create_symlink("b/file", dir / "a" / "to-file");
  std::filesystem::create_symlink("a/b", dir / "to-folder");
  // Nothing creates a/b/missing, so this link dangles: the walk should still succeed, with exists
  // false.
  std::filesystem::create_symlink("../b/missing", dir / "a" / "b" / "dangle");
  std::filesystem::create_symlink(dir / "a", dir / "absolute");
  // Links inside the last link's text: the name still comes from a link.
  std::filesystem::create_symlink("../to-folder/missing", dir / "a" / "via");
  std::filesystem::create_symlink("../to-folder/file", dir / "a" / "via-file");
  // A chain of links: to-via gives via, which gives ../to-folder/missing, which ends at
  // a/b/missing.
  std::filesystem::create_symlink("via", dir / "a" / "to-via");
  const std::string root = dir.path().string() + "/";
  struct Case {
    std::string path;
    // When this is not 0, the three fields below it are not checked.
    int error_number;  // 0: ends at `name`
    std::string name;
    bool exists;
    // True only if the last name itself was a link; to-folder/file passes a link on the way, yet
    // expects false.
    bool through_link;
  } cases[] = {
      {root + "a/b/file", 0, "file", true, false},
      {root + "a//./b/../b/file", 0, "file", true, false},
      {root + "a/b/new", 0, "new", false, false},
      {root + "a/to-file", 0, "file", true, true},
      {root + "to-folder/file", 0, "file", true, false},
      {root + "to-folder/new", 0, "new", false, false},
      {root + "a/b/dangle", 0, "missing", false, true},
      {root + "absolute/to-file", 0, "file", true, true},
      {root + "a/via", 0, "missing", false, true},
      {root + "a/via-file", 0, "file", true, true},
      {root + "a/to-via", 0, "missing", false, true},
      {root + "absolute/via", 0, "missing", false, true},
      {root + "a/b", EISDIR, "", false, false},
      {root + "to-folder", EISDIR, "", false, false},
      {root + "a/b/file/", ENOTDIR, "", false, false},
      {root + "plain/x", ENOTDIR, "", false, false},
      {root + "missing/x", ENOENT, "", false, false},
      {root + "a/..", EISDIR, "", false, false},
      {"/", EISDIR, "", false, false},
      {"", ENOENT, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto end = walk_path(c.path);
    if (c.error_number != 0) {
      ASSERT_FALSE(end.has_value());
      EXPECT_EQ(end.error().kind, SystemError::Kind::kCall);
      EXPECT_EQ(end.error().error_number, c.error_number)
          << std::strerror(end.error().error_number);
      continue;
    }
    ASSERT_TRUE(end.has_value()) << reason_text(end.error());
    EXPECT_EQ(end->name, c.name);
    EXPECT_EQ(end->exists, c.exists);
    EXPECT_EQ(end->through_link, c.through_link);
    // The folder is the one that holds the name, whichever way it was
    // reached.
    struct stat want {};
    // parent_path only cuts the text; canonical then resolves links and dots, so to-folder/new
    // gives a/b. It throws if the parent does not exist.
    const std::filesystem::path parent =
        std::filesystem::canonical(std::filesystem::path(c.path).parent_path());
    // Every through_link case ends in a/b, so that folder is fixed here; a case whose link leads
    // elsewhere would need its own.
    ASSERT_EQ(
        ::stat((c.through_link ? dir / "a" / "b" : parent).c_str(), &want), 0);
    EXPECT_EQ(end->folder_info.st_ino, want.st_ino);
    // A link's own mode would fail this check, so info must describe the link's target.
    if (c.exists) {
      EXPECT_TRUE(S_ISREG(end->info.st_mode));
    }
  }
}

}  // namespace
}  // namespace graph_loops
