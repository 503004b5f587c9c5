// Faults and limits tried on purpose, against the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace graph_loops {
namespace {

using namespace std::string_literals;

using testing::listing;
using testing::run_script;
using testing::RunResult;
using testing::TempDir;

// Every node linked to every other, and the path through all of them: many
// good loops, so a tall picture and a report that grows with n cubed.
std::string complete_graph(int n) {
  // The text has one node line per id, then the path line. For n = 3 it is "1:2,3", "2:1,3",
  // "3:1,2" and "1,2,3". The separator starts as ':' on each line and turns into ',' after the
  // first neighbour, so the colon stands right after the node's own id whichever neighbour comes
  // first. For node 1, whose first neighbour is 2, that gives "1:2".
  std::string data;
  for (int i = 1; i <= n; ++i) {
    data += std::to_string(i);
    char separator = ':';
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      data += separator + std::to_string(j);
      separator = ',';
    }
    data += '\n';
  }
  // The path line comes last and visits the ids in rising order without going back to 1. Its
  // newline takes the place of the comma after id n, so no empty piece ends the line.
  for (int i = 1; i <= n; ++i)
    data += std::to_string(i) + (i == n ? "\n" : ",");
  return data;
}

// The stop when graph.png cannot be written for `reason`.
std::string picture_write_stop(const std::string& reason) {
  // The place "src/main:401:51" is part of the text compared, and the tests that spell their own
  // "Failed to draw graph" line repeat it by hand. If the program's stop moves, those literals
  // must change together with this one.
  return "Failed to draw graph: cannot write graph.png: " + reason +
         " (stopped at src/main:401:51)\n";
}

// These are the last fixed lines of a successful report, before the timing line. The constant is a
// plain pointer, so callers wrap it in std::string before joining it to another literal, as two
// pointers cannot be added.
constexpr const char* kDone = "Graph saved to graph.png\nJob done...\n";

// Each case gets a folder of its own, so no graph.png or Data.txt from one case can decide the
// next. Status 0 is compared up to the timing line, and a stop is compared whole.
TEST(FaultTable, DataFiles) {
  // A million path lines "7,8" come before the one path that counts. The expected report names
  // only 1 2 1, so it also shows that the earlier paths, whose ids have no node lines, leave
  // nothing behind.
  std::string million_lines;
  for (int i = 0; i < 1'000'000; ++i) million_lines += "7,8\n";
  million_lines += "1:2\n2:1\n1,2,1\n";

  struct Case {
    const char* name;
    // This is a std::string and not a pointer because one case holds a NUL byte, at which a plain
    // literal would end. That case gives its length as 14: four bytes for the first line, two for
    // "2:", one NUL, one escape, three for "[2J", two for the bytes C2 9B and the newline.
    std::string data;
    int status;
    std::string out_before_timing;  // for status 0; "Starting...\n" on a stop
    std::string err;
  } cases[] = {
      {"largest ids",
       "18446744073709551615:0\n0:18446744073709551615\n"
       "18446744073709551615,0,18446744073709551615\n",
       0,
       "Starting...\nTesting Path: 18446744073709551615 0 "
       "18446744073709551615 \nIs A Good Loop \n\n"
       "Testing Path: 18446744073709551615 0 18446744073709551615 "
       "18446744073709551615 \nPoint was used more then 1 time\n\n"
       "\"3\".\n3\n\n" +
           std::string(kDone),
       ""},
      {"one past the largest id", "1,18446744073709551616\n", 101,
       "Starting...\n",
       "reading a number failed: number too large at ./Data.txt line 1, "
       "piece \"18446744073709551616\" (stopped at src/main:51:43)\n"},
      {"a million lines, the last path wins", million_lines, 0,
       "Starting...\nTesting Path: 1 2 1 \nIs A Good Loop \n\n"
       "Testing Path: 1 2 1 1 \nPoint was used more then 1 time\n\n"
       "\"3\".\n3\n\n" +
           std::string(kDone),
       ""},
      {"a right-to-left override in the piece",
       "1:2\n2:\xE2\x80\xAE"
       "1\n",
       101, "Starting...\n",
       "reading a number failed: invalid digit at ./Data.txt line 2, piece "
       "\"\\u{202E}1\" (stopped at src/main:38:43)\n"},
      {"NUL and escape bytes in the piece",
       std::string("1:2\n2:\0\x1B[2J\xC2\x9B\n", 14), 101, "Starting...\n",
       "reading a number failed: invalid digit at ./Data.txt line 2, piece "
       "\"\\x00\\x1B[2J\\xC2\\x9B\" (stopped at src/main:38:43)\n"},
  };
  // The id cases stand on both sides of the 64-bit limit: 18446744073709551615 is 2^64 - 1 and is
  // accepted, while the next number up must stop with "number too large". The byte cases expect
  // the piece to be shown escaped, so that control bytes from the data never reach the error
  // stream raw.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", c.data);
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.err);
    if (c.status == 0) {
      // The time taken differs from run to run, so the report is cut where its timing line begins.
      // The last match is used, and the check below must come before substr, which would take a
      // cut of npos as the whole text.
      const std::size_t cut = got.out.rfind("Algorithm took ");
      ASSERT_NE(cut, std::string::npos);
      EXPECT_EQ(got.out.substr(0, cut), c.out_before_timing);
    } else {
      EXPECT_EQ(got.out, c.out_before_timing);
      // The folder started without a picture, so this shows that a stop while the data is read
      // comes before graph.png is created.
      EXPECT_FALSE(std::filesystem::exists(dir / "graph.png"));
    }
  }
}

TEST(FaultTable, FiftyMegabyteLines) {
  {
    SCOPED_TRACE("an ignored line of 50 MB");
    TempDir dir;
    // The long line holds neither ':' nor ',' and must be passed over. The path 1,2 that follows
    // does not close, so the report has an empty middle: "Starting...", a blank line and the
    // closing lines.
    dir.write("Data.txt", std::string(50'000'000, 'x') + "\n1:2\n2:1\n1,2\n");
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 0);
    EXPECT_TRUE(got.out.starts_with("Starting...\n\n" + std::string(kDone)));
  }
  {
    SCOPED_TRACE("a number of 50 MB");
    TempDir dir;
    // The piece is 50,000,000 digits long, yet the stop line stays short: it quotes the first 64
    // digits and gives the length in bytes. A message that carried the piece whole would fail the
    // comparison below.
    dir.write("Data.txt", "1:" + std::string(50'000'000, '9') + "\n");
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.out, "Starting...\n");
    EXPECT_EQ(got.err,
              "reading a number failed: number too large at ./Data.txt line 1, "
              "piece \"" +
                  std::string(64, '9') +
                  "\"... (50000000 bytes) (stopped at src/main:38:43)\n");
  }
}

TEST(FaultTable, DataFileBehindASymbolicLink) {
  TempDir dir;
  dir.write("real.txt", "1:2\n2:1\n1,2,1\n");
  // The link's text is relative, so it is resolved from the folder that holds the link and not
  // from the test's own working folder.
  std::filesystem::create_symlink("real.txt", dir / "Data.txt");
  const RunResult got = testing::run_program(dir);
  EXPECT_EQ(got.status, 0);
  EXPECT_TRUE(got.out.starts_with("Starting...\nTesting Path: 1 2 1 \n"));
}

// Data files that cannot be held, or that change under the run.
TEST(FaultTable, HugeAndGrowingDataFiles) {
  {
    SCOPED_TRACE("a sparse file of 100 GB");
    TempDir dir;
    dir.write("Data.txt", "");
    // Growing an empty file this way leaves a hole, so the file claims 107,374,182,400 bytes while
    // taking next to no disk where the file system supports holes. The left operand is made a
    // std::uintmax_t before the shift because 100 << 30 does not fit a 32-bit int.
    std::filesystem::resize_file(dir / "Data.txt", std::uintmax_t{100} << 30);
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.out, "Starting...\n");
    EXPECT_EQ(got.err, "out of memory: reading ./Data.txt\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "graph.png"));
  }
  {
    SCOPED_TRACE("a file appended to while the run reads it");
    TempDir dir;
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    // The writer never stops by itself, so a reader that chased the end of the file could run for
    // ever; `timeout 60` turns that into status 124. The status is saved before `kill`, whose own
    // status would replace it in `$?`. The report goes to out.txt, which leaves only the number on
    // the script's output.
    const RunResult got = run_script(
        dir,
        "while :; do echo x; done >> Data.txt & writer=$!; "
        "timeout 60 $BIN > out.txt; status=$?; kill $writer; echo $status");
    EXPECT_EQ(got.out, "0\n");
    // How many "x" lines the run saw is a matter of timing, but no rule uses them, so the start of
    // the report is the same for any cut. Only that start is compared.
    EXPECT_TRUE(dir.read("out.txt").starts_with(
        "Starting...\nTesting Path: 1 2 1 \nIs A Good Loop \n\n"));
  }
}

