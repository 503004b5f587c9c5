#include "graph_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace graph_loops {

std::string decimal_text(Id id) {
  char digits[24];
  const auto done = std::to_chars(digits, digits + sizeof digits, id);
  return std::string(digits, done.ptr);
}

std::string_view stop_point_label(StopPoint point) {
  switch (point) {
    case StopPoint::kNodeId:
      return "src/main:32:43";
    case StopPoint::kNodeLink:
      return "src/main:38:43";
    case StopPoint::kPathId:
      return "src/main:51:43";
  }
  return "src/main:?";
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

std::string quote_piece(std::string_view piece) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(piece.size() + 2);
  out += '"';
  auto hex_byte = [&out](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const auto c = static_cast<unsigned char>(piece[i]);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      hex_byte(c);
    } else if (c == 0xC2 && i + 1 < piece.size() &&
               static_cast<unsigned char>(piece[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(piece[i + 1]) <= 0x9F) {
      // U+0080..U+009F: C1 controls, which some terminals obey (CSI is
      // U+009B).
      hex_byte(c);
      hex_byte(static_cast<unsigned char>(piece[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string describe(const ParseError& error) {
  std::string message = "reading a number failed: ";
  message += number_fault_text(error.fault);
  message += " at ./Data.txt line ";
  message += std::to_string(error.line);
  message += ", piece ";
  message += quote_piece(error.piece);
  message += " (stopped at ";
  message += stop_point_label(error.point);
  message += ')';
  return message;
}

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    // ASCII runs dominate data files: test eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra;
    std::uint32_t lowest;
    std::uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      lowest = 0x80;
      code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      lowest = 0x800;
      code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      lowest = 0x10000;
      code = c & 0x07u;
    } else {
      return false;  // continuation byte, C0/C1 overlong lead, or F5..FF
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char t = p[k];
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    p += extra + 1;
  }
  return true;
}

std::string read_data_text_from(const char* path) {
  // O_NONBLOCK keeps a FIFO of that name from blocking the open; only regular
  // files are read, so a device can neither hang the run nor fill memory.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string(kUnreadableText);
  struct stat info {};
  std::string text;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    const int flags = ::fcntl(fd, F_GETFL);
    ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }
  if (ok) {
    std::size_t size = 0;
    text.resize(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
      if (size == text.size()) text.resize(text.size() * 2 + 4096);
      const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
      if (got < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (got == 0) break;
      size += static_cast<std::size_t>(got);
    }
    text.resize(size);
  }
  ::close(fd);
  if (!ok || !is_valid_utf8(text)) return std::string(kUnreadableText);
  return text;
}

std::string read_data_text() { return read_data_text_from("./Data.txt"); }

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

// Cuts `part` at every ',' and appends each parsed piece to `out`.  On a bad
// piece returns false and leaves the fault and the piece in `fault`/`bad`.
bool parse_id_list(std::string_view part, std::vector<Id>& out,
                   NumberFault& fault, std::string_view& bad) {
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
    out.push_back(value);
    if (p == end) return true;
    ++p;  // the comma
  }
}

}  // namespace

std::expected<GraphData, ParseError> parse_graph_data(std::string_view text) {
  GraphData data;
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
      return std::unexpected(
          ParseError{fault, point, line_number, std::string(piece)});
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
      Node node{*id, {}};
      // Sized once: growing would touch fresh memory twice over.
      node.links.reserve(
          1 + static_cast<std::size_t>(
                  std::count(links_part.begin(), links_part.end(), ',')));
      if (!parse_id_list(links_part, node.links, fault, bad)) {
        return fail(fault, StopPoint::kNodeLink, bad);
      }
      data.nodes.push_back(std::move(node));
    } else if (line.find(',') != std::string_view::npos) {
      scratch.clear();
      scratch.reserve(
          1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')));
      if (!parse_id_list(line, scratch, fault, bad)) {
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
