#include "graph_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "fd.hpp"
#include "text_escape.hpp"
#include "utf8.hpp"

namespace graph_loops {

std::string decimal_text(std::uint64_t value) {
  char digits[kMaxDecimalDigits];
  return std::string(digits, write_decimal(digits, value));
}

NodeList::NodeList(std::span<const Node> nodes) {
  std::size_t links = 0;
  for (const Node& node : nodes) {
    links += node.links.size();
    wide_ = wide_ || node.id > kNarrowMost ||
            std::ranges::any_of(node.links,
                                [](Id link) { return link > kNarrowMost; });
  }
  reserve(nodes.size(), links);
  for (const Node& node : nodes) add(node.id, node.links);
}

void NodeList::reserve(std::size_t nodes, std::size_t links) {
  link_end_.reserve(nodes);
  if (wide_) {
    wide_ids_.reserve(nodes);
    wide_links_.reserve(links);
  } else {
    narrow_ids_.reserve(nodes);
    narrow_links_.reserve(links);
  }
}

void NodeList::add(Id id, std::span<const Id> links) {
  begin_node(id);
  for (const Id link : links) add_link(link);
}

namespace {

// The entries of `narrow` as 64-bit ones, in a table of the same room.
FlatTable<Id> widened(FlatTable<std::uint32_t>& narrow) {
  FlatTable<Id> wide;
  wide.reserve(narrow.capacity());
  Id* out = wide.room_for(narrow.size());
  for (const std::uint32_t value : narrow) *out++ = value;
  wide.appended_to(out);
  narrow = FlatTable<std::uint32_t>();
  return wide;
}

}  // namespace

void NodeList::widen() {
  wide_ids_ = widened(narrow_ids_);
  wide_links_ = widened(narrow_links_);
  wide_ = true;
}

bool operator==(const NodeList& a, const NodeList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t v = 0; v < a.size(); ++v) {
    if (a.id(v) != b.id(v) || a.links(v) != b.links(v)) return false;
  }
  return true;
}

std::string_view number_fault_text(NumberFault fault) {
  switch (fault) {
    case NumberFault::kEmpty:
      return "empty";
    case NumberFault::kInvalidDigit:
      return "invalid digit";
    case NumberFault::kTooLarge:
      return "number too large";
  }
  return "unknown fault";
}

std::string quote_piece(std::string_view piece, std::size_t size) {
  const bool cut = size > kShownPieceBytes;
  std::string out = quote_text(cut ? piece.substr(0, kShownPieceBytes) : piece);
  if (cut) {
    out += "... (";
    out += decimal_text(size);
    out += " bytes)";
  }
  return out;
}

std::string describe(const ParseError& error) {
  return describe(error, "./Data.txt");
}

std::string describe(const ParseError& error, std::string_view file_name) {
  std::string message = "reading a number failed: ";
  message += number_fault_text(error.fault);
  message += " at ";
  message += escape_text(file_name);
  message += " line ";
  message += decimal_text(error.line);
  message += ", piece ";
  message += quote_piece(error.piece, error.piece_size);
  return message;
}

std::size_t first_invalid_utf8(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // ASCII runs dominate data files: test 32 bytes at a time, then eight.
#if defined(__SSE2__)
    while (end - p >= 32) {
      const __m128i first =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i second =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0) break;
      p += 32;
    }
#endif
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    char32_t code = 0;
    const std::size_t length = utf8_sequence(
        std::string_view(p, static_cast<std::size_t>(end - p)), code);
    if (length == 0) return static_cast<std::size_t>(p - text.data());
    p += length;
  }
  return text.size();
}

DataText::DataText(DataText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      problem_(std::move(other.problem_)) {}

DataText& DataText::operator=(DataText&& other) noexcept {
  if (this != &other) {
    if (mapped_ != 0) big_memory::unmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    problem_ = std::move(other.problem_);
  }
  return *this;
}

DataText::~DataText() {
  if (mapped_ != 0) big_memory::unmap(data_, mapped_);
}

namespace {

// A regular file opened for reading, and the size the system gives for it.
struct OpenedFile {
  Fd fd;
  std::uint64_t size = 0;
};

// Opens `path` when it is a regular file; otherwise gives why not, as
// DataText::problem() words it.  O_NONBLOCK keeps a FIFO of that name from
// blocking the open; only regular files are read, so a device can neither
// hang the run nor fill memory.
std::expected<OpenedFile, std::string> open_regular_file(const char* path) {
  Fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode) || info.st_size < 0) {
    return std::unexpected("not a regular file");
  }
  if (const int flags = ::fcntl(fd.get(), F_GETFL);
      flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(std::strerror(errno));
  }
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

// Whether a text of `size` bytes is smaller than the machine's memory: one
// that is not cannot be held, nor the tables of what it holds.
bool fits_in_memory(std::uint64_t size) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  return pages <= 0 || page_size <= 0 ||
         size / static_cast<std::uint64_t>(page_size) <
             static_cast<std::uint64_t>(pages);
}

