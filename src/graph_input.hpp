// Graph input: reading ./Data.txt and turning its text into the node list and
// the path sequence.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "big_memory.hpp"
#include "decimal.hpp"

namespace graph_loops {

using Id = std::uint64_t;

// An id (or a count) as plain decimal text (write_decimal, decimal.hpp).
[[nodiscard]] std::string decimal_text(std::uint64_t value);

// One graph node as a value: its own id and the ids it links to, in the
// order written.  NodeList stores nodes flat; this is what is put in and what
// tests compare.
struct Node {
  Id id = 0;
  std::vector<Id> links;

  friend bool operator==(const Node&, const Node&) = default;
};

// A growable array of plain values in big blocks (BigAllocator): what
// NodeList keeps its tables in.  Besides a vector's appending, room can be
// made ahead and filled through a pointer, so that a reader that knows how
// many values at most a stretch of text gives stores each without a check.
template <class T>
class FlatTable {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  FlatTable() = default;
  FlatTable(const FlatTable& other) {
    reserve(other.size_);
    if (other.size_ != 0) {
      std::memcpy(data_, other.data_, other.size_ * sizeof(T));
    }
    size_ = other.size_;
  }
  FlatTable(FlatTable&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  FlatTable& operator=(FlatTable other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~FlatTable() {
    if (data_ != nullptr) BigAllocator<T>().deallocate(data_, capacity_);
  }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const T* data() const { return data_; }
  [[nodiscard]] const T* begin() const { return data_; }
  [[nodiscard]] const T* end() const { return data_ + size_; }
  [[nodiscard]] const T& operator[](std::size_t k) const { return data_[k]; }
  [[nodiscard]] T& back() { return data_[size_ - 1]; }
  [[nodiscard]] const T& back() const { return data_[size_ - 1]; }

  void reserve(std::size_t count) {
    if (count > capacity_) move_to(count);
  }
  void push_back(T value) {
    if (size_ == capacity_) move_to(std::max<std::size_t>(16, 2 * capacity_));
    data_[size_++] = value;
  }
  // Keeps the first `count` values, count <= size().
  void cut_to(std::size_t count) { size_ = count; }

  // Room for `count` more values: where the next goes.  Values stored from
  // there count once appended_to is told where they end.
  [[nodiscard]] T* room_for(std::size_t count) {
    if (capacity_ - size_ < count) {
      move_to(std::max(2 * capacity_, size_ + count));
    }
    return data_ + size_;
  }
  void appended_to(const T* end) {
    size_ = static_cast<std::size_t>(end - data_);
  }

 private:
  void move_to(std::size_t capacity) {
    T* more = BigAllocator<T>().allocate(capacity);
    if (size_ != 0) std::memcpy(more, data_, size_ * sizeof(T));
    if (data_ != nullptr) BigAllocator<T>().deallocate(data_, capacity_);
    data_ = more;
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A node's links as NodeList holds them: a view of 32-bit or 64-bit
// entries, whichever the list chose, that reads each as an Id.
class LinkRange {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Id;
    using difference_type = std::ptrdiff_t;
    using reference = Id;
    using pointer = void;

    Iterator() = default;
    Iterator(const LinkRange* range, std::size_t k) : range_(range), k_(k) {}
    Id operator*() const { return (*range_)[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++k_;
      return was;
    }
    bool operator==(const Iterator& other) const { return k_ == other.k_; }

   private:
    const LinkRange* range_ = nullptr;
    std::size_t k_ = 0;
  };

  LinkRange() = default;
  LinkRange(const std::uint32_t* narrow, std::size_t size)
      : narrow_(narrow), size_(size) {}
  LinkRange(const Id* wide, std::size_t size) : wide_(wide), size_(size) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] Id operator[](std::size_t k) const {
    return wide_ != nullptr ? wide_[k] : narrow_[k];
  }
  [[nodiscard]] Iterator begin() const { return {this, 0}; }
  [[nodiscard]] Iterator end() const { return {this, size_}; }

  friend bool operator==(const LinkRange& a, const LinkRange& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t k = 0; k < a.size_; ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }

 private:
  const std::uint32_t* narrow_ = nullptr;  // the entries when 32-bit
  const Id* wide_ = nullptr;               // the entries when 64-bit
  std::size_t size_ = 0;
};

// A node as NodeList holds it: its id and a view of its links.
struct NodeRef {
  Id id = 0;
  LinkRange links;
};

// The nodes of the data file in file order; a repeated id gives two nodes.
// Stored in three flat arrays, so that a node costs its id, its links and
// one offset, with no allocation of its own.  `links` is never empty for a
// node that came from a data file.
//
// Ids and links are held in 32 bits while every one of them fits, which
// halves what the tables touch; the first that does not widens both
// tables to 64 bits, once, and they stay so.  Either way they read as Id.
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
    if (id > kNarrowMost && !wide_) widen();
    if (wide_) {
      wide_ids_.push_back(id);
    } else {
      narrow_ids_.push_back(static_cast<std::uint32_t>(id));
    }
    link_end_.push_back(link_end_.empty() ? 0 : link_end_.back());
    lowest_ = id < lowest_ ? id : lowest_;
    highest_ = id > highest_ ? id : highest_;
  }
  void add_link(Id link) {
    if (link_count() == kMaxLinks) throw std::bad_alloc();
    if (link > kNarrowMost && !wide_) widen();
    if (wide_) {
      wide_links_.push_back(link);
    } else {
      narrow_links_.push_back(static_cast<std::uint32_t>(link));
    }
    ++link_end_.back();
  }

  // Link offsets are 32-bit: more links would need 32 GiB for the links
  // alone, and the offsets are a third of a small node's cost.
  using LinkEnd = std::uint32_t;
  static constexpr std::size_t kMaxLinks = 0xffffffffu;
  // The largest id that the 32-bit tables hold.
  static constexpr Id kNarrowMost = 0xffffffffu;

  [[nodiscard]] std::size_t size() const { return link_end_.size(); }
  [[nodiscard]] bool empty() const { return link_end_.empty(); }
  [[nodiscard]] Id id(std::size_t v) const {
    return wide_ ? wide_ids_[v] : narrow_ids_[v];
  }
  [[nodiscard]] LinkRange links(std::size_t v) const {
    const std::size_t begin = v == 0 ? 0 : link_end_[v - 1];
    const std::size_t count = link_end_[v] - begin;
    if (wide_) return {wide_links_.data() + begin, count};
    return {narrow_links_.data() + begin, count};
  }
  [[nodiscard]] NodeRef operator[](std::size_t v) const {
    return {id(v), links(v)};
  }
  [[nodiscard]] std::size_t link_count() const {
    return wide_ ? wide_links_.size() : narrow_links_.size();
  }
  // Whether the tables hold 64-bit entries.
  [[nodiscard]] bool wide() const { return wide_; }
  // The lowest and the highest id of the nodes: every node's id lies
  // between them.  For an empty list the lowest is above the highest.
  [[nodiscard]] Id lowest_id() const { return lowest_; }
  [[nodiscard]] Id highest_id() const { return highest_; }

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

  // The same nodes with the same links, whichever layout holds them.
  friend bool operator==(const NodeList& a, const NodeList& b);

 private:
  friend class LineParser;
  // Moves the 32-bit tables into 64-bit ones of the same room.
  void widen();

  bool wide_ = false;
  Id lowest_ = ~Id{0};
  Id highest_ = 0;
  FlatTable<std::uint32_t> narrow_ids_;    // node -> its id, while 32-bit
  FlatTable<Id> wide_ids_;                 // node -> its id, once 64-bit
  FlatTable<LinkEnd> link_end_;            // node -> end of its links
  FlatTable<std::uint32_t> narrow_links_;  // every node's links in turn
  FlatTable<Id> wide_links_;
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

// The same for any path: the whole content of the file, or kUnreadableText
// when it is missing, not a regular readable file, or not valid UTF-8, with
// problem() saying which.  Throws std::bad_alloc when the memory for the
// text cannot be had.
[[nodiscard]] DataText read_data_text_from(const char* path);
// The size ./Data.txt has now when it is a regular file, else 0: a hint
// for what to start before it is read, since it may change until then.
[[nodiscard]] std::uint64_t data_text_size();
// The same for any path.
[[nodiscard]] std::uint64_t data_text_size(const char* path);

// What reading a data file gives the run: its graph, or the first
// malformed number, and why the file was read as empty if it was.  The
// same as parsing the text that read_data_text_from gives (kUnreadableText
// reads as an empty graph) with that text's problem().
struct GraphReading {
  std::expected<GraphData, ParseError> graph;
  std::string problem;
};

// Where the bytes of a data text come from, in pieces of any size.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `room` (not 0) bytes into `into`: how many came, 0 at the end of
  // the text, or the errno of a failed read.
  virtual std::expected<std::size_t, int> read(char* into,
                                               std::size_t room) = 0;
  // The most bytes the text can have, or 0 when that is not known.
  [[nodiscard]] virtual std::uint64_t bound() const { return 0; }
  // Asked once the text has been read: whether it stands for an empty text
  // after all (a file whose size read as 0 and no longer does).
  [[nodiscard]] virtual bool empty_after_all() { return false; }
};

// The buffer that a data text is read through: lines are parsed from it as
// it fills, so that the text never needs memory of its own.  A line longer
// than the buffer makes it grow.
inline constexpr std::size_t kReadBufferBytes = std::size_t{1} << 20;

// Reads the text of `source` through a buffer of `buffer_bytes` (at least
// 1), checking UTF-8 and parsing as it goes.  A malformed number stops the
// parse, and is the result once the rest of the text has proved to be
// UTF-8; a text that is not reads as empty, as does one that `source` could
// not read to its end (problem() holds the errno's text).  Throws
// std::bad_alloc when memory runs out, and at once for a bound larger than
// the machine's memory.
[[nodiscard]] GraphReading read_graph_from(
    ByteSource& source, std::size_t buffer_bytes = kReadBufferBytes);
// The data file at `path`, on the terms of read_data_text_from.
[[nodiscard]] GraphReading read_graph_file(const char* path);
// The data text that an open descriptor gives from where it stands: a
// regular file up to the size it has now (to its end when that reads as 0,
// as for `path`), anything else (a pipe, a terminal) to its end.  The
// descriptor stays open.
[[nodiscard]] GraphReading read_graph_fd(int fd);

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
//
// kFast reads the lines that allow it (a node line of plain numbers of up
// to 16 digits each) in a quicker scan; kExact reads every line by the plain
// steps that name the faults.  Both give the same result for any text.
enum class LineReading { kFast, kExact };
[[nodiscard]] std::expected<GraphData, ParseError> parse_graph_data(
    std::string_view text, LineReading reading = LineReading::kFast);

}  // namespace graph_loops
