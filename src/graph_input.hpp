// Graph input: reading ./Data.txt and turning its text into the node list and
// the path sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace graph_loops {

using Id = std::uint64_t;

// An id in plain decimal: no sign, no leading zeros, no grouping.
[[nodiscard]] std::string decimal_text(Id id);

// One graph node: its own id and the ids it links to, in the order written.
// `links` is never empty for a node that came from a data file.
struct Node {
  Id id = 0;
  std::vector<Id> links;

  friend bool operator==(const Node&, const Node&) = default;
};

// The nodes of the data file in file order; a repeated id gives two nodes.
using NodeList = std::vector<Node>;
// The ids of the last path line, in the order written.
using IdList = std::vector<Id>;

struct GraphData {
  NodeList nodes;
  IdList path;

  friend bool operator==(const GraphData&, const GraphData&) = default;
};

// Where in the data a malformed number was met.  Each has a fixed stop label
// that the stop message names (see stop_point_label).
enum class StopPoint { kNodeId, kNodeLink, kPathId };

enum class NumberFault { kEmpty, kInvalidDigit, kTooLarge };

// The label printed for a stop point, e.g. "src/main:38:43".
[[nodiscard]] std::string_view stop_point_label(StopPoint point);
// "empty", "invalid digit" or "number too large".
[[nodiscard]] std::string_view number_fault_text(NumberFault fault);

struct ParseError {
  NumberFault fault = NumberFault::kEmpty;
  StopPoint point = StopPoint::kNodeId;
  std::size_t line = 0;  // counted from 1
  std::string piece;     // the offending piece, raw bytes

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The one-line stop message for a parse error, without a line end:
//   reading a number failed: invalid digit at ./Data.txt line 3, piece " 2"
//   (stopped at src/main:38:43)
// The piece is quoted and escaped so that no data byte reaches the terminal
// raw: \r \t \" \\ and \xNN for every other control byte (C0, DEL and the
// two-byte UTF-8 forms of the C1 controls).
[[nodiscard]] std::string describe(const ParseError& error);

// Quotes and escapes a piece of data text as describe() shows it.
[[nodiscard]] std::string quote_piece(std::string_view piece);

// The text that stands in for a data file that cannot be used.
inline constexpr std::string_view kUnreadableText = "not ok";

// The whole content of ./Data.txt, or kUnreadableText when it is missing,
// not a regular readable file, or not valid UTF-8.
[[nodiscard]] std::string read_data_text();
// The same for any path; used by read_data_text and by tests.
[[nodiscard]] std::string read_data_text_from(const char* path);

// Strict UTF-8: rejects overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// One number: an optional single leading '+', then ASCII digits only, with a
// value of at most 2^64 - 1.  Faults are decided in scan order; at one
// character the digit test comes before the size test.
[[nodiscard]] std::expected<Id, NumberFault> parse_id(std::string_view piece);

// The data text grammar.  Lines are cut at "\n" only ("\r" stays in its
// line).  A line holding ':' is a node line
//     id ':' link (',' link)* [':' anything]
// a line holding ',' but no ':' is a path line
//     id (',' id)*
// and every other line is ignored.  Empty pieces count and fail as empty.
// The last path line gives the path.  The first malformed number, in line
// order and left to right within a line, is the error.
[[nodiscard]] std::expected<GraphData, ParseError> parse_graph_data(
    std::string_view text);

}  // namespace graph_loops