// Memory of its own for a text of `size` (not 0) bytes, as big blocks get
// it (big_memory.hpp).  Throws std::bad_alloc for a text larger than the
// machine's memory, which cannot be held at all.
char* text_memory(std::uint64_t size) {
  if (!fits_in_memory(size) || size > SIZE_MAX / 2) throw std::bad_alloc();
  return static_cast<char*>(big_memory::map(static_cast<std::size_t>(size)));
}

// Reads into `into` until `size` bytes are in or the file ends; gives how
// many came, or the errno of a failed read.
std::expected<std::size_t, int> read_up_to(int fd, char* into,
                                           std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t done = ::read(fd, into + got, size - got);
    if (done < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (done == 0) break;  // the file shrank: what was there is the text
    got += static_cast<std::size_t>(done);
  }
  return got;
}

// The content of a file whose size reads as 0, which the kernel's own files
// (/proc, /sys) give whatever they hold: read to its end.  A file whose
// size no longer reads as 0 by then is a disk file that was empty when
// opened and grew since, and its text is empty.
std::expected<std::string, int> read_unsized(int fd) {
  constexpr std::size_t kStep = std::size_t{64} << 10;
  std::string content;
  for (;;) {
    const std::size_t had = content.size();
    content.resize(had + kStep);
    auto got = read_up_to(fd, content.data() + had, kStep);
    if (!got) return std::unexpected(got.error());
    content.resize(had + *got);
    if (*got < kStep) break;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size != 0) return std::string();
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size != 0) return std::string();
  return content;
}

}  // namespace

DataText read_data_text_from(const char* path) {
  DataText text;
  // Empty until read; "not ok" stands for a file that cannot be used.
  text.data_ = const_cast<char*>(kUnreadableText.data());
  text.size_ = kUnreadableText.size();
  auto opened = open_regular_file(path);
  if (!opened) {
    text.problem_ = std::move(opened.error());
    return text;
  }
  const int fd = opened->fd.get();
  // Exactly the size the file has now: a file that grows while it is read
  // is not followed.  A size of 0 says nothing of a file of the kernel's,
  // which is read to its end.
  std::expected<std::size_t, int> got = 0;
  std::string unsized;
  if (opened->size == 0) {
    auto content = read_unsized(fd);
    if (content) {
      unsized = std::move(*content);
    } else {
      got = std::unexpected(content.error());
    }
  }
  const std::uint64_t size = opened->size != 0 ? opened->size : unsized.size();
  text.data_ = nullptr;
  text.size_ = 0;
  if (got && size > 0) {
    text.data_ = text_memory(size);
    text.mapped_ = big_memory::mapped_size(static_cast<std::size_t>(size));
    if (opened->size != 0) {
      got = read_up_to(fd, text.data_, static_cast<std::size_t>(size));
    } else {
      std::memcpy(text.data_, unsized.data(), unsized.size());
      got = unsized.size();
    }
    if (got) text.size_ = *got;
  }
  std::string problem;
  if (!got) {
    problem = std::strerror(got.error());
  } else if (const std::size_t bad = first_invalid_utf8(text.view());
             bad != text.view().size()) {
    problem = "not valid UTF-8 at byte " + decimal_text(bad);
  }
  if (!problem.empty()) {
    text = DataText();
    text.data_ = const_cast<char*>(kUnreadableText.data());
    text.size_ = kUnreadableText.size();
    text.problem_ = std::move(problem);
  }
  return text;
}

std::uint64_t data_text_size() { return data_text_size("./Data.txt"); }

