#include "graph_input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "text_escape.hpp"
#include "utf8.hpp"

namespace graph_loops {

char* write_decimal(char* out, std::uint64_t value) {
  return std::to_chars(out, out + kMaxDecimalDigits, value).ptr;
}

std::string decimal_text(std::uint64_t value) {
  char digits[kMaxDecimalDigits];
  return std::string(digits, write_decimal(digits, value));
}

NodeList::NodeList(std::span<const Node> nodes) {
  std::size_t links = 0;
  for (const Node& node : nodes) links += node.links.size();
  reserve(nodes.size(), links);
  for (const Node& node : nodes) add(node.id, node.links);
}

void NodeList::reserve(std::size_t nodes, std::size_t links) {
  ids_.reserve(nodes);
  link_end_.reserve(nodes);
  links_.reserve(links);
}

void NodeList::add(Id id, std::span<const Id> links) {
  begin_node(id);
  for (const Id link : links) add_link(link);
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
    // ASCII runs dominate data files: test eight bytes at a time.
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
  int fd = -1;
  std::uint64_t size = 0;
};

// Opens `path` when it is a regular file; otherwise gives why not, as
// DataText::problem() words it.  O_NONBLOCK keeps a FIFO of that name from
// blocking the open; only regular files are read, so a device can neither
// hang the run nor fill memory.
std::expected<OpenedFile, std::string> open_regular_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  std::string problem;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    problem = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    problem = std::strerror(EISDIR);
  } else if (!S_ISREG(info.st_mode) || info.st_size < 0) {
    problem = "not a regular file";
  } else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    problem = std::strerror(errno);
  }
  if (!problem.empty()) {
    ::close(fd);
    return std::unexpected(std::move(problem));
  }
  return OpenedFile{fd, static_cast<std::uint64_t>(info.st_size)};
}

// Memory of its own for a text of `size` (not 0) bytes, as big blocks get
// it (big_memory.hpp).  Throws std::bad_alloc for a text larger than the
// machine's memory, which cannot be held at all.
char* text_memory(std::uint64_t size) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const bool fits = pages <= 0 || page_size <= 0 ||
                    size / static_cast<std::uint64_t>(page_size) <
                        static_cast<std::uint64_t>(pages);
  if (!fits || size > SIZE_MAX / 2) throw std::bad_alloc();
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
  const int fd = opened->fd;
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
    try {
      text.data_ = text_memory(size);
    } catch (const std::bad_alloc&) {
      ::close(fd);
      throw;
    }
    text.mapped_ = big_memory::mapped_size(static_cast<std::size_t>(size));
    if (opened->size != 0) {
      got = read_up_to(fd, text.data_, static_cast<std::size_t>(size));
    } else {
      std::memcpy(text.data_, unsized.data(), unsized.size());
      got = unsized.size();
    }
    if (got) text.size_ = *got;
  }
  ::close(fd);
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

DataText read_data_text() { return read_data_text_from("./Data.txt"); }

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
[[nodiscard]] std::uint64_t eight_digits_value(std::uint64_t word) {
  word = ((word & 0x0f0f0f0f0f0f0f0f) * (10 * 256 + 1)) >> 8;
  word = ((word & 0x00ff00ff00ff00ff) * (100 * 65536 + 1)) >> 16;
  return ((word & 0x0000ffff0000ffff) * (10000 * 4294967296 + 1)) >> 32;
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

}  // namespace

std::expected<GraphData, ParseError> parse_graph_data(std::string_view text) {
  GraphData data;
  // Room for the most nodes and links the text can hold, so that the arrays
  // never move while they fill; room that is not used is never touched.
  {
    const LineAndCommaCount count = count_newlines_and_commas(text);
    const std::size_t lines = 1 + count.newlines;
    data.nodes.reserve(lines, lines + count.commas);
  }
  std::vector<Id> scratch;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  for (;;) {
    ++line_number;
    const std::size_t newline = text.find('\n', pos);
    const std::string_view line = text.substr(
        pos, newline == std::string_view::npos ? std::string_view::npos
                                               : newline - pos);
    auto fail = [&](NumberFault fault, StopPoint point,
                    std::string_view piece) {
      return std::unexpected(ParseError{
          fault, point, line_number,
          std::string(piece.substr(0, kShownPieceBytes)), piece.size()});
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
      data.nodes.begin_node(*id);
      if (!parse_id_list(
              links_part, [&data](Id link) { data.nodes.add_link(link); },
              fault, bad)) {
        return fail(fault, StopPoint::kNodeLink, bad);
      }
    } else if (line.find(',') != std::string_view::npos) {
      scratch.clear();
      scratch.reserve(1 + count_newlines_and_commas(line).commas);
      if (!parse_id_list(
              line, [&scratch](Id id) { scratch.push_back(id); }, fault, bad)) {
        return fail(fault, StopPoint::kPathId, bad);
      }
      data.path.swap(scratch);
    }
    if (newline == std::string_view::npos) break;
    pos = newline + 1;
  }
  return data;
}

}  // namespace graph_loops