// However little memory there is, the run ends normally or with one stop
// line, never by a signal.
TEST(FaultTable, MemoryLimits) {
#ifdef GRAPH_LOOPS_SANITIZED
  GTEST_SKIP() << "the sanitizers need far more address space than the "
                  "limits leave";
#endif
  // Node i is linked to the next id and to one about seven times as far on, both wrapped into
  // 1..60,000. Node 1 gives "1:2,8", and node 60,000 gives "60000:1,1", where both remainders are
  // 0. The path itself is short, so the memory goes into the nodes and not into the report.
  std::string many_nodes;
  for (int i = 1; i <= 60'000; ++i) {
    many_nodes += std::to_string(i) + ":" + std::to_string(i % 60'000 + 1) +
                  "," + std::to_string((i * 7) % 60'000 + 1) + "\n";
  }
  many_nodes += "1,2,3,4,5\n";
  std::string long_path = "1:2\n2:1\n";
  // Even steps add 1 and odd steps add 2, so 300,000 ids run 1,2,1,2,...,2. The closing 1 makes
  // 300,001 and brings the path back to its start over links that exist.
  for (int i = 0; i < 300'000; ++i) long_path += i % 2 ? "2," : "1,";
  long_path += "1\n";
  struct Workload {
    const char* name;
    std::string data;
    // The sink is pasted after the closing brace of the shell group. Two workloads throw the
    // report away; the third pipes it into `head`, which leaves after 100,000 bytes, so even with
    // memory enough that run ends in a failed write and status 101.
    const char* sink;
  } workloads[] = {
      {"complete graph of 150", complete_graph(150), "> /dev/null"},
      {"60,000 nodes", many_nodes, "> /dev/null"},
      {"a path of 300,001 ids", long_path, "| head -c 100000 > /dev/null"},
  };
  // The order has to stay ascending: last_status is whatever the final level gave, and the check
  // after the loop takes it as the result under the largest limit.
  const int levels_mib[] = {8, 12, 16, 24, 32, 48, 64, 96, 160};
  for (const Workload& w : workloads) {
    TempDir dir;
    dir.write("Data.txt", w.data);
    bool stopped_for_memory = false;
    int last_status = -1;
    for (const int mib : levels_mib) {
      SCOPED_TRACE(std::string(w.name) + " under " + std::to_string(mib) +
                   " MiB");
      // `ulimit -v` counts in KiB, hence the factor 1024: 8 MiB becomes 8192. The status is
      // written to a file from inside the group because a pipeline reports the status of its last
      // command, which would be that of `head`.
      const RunResult got = run_script(
          dir, "{ ulimit -v " + std::to_string(mib * 1024) +
                   "; $BIN 2> err.txt; echo $? > status.txt; } " + w.sink);
      const int status = std::stoi(dir.read("status.txt"));
      const std::string err = dir.read("err.txt");
      last_status = status;
      // A shell gives a death by signal as 128 plus the signal's number, for example 139 for a
      // segmentation fault. Allowing 0 and 101 alone therefore rules out crashes and kills at
      // every level.
      EXPECT_TRUE(status == 0 || status == 101) << status << " " << err;
      if (status == 0) {
        EXPECT_EQ(err, "");
      } else {
        // One newline in all, together with a newline at the end, means exactly one complete line:
        // neither a second message nor a cut one passes.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(err.ends_with("\n")) << err;
      }
      // One wording for memory running out, in every phase.
      stopped_for_memory =
          stopped_for_memory || err.starts_with("out of memory: ") ||
          err.starts_with("Failed to draw graph: out of memory: ");
    }
    SCOPED_TRACE(w.name);
    // At least one level must have been too small for each workload. Without this check the table
    // could pass with limits that never bite.
    EXPECT_TRUE(stopped_for_memory);
    // The largest limit is enough: the table spans the whole range.
    EXPECT_EQ(last_status, w.sink[0] == '|' ? 101 : 0);
  }
}

// A file size limit makes writes fail; it does not kill the run.
TEST(FaultTable, FileSizeLimit) {
  {
    SCOPED_TRACE("the report into a file");
    TempDir dir;
    dir.write("Data.txt", complete_graph(60));
    // Going past a file size limit raises SIGXFSZ, which ends a process by default; only where
    // that signal does not kill does the write fail with "File too large". Status 101 with that
    // text shows the second course.
    const RunResult got =
        run_script(dir, "ulimit -f 100; $BIN > out.txt; echo $?");
    EXPECT_EQ(got.out, "101\n");
    EXPECT_EQ(got.err, "failed printing to stdout: File too large\n");
    // The limit is counted here in blocks of 512 bytes, so 100 blocks allow at most 51,200 bytes.
    // The report may be cut there but may not pass it.
    EXPECT_LE(std::filesystem::file_size(dir / "out.txt"), 100u * 512);
  }
  {
    SCOPED_TRACE("the picture");
    TempDir dir;
    dir.write("Data.txt", complete_graph(60));
    // An old picture is put in place first so that the checks below can tell a save that failed
    // cleanly from one that had already truncated or replaced the file. The report goes to
    // /dev/null, which the limit does not touch, so the picture is what runs into it.
    dir.write("graph.png", "the old picture");
    const RunResult got =
        run_script(dir, "ulimit -f 20; $BIN > /dev/null; echo $?");
    EXPECT_EQ(got.out, "101\n");
    EXPECT_EQ(got.err, picture_write_stop("File too large"));
    EXPECT_EQ(dir.read("graph.png"), "the old picture");
    EXPECT_EQ(listing(dir.path()), "Data.txt\ngraph.png\n");
  }
}

TEST(FaultTable, PictureFileKinds) {
  // The graph is large because of the FIFO whose reader leaves early: a picture small enough for
  // the FIFO's buffer, 64 KiB by default on Linux, could be written whole before the reader
  // closes, and no write would fail.
  const std::string data = complete_graph(100);
  {
    SCOPED_TRACE("a FIFO without a reader");
    TempDir dir;
    dir.write("Data.txt", data);
    // Opening a FIFO for writing without a reader waits for one, unless the open is non-blocking;
    // then it fails with "No such device or address". The expected text is that failure, and
    // `timeout 20` turns a wait into another status instead of a hung test.
    ASSERT_EQ(::mkfifo((dir / "graph.png").c_str(), 0600), 0);
    const RunResult got =
        run_script(dir, "timeout 20 $BIN > /dev/null; echo $?");
    EXPECT_EQ(got.out, "101\n");
    EXPECT_EQ(got.err, picture_write_stop("No such device or address"));
  }
  {
    SCOPED_TRACE("a FIFO whose reader leaves early");
    TempDir dir;
    dir.write("Data.txt", data);
    ASSERT_EQ(::mkfifo((dir / "graph.png").c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open before there is a writer; a blocking open would stop the
    // test here. O_CLOEXEC keeps the end out of the program started below, since an inherited copy
    // would hold the FIFO open and the writer would never meet a broken pipe.
    const int reader =
        ::open((dir / "graph.png").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string head;
    // The thread runs beside the program: it takes ten bytes, then closes the only read end, so
    // the writes that follow fail. It gives up after 20 seconds without an event, and then `head`
    // is short and the comparison fails.
    std::thread take_ten([reader, &head] {
      char bytes[10];
      std::size_t got = 0;
      while (got < sizeof bytes) {
        pollfd ready{reader, POLLIN, 0};
        if (::poll(&ready, 1, 20'000) <= 0) break;
        const ssize_t n = ::read(reader, bytes + got, sizeof bytes - got);
        if (n > 0) got += static_cast<std::size_t>(n);
        // A read of 0 here means that no writer has the FIFO open yet, not that the data is over,
        // so the loop pauses and tries again.
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      head.assign(bytes, got);
      ::close(reader);
    });
    const RunResult got =
        run_script(dir, "timeout 20 $BIN > /dev/null; echo $?");
    // The thread fills `head`, so it must be joined before `head` is read. The ten bytes are the
    // eight of the PNG signature and the first two of the next chunk's length, which are zero; the
    // `s` suffix keeps those zeros, where a plain literal would end.
    take_ten.join();
    EXPECT_EQ(head, "\x89PNG\r\n\x1A\n\0\0"s);
    EXPECT_EQ(got.out, "101\n");
    EXPECT_EQ(got.err, picture_write_stop("Broken pipe"));
  }
  {
    SCOPED_TRACE("a symbolic link is followed and stays");
    TempDir dir;
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    std::filesystem::create_directory(dir / "pictures");
    dir.write("pictures/real.png", "old");
    std::filesystem::create_symlink("pictures/real.png", dir / "graph.png");
    // The first run replaces a file that is no picture, the second a picture that the first one
    // wrote. The link must come through both, and the listing shows that no helper file stays
    // beside the target.
    for (int run = 0; run < 2; ++run) {
      const RunResult got = testing::run_program(dir);
      EXPECT_EQ(got.status, 0);
      EXPECT_TRUE(std::filesystem::is_symlink(dir / "graph.png"));
      EXPECT_TRUE(testing::read_png(dir / "pictures" / "real.png").has_value());
      EXPECT_EQ(listing(dir / "pictures"), "real.png\n");
    }
  }
  // A dangling link, whatever links its own text goes through.
  struct Dangling {
    const char* name;
    const char* setup;
  } danglings[] = {
      {"a dangling symbolic link is not written through",
       "ln -s pictures/real.png graph.png"},
      {"a dangling link through a link to a folder",
       "ln -s pictures d && ln -s d/missing graph.png"},
      {"a link to a link whose text goes through a folder's link",
       "ln -s pictures d && ln -s ../d/missing pictures/via && "
       "ln -s pictures/via graph.png"},
  };
  // The last setup takes the longest way: graph.png leads to pictures/via, whose text ../d/missing
  // is read from inside pictures, so it goes up one folder, through the link d and back into
  // pictures, where `missing` does not exist. The target must be found to be missing there, and
  // not be created.
  for (const Dangling& c : danglings) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    std::filesystem::create_directory(dir / "pictures");
    ASSERT_EQ(run_script(dir, c.setup).status, 0) << c.setup;
    // The listings are taken after the setup and before the run, so any name that the program adds
    // shows up, in the folder or at the end of the links.
    const std::string before = listing(dir.path());
    const std::string pictures_before = listing(dir / "pictures");
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.err, picture_write_stop(
                           "not writing through a dangling symbolic link"));
    EXPECT_EQ(listing(dir / "pictures"), pictures_before);
    EXPECT_EQ(listing(dir.path()), before);
  }
  {
    SCOPED_TRACE("a working folder that was removed");
    TempDir dir;
    const RunResult got = run_script(
        dir, "mkdir gone && cd gone && rmdir ../gone && $BIN > /dev/null");
    EXPECT_EQ(got.status, 101);
    const std::string stop = picture_write_stop("No such file or directory");
    // The stop is not the only line expected: Data.txt cannot be found in a removed folder either,
    // and that gives a warning first. The newline in front of the stop makes sure that it begins a
    // line of its own.
    EXPECT_TRUE(got.err.ends_with("\n" + stop)) << got.err;
  }
  {
    SCOPED_TRACE("an old picture's permission bits");
    TempDir dir;
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    dir.write("graph.png", "old");
    // Mode 0604 is not one that a usual umask gives a new file, so finding it after the run shows
    // that the old bits were carried over and not met by chance.
    ASSERT_EQ(::chmod((dir / "graph.png").c_str(), 0604), 0);
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 0);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "graph.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
  }
}

// The effective id is asked for, as it is the one that file access goes by. Tests use this to
// leave out rows that need chown, device nodes or a second user.
bool running_as_root() { return ::geteuid() == 0; }

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

// Runs the program as the other user, in `dir` opened to everyone.
std::string as_other_user(const std::string& command) {
  // The two numbers are kOtherUser and kOtherGroup written out and must change with them. setpriv
  // applies to the one command after it: in "$BIN > /dev/null; echo $?" the redirection and the
  // echo still belong to the calling shell's user. Clearing the groups drops the caller's extra
  // groups, which could otherwise still open files to the program.
  return "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
}

struct stat stat_of(const std::filesystem::path& path) {
  // lstat describes a link itself and not its target. If it fails, the test is marked as failed
  // but goes on with the zeroed structure, so the checks that follow read zeros and not stray
  // memory.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// What root may and may not do when it saves in a folder that others can
// write: follow only the links the kernel's protection would, never write a
// block device, never hand out set-id bits or another owner.
TEST(FaultTable, SaveInAFolderOthersCanWrite) {
  const std::string data = "1:2\n2:1\n1,2,1\n";
  {
    SCOPED_TRACE("a link in a sticky folder, owned by the runner");
    TempDir dir;
    // Mode 01777 makes the folder writable for everyone and sticky, the case in which Linux's
    // protected-symlink rule looks at who owns a link. Here runner, folder and link have the same
    // owner, so the link must be followed.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    dir.write("Data.txt", data);
    dir.write("mine.png", "old");
    std::filesystem::create_symlink("mine.png", dir / "graph.png");
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(testing::read_png(dir / "mine.png").has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "graph.png"));
  }
  if (!running_as_root()) {
    // The skip leaves the test at this point, so the row above has already run for any user, and
    // only the rows that change owners or make devices are left out.
    GTEST_SKIP() << "the other rows need root and a second user";
  }
  {
    SCOPED_TRACE("another user's link in a sticky folder, to root's file");
    TempDir dir;
    TempDir elsewhere;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    dir.write("Data.txt", data);
    elsewhere.write("secret", "root only");
    ASSERT_EQ(::chmod((elsewhere / "secret").c_str(), 0600), 0);
    std::filesystem::create_symlink(elsewhere / "secret", dir / "graph.png");
    // lchown gives away the link and not the file it points to; a plain chown would follow the
    // link and hand over `secret` itself. Root could open the target by its own rights, so the
    // "Permission denied" below has to come from the link's owner being neither the runner nor the
    // folder's owner.
    ASSERT_EQ(::lchown((dir / "graph.png").c_str(), kOtherUser, kOtherGroup),
              0);
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.err, picture_write_stop("Permission denied"));
    EXPECT_EQ(elsewhere.read("secret"), "root only");
    EXPECT_EQ(listing(dir.path()), "Data.txt\ngraph.png\n");
  }
  {
    SCOPED_TRACE("a block device, named or behind a link");
    TempDir dir;
    dir.write("Data.txt", data);
    if (::mknod((dir / "device").c_str(), S_IFBLK | 0600, ::makedev(7, 200)) !=
        0) {
      // A failed mknod is recorded without leaving the test, so the rows about owners and modes
      // below still run.
      ADD_FAILURE() << "mknod: " << std::strerror(errno);
    } else {
      // One node serves both turns. In the first it is renamed to graph.png and afterwards back to
      // `device`; in the second graph.png is a link to it. The remove at the top finds nothing on
      // the first turn, which is no error.
      for (const bool behind_a_link : {false, true}) {
        std::filesystem::remove(dir / "graph.png");
        if (behind_a_link) {
          std::filesystem::create_symlink("device", dir / "graph.png");
        } else {
          std::filesystem::rename(dir / "device", dir / "graph.png");
        }
        const RunResult got = testing::run_program(dir);
        EXPECT_EQ(got.status, 101);
        EXPECT_EQ(got.err,
                  picture_write_stop("refusing to write a block device"));
        if (!behind_a_link) {
          std::filesystem::rename(dir / "graph.png", dir / "device");
        }
      }
    }
  }
  struct Owned {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    // This is the mode wanted after the save: the set-id and sticky bits are dropped and the rest
    // is kept, so 06777 becomes 0777 and 01664 becomes 0664. The owner and the group are expected
    // to stay as they were.
    mode_t want_mode;
  } owned[] = {
      {"another user's picture with set-id bits", kOtherUser, kOtherGroup,
       06777, 0777},
      {"another user's private picture", kOtherUser, kOtherGroup, 0600, 0600},
      {"another user's sticky, group-writable picture", kOtherUser, kOtherGroup,
       01664, 0664},
      {"another user's picture in root's group", kOtherUser, 0, 0664, 0664},
      {"root's picture in another group", 0, kOtherGroup, 0664, 0664},
  };
  for (const Owned& o : owned) {
    SCOPED_TRACE(o.name);
    TempDir dir;
    dir.write("Data.txt", data);
    dir.write("graph.png", "old");
    // The owner is set before the mode because a change of owner can clear the set-id bits. In the
    // other order the 06777 row could start without the bits it is about.
    ASSERT_EQ(::chown((dir / "graph.png").c_str(), o.uid, o.gid), 0);
    ASSERT_EQ(::chmod((dir / "graph.png").c_str(), o.mode), 0);
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 0) << got.err;
    const struct stat after = stat_of(dir / "graph.png");
    EXPECT_EQ(after.st_mode & 07777, o.want_mode);
    EXPECT_EQ(after.st_uid, o.uid);
    EXPECT_EQ(after.st_gid, o.gid);
    EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
  }
  if (run_script(TempDir(), "setpriv --reuid=65534 true").status != 0) {
    GTEST_SKIP() << "no setpriv to run as a second user";
  }
  {
    SCOPED_TRACE("a user replaces root's world-writable picture");
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    dir.write("Data.txt", data);
    dir.write("graph.png", "old");
    ASSERT_EQ(::chmod((dir / "graph.png").c_str(), 0666), 0);
    const RunResult got =
        run_script(dir, as_other_user("$BIN > /dev/null; echo $?"));
    EXPECT_EQ(got.out, "0\n") << got.err;
    const struct stat after = stat_of(dir / "graph.png");
    // An unprivileged process cannot make files for root, so the second user as owner shows that a
    // new file took the name, which a folder without the sticky bit allows. Its mode is 0644 and
    // not the old 0666: the new owner's file does not become writable for all.
    EXPECT_EQ(after.st_uid, kOtherUser);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
  }
  {
    SCOPED_TRACE("a writable picture in a folder that takes no new file");
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    dir.write("Data.txt", data);
    dir.write("graph.png", std::string(100'000, 'x'));
    ASSERT_EQ(::chown((dir / "graph.png").c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod((dir / "graph.png").c_str(), 0640), 0);
    // The folder belongs to root with mode 0755, so the second user can neither create nor rename
    // a name in it, but owns graph.png and may write it. The same inode number afterwards shows
    // that the old file was written in place and not replaced.
    const ino_t before = stat_of(dir / "graph.png").st_ino;
    const RunResult got =
        run_script(dir, as_other_user("$BIN > /dev/null; echo $?"));
    EXPECT_EQ(got.out, "0\n") << got.err;
    const struct stat after = stat_of(dir / "graph.png");
    EXPECT_EQ(after.st_ino, before);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
    EXPECT_EQ(listing(dir.path()), "Data.txt\ngraph.png\n");
  }
}

bool can_run_as_other_user() {
  // The order matters: setpriv can change the user only with root's rights, so it is tried only
  // once the runner is known to be root.
  return running_as_root() &&
         run_script(TempDir(), "setpriv --reuid=65534 true").status == 0;
}

// graph.png is walked one name at a time, and the shared-folder rule for
// links holds at every link of the way, not only at the first.
TEST(FaultTable, EveryLinkOnTheWayIsHeldToTheRule) {
  // The chain runs from graph.png to l1, then l2 and so on to l39 and real.png. That is 39
  // numbered links and graph.png itself, 40 in all, the most that Linux follows in one lookup. The
  // case with forty-one puts l0 in between and must fail.
  std::string forty = "echo old > real.png; ln -s real.png l39";
  for (int i = 38; i >= 1; --i) {
    forty += "; ln -s l" + std::to_string(i + 1) + " l" + std::to_string(i);
  }
  forty += "; ln -s l1 graph.png";
  struct Case {
    const char* name;
    bool needs_root;  // to give a link to another user
    std::string setup;
    std::string err;  // empty for a run that saves into real.png
  } cases[] = {
      {"root's link, then another user's in a sticky folder", true,
       "mkdir -m 1777 drop && mkdir -m 700 private && echo secret > "
       "private/f && chmod 600 private/f && ln -s \"$PWD/private/f\" "
       "drop/pic.png && chown -h 65534 drop/pic.png && "
       "ln -s drop/pic.png graph.png",
       picture_write_stop("Permission denied")},
      {"the folder owner's link, then another user's", true,
       "chown 65533 . && chmod 1777 . && mkdir -m 1777 drop && "
       "mkdir -m 700 private && echo secret > private/f && "
       "ln -s \"$PWD/private/f\" drop/pic.png && chown -h 65534 drop/pic.png "
       "&& ln -s drop/pic.png graph.png && chown -h 65533 graph.png",
       picture_write_stop("Permission denied")},
      {"another user's link to a folder on the way", true,
       "mkdir -m 1777 drop && mkdir -m 700 private && echo secret > "
       "private/graph.png && ln -s \"$PWD/private\" drop/d && "
       "chown -h 65534 drop/d && ln -s drop/d/graph.png graph.png",
       picture_write_stop("Permission denied")},
      {"the sticky folder owner's link", true,
       "chown 65533 . && chmod 1777 . && echo old > real.png && "
       "ln -s real.png graph.png && chown -h 65533 graph.png",
       ""},
      {"links the rule lets through at every step", false,
       "mkdir -m 1777 drop && echo old > real.png && "
       "ln -s ../real.png drop/pic.png && ln -s drop/pic.png graph.png",
       ""},
      {"forty links", false, forty, ""},
      {"forty-one links", false,
       forty + " && mv graph.png l0 && "
               "ln -s l0 graph.png",
       picture_write_stop("Too many levels of symbolic links")},
      {"a loop of links", false, "ln -s a graph.png && ln -s graph.png a",
       picture_write_stop("Too many levels of symbolic links")},
      {"a link to /", false, "ln -s / graph.png",
       picture_write_stop("Is a directory")},
      {"a link to a link to the folder itself", false,
       "ln -s . here && ln -s here graph.png",
       picture_write_stop("Is a directory")},
  };
  // In the sticky cases a link passes if it belongs to the runner or to the folder's owner. A link
  // of user 65533 in that user's own folder is therefore followed, while a link of user 65534
  // inside `drop`, which root made, is refused even when an allowed link led there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that needs root is passed over with `continue`, not with a skip, which would end the
    // test and lose the later cases that any user can run.
    if (c.needs_root && !running_as_root()) continue;
    TempDir dir;
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    ASSERT_EQ(run_script(dir, c.setup).status, 0) << c.setup;
    const std::string before = listing(dir.path());
    const bool has_private = std::filesystem::exists(dir / "private");
    const std::string private_before =
        has_private ? listing(dir / "private") : "";
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.err, c.err);
    // A successful save changes no names and a stop adds none, so the same listing is expected
    // either way. A helper file left behind would show here.
    EXPECT_EQ(listing(dir.path()), before);
    if (c.err.empty()) {
      EXPECT_EQ(got.status, 0);
      EXPECT_TRUE(testing::read_png(dir / "real.png").has_value());
      EXPECT_TRUE(std::filesystem::is_symlink(dir / "graph.png"));
    } else {
      EXPECT_EQ(got.status, 101);
      if (has_private) {
        EXPECT_EQ(listing(dir / "private"), private_before);
        // The pattern matches the one file in `private`, which is called f in some setups and
        // graph.png in another. Its text must still be the one the setup wrote.
        EXPECT_EQ(run_script(dir, "cat private/*").out, "secret\n");
      }
    }
  }
}

// Kernel settings are never written, and a standard output that is the
// picture's file stops the run before the search.
TEST(FaultTable, KernelFilesAndTheReportsOwnFile) {
  const std::string data = "1:2\n2:1\n1,2,1\n";
  const std::string kernel_stop =
      picture_write_stop("refusing to write into a kernel file system (proc)");
  {
    SCOPED_TRACE("a link to the process's own name in /proc");
    TempDir dir;
    dir.write("Data.txt", data);
    // /proc/self stands for whichever process looks it up, so the link leads the program to its
    // own name file. That file could be written, so the stop has to come from a check of the file
    // system and not from a failed write.
    std::filesystem::create_symlink("/proc/self/comm", dir / "graph.png");
    const RunResult got = testing::run_program(dir);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.err, kernel_stop);
  }
  if (running_as_root() &&
      run_script(TempDir(), "unshare -u true").status == 0) {
    SCOPED_TRACE("a link to a kernel setting, in a namespace of its own");
    TempDir dir;
    dir.write("Data.txt", data);
    std::filesystem::create_symlink("/proc/sys/kernel/domainname",
                                    dir / "graph.png");
    // The new namespace has a domain name of its own, so the setting can be written and read back
    // without touching the machine's. The program's path is passed after the quoted script and is
    // `$0` inside it. "101" followed by "before" shows both the stop and the unchanged setting.
    const RunResult got = run_script(
        dir,
        "unshare -u sh -c 'echo before > /proc/sys/kernel/domainname && "
        "$0 > /dev/null 2> err.txt; echo $?; cat /proc/sys/kernel/domainname'"
        " $BIN");
    EXPECT_EQ(got.out, "101\nbefore\n") << got.err;
    EXPECT_EQ(dir.read("err.txt"), kernel_stop);
  }
  const std::string own_file_stop =
      "graph.png is standard output: the report and the picture cannot share "
      "one file\n";
  struct Case {
    const char* name;
    const char* script;
    // It is empty for the one pair that may share a file: with both streams on /dev/null nothing
    // can be spoilt. The other rows reach one file by its name, by a link or through a FIFO, and
    // must all stop with the same line.
    std::string err;
  } cases[] = {
      {"the report into graph.png", "$BIN > graph.png; echo $?", own_file_stop},
      {"graph.png a link to the report's file",
       "ln -s out.txt graph.png; $BIN > out.txt; echo $?", own_file_stop},
      {"graph.png a link to the FIFO the report goes into",
       "mkfifo pipe; ln -s pipe graph.png; cat pipe > out.txt & "
       "$BIN > pipe; echo $?; wait",
       own_file_stop},
      {"both into /dev/null",
       "ln -s /dev/null graph.png; "
       "$BIN > /dev/null; echo $?",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", data);
    const RunResult got = run_script(dir, c.script);
    EXPECT_EQ(got.out, c.err.empty() ? "0\n" : "101\n");
    EXPECT_EQ(got.err, c.err);
  }
  // Nothing of the report reaches the picture: the check comes before the
  // first byte on standard output.
  struct Held {
    const char* name;
    const char* script;
    // This is what graph.png holds after the stop. With ">" the shell has emptied the file before
    // the program starts, so nothing is left; with ">>" the old bytes must all be there and
    // nothing after them.
    std::string picture;
  } held[] = {
      {"the report into graph.png", "$BIN > graph.png", ""},
      {"the report appended to an old picture", "$BIN >> graph.png",
       "\x89PNG old"},
      {"the report appended through a hard link",
       "ln graph.png report && $BIN >> report", "\x89PNG old"},
      {"the report appended through /proc/self/fd",
       "exec 3>> graph.png && $BIN >> /proc/self/fd/3", "\x89PNG old"},
  };
  // In the last two rows standard output was opened under another name, a hard link or a
  // descriptor's path. A comparison of names would miss both; the file itself has to be compared.
  for (const Held& c : held) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", data);
    dir.write("graph.png", "\x89PNG old");
    const RunResult got = run_script(dir, c.script);
    EXPECT_EQ(got.status, 101);
    EXPECT_EQ(got.err, own_file_stop);
    EXPECT_EQ(dir.read("graph.png"), c.picture);
  }
}

// In a sticky folder that others can write, a file another user put there
// gets nothing of root's: not the picture (owner, mode), not its bytes.
TEST(FaultTable, FilesPlantedInASharedFolder) {
  if (!running_as_root()) GTEST_SKIP() << "needs root and a second owner";
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    // The owner and the mode tell what happened to the planted file. Root's id with 0600 means
    // that a new file of root's took its place; the second user's id with 0666 means that the
    // picture kept the old file's owner and mode, as it does outside the shared sticky case.
    uid_t want_owner;
    mode_t want_mode;
  } cases[] = {
      {"in a sticky folder everyone can write", 01777, 0, 0, 0600},
      {"in a sticky folder a group can write", 01770, 0, 0, 0600},
      {"in the sticky folder of the file's owner", 01777, kOtherUser,
       kOtherUser, 0666},
      {"in a folder without the sticky bit", 0777, 0, kOtherUser, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    ASSERT_EQ(::chmod((dir / "Data.txt").c_str(), 0600), 0);
    dir.write("graph.png", "planted");
    ASSERT_EQ(::chown((dir / "graph.png").c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod((dir / "graph.png").c_str(), 0666), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
    // The umask sets what a fresh file gets: 0666 without the bits of 077 is 0600. As the planted
    // file has 0666, a mode carried over from it cannot be mistaken for a new one.
    const RunResult got =
        run_script(dir, "umask 077; $BIN > /dev/null; echo $?");
    EXPECT_EQ(got.out, "0\n") << got.err;
    const struct stat after = stat_of(dir / "graph.png");
    EXPECT_EQ(after.st_uid, c.want_owner);
    EXPECT_EQ(after.st_mode & 07777, c.want_mode);
    EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
  }
  SCOPED_TRACE("another user's FIFO");
  TempDir dir;
  dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  ASSERT_EQ(::mkfifo((dir / "graph.png").c_str(), 0666), 0);
  ASSERT_EQ(::chown((dir / "graph.png").c_str(), kOtherUser, kOtherGroup), 0);
  // With a reader present, opening the FIFO for writing would succeed, so the stop below cannot be
  // put down to a missing reader. It has to come from who owns the FIFO.
  const int reader =
      ::open((dir / "graph.png").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const RunResult got = testing::run_program(dir);
  char byte = 0;
  const ssize_t read_back = ::read(reader, &byte, 1);
  ::close(reader);
  EXPECT_EQ(got.status, 101);
  EXPECT_EQ(got.err, picture_write_stop("Permission denied"));
  // The program has ended by the time of the read, so 0 means an empty FIFO without a writer,
  // while 1 would mean that a byte of the picture had got through.
  EXPECT_LE(read_back, 0);
}

// Runs `chattr flags` on a folder for as long as it lives, where the file
// system and the runner allow it.
class FolderAttributes {
 public:
  // The object keeps a reference to `dir`, so it must be declared after the folder and go away
  // before it. That order also clears the attribute first, as an append-only or immutable folder
  // lets no name in it be removed.
  FolderAttributes(const TempDir& dir, const std::string& flags)
      : dir_(dir), flags_(flags) {
    set_ = chattr("+") == 0;
  }
  ~FolderAttributes() {
    // The attribute is taken off only if this object put it on, so a file system without such
    // attributes is not asked a second time.
    if (set_) (void)chattr("-");
  }
  // Copying is ruled out because the copy's destructor would clear the attribute while the first
  // object still counts on it.
  FolderAttributes(const FolderAttributes&) = delete;
  FolderAttributes& operator=(const FolderAttributes&) = delete;
  [[nodiscard]] bool set() const { return set_; }

 private:
  int chattr(const std::string& sign) const {
    // std::system returns 0 when the command ran and succeeded, which is what the constructor
    // tests for. The error text is thrown away, since a refusal is an expected answer that the
    // tests turn into a skip.
    return std::system(("chattr " + sign + flags_ + " " +
                        testing::shell_quote(dir_.path().string()) +
                        " 2> /dev/null")
                           .c_str());
  }
  const TempDir& dir_;
  std::string flags_;
  bool set_ = false;
};

// Where the folder takes no new file, graph.png is written in place only
// where that is whole and safe, and no stray name is left anywhere.
TEST(FaultTable, InPlaceOnlyWhereWholeAndSafe) {
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  const std::string data = complete_graph(40);
  struct Case {
    const char* name;
    const char* flags;
    bool old_picture;
    bool second_name;
    std::string err;
  } cases[] = {
      {"an append-only folder", "a", true, false, ""},
      {"an append-only folder without an old picture", "a", false, false, ""},
      {"an immutable folder", "i", true, false, ""},
      {"an append-only folder, graph.png with a second name", "a", true, true,
       picture_write_stop(
           "the folder takes no new file and the old one has 2 names")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", data);
    if (c.old_picture) dir.write("graph.png", std::string(300'000, 'x'));
    if (c.second_name) {
      std::filesystem::create_hard_link(dir / "graph.png", dir / "other");
    }
    const std::string before = listing(dir.path());
    // The inode is noted only where there is an old picture, since stat_of marks the test as
    // failed for a missing file. After the save the same number means that the old file was
    // rewritten and not replaced.
    const ino_t inode = c.old_picture ? stat_of(dir / "graph.png").st_ino : 0;
    // The attribute comes after the files are made: an immutable folder would refuse them, and an
    // append-only one lets nothing be renamed or removed later.
    FolderAttributes attributes(dir, c.flags);
    if (!attributes.set()) {
      GTEST_SKIP() << "no chattr +" << c.flags << " here";
    }
    // The script's own files stay out of the folder.
    const RunResult got = run_script(
        TempDir(), "cd " + testing::shell_quote(dir.path().string()) +
                       " && $BIN > /dev/null; echo $?");
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, c.err.empty() ? "0\n" : "101\n");
    // Without an old picture one name is added, so "Data.txt" becomes "Data.txt" and "graph.png";
    // otherwise the listing must not change. A helper file would stay visible, because the
    // attribute keeps it from being removed.
    const std::string names = c.old_picture ? before : before + "graph.png\n";
    EXPECT_EQ(listing(dir.path()), names);
    if (c.err.empty()) {
      EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
      if (c.old_picture) {
        EXPECT_EQ(stat_of(dir / "graph.png").st_ino, inode);
      }
    } else {
      // `other` is the same file as graph.png under a second name, so its unchanged bytes show
      // that the refused save did not write through to it.
      EXPECT_EQ(dir.read("other"), std::string(300'000, 'x'));
    }
  }
}

// `source` seen through a FUSE mount at `at` (bindfs) for as long as it
// lives, where the machine allows it; why not otherwise.
class FuseView {
 public:
  // The conditions are tried in order and the first that fails leaves its reason. If none does,
  // bindfs has mounted the view and why_not_ stays empty; an empty reason is thus the sign of
  // success, both for the tests and for the destructor.
  FuseView(const TempDir& source, const TempDir& at) : at_(at) {
    if (!running_as_root()) {
      why_not_ = "needs root";
    } else if (!std::filesystem::exists("/dev/fuse")) {
      why_not_ = "no /dev/fuse here";
    } else if (run_script(TempDir(), "command -v bindfs").status != 0) {
      why_not_ = "no bindfs here";
    } else if (const RunResult mounted = run_script(
                   TempDir(),
                   "bindfs " + testing::shell_quote(source.path().string()) +
                       " " + testing::shell_quote(at.path().string()));
               mounted.status != 0) {
      why_not_ = "bindfs cannot mount here: " + mounted.err;
    }
  }
  ~FuseView() {
    // Unmounting is tried only when the mount came about. It has to happen while both folders
    // still exist, so an object of this class must be declared after them.
    if (why_not_.empty()) {
      (void)std::system(
          ("umount " + testing::shell_quote(at_.path().string())).c_str());
    }
  }
  // A copy would unmount the view when it went away, while the first object still used it.
  FuseView(const FuseView&) = delete;
  FuseView& operator=(const FuseView&) = delete;
  [[nodiscard]] const std::string& why_not() const { return why_not_; }

 private:
  const TempDir& at_;
  std::string why_not_;
};

// The sizes of the files in `dir` under the names a save gives its new
// files.
std::vector<std::uintmax_t> new_file_sizes(const std::filesystem::path& dir) {
  std::vector<std::uintmax_t> sizes;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The prefix is the one that PlantedTemporaryNamesStopNothing plants files under, and it
    // leaves out graph.png itself, which has no leading dot. If the program names its new files
    // otherwise, this returns an empty list.
    if (entry.path().filename().string().starts_with(".graph.png.")) {
      sizes.push_back(entry.file_size());
    }
  }
  return sizes;
}

// An append-only folder seen through FUSE, which reports no attributes: the
// one new file the save names can be neither renamed nor removed there, and
// the save goes in place rather than make another, on its second try too.
TEST(FaultTable, AppendOnlyFolderThroughFuse) {
  struct Case {
    const char* name;
    bool old_picture;
    bool second_name;
    std::string err;
  } cases[] = {
      {"an old picture", true, false, ""},
      {"an old picture with a second name", true, true,
       picture_write_stop(
           "the folder takes no new file and the old one has 2 names")},
      {"no old picture", false, false,
       picture_write_stop("Operation not permitted")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir source;
    TempDir view;
    source.write("Data.txt", complete_graph(30));
    if (c.old_picture) source.write("graph.png", std::string(200'000, 'x'));
    if (c.second_name) {
      std::filesystem::create_hard_link(source / "graph.png", source / "other");
    }
    const ino_t inode =
        c.old_picture ? stat_of(source / "graph.png").st_ino : 0;
    // The attribute goes on the source folder and not on the view. The program works in the view,
    // so it learns of the restriction only when a rename or a removal is refused.
    FolderAttributes attributes(source, "a");
    if (!attributes.set()) GTEST_SKIP() << "no chattr +a here";
    // Locals go away in reverse order: the view is unmounted first, then the attribute is cleared,
    // then the two folders go. Moving this line above the others would break that order.
    FuseView fuse(source, view);
    if (!fuse.why_not().empty()) GTEST_SKIP() << fuse.why_not();
    const RunResult got = run_script(
        TempDir(), "cd " + testing::shell_quote(view.path().string()) +
                       " && timeout 60 $BIN > /dev/null; echo $?");
    EXPECT_EQ(got.out, c.err.empty() ? "0\n" : "101\n");
    EXPECT_EQ(got.err, c.err);
    // The first new file's name stays, since the folder will not let it go,
    // emptied; no second one is made.
    EXPECT_EQ(new_file_sizes(source.path()), std::vector<std::uintmax_t>{0});
    if (c.err.empty()) {
      EXPECT_EQ(stat_of(source / "graph.png").st_ino, inode);
      EXPECT_TRUE(testing::read_png(source / "graph.png").has_value());
    } else if (c.old_picture) {
      EXPECT_EQ(source.read("graph.png"), std::string(200'000, 'x'));
    } else {
      EXPECT_FALSE(std::filesystem::exists(source / "graph.png"));
    }
  }
}

// A lock that another process holds on graph.png, a reader's as well as a
// writer's, ends the in-place save after a short wait, with the file as it
// was and one line that says why.
TEST(FaultTable, HeldLocksEndTheWait) {
  if (!running_as_root()) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    // The two commands differ in who holds the lock: F_OFD_SETLK ties it to the open file, F_SETLK
    // to the process. Both must hold up the program.
    int command;  // F_OFD_SETLK or F_SETLK
    short type;
  } cases[] = {
      {"another process's read lock", F_OFD_SETLK, F_RDLCK},
      {"another process's write lock", F_OFD_SETLK, F_WRLCK},
      {"a classic read lock", F_SETLK, F_RDLCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", complete_graph(20));
    dir.write("graph.png", "the old picture");
    // A read lock needs a descriptor open for reading and a write lock one open for writing, hence
    // the choice of mode. A classic lock is lost as soon as its process closes any descriptor of
    // the file, so graph.png is written before this and read again only after the run.
    const int holder =
        ::open((dir / "graph.png").c_str(),
               (c.type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The zeroed fields count: a start and length of 0 cover the whole file however long it grows,
    // and F_OFD_SETLK refuses a structure whose l_pid is not 0.
    struct flock whole {};
    whole.l_type = c.type;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, c.command, &whole), 0) << std::strerror(errno);
    const std::string before = listing(dir.path());
    // An append-only folder lets no new file be renamed over graph.png, so the program has to
    // write in place, the only way on which the lock matters.
    FolderAttributes attributes(dir, "a");
    if (!attributes.set()) {
      ::close(holder);
      GTEST_SKIP() << "no chattr +a here";
    }
    const RunResult got = run_script(
        TempDir(), "cd " + testing::shell_quote(dir.path().string()) +
                       " && timeout 20 $BIN > /dev/null; echo $?");
    ::close(holder);
    EXPECT_EQ(got.out, "101\n");
    // This line is spelled out because picture_write_stop would put "cannot write graph.png" in
    // front of the reason, which this stop does not have.
    EXPECT_EQ(got.err,
              "Failed to draw graph: graph.png is locked by another process "
              "(stopped at src/main:401:51)\n");
    EXPECT_EQ(dir.read("graph.png"), "the old picture");
    EXPECT_EQ(listing(dir.path()), before);
  }
}

// Among devices only the null device and terminals take the picture; any
// other is refused from what the walk saw, before it is opened.
TEST(FaultTable, OnlyTheNullDeviceAndTerminalsAmongDevices) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to make device nodes";
  struct Case {
    const char* name;
    unsigned int major_number;
    unsigned int minor_number;
    bool behind_a_link;
    bool written;
  } cases[] = {
      {"the null device", 1, 3, false, true},
      {"the null device behind a link", 1, 3, true, true},
      {"the zero device", 1, 5, false, false},
      {"the zero device behind a link", 1, 5, true, false},
      {"the full device behind a link", 1, 7, true, false},
  };
  const std::string refused = picture_write_stop(
      "refusing to write a device other than a terminal or /dev/null");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    const std::filesystem::path node =
        dir / (c.behind_a_link ? "device" : "graph.png");
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666,
                      ::makedev(c.major_number, c.minor_number)),
              0)
        << std::strerror(errno);
    if (c.behind_a_link) {
      std::filesystem::create_symlink("device", dir / "graph.png");
    }
    // Whether the program opened the device at all.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is on the node itself, so it also sees an open that comes through the link. It
    // must be in place before the run, as earlier opens are not reported.
    ASSERT_GE(::inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
    const RunResult got = testing::run_program(dir);
    alignas(inotify_event) char events[4096];
    // The descriptor is non-blocking: with no event waiting the read returns -1 at once, and with
    // one it returns the event's size. A negative `seen` therefore means that the program never
    // opened the device, and a positive one that it did.
    const ssize_t seen = ::read(watch, events, sizeof events);
    ::close(watch);
    if (c.written) {
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.err, "");
      EXPECT_GT(seen, 0);
    } else {
      EXPECT_EQ(got.status, 101);
      EXPECT_EQ(got.err, refused);
      EXPECT_LT(seen, 0);
    }
  }
}

// A terminal takes the picture as it takes any other bytes.
TEST(FaultTable, PictureIntoATerminal) {
  // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    if (master >= 0) ::close(master);
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  const std::string terminal = ::ptsname(master);
  // The slave kept open and raw, so that the bytes come through as written.
  const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  // A terminal by default writes "\n" as "\r\n", and the PNG signature holds such bytes, so the
  // picture would arrive changed. Keeping the slave open also matters at the end: once no slave is
  // open, a read on the master fails.
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  TempDir dir;
  dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
  std::filesystem::create_symlink(terminal, dir / "graph.png");
  std::string taken;
  std::atomic<bool> finished = false;
  // The thread has to read while the program writes, since a terminal buffers little and the
  // program would wait for ever on a full one. `finished` is looked at only after 100 ms without
  // data, so bytes still on their way when the program ends are collected first.
  std::thread reader([&] {
    char bytes[65536];
    for (;;) {
      pollfd ready{master, POLLIN, 0};
      const int events = ::poll(&ready, 1, 100);
      if (events > 0) {
        const ssize_t n = ::read(master, bytes, sizeof bytes);
        if (n <= 0) break;
        taken.append(bytes, static_cast<std::size_t>(n));
      } else if (finished) {
        break;
      }
    }
  });
  const RunResult got = testing::run_program(dir);
  finished = true;
  // After the join nothing else touches `taken`, so it can be read without a lock.
  reader.join();
  ::close(slave);
  ::close(master);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(taken.starts_with("\x89PNG\r\n\x1A\n"));
  // The last chunk of a PNG has no data, so its type and checksum are the same eight bytes in
  // every file. Finding them at the end shows that the whole picture came through.
  EXPECT_TRUE(taken.ends_with("IEND\xAE\x42\x60\x82"));
}

// A system without /proc: a linked graph.png is saved all the same,
// by root and by another user.
TEST(FaultTable, LinkedPictureWithoutProc) {
#ifdef GRAPH_LOOPS_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime reads /proc at the end of a run";
#endif
  if (!running_as_root() ||
      run_script(TempDir(), "unshare -m true").status != 0) {
    GTEST_SKIP() << "needs root and a mount namespace";
  }
  for (const bool as_other : {false, true}) {
    SCOPED_TRACE(as_other ? "another user" : "root");
    if (as_other && !can_run_as_other_user()) continue;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
    std::filesystem::create_directory(dir / "pictures");
    ASSERT_EQ(::chmod((dir / "pictures").c_str(), 0777), 0);
    dir.write("pictures/real.png", "old");
    ASSERT_EQ(::chmod((dir / "pictures/real.png").c_str(), 0666), 0);
    std::filesystem::create_symlink("pictures/real.png", dir / "graph.png");
    // The command runs inside a quoted `sh -c` script, where the program's path arrives as `$0`
    // and not as `$BIN`.
    const std::string run =
        as_other ? as_other_user("$0 > /dev/null") : "$0 > /dev/null";
    // The empty tmpfs covers /proc inside the new mount namespace only and goes away with it. If
    // the mount fails, the program does not run and the mount's status is printed, so the check
    // for "0" fails and the test cannot pass with /proc still there.
    const RunResult got =
        run_script(dir, "unshare -m sh -c 'mount -t tmpfs none /proc && " +
                            run + "; echo $?' $BIN");
    EXPECT_EQ(got.out, "0\n");
    EXPECT_EQ(got.err, "");
    EXPECT_TRUE(testing::read_png(dir / "pictures/real.png").has_value());
    EXPECT_EQ(listing(dir / "pictures"), "real.png\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "graph.png"));
  }
}

// Another user's runs in a folder that takes no new file from them: runs
// at once, each from a folder of its own with other data and a link to the
// one graph.png, take turns in place and leave one whole picture; a file
// with a second name is not written in place.
TEST(FaultTable, InPlaceRunsAtOnceAndSecondNames) {
  if (!can_run_as_other_user()) GTEST_SKIP() << "needs a second user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  dir.write("graph.png", "old");
  ASSERT_EQ(::chown((dir / "graph.png").c_str(), kOtherUser, kOtherGroup), 0);
  std::string runs;
  for (int i = 1; i <= 8; ++i) {
    const std::string run = "run" + std::to_string(i);
    std::filesystem::create_directory(dir / run);
    // The eight runs use graphs of 35 to 70 nodes, so their pictures differ. Bytes mixed from two
    // runs can then be told from one whole picture.
    dir.write(run + "/Data.txt", complete_graph(30 + 5 * i));
    std::filesystem::create_symlink("../graph.png", dir / run / "graph.png");
    // The redirection stands outside setpriv's command, so root's shell opens the report file in a
    // folder where the second user could not create it. The "&" starts the runs side by side, and
    // the `wait` in the script gathers them.
    runs += "(cd " + run + " && " + as_other_user("$BIN") + " > ../" + run +
            ".txt) & ";
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The number of "Graph saved" lines is the number of runs that saved. The reports are removed
    // after each round, so that the next count starts anew and the listing after the loop holds
    // only the folder's own names.
    const RunResult got = run_script(
        dir, runs + "wait; cat run*.txt | grep -c 'Graph saved'; rm run*.txt");
    // A run that waits for the others longer than the lock's bound (about
    // a second, which eight slow runs in turn can pass) stops with the one
    // lock line and leaves the picture to the others; every other saves.
    const int saved = std::atoi(got.out.c_str());
    EXPECT_GE(saved, 1) << got.err;
    std::string stops;
    // Each run that did not save owes one lock line: with 6 saved, two are expected. The lines are
    // all alike, so the order in which the runs stop does not matter.
    for (int stopped = saved; stopped < 8; ++stopped) {
      stops +=
          "Failed to draw graph: graph.png is locked by another process "
          "(stopped at src/main:401:51)\n";
    }
    EXPECT_EQ(got.err, stops);
    const std::string bytes = dir.read("graph.png");
    const std::string end = "IEND\xAE\x42\x60\x82";
    // The first "IEND" must be the one that ends the file, 8 bytes before its end. The end of a
    // second picture, or the rest of a longer one behind a shorter, would move one of the two
    // numbers.
    EXPECT_EQ(bytes.find("IEND"), bytes.size() - end.size());
    EXPECT_TRUE(bytes.ends_with(end));
    EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
  }
  EXPECT_EQ(listing(dir.path()),
            "graph.png\nrun1\nrun2\nrun3\nrun4\nrun5\nrun6\nrun7\nrun8\n");
  SCOPED_TRACE("a second name");
  dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
  dir.write("graph.png", "old");
  std::filesystem::create_hard_link(dir / "graph.png", dir / "other");
  const RunResult got =
      run_script(dir, as_other_user("$BIN > /dev/null; echo $?"));
  EXPECT_EQ(got.out, "101\n");
  EXPECT_EQ(got.err, picture_write_stop("the folder takes no new file and the "
                                        "old one has 2 names"));
  EXPECT_EQ(dir.read("other"), "old");
}

// A data file that cannot be used runs as an empty one, with one warning
// line that says why.
TEST(FaultTable, UnreadableDataFilesWarn) {
  struct Case {
    const char* name;
    const char* setup;  // a shell command run in the folder
    bool as_other_user;
    // This is the middle part of the warning line. The byte in the UTF-8 case is counted from 0:
    // "1:2" and its newline take 0 to 3, "# caf" takes 4 to 8, and the bad byte is number 9.
    std::string warning;
  } cases[] = {
      {"missing", "true", false, "No such file or directory"},
      {"a directory", "mkdir Data.txt", false, "Is a directory"},
      {"a FIFO", "mkfifo Data.txt", false, "not a regular file"},
      {"not valid UTF-8", "printf '1:2\\n# caf\\351\\n' > Data.txt", false,
       "not valid UTF-8 at byte 9"},
      {"unreadable to the runner", "echo 1:2 > Data.txt; chmod 600 Data.txt",
       true, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_other_user && !running_as_root()) continue;
    TempDir dir;
    // The folder and the old picture are opened to everyone so that, in the row run as the second
    // user, only Data.txt is out of reach and the save itself can succeed.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    dir.write("graph.png", "old");
    ASSERT_EQ(::chmod((dir / "graph.png").c_str(), 0666), 0);
    ASSERT_EQ(run_script(dir, c.setup).status, 0);
    const std::string run = "$BIN > out.txt 2> err.txt; echo $?";
    // Even in the second user's row the shell that opens out.txt and err.txt is the runner's own;
    // only the program changes user.
    const RunResult got =
        run_script(dir, c.as_other_user ? as_other_user(run) : run);
    EXPECT_EQ(got.out, "0\n");
    EXPECT_EQ(dir.read("err.txt"),
              "warning: ./Data.txt: " + c.warning + "; read as empty\n");
    const std::string out = dir.read("out.txt");
    EXPECT_EQ(out.substr(0, out.find("Algorithm took ")),
              "Starting...\n\n" + std::string(kDone));
    const auto image = testing::read_png(dir / "graph.png");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->height, 900u);
  }
}

// Signals that whoever started the run ignored stay ignored, also while
// graph.png is written.
TEST(FaultTable, IgnoredSignalsStayIgnoredDuringTheSave) {
  TempDir dir;
  dir.write("Data.txt", complete_graph(150));
  // An ignored signal stays ignored across exec, so the trap must be set before the program
  // starts. The loop sends all three signals again and again until the process is gone, so that
  // some arrive while the picture is written. A death by SIGHUP would print 129 instead of 0.
  const RunResult got = run_script(
      dir,
      "trap '' HUP INT QUIT; $BIN > /dev/null & pid=$!; "
      "while kill -HUP $pid 2> /dev/null && kill -INT $pid 2> /dev/null && "
      "kill -QUIT $pid 2> /dev/null; do :; done; wait $pid; echo $?");
  EXPECT_EQ(got.out, "0\n") << got.err;
  EXPECT_EQ(listing(dir.path()), "Data.txt\ngraph.png\n");
  EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
}

// Temporary names cannot be guessed: as the first process of a pid
// namespace, files planted under the names a pid would give stop nothing.
TEST(FaultTable, PlantedTemporaryNamesStopNothing) {
  TempDir dir;
  if (run_script(dir, "unshare -pf true").status != 0) {
    GTEST_SKIP() << "no pid namespace here";
  }
  dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
  // The loop plants 102 empty files, .graph.png.1.0 to .graph.png.1.101. In the new namespace the
  // forked shell is process 1, and `exec` lets the program take over that number, so names built
  // from the pid and a counter would run into the planted ones.
  const RunResult got = run_script(
      dir,
      "i=0; while [ $i -le 101 ]; do : > .graph.png.1.$i; i=$((i+1)); done; "
      "unshare -pf sh -c 'exec $0 > /dev/null' $BIN; echo $?");
  EXPECT_EQ(got.out, "0\n") << got.err;
  EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
}

// Whatever fontconfig's configuration says, the error stream holds only
// the program's own line; a font path from outside is shown escaped.
TEST(FaultTable, FontTroubleKeepsTheErrorStreamOneEscapedLine) {
  const char* fonts[] = {
      "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
  TempDir dir;
  dir.write("Data.txt", "1:2\n2:1\n1,2,1\n");
  dir.write("typed.conf",
            "<?xml version=\"1.0\"?>\n<fontconfig>\n"
            "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
            "<match target=\"pattern\"><edit name=\"weight\" "
            "mode=\"assign\"><string>heavy</string></edit></match>\n"
            "</fontconfig>\n");
  // fontconfig leaks the values it refuses; the sanitized build would
  // report that leak of the library's as its own.
  const std::string typed = "ASAN_OPTIONS=detect_leaks=0 FONTCONFIG_FILE=" +
                            (dir / "typed.conf").string();
  const RunResult good = testing::run_program(dir, "", typed);
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  // A folder in place of graph.png forces a stop, so the odd configuration is tried on a failing
  // run too, where the error stream must hold the program's line and nothing of fontconfig's.
  std::filesystem::remove(dir / "graph.png");
  std::filesystem::create_directory(dir / "graph.png");
  const RunResult stopped = testing::run_program(dir, "", typed);
  EXPECT_EQ(stopped.status, 101);
  EXPECT_EQ(stopped.err, picture_write_stop("Is a directory"));
  std::filesystem::remove(dir / "graph.png");

  const char* font = nullptr;
  for (const char* f : fonts) {
    // There is no break, so the last path that exists is taken. The skip below comes after the
    // first half of the test, which needs no font of its own.
    if (std::filesystem::exists(f)) font = f;
  }
  if (font == nullptr) GTEST_SKIP() << "no known bold face to copy";
  // A face in fontconfig's cache whose file FreeType then cannot read: the
  // cache holds while the folder's time stays.
  std::filesystem::create_directory(dir / "fonts");
  std::filesystem::create_directory(dir / "cache");
  // The name holds an escape byte, the start of a terminal colour command. It must show up in the
  // stop line as the four characters \x1B and never as the byte itself.
  const std::string evil = "evil\x1B[31m.ttf";
  std::filesystem::copy_file(font, dir / "fonts" / evil);
  // This configuration names one font folder and includes no system file, so the copied face is
  // the only one to be found. The cache is kept in the test's folder as well.
  dir.write("cached.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                               (dir / "fonts").string() + "</dir><cachedir>" +
                               (dir / "cache").string() +
                               "</cachedir></fontconfig>\n");
  const std::string cached =
      "FONTCONFIG_FILE=" + (dir / "cached.conf").string();
  // This run must succeed first, as it fills the cache with the good face that the next run then
  // looks up.
  ASSERT_EQ(testing::run_program(dir, "", cached).status, 0);
  {
    // The file is emptied and rewritten under its name, which leaves the folder's own time alone;
    // removing and creating it again would change that time and spoil the cache. The braces close
    // the stream, so its bytes are in the file before the program runs.
    std::ofstream spoil(dir / "fonts" / evil,
                        std::ios::binary | std::ios::trunc);
    spoil << "not a font";
  }
  const RunResult spoiled = testing::run_program(dir, "", cached);
  EXPECT_EQ(spoiled.status, 101);
  EXPECT_TRUE(spoiled.err.starts_with(
      "Failed to draw graph: cannot load the font face \"" +
      (dir / "fonts").string() + "/evil\\x1B[31m.ttf\" for "))
      << spoiled.err;
  EXPECT_EQ(std::count(spoiled.err.begin(), spoiled.err.end(), '\n'), 1);
  // FreeType's reason in its own words, not its number.
  EXPECT_TRUE(spoiled.err.ends_with(
      ": unknown file format (stopped at src/main:401:51)\n"))
      << spoiled.err;
  EXPECT_EQ(spoiled.err.find('\x1B'), std::string::npos);
}

// Whatever standard streams the run is given and whatever fontconfig is
// told, standard output holds the report alone and standard error the
// program's own lines.  The text is big enough for the fonts to load while
// it is read, where a closed standard error once made the data file's
// descriptor the one that fontconfig's quieting swapped.
TEST(FaultTable, StandardStreamsHoldTheProgramsBytesAlone) {
  TempDir dir;
  std::string data;
  // The filler lines hold neither ':' nor ',' and add nothing to the report. They bring the text
  // to at least 2 << 20 = 2,097,152 bytes before the real graph begins.
  while (data.size() < std::size_t{2} << 20) {
    data += "# a line that no rule reads and that makes the text long\n";
  }
  data += complete_graph(12);
  dir.write("Data.txt", data);
  ASSERT_EQ(run_script(dir, "$BIN > want.txt; echo $?").out, "0\n");
  const std::string want = dir.read("want.txt");
  const auto want_image = testing::read_png(dir / "graph.png");
  ASSERT_TRUE(want_image.has_value());
  // The cut found in the reference report serves for the other runs too: the text before the
  // timing line is the same in each, so it has the same length.
  const std::size_t cut = want.rfind("Algorithm took ");
  ASSERT_NE(cut, std::string::npos);
  struct Case {
    const char* name;
    std::string script;  // writes out.txt, and err.txt where stderr is open
    bool error_stream;
  } cases[] = {
      {"standard error closed", "exec 2>&-; $BIN > out.txt; echo $?", false},
      {"standard input closed", "exec <&-; $BIN > out.txt 2> err.txt; echo $?",
       true},
      {"fontconfig's debug text asked for",
       "FC_DEBUG=1 $BIN > out.txt 2> err.txt; echo $?", true},
      {"every debug bit of fontconfig's, with a match filter",
       "FC_DEBUG=65535 FC_DBG_MATCH_FILTER=family,file "
       "$BIN > out.txt 2> err.txt; echo $?",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The picture of the run before is removed, so the one compared below can only come from this
    // run.
    std::filesystem::remove(dir / "graph.png");
    const RunResult got = run_script(dir, c.script);
    EXPECT_EQ(got.out, "0\n");
    EXPECT_EQ(dir.read("out.txt").substr(0, cut), want.substr(0, cut));
    if (c.error_stream) {
      EXPECT_EQ(dir.read("err.txt"), "");
    }
    const auto image = testing::read_png(dir / "graph.png");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->height, want_image->height);
    EXPECT_TRUE(image->pixels == want_image->pixels);
  }
#ifndef GRAPH_LOOPS_SANITIZED
  // The sanitizers' runtime needs descriptors of its own: it tells
  // readable memory by writing it into a pipe.
  {
    // Only the standard three open, as a shell gives them; the shell
    // redirects before the limit, which leaves it no room of its own.
    SCOPED_TRACE("four descriptors in all");
    // With a limit of 4 only descriptors 0 to 3 may be used, which leaves a single one beyond the
    // standard streams. `exec` puts the program in the subshell's place, so no shell shares the
    // limit with it.
    const RunResult got =
        run_script(dir,
                   "(exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- > out.txt "
                   "2> err.txt; ulimit -n 4; exec $BIN); echo $?");
    EXPECT_EQ(got.out, "101\n") << got.err;
    const std::string err = dir.read("err.txt");
    EXPECT_TRUE(err.starts_with("Failed to draw graph: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The search and its report need no more descriptors and are complete. Only the closing lines
    // are missing, as the picture could not be drawn.
    EXPECT_EQ(dir.read("out.txt"), want.substr(0, want.find("Graph saved")));
  }
#endif
}

// A file of the kernel's gives its size as 0 whatever it holds: it is read
// to its end, here to its first line, which is no node line.
TEST(FaultTable, DataFileWhoseSizeReadsAsZero) {
  TempDir dir;
  // /proc/self is looked up by the program, so it reads its own status file. That file's first
  // line begins with "Name:", which looks like a node line whose id is no number, and the expected
  // stop quotes just that piece.
  std::filesystem::create_symlink("/proc/self/status", dir / "Data.txt");
  const RunResult got = testing::run_program(dir);
  EXPECT_EQ(got.status, 101);
  EXPECT_EQ(got.out, "Starting...\n");
  EXPECT_EQ(got.err,
            "reading a number failed: invalid digit at ./Data.txt line 1, "
            "piece \"Name\" (stopped at src/main:32:43)\n");
}

// A disk that fills during the save leaves the old picture whole and no
// stray file.  Needs a small file system of its own, mounted in a mount
// namespace of the test's.
TEST(FaultTable, FullDiskKeepsTheOldPicture) {
  TempDir dir;
  if (run_script(dir, "unshare -m true").status != 0) {
    GTEST_SKIP() << "no mount namespace here";
  }
  // The first run, on an empty file, makes a small picture that fits on the tiny disk as the old
  // one. The data is then swapped for a graph of 100 nodes, whose picture must not fit in what is
  // left.
  dir.write("Data.txt", "");
  ASSERT_EQ(testing::run_program(dir).status, 0);
  std::filesystem::rename(dir / "graph.png", dir / "old.png");
  dir.write("Data.txt", complete_graph(100));
  // The small disk exists only inside the namespace, so whatever is to be checked is copied out of
  // it before the shell ends. `ls -A` also lists names that begin with a dot, among which a helper
  // file would be.
  const RunResult got = run_script(
      dir,
      "mkdir full && unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs full "
      "&& cp Data.txt full/ && cp old.png full/graph.png && cd full && "
      "{ $BIN > /dev/null 2> ../err.txt; echo $? > ../status.txt; "
      "cp graph.png ../after.png; ls -A > ../listing.txt; }'");
  // This is the status of the script, not of the program: it shows that the disk was mounted and
  // the copies were made. The program's own status is in status.txt.
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(dir.read("status.txt"), "101\n");
  EXPECT_EQ(dir.read("err.txt"), picture_write_stop("No space left on device"));
  EXPECT_EQ(dir.read("after.png"), dir.read("old.png"));
  EXPECT_EQ(dir.read("listing.txt"), "Data.txt\ngraph.png\n");
}

// Killed or interrupted near the end of a run, or racing another run, the
// program leaves graph.png as the old picture or a whole new one, and no
// stray file.
TEST(FaultTable, StoppedOrRacingRunsLeaveAWholePicture) {
  TempDir dir;
  dir.write("Data.txt", complete_graph(150));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_script(dir, "$BIN > /dev/null").status, 0);
  // The time of one full run sets the scale for the delays below, so the signals fall near the end
  // on fast and slow machines alike.
  const double whole =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  // For 150 nodes this gives 900 + 40 * 149 = 6860. Old and new pictures come from the same data,
  // so a whole picture has this height whichever run made it.
  const auto height = 900u + 40u * 149u;
  const char* signals[] = {"KILL", "TERM", "INT"};
  for (int step = 0; step < 9; ++step) {
    // The nine delays go from 0.4 to 1.04 of a full run, so the last may come after the program
    // has ended. The signals take turns, and each is sent at an early, a middle and a late point.
    const double delay = whole * (0.4 + 0.08 * step);
    const char* signal = signals[step % 3];
    SCOPED_TRACE(std::string(signal) + " after " + std::to_string(delay) +
                 " s");
    (void)run_script(dir, "$BIN > /dev/null 2>&1 & pid=$!; sleep " +
                              std::to_string(delay) + "; kill -" + signal +
                              " $pid; wait $pid");
    const auto image = testing::read_png(dir / "graph.png");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->height, height);
    // SIGKILL cannot be caught, so in a third of the steps no clean-up by the program can remove a
    // file it left under another name.
    EXPECT_EQ(listing(dir.path()), "Data.txt\ngraph.png\n");
  }
  SCOPED_TRACE("two runs at once");
  const RunResult got =
      run_script(dir, "$BIN > a.txt & $BIN > b.txt & wait; echo done");
  EXPECT_EQ(got.out, "done\n");
  // Both runs have to report success: in a folder that takes new files, neither may stop because
  // of the other.
  EXPECT_NE(dir.read("a.txt").find("Graph saved to graph.png\n"),
            std::string::npos);
  EXPECT_NE(dir.read("b.txt").find("Graph saved to graph.png\n"),
            std::string::npos);
  const auto image = testing::read_png(dir / "graph.png");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->height, height);
  EXPECT_EQ(listing(dir.path()), "Data.txt\na.txt\nb.txt\ngraph.png\n");
}

// A standard output left non-blocking is waited on, not given up.
TEST(FaultTable, NonBlockingStdoutWithASlowReader) {
  TempDir dir;
  dir.write("Data.txt", complete_graph(150));
  const std::string want = testing::run_program(dir).out;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The flag belongs to the open pipe end and not to the descriptor number, so it is still there
  // after dup2 in the child. The read end is separate and stays blocking, which the loop below
  // relies on.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // dup2 leaves descriptor 1 without the close-on-exec flag, so it outlives the exec while the
    // two originals close. The child leaves with _exit, which does not flush buffers copied from
    // the test, and 120 and 121 tell which step failed.
    if (::chdir(dir.path().c_str()) != 0 || ::dup2(fds[1], 1) < 0) _exit(120);
    ::execl(GRAPH_LOOPS_BINARY, GRAPH_LOOPS_BINARY, nullptr);
    _exit(121);
  }
  ::close(fds[1]);
  // Nobody reads for 300 ms, so the program fills the pipe and its next write is turned away
  // instead of waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string got;
  char buffer[1 << 16];
  for (;;) {
    // The loop ends when the last write end is closed, that is, when the program is gone. This
    // works only because the parent has closed its own write end above.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
    // A slow reader: small pauses while the writer finds the pipe full.
    if (got.size() % 7 == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::close(fds[0]);
  int status = 0;
  // The child is waited for only after the pipe has been read to its end. Waiting first would
  // hang, with the program held up by a full pipe that nobody empties.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The report has to be far larger than a pipe holds, or the program would never meet a full one.
  // More than 2 MiB against a usual 64 KiB makes sure of that.
  ASSERT_GT(want.size(), std::size_t{2} << 20);
  const std::size_t cut = want.rfind("Algorithm took ");
  EXPECT_EQ(got.substr(0, cut), want.substr(0, cut));
}

}  // namespace
}  // namespace graph_loops