std::uint64_t data_text_size(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<Id, NumberFault> parse_id(std::string_view piece) {
  if (piece.empty()) return std::unexpected(NumberFault::kEmpty);
  std::size_t i = 0;
  if (piece[0] == '+') {
    if (piece.size() == 1) return std::unexpected(NumberFault::kInvalidDigit);
    i = 1;
  }
  Id value = 0;
  for (; i < piece.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(piece[i]) - '0';
    if (digit > 9) return std::unexpected(NumberFault::kInvalidDigit);
    if (__builtin_mul_overflow(value, Id{10}, &value) ||
        __builtin_add_overflow(value, Id{digit}, &value)) {
      return std::unexpected(NumberFault::kTooLarge);
    }
  }
  return value;
}

namespace {

// The newlines and commas of `text`, counted in one pass that the compiler
// turns into vector code (two std::count passes took twice as long).
struct LineAndCommaCount {
  std::size_t newlines = 0;
  std::size_t commas = 0;
};
LineAndCommaCount count_newlines_and_commas(std::string_view text) {
  LineAndCommaCount count;
  for (const char c : text) {
    count.newlines += c == '\n';
    count.commas += c == ',';
  }
  return count;
}

// How many of the 8 bytes of `word`, from the lowest, are ASCII digits
// before the first that is not.  A byte is a digit when its high nibble is
// 3 and stays 3 once 6 is added (0x30..0x39 go to 0x36..0x3f, 0x3a..0x3f
// leave it); only a byte of 0xfa or more carries into the next one, and
// that byte is not a digit, so the count is exact.
[[nodiscard]] unsigned leading_digits(std::uint64_t word) {
  constexpr std::uint64_t kHigh = 0xf0f0f0f0f0f0f0f0;
  constexpr std::uint64_t kThrees = 0x3030303030303030;
  const std::uint64_t off = ((word & kHigh) ^ kThrees) |
                            (((word + 0x0606060606060606) & kHigh) ^ kThrees);
  return off == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(off)) / 8;
}

constexpr std::uint64_t kPowersOfTen[] = {
    1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

// The value of 8 ASCII digits, the first in the lowest byte: pairs, then
// fours, then the eight are put together by multiplying, each step
// weighting the earlier half by a power of ten.
// `nibbles` holds each digit's value in its byte's low nibble and zero in
// the high one.
[[nodiscard]] inline std::uint64_t eight_nibbles_value(std::uint64_t nibbles) {
  const std::uint64_t pairs = (nibbles * (10 * 256 + 1)) >> 8;
  const std::uint64_t fours =
      ((pairs & 0x00ff00ff00ff00ff) * (100 * 65536 + 1)) >> 16;
  return ((fours & 0x0000ffff0000ffff) * (10000 * 4294967296 + 1)) >> 32;
}
[[nodiscard]] inline std::uint64_t eight_digits_value(std::uint64_t word) {
  return eight_nibbles_value(word & 0x0f0f0f0f0f0f0f0f);
}

// Reads the pieces of `part`, cut at every ',', handing each value to
// `emit`.  On a bad piece gives false and leaves the fault and the piece in
// `fault`/`bad`.
template <class Emit>
bool parse_id_list(std::string_view part, Emit emit, NumberFault& fault,
                   std::string_view& bad) {
  // Well-formed pieces are read in the one scan that finds their end; a
  // piece that is not goes through parse_id, which names its fault.
  const char* p = part.data();
  const char* const end = p + part.size();
  for (;;) {
    const char* const piece = p;
    if (p < end && *p == '+') ++p;
    const char* const digits = p;
    Id value = 0;
    bool well_formed = true;
    // Up to 19 digits cannot overflow 64 bits: those are read eight bytes
    // at a time while eight are at hand, then one at a time, unchecked; the
    // rest of the piece goes through the checked steps.
    const char* const unchecked_end = p + std::min<std::ptrdiff_t>(end - p, 19);
    while (unchecked_end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
      }
      const unsigned run = leading_digits(word);
      if (run == 0) break;
      // The digits moved to the top, under as many zero bytes, which read
      // as leading zeros.
      value = value * kPowersOfTen[run] +
              eight_digits_value(word << (64 - 8 * run));
      p += run;
      if (run < 8) break;
    }
    for (; p < unchecked_end; ++p) {
      const unsigned digit = static_cast<unsigned char>(*p) - '0';
      if (digit > 9) break;
      value = value * 10 + digit;
    }
    for (; p < end && *p != ','; ++p) {
      const unsigned digit = static_cast<unsigned char>(*p) - '0';
      if (digit > 9 || __builtin_mul_overflow(value, Id{10}, &value) ||
          __builtin_add_overflow(value, Id{digit}, &value)) {
        well_formed = false;
        break;
      }
    }
    if (!well_formed || p == digits) {
      const char* comma = static_cast<const char*>(
          std::memchr(p, ',', static_cast<std::size_t>(end - p)));
      bad = std::string_view(
          piece, static_cast<std::size_t>((comma ? comma : end) - piece));
      fault = parse_id(bad).error();
      return false;
    }
    emit(value);
    if (p == end) return true;
    ++p;  // the comma
  }
}

// Bit k set where byte k of the 16 from `p` is not an ASCII digit.
[[nodiscard]] [[gnu::always_inline]] inline unsigned non_digits(const char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Less '0', the digits are the bytes 0 to 9; 118 more, saturated, puts
  // them below 128 and every other byte from 128 on, the top bit set.
  const __m128i above = _mm_adds_epu8(_mm_sub_epi8(bytes, _mm_set1_epi8('0')),
                                      _mm_set1_epi8(127 - 9));
  return static_cast<unsigned>(_mm_movemask_epi8(above));
#else
  unsigned mask = 0;
  for (unsigned k = 0; k < 16; ++k) {
    const unsigned digit = static_cast<unsigned char>(p[k]) - unsigned{'0'};
    mask |= static_cast<unsigned>(digit > 9) << k;
  }
  return mask;
#endif
}

// The 8 bytes before `stop` as a number whose lowest byte is the first.
[[nodiscard]] [[gnu::always_inline]] inline std::uint64_t word_before(
    const char* stop) {
  std::uint64_t word;
  std::memcpy(&word, stop - 8, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// The digits' low nibbles in the top `count` bytes of a word, for count 0
// to 8: what the word of the `count` digits that end a number and the bytes
// before them is masked with, so that those bytes read as leading zeros.
constexpr std::uint64_t kLastDigits[] = {
    0,
    0x0f00000000000000,
    0x0f0f000000000000,
    0x0f0f0f0000000000,
    0x0f0f0f0f00000000,
    0x0f0f0f0f0f000000,
    0x0f0f0f0f0f0f0000,
    0x0f0f0f0f0f0f0f00,
    0x0f0f0f0f0f0f0f0f,
};

// The value of the `count` (1 to 8) ASCII digits that end at `stop`, of
// the 8 before it that may be read.
[[nodiscard]] [[gnu::always_inline]] inline std::uint64_t short_digits_before(
    const char* stop, std::size_t count) {
  return eight_nibbles_value(word_before(stop) & kLastDigits[count]);
}

// The same for 9 to 16 digits, of the 16 before `stop`.
[[nodiscard]] [[gnu::always_inline]] inline std::uint64_t long_digits_before(
    const char* stop, std::size_t count) {
  return eight_nibbles_value(word_before(stop - 8) & kLastDigits[count - 8]) *
             kPowersOfTen[8] +
         eight_nibbles_value(word_before(stop) & kLastDigits[8]);
}

// The bytes around a stretch of text that may be read.
struct Readable {
  const char* begin;
  const char* end;
};

// The separators of a stretch of text: a bit for each byte of the 64 from
// `base` that is not an ASCII digit, found 16 bytes at a time.  The numbers
// between them are walked by clearing the lowest bit, so that finding the
// next number waits for no load.  Once no separator is left, the number
// that follows the last one (it may reach past the window) is read from a
// new window where it starts.  A number is read from the 16 bytes that end
// at its separator, so kReadable bytes from `base` must be readable, and
// kReadableBefore bytes before the start of the scan.
class Separators {
 public:
  static constexpr std::size_t kReadable = 64;
  static constexpr std::size_t kReadableBefore = 16;

  // No separators: empty().
  Separators() = default;
  explicit Separators(const char* base)
      : bits_(std::uint64_t{non_digits(base)} |
              std::uint64_t{non_digits(base + 16)} << 16 |
              std::uint64_t{non_digits(base + 32)} << 32 |
              std::uint64_t{non_digits(base + 48)} << 48) {}

  [[nodiscard]] bool empty() const { return bits_ == 0; }
  // The offset from the window's base of the next separator; not empty().
  [[nodiscard]] std::size_t next() const {
    return static_cast<std::size_t>(__builtin_ctzll(bits_));
  }
  // Passes the separator next() gave.
  void pass() { bits_ &= bits_ - 1; }

 private:
  std::uint64_t bits_ = 0;
};

}  // namespace

// The nodes and the path that data text gives, filled from its lines in
// order, with the line count and the first malformed number.
//
// Invariants:
//   1. line_ lines have been read; while error_ is empty every one of them
//      is in data_ as the grammar says (parse_graph_data).
//   2. Once error_ holds the first malformed number, nothing more is read.
class LineParser {
 public:
  explicit LineParser(LineReading reading)
      : fast_(reading == LineReading::kFast) {}

  // Room for the lines of a text of `bytes` bytes, from its length alone: a
  // node takes at least 4 bytes ("1:2" and its line end) and a link 2, so
  // the tables never move.  Unused room is address space only.
  void reserve_for_length(std::uint64_t bytes) {
    const std::uint64_t nodes = (bytes + 1) / 4;
    const std::uint64_t links = (bytes + 1) / 2;
    if (links > SIZE_MAX / sizeof(Id)) return;
    try {
      data_.nodes.reserve(static_cast<std::size_t>(nodes),
                          static_cast<std::size_t>(links));
    } catch (const std::bad_alloc&) {
      // The tables grow as they fill instead.
    }
  }
  // Room for exactly what `text`, the whole text, holds at most, from one
  // count of its line ends and commas: for a text that is at hand whole.
  void reserve_for_text(std::string_view text) {
    const LineAndCommaCount count = count_newlines_and_commas(text);
    const std::size_t lines = 1 + count.newlines;
    data_.nodes.reserve(lines, lines + count.commas);
  }

  // Reads the lines of [p, end), each of which ends with '\n'; the bytes of
  // `readable`, which holds them, may be looked at.  False once a number is
  // malformed.
  bool lines(const char* p, const char* const end, Readable readable) {
    assert(end == p || end[-1] == '\n');
    while (p < end && !error_) {
      p = data_.nodes.wide() ? lines_as<Id>(p, end, readable)
                             : lines_as<std::uint32_t>(p, end, readable);
    }
    return !error_;
  }

  // Reads the text's last line, the bytes after its last '\n' (perhaps
  // none).
  bool last_line(std::string_view line) {
    if (!error_) {
      ++line_;
      exact_line(line);
    }
    return !error_;
  }

  [[nodiscard]] std::expected<GraphData, ParseError> take() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(data_);
  }

 private:
  // Reads lines from `p` on, as lines() does, while the tables hold
  // entries of T; gives where it stopped.
  template <class T>
  const char* lines_as(const char* p, const char* const end,
                       Readable readable) {
    NodeList& nodes = data_.nodes;
    while (p < end) {
      // The scan reads before each number: it begins past the first bytes.
      if (fast_ && p - readable.begin >= static_cast<std::ptrdiff_t>(
                                             Separators::kReadableBefore)) {
        p = quick_lines<T>(p, end, readable);
        if (p == end) break;
      }
      ++line_;
      const auto* newline = static_cast<const char*>(
          std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      exact_line({p, static_cast<std::size_t>(newline - p)});
      p = newline + 1;
      if (error_ || nodes.wide() != std::is_same_v<T, Id>) return p;
    }
    return p;
  }

  // The tables that entries of T go to.
  template <class T>
  [[nodiscard]] std::pair<FlatTable<T>*, FlatTable<T>*> tables_of() {
    if constexpr (std::is_same_v<T, Id>) {
      return {&data_.nodes.wide_ids_, &data_.nodes.wide_links_};
    } else {
      return {&data_.nodes.narrow_ids_, &data_.nodes.narrow_links_};
    }
  }

  // Where the quick scan stores: the next entry of each table, the end of
  // its room, and where the links begin.
  template <class T>
  struct QuickOut {
    T* id = nullptr;
    T* id_limit = nullptr;
    NodeList::LinkEnd* end = nullptr;
    NodeList::LinkEnd* end_limit = nullptr;
    T* link = nullptr;
    T* link_limit = nullptr;
    T* link_base = nullptr;
  };

  // Hands the entries stored up to `out` to the tables, then makes room for
  // `ids` ids and `links` links past them (which may move the tables).
  template <class T>
  [[gnu::noinline]] void room_after(QuickOut<T>& out, std::size_t ids,
                                    std::size_t links) {
    auto [id_table, link_table] = tables_of<T>();
    FlatTable<NodeList::LinkEnd>& end_table = data_.nodes.link_end_;
    hand_back(out);
    out.id = id_table->room_for(ids);
    out.id_limit = out.id + (id_table->capacity() - id_table->size());
    out.end = end_table.room_for(ids);
    out.end_limit = out.end + (end_table.capacity() - end_table.size());
    out.link = link_table->room_for(links);
    out.link_limit = out.link + (link_table->capacity() - link_table->size());
    out.link_base = out.link - link_table->size();
  }
  template <class T>
  void hand_back(const QuickOut<T>& out) {
    if (out.id == nullptr) return;
    auto [id_table, link_table] = tables_of<T>();
    id_table->appended_to(out.id);
    data_.nodes.link_end_.appended_to(out.end);
    link_table->appended_to(out.link);
  }

  // Node lines of plain numbers, "id:link,link\n" with 1 to 16 digits to
  // each number, from `p` on, in one scan, into tables of T: gives the
  // start of the first line that is not one (where a number does not fit
  // in T, too), or `end`, with every line before it added.
  //
  // Each number runs to the next separator of its window: no digits, or
  // more than 16 (more than the two words before a separator hold), or a
  // value above kMost leave the line to the plain steps.  Up to 8 digits, the
  // common case, are one word's value; 16 digits stay below 2^54, and up to 9
  // below 2^32, so that a number is held against kMost by its length alone but
  // for 10 to 16 digits into 32-bit tables.  A number that reaches the window's
  // end is read from a new window where it starts.  Where the entries go stays
  // in registers for the whole scan and is handed back once it stops.
  template <class T>
  const char* quick_lines(const char* const p, const char* const end,
                          const Readable readable) {
    constexpr Id kMost = std::numeric_limits<T>::max();
    // A window of 64 bytes ends at most 16 node lines and 32 numbers: the
    // room made lasts for a count of windows, so that the entries are
    // stored without a check.  Within a window's links of kMaxLinks the
    // lines are left to the plain steps, which stop there.
    constexpr std::size_t kLinesPerWindow = 16;
    constexpr std::size_t kNumbersPerWindow = 32;
    NodeList& nodes = data_.nodes;
    const std::size_t nodes_before = nodes.size();
    QuickOut<T> out;
    T* id_out = nullptr;
    NodeList::LinkEnd* end_out = nullptr;
    T* link_out = nullptr;
    T* link_base = nullptr;
    auto stored = [&] {
      out.id = id_out;
      out.end = end_out;
      out.link = link_out;
    };
    // Room for more windows: how many the room made lasts for.
    auto more_room = [&] {
      stored();
      room_after(out, kLinesPerWindow, kNumbersPerWindow);
      id_out = out.id;
      end_out = out.end;
      link_out = out.link;
      link_base = out.link_base;
      const auto left = [](const auto* at, const auto* limit, std::size_t n) {
        return static_cast<std::size_t>(limit - at) / n;
      };
      const auto links = static_cast<std::size_t>(link_out - link_base);
      return std::min({left(id_out, out.id_limit, kLinesPerWindow),
                       left(end_out, out.end_limit, kLinesPerWindow),
                       left(link_out, out.link_limit, kNumbersPerWindow),
                       (NodeList::kMaxLinks - links) / kNumbersPerWindow});
    };
    if (readable.end - readable.begin <
        static_cast<std::ptrdiff_t>(Separators::kReadable)) {
      return p;
    }
    // Where a window may begin: its 64 bytes must be readable.
    const char* const last_window =
        readable.end - static_cast<std::ptrdiff_t>(Separators::kReadable);
    std::size_t windows = more_room();
    const char* line_start = p;  // the line at hand
    const char* base = p;        // the window's start
    std::size_t at = 0;          // where the next number starts, from base
    Separators seps;
    // A window from `base`: false where none can be had.
    auto open_window = [&] [[gnu::always_inline]] () {
      if (base > last_window) return false;
      if (windows == 0) [[unlikely]] {
        windows = more_room();
        if (windows == 0) return false;
      }
      --windows;
      seps = Separators(base);
      return true;
    };
    // The next number and the separator after it: false where the scan
    // must stop, at a piece that is not a plain number that fits, or a
    // window that cannot be had.
    Id value = 0;
    char separator = 0;
    auto next_number = [&] [[gnu::always_inline]] () {
      if (seps.empty()) [[unlikely]] {
        // A number that runs on past the window: a window where it starts.
        base += at;
        at = 0;
        if (!open_window() || seps.empty()) return false;
      }
      const std::size_t sep = seps.next();
      const std::size_t count = sep - at;
      if (count - 1 < 8) [[likely]] {
        value = short_digits_before(base + sep, count);
      } else if (count - 1 < 16) {
        value = long_digits_before(base + sep, count);
        if (value > kMost) return false;
      } else {
        return false;
      }
      separator = base[sep];
      seps.pass();
      at = sep + 1;
      return true;
    };
    // Each line begins a window, so that a line that its window holds is
    // read with no window change inside it, whose place would vary from
    // line to line.
    for (;;) {
      base = line_start;
      at = 0;
      if (!open_window()) break;
      if (!next_number() || separator != ':') break;
      const Id id = value;
      const auto first_link = static_cast<std::size_t>(link_out - link_base);
      bool whole = false;
      while (next_number()) {
        *link_out++ = static_cast<T>(value);
        if (separator == ',') continue;
        whole = separator == '\n';
        break;
      }
      if (!whole) {
        // Only whole lines count: the links of one cut short are dropped.
        link_out = link_base + first_link;
        break;
      }
      *id_out++ = static_cast<T>(id);
      *end_out++ = static_cast<NodeList::LinkEnd>(link_out - link_base);
      line_start = base + at;
      if (line_start == end) break;
    }
    stored();
    hand_back(out);
    // The ids' range, in a pass of its own over the ids just stored, which
    // keeps the scan's registers for the scan.
    const FlatTable<T>& ids = *tables_of<T>().first;
    T lowest = std::numeric_limits<T>::max();
    T highest = 0;
    for (std::size_t v = nodes_before; v < ids.size(); ++v) {
      lowest = std::min(lowest, ids[v]);
      highest = std::max(highest, ids[v]);
    }
    if (ids.size() != nodes_before) {
      nodes.lowest_ = std::min<Id>(nodes.lowest_, lowest);
      nodes.highest_ = std::max<Id>(nodes.highest_, highest);
    }
    line_ += nodes.size() - nodes_before;
    return line_start;
  }

  // One line, by the grammar's plain steps.
  void exact_line(std::string_view line) {
    auto fail = [&](NumberFault fault, StopPoint point,
                    std::string_view piece) {
      error_ = ParseError{fault, point, line_,
                          std::string(piece.substr(0, kShownPieceBytes)),
                          piece.size()};
    };
    NumberFault fault = NumberFault::kEmpty;
    std::string_view bad;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view id_part = line.substr(0, colon);
      std::string_view links_part = line.substr(colon + 1);
      links_part = links_part.substr(0, links_part.find(':'));
      const auto id = parse_id(id_part);
      if (!id) return fail(id.error(), StopPoint::kNodeId, id_part);
      data_.nodes.begin_node(*id);
      if (!parse_id_list(
              links_part, [this](Id link) { data_.nodes.add_link(link); },
              fault, bad)) {
        return fail(fault, StopPoint::kNodeLink, bad);
      }
    } else if (line.find(',') != std::string_view::npos) {
      scratch_.clear();
      scratch_.reserve(1 + count_newlines_and_commas(line).commas);
      if (!parse_id_list(
              line, [this](Id id) { scratch_.push_back(id); }, fault, bad)) {
        return fail(fault, StopPoint::kPathId, bad);
      }
      data_.path.swap(scratch_);
    }
  }

  bool fast_;
  GraphData data_;
  std::vector<Id> scratch_;
  std::size_t line_ = 0;
  std::optional<ParseError> error_;
};

namespace {

// Reads `text` as parse_graph_data does, into `parser`: the lines up to its
// last '\n', then the rest.
void read_whole_text(LineParser& parser, std::string_view text,
                     Readable readable) {
  const std::size_t last_newline = text.rfind('\n');
  const std::size_t rest =
      last_newline == std::string_view::npos ? 0 : last_newline + 1;
  if (parser.lines(text.data(), text.data() + rest, readable)) {
    (void)parser.last_line(text.substr(rest));
  }
}

}  // namespace

std::expected<GraphData, ParseError> parse_graph_data(std::string_view text,
                                                      LineReading reading) {
  LineParser parser(reading);
  // Room for the most nodes and links the text can hold, so that the arrays
  // never move while they fill; room that is not used is never touched.  A
  // text that a read buffer holds is counted: for small tables the room is
  // heap memory, which is touched when it is had.
  if (text.size() <= kReadBufferBytes) {
    parser.reserve_for_text(text);
  } else {
    parser.reserve_for_length(text.size());
  }
  read_whole_text(parser, text, {text.data(), text.data() + text.size()});
  return std::move(parser).take();
}

namespace {

// A block of memory of its own for the read buffer, from big_memory, with
// kBefore bytes before its room and kAfter past it that the quick line scan
// may look at.
class ReadBuffer {
 public:
  static constexpr std::size_t kBefore = Separators::kReadableBefore;
  static constexpr std::size_t kAfter = Separators::kReadable;
  static constexpr std::size_t kPadding = kBefore + kAfter;

  explicit ReadBuffer(std::size_t room)
      : room_(room),
        data_(static_cast<char*>(big_memory::map(room + kPadding,
                                                 big_memory::Fill::kAsFound)) +
              kBefore) {}
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { big_memory::unmap(data_ - kBefore, room_ + kPadding); }

  [[nodiscard]] char* data() const { return data_; }
  [[nodiscard]] std::size_t room() const { return room_; }
  [[nodiscard]] Readable readable() const {
    return {data_ - kBefore, data_ + room_ + kAfter};
  }

  // Makes the room `room`, keeping the first `keep` bytes.
  void grow(std::size_t room, std::size_t keep) {
    if (room > SIZE_MAX - kPadding) throw std::bad_alloc();
    char* more = static_cast<char*>(big_memory::map(
                     room + kPadding, big_memory::Fill::kAsFound)) +
                 kBefore;
    std::memcpy(more, data_, keep);
    big_memory::unmap(data_ - kBefore, room_ + kPadding);
    data_ = more;
    room_ = room;
  }

 private:
  std::size_t room_;
  char* data_;
};

}  // namespace

GraphReading read_graph_from(ByteSource& source, std::size_t buffer_bytes) {
  const std::uint64_t bound = source.bound();
  // A text larger than the machine's memory stops the run at once, as when
  // it was held whole, instead of after reading it all.
  if (!fits_in_memory(bound)) throw std::bad_alloc();
  // A text shorter than the buffer gets a buffer of its size, and a byte
  // more for the read that finds its end: a small block is not backed by a
  // huge page.
  std::size_t room = std::max<std::size_t>(buffer_bytes, 1);
  if (bound != 0 && bound < room) room = static_cast<std::size_t>(bound) + 1;
  ReadBuffer buffer(room);
  LineParser parser(LineReading::kFast);
  std::uint64_t offset = 0;  // where in the text the buffer starts
  std::size_t have = 0;      // bytes in the buffer, none of a whole line
  bool reserved = false;
  std::string problem;
  bool read_failed = false;
  for (bool end = false; !end;) {
    if (have == buffer.room()) {
      // One line fills the buffer: twice the room, or what the text can
      // still hold.
      std::size_t more = have > SIZE_MAX / 2 ? SIZE_MAX : 2 * have;
      if (bound > offset && bound - offset < more) {
        more = std::max(have + 1, static_cast<std::size_t>(bound - offset) + 1);
      }
      buffer.grow(more, have);
    }
    const auto got = source.read(buffer.data() + have, buffer.room() - have);
    if (!got) {
      problem = std::strerror(got.error());
      read_failed = true;
      break;
    }
    char* const data = buffer.data();
    std::size_t whole = 0;  // bytes of whole lines
    if (*got == 0) {
      end = true;
      whole = have;
    } else if (const void* newline = ::memrchr(data + have, '\n', *got)) {
      whole =
          static_cast<std::size_t>(static_cast<const char*>(newline) - data) +
          1;
    }
    have += *got;
    if (whole == 0 && !end) continue;
    // A '\n' stands in no multi-byte sequence, so whole lines are checked
    // apart from what follows them.
    const std::string_view lines(data, whole);
    if (const std::size_t bad = first_invalid_utf8(lines); bad != whole) {
      problem = "not valid UTF-8 at byte " + decimal_text(offset + bad);
      break;
    }
    if (!reserved) {
      // A text that is all in the buffer is counted; a longer one has room
      // from its length, and one of no known length grows as it comes.
      reserved = true;
      if (end || (bound != 0 && have >= bound)) {
        parser.reserve_for_text({data, have});
      } else if (bound != 0) {
        parser.reserve_for_length(bound);
      }
    }
    if (end) {
      read_whole_text(parser, lines, buffer.readable());
    } else {
      (void)parser.lines(data, data + whole, buffer.readable());
      std::memmove(data, data + whole, have - whole);
      offset += whole;
      have -= whole;
    }
  }
  if (!read_failed && source.empty_after_all()) {
    return {GraphData{}, std::string()};
  }
  if (!problem.empty()) return {GraphData{}, std::move(problem)};
  return {std::move(parser).take(), std::string()};
}

namespace {

// The bytes of an open descriptor: up to `limit` bytes when that is not 0,
// else to its end; for a regular file whose size read as 0, the text
// stands for an empty one once the size no longer does.
class DescriptorSource final : public ByteSource {
 public:
  DescriptorSource(int fd, std::uint64_t limit, bool unsized_file)
      : fd_(fd),
        left_(limit),
        limited_(limit != 0),
        unsized_file_(unsized_file) {}

  std::expected<std::size_t, int> read(char* into, std::size_t room) override {
    if (limited_) {
      if (left_ == 0) return 0;
      room = static_cast<std::size_t>(std::min<std::uint64_t>(room, left_));
    }
    for (;;) {
      const ssize_t done = ::read(fd_, into, room);
      if (done >= 0) {
        left_ -= limited_ ? static_cast<std::uint64_t>(done) : 0;
        return static_cast<std::size_t>(done);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return std::unexpected(errno);
      // A descriptor left non-blocking by whoever passed it: wait for the
      // writer, as a blocking read would.
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) {
        return std::unexpected(errno);
      }
    }
  }
  [[nodiscard]] std::uint64_t bound() const override {
    return limited_ ? left_ : 0;
  }
  [[nodiscard]] bool empty_after_all() override {
    struct stat info {};
    return unsized_file_ && ::fstat(fd_, &info) == 0 && info.st_size != 0;
  }

 private:
  int fd_;
  std::uint64_t left_;
  bool limited_;
  bool unsized_file_;
};

}  // namespace

GraphReading read_graph_file(const char* path) {
  auto opened = open_regular_file(path);
  if (!opened) return {GraphData{}, std::move(opened.error())};
  // Exactly the size the file has now; a size of 0 says nothing of a file
  // of the kernel's, which is read to its end.
  DescriptorSource source(opened->fd.get(), opened->size, opened->size == 0);
  return read_graph_from(source);
}

GraphReading read_graph_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {GraphData{}, std::strerror(errno)};
  if (S_ISDIR(info.st_mode)) return {GraphData{}, std::strerror(EISDIR)};
  if (!S_ISREG(info.st_mode)) {
    DescriptorSource source(fd, 0, false);
    return read_graph_from(source);
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const auto size =
      static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  const std::uint64_t from = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  if (size == 0) {
    DescriptorSource source(fd, 0, true);
    return read_graph_from(source);
  }
  if (from >= size) return {GraphData{}, std::string()};
  DescriptorSource source(fd, size - from, false);
  return read_graph_from(source);
}

}  // namespace graph_loops
