#include "output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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

}  // namespace
}  // namespace graph_loops
