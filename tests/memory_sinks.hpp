// Sinks for the tests, fuzzers and benchmarks: the report kept in a string,
// or only counted.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "output.hpp"

namespace graph_loops {

class StringSink final : public Sink {
 public:
  std::expected<void, WriteError> write_all(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

class DiscardSink final : public Sink {
 public:
  std::expected<void, WriteError> write_all(std::string_view bytes) override {
    bytes_seen += bytes.size();
    return {};
  }
  std::size_t bytes_seen = 0;
};

}  // namespace graph_loops
