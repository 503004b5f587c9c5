// Graph input: reading ./Data.txt and turning its text into the node list and
// the path sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "big_memory.hpp"

namespace graph_loops {

using Id = std::uint64_t;

// Writes an id (or a count) in plain decimal: no sign, no leading zeros, no
// grouping.  `out` needs room for kMaxDecimalDigits; gives the end.
inline constexpr std::size_t kMaxDecimalDigits = 20;
char* write_decimal(char* out, std::uint64_t value);
// The same as a string.
[[nodiscard]] std::string decimal_text(std::uint64_t value);

// One graph node as a value: its own id and the ids it links to, in the
// order written.  NodeList stores nodes flat; this is what is put in and what
// tests compare.
struct Node {
  Id id = 0;
  std::vector<Id> links;

  friend bool operator==(const Node&, const Node&) = default;
};

// A node as NodeList holds it: its id and a view of its links.
struct NodeRef {
  Id id = 0;
  std::span<const Id> links;
};

// The nodes of the data file in file order; a repeated id gives two nodes.
// Stored in three flat arrays, so that a node costs its id, its links and
// one offset, with no allocation of its own.  `links` is never empty for a
// node that came from a data file.
class NodeList {
 public:
  NodeList() = default;
  NodeList(std::initializer_list<Node> nodes)
      : NodeList(std::span<const Node>(nodes.begin(), nodes.size())) {}
  explicit NodeList(std::span<const Node> nodes);

  // Room for this many nodes and links in all, so that adding them never
  // moves the arrays.  Unused room stays untouched memory.
  void reserve(std::size_t nodes, std::size_t links);
  void add(Id id, std::span<const Id> links);
  // Adds a node whose links are then appended one by one.  Throws
  // std::bad_alloc past kMaxLinks links in all.
  void begin_node(Id id) {
    ids_.push_back(id);
    link_end_.push_back(static_cast<LinkEnd>(links_.size()));
  }
  void add_link(Id link) {
    if (links_.size() == kMaxLinks) throw std::bad_alloc();
    links_.push_back(link);
    ++link_end_.back();
  }

  // Link offsets are 32-bit: more links would need 32 GiB for the links
  // alone, and the offsets are a third of a small node's cost.
  using LinkEnd = std::uint32_t;
  static constexpr std::size_t kMaxLinks = 0xffffffffu;

  [[nodiscard]] std::size_t size() const { return ids_.size(); }
  [[nodiscard]] bool empty() const { return ids_.empty(); }
  [[nodiscard]] Id id(std::size_t v) const { return ids_[v]; }
  [[nodiscard]] std::span<const Id> links(std::size_t v) const {
    const std::size_t begin = v == 0 ? 0 : link_end_[v - 1];
    return {links_.data() + begin, link_end_[v] - begin};
  }
  [[nodiscard]] NodeRef operator[](std::size_t v) const {
    return {ids_[v], links(v)};
  }
  [[nodiscard]] std::size_t link_count() const { return links_.size(); }

  class Iterator {
   public:
    Iterator(const NodeList* list, std::size_t v) : list_(list), v_(v) {}
    NodeRef operator*() const { return (*list_)[v_]; }
    Iterator& operator++() {
      ++v_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const NodeList* list_;
    std::size_t v_;
  };
  [[nodiscard]] Iterator begin() const { return {this, 0}; }
  [[nodiscard]] Iterator end() const { return {this, size()}; }

  friend bool operator==(const NodeList&, const NodeList&) = default;

 private:
  BigVector<Id> ids_;            // node -> its id
  BigVector<LinkEnd> link_end_;  // node -> end of its links
  BigVector<Id> links_;          // every node's links in turn
};

// The ids of the last path line, in the order written.
using IdList = std::vector<Id>;

struct GraphData {
  NodeList nodes;
  IdList path;

  friend bool operator==(const GraphData&, const GraphData&) = default;
};

// Where in the data a malformed number was met: a node's id, one of its
// links, or an id of a path line.  The run driver names each by its fixed
// stop label.
enum class StopPoint { kNodeId, kNodeLink, kPathId };

enum class NumberFault { kEmpty, kInvalidDigit, kTooLarge };

// "empty", "invalid digit" or "number too large".
[[nodiscard]] std::string_view number_fault_text(NumberFault fault);

struct ParseError {
  NumberFault fault = NumberFault::kEmpty;
  StopPoint point = StopPoint::kNodeId;
  std::size_t line = 0;        // counted from 1
  std::string piece;           // the offending piece's first bytes, raw
  std::size_t piece_size = 0;  // the whole piece's size in bytes

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// How much of a bad piece a stop message shows.
inline constexpr std::size_t kShownPieceBytes = 64;

// The stop message for a parse error, without its stop point and line end:
//   reading a number failed: invalid digit at ./Data.txt line 3, piece " 2"
// The piece is shown by quote_piece.
[[nodiscard]] std::string describe(const ParseError& error);
// The same for the data read from `file_name` (shown escaped).
[[nodiscard]] std::string describe(const ParseError& error,
                                   std::string_view file_name);

// Quotes and escapes a piece of data text with quote_text (text_escape.hpp),
// so that no data byte can steer the terminal.  A piece of more than
// kShownPieceBytes bytes is shown as its first kShownPieceBytes bytes,
// quoted, then `...` and its whole size, e.g.
//   "77777777...7777"... (104857601 bytes)
// where `piece` holds at least the first bytes and `size` is the whole size.
[[nodiscard]] std::string quote_piece(std::string_view piece, std::size_t size);
[[nodiscard]] inline std::string quote_piece(std::string_view piece) {
  return quote_piece(piece, piece.size());
}

// The text that stands in for a data file that cannot be used.
inline constexpr std::string_view kUnreadableText = "not ok";

// The content of a data file as it stood when it was opened: exactly the
// size that the system gave then, in memory of its own that goes with the
// value.  A file that grows while it is read is read up to that size.  A
// file whose size reads as 0 (the kernel's own files, under /proc or /sys)
// is read to its end, unless its size no longer reads as 0 by then.
class DataText {
 public:
  DataText() = default;
  DataText(DataText&& other) noexcept;
  DataText& operator=(DataText&& other) noexcept;
  ~DataText();

  [[nodiscard]] std::string_view view() const { return {data_, size_}; }
  // Why the file could not be used, when the text is kUnreadableText in its
  // place: the system's text ("No such file or directory", "Is a
  // directory", "Permission denied", ...), "not a regular file", or "not
  // valid UTF-8 at byte N" (N counted from 0).  Empty for a file that was
  // read.
  [[nodiscard]] const std::string& problem() const { return problem_; }

 private:
  friend DataText read_data_text_from(const char* path);
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // bytes of memory owned, 0 for a literal
  std::string problem_;
};

// The whole content of ./Data.txt, or kUnreadableText when it is missing,
// not a regular readable file, or not valid UTF-8, with problem() saying
// which.  Throws std::bad_alloc when the memory for the text cannot be had.
[[nodiscard]] DataText read_data_text();
// The same for any path; used by read_data_text and by tests.
[[nodiscard]] DataText read_data_text_from(const char* path);
// The size ./Data.txt has now when it is a regular file, else 0: a hint
// for what to start before it is read, since it may change until then.
[[nodiscard]] std::uint64_t data_text_size();
// The same for any path.
[[nodiscard]] std::uint64_t data_text_size(const char* path);

// The offset of the first byte that does not begin a well-formed UTF-8
// sequence (utf8.hpp: overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences are not), or the text's size when it is
// all well-formed.
[[nodiscard]] std::size_t first_invalid_utf8(std::string_view text);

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
