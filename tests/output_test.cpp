#include "output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "memory_sinks.hpp"

namespace graph_loops {
namespace {

// Takes `budget` bytes in total, then fails every write with EPIPE.
class FailingSink final : public Sink {
 public:
  explicit FailingSink(std::size_t budget) : budget_(budget) {}
  std::expected<void, WriteError> write_all(std::string_view bytes) override {
    ++calls;
    if (bytes.size() > budget_) return std::unexpected(WriteError{EPIPE});
    budget_ -= bytes.size();
    text.append(bytes);
    return {};
  }
  std::string text;
  int calls = 0;

 private:
  std::size_t budget_;
};

TEST(Output, KeepsBytesInOrderAcrossBufferBoundaries) {
  StringSink sink;
  Output out(sink, 8);
  std::string want;
  for (const std::string& piece :
       std::vector<std::string>{"ab", "", "cdefgh", "i", "0123456789abcdefg",
                                "xyz", std::string(40, 'q')}) {
    out.put(piece);
    want += piece;
  }
  ASSERT_TRUE(out.flush().has_value());
  EXPECT_EQ(sink.text, want);
  ASSERT_TRUE(out.flush().has_value());
  EXPECT_EQ(sink.text, want);
}

TEST(Output, FirstFailedWriteIsKeptAndLaterOutputDropped) {
  FailingSink sink(8);
  Output out(sink, 8);
  out.put("12345678");
  EXPECT_FALSE(out.failed());
  out.put("9");  // hands over the full buffer: within budget
  EXPECT_FALSE(out.failed());
  out.put("abcdefgh");  // the second buffer fails
  EXPECT_TRUE(out.failed());
  const int calls = sink.calls;
  out.put("more text that must be dropped");
  const auto flushed = out.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().error_number, EPIPE);
  EXPECT_EQ(sink.calls, calls);
  EXPECT_EQ(sink.text, "12345678");
  EXPECT_EQ(describe(flushed.error()),
            std::string("failed printing to stdout: ") + std::strerror(EPIPE));
}

// A pipe of one page, non-blocking as whoever started the run may have
// left it, takes a write of many pages only a part at a time: each part
// must go on from where the last one ended, and a full pipe is waited on.
TEST(FdSink, ShortWritesOnANonBlockingPipeGoOnWhereTheyEnded) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  const int page = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(page, 0);
  // No two parts alike, so that a part sent twice or left out shows.
  std::string sent;
  for (int i = 0; sent.size() < std::size_t{256} << 10; ++i) {
    sent += std::to_string(i) + ',';
  }
  std::string got;
  std::thread reader([&] {
    const int flags = ::fcntl(fds[0], F_GETFL);
    (void)::fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
    char buffer[1000];
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  FdSink sink(fds[1]);
  const auto written = sink.write_all(sent);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

}  // namespace
}  // namespace graph_loops
