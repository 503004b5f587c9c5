#include "edge_list.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "text_escape.hpp"
#include "text_lines.hpp"

namespace graph_loops {

namespace {

// The blanks that separate names: space, tab, carriage return, vertical tab
// and form feed, as a table by byte (the links reader tests every byte).
constexpr auto kBlanks = [] {
  std::array<bool, 256> blank{};
  for (const char c : {' ', '\t', '\r', '\v', '\f'}) {
    blank[static_cast<unsigned char>(c)] = true;
  }
  return blank;
}();

bool is_blank(char c) { return kBlanks[static_cast<unsigned char>(c)]; }

// The first two names (runs of non-blanks) of a line and how many it has,
// counting no further than three.
struct LineFields {
  std::string_view first;
  std::string_view second;
  std::size_t count = 0;
  bool skipped = false;  // blanks only, or a '#' first
};

#if defined(__SSE2__)
// Which of the sixteen bytes at `p` are blanks or a line feed, a bit each,
// lowest first: those bytes are 0x20 and 0x09 to 0x0D.
unsigned blank_or_line_feed_bits(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i from_tab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
  const __m128i found = _mm_or_si128(
      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
      _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab));
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}
#endif

// The first position from `i` on whose byte is not (`blank`) or is (not
// `blank`) a blank, or the line's size.  Sixteen bytes at a time where
// SSE2 is there (every x86-64), also where fewer than sixteen are left in
// the line but `readable` bytes from its start may be read: the byte at a
// time took a third of parse_links/named-300k's instructions.  A line holds
// no line feed.
std::size_t skip_while(std::string_view line, std::size_t readable,
                       std::size_t i, bool blank) {
  const std::size_t n = line.size();
#if defined(__SSE2__)
  for (; i < n && i + 16 <= readable; i += 16) {
    unsigned mask = blank_or_line_feed_bits(line.data() + i);
    if (blank) mask = ~mask & 0xffffu;
    if (mask != 0) {
      return std::min(n, i + static_cast<unsigned>(std::countr_zero(mask)));
    }
  }
  if (i >= n) return n;
#else
  (void)readable;
#endif
  while (i < n && is_blank(line[i]) == blank) ++i;
  return i;
}

// The end of the name that starts at `p`: the first blank or line feed from
// `p` on, or `end`.
const char* name_end(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    if (const unsigned mask = blank_or_line_feed_bits(p); mask != 0) {
      return p + std::countr_zero(mask);
    }
  }
#endif
  while (p != end && !is_blank(*p) && *p != '\n') ++p;
  return p;
}

// How many line feeds `text` holds, sixteen bytes at a time where SSE2 is
// there: std::count widened each byte's count to 64 bits, 7 % of
// parse_links/named-300k.
std::size_t count_line_feeds(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  std::size_t count = 0;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    // Up to 255 blocks counted in bytes, then summed.
    const std::size_t blocks =
        std::min<std::size_t>(255, static_cast<std::size_t>(end - p) / 16);
    __m128i counts = _mm_setzero_si128();
    for (std::size_t b = 0; b < blocks; ++b, p += 16) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  return count + static_cast<std::size_t>(std::count(p, end, '\n'));
}

const char* skip_blanks(const char* p, const char* end) {
  while (p != end && is_blank(*p)) ++p;
  return p;
}

// `readable`: how many bytes from the line's start may be read, at least
// its size.
LineFields fields_of(std::string_view line, std::size_t readable) {
  LineFields fields;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (fields.count < 3) {
    i = skip_while(line, readable, i, true);
    if (i == n) break;
    if (fields.count == 0 && line[i] == '#') {
      fields.skipped = true;
      return fields;
    }
    const std::size_t begin = i;
    i = skip_while(line, readable, i, false);
    const std::string_view field = line.substr(begin, i - begin);
    if (fields.count == 0) fields.first = field;
    if (fields.count == 1) fields.second = field;
    ++fields.count;
  }
  fields.skipped = fields.count == 0;
  return fields;
}

NameLineError line_error(std::size_t number, std::string_view line,
                         std::size_t fields, std::string reason) {
  return {number, fields, std::string(line.substr(0, kShownPieceBytes)),
          line.size(), std::move(reason)};
}

// Calls `visit(number, line, fields)` for every line that is not skipped,
// in order, until it gives an error.
template <class Visit>
std::expected<void, NameLineError> each_line(std::string_view text,
                                             Visit visit) {
  std::expected<void, NameLineError> result;
  const char* const end = text.data() + text.size();
  for_each_line(text, [&](std::size_t number, std::string_view line) {
    const LineFields fields =
        fields_of(line, static_cast<std::size_t>(end - line.data()));
    if (!fields.skipped) result = visit(number, line, fields);
    return result.has_value();
  });
  return result;
}

std::string two_names_expected(std::size_t count) {
  if (count == 1) return "one name where a link has two, from and to";
  return "more than two names where a link has two, from and to";
}

}  // namespace

std::string describe(const NameLineError& error, std::string_view file_name) {
  std::string message = "reading ";
  message += escape_text(file_name);
  message += " failed at line ";
  message += decimal_text(error.line);
  message += ": ";
  message += error.reason;
  message += ": ";
  message += quote_piece(error.piece, error.piece_size);
  return message;
}

std::expected<NamedGraph, NameLineError> parse_edge_list(
    std::string_view text) {
  NamedGraph graph;
  NodeNames& names = graph.names;
  // Every link as (from, to) numbers, from 0, in the order given.
  BigVector<std::pair<std::uint32_t, std::uint32_t>> links;
  // Room for a link a line, so that the links never move as they come.
  const std::size_t lines = count_line_feeds(text) + 1;
  links.reserve(lines);
  // Room for a name every four links, of half a line's bytes each: the
  // archive's dependency graph has 65,226 names in 304,211 links, as
  // named-300k has 64,680 in 300,000.  A graph with more names moves them
  // as it grows; grown from nothing, the names' pages were faulted in one
  // by one, and the names and the table moved a dozen times
  // (parse_links/named-300k: 30.2 ms to 27.9 ms with the table made at
  // once, medians of 9 alternated runs).
  names.reserve(lines / 4, text.size() / 8);
  // The names of the last lines read, numbered a batch at a time: the
  // table's slots of a batch are asked for as the names are read, then the
  // names that those slots number, so that each comes in while the ones
  // before it are compared.  One at a time, a lookup waited for its slot
  // (parse_links/named-300k, 40 % of its time).
  constexpr std::size_t kBatch = 32;  // names, two a line
  std::array<NameKey, kBatch> pending;
  std::size_t pending_count = 0;
  auto number_pending = [&] {
    for (std::size_t i = 0; i < pending_count; ++i) {
      names.prefetch_name(pending[i]);
    }
    for (std::size_t i = 0; i < pending_count; i += 2) {
      const Id from = names.number_of(pending[i]);
      const Id to = names.number_of(pending[i + 1]);
      links.emplace_back(static_cast<std::uint32_t>(from - 1),
                         static_cast<std::uint32_t>(to - 1));
    }
    pending_count = 0;
  };
  auto add_name = [&](const char* begin, const char* name_end_at,
                      const char* end) {
    pending[pending_count] = name_key(
        std::string_view(begin, static_cast<std::size_t>(name_end_at - begin)),
        static_cast<std::size_t>(end - begin));
    names.prefetch_slot(pending[pending_count++]);
  };

  // One line a round, as the grammar above says, the line feed that ends it
  // included.
  const char* p = text.data();
  const char* const end = p + text.size();
  for (std::size_t number = 1; p != end; ++number) {
    const char* const line = p;
    p = skip_blanks(p, end);
    if (p == end) break;
    if (*p == '\n') {
      ++p;
      continue;
    }
    if (*p == '#') {
      const void* line_feed =
          std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (line_feed == nullptr) break;
      p = static_cast<const char*>(line_feed) + 1;
      continue;
    }
    const char* const from = p;
    const char* const from_end = name_end(p, end);
    p = skip_blanks(from_end, end);
    std::size_t fields = 1;
    if (p != end && *p != '\n') {
      const char* const to = p;
      const char* const to_end = name_end(p, end);
      p = skip_blanks(to_end, end);
      if (p == end || *p == '\n') {
        add_name(from, from_end, end);
        add_name(to, to_end, end);
        if (pending_count == kBatch) number_pending();
        if (p != end) ++p;
        continue;
      }
      fields = 3;  // counted no further
    }
    const void* line_feed =
        std::memchr(line, '\n', static_cast<std::size_t>(end - line));
    const char* const line_end =
        line_feed == nullptr ? end : static_cast<const char*>(line_feed);
    return std::unexpected(line_error(
        number,
        std::string_view(line, static_cast<std::size_t>(line_end - line)),
        fields, two_names_expected(fields)));
  }
  number_pending();

  // The links grouped by their from, each group in the order given: counted,
  // then laid out, after which start[v] is the end of v's group; a target
  // met again in its group is dropped, known by the group it was last met
  // in.
  const std::size_t name_count = names.size();
  BigVector<std::size_t> start(name_count + 1, 0);
  for (const auto& link : links) ++start[link.first + 1];
  for (std::size_t v = 0; v < name_count; ++v) start[v + 1] += start[v];
  BigVector<std::uint32_t> targets(links.size());
  for (const auto& link : links) targets[start[link.first]++] = link.second;
  std::size_t nodes = 0;
  for (std::size_t v = 0; v < name_count; ++v) {
    nodes += start[v] != (v == 0 ? 0 : start[v - 1]);
  }
  NodeList& list = graph.data.nodes;
  list.reserve(nodes, targets.size());
  constexpr std::uint32_t kNoName = 0xffffffffu;
  BigVector<std::uint32_t> last_from(name_count, kNoName);
  for (std::size_t v = 0; v < name_count; ++v) {
    const std::size_t first = v == 0 ? 0 : start[v - 1];
    if (first == start[v]) continue;
    list.begin_node(Id{v} + 1);
    for (std::size_t t = first; t < start[v]; ++t) {
      const std::uint32_t to = targets[t];
      if (last_from[to] == v) continue;
      last_from[to] = static_cast<std::uint32_t>(v);
      list.add_link(Id{to} + 1);
    }
  }
  return graph;
}

std::expected<NodeNames, NameLineError> parse_name_list(std::string_view text) {
  NodeNames names;
  auto read = each_line(
      text,
      [&](std::size_t number, std::string_view line,
          const LineFields& fields) -> std::expected<void, NameLineError> {
        if (fields.count != 2) {
          return std::unexpected(
              line_error(number, line, fields.count,
                         fields.count == 1 ? "an id without a name"
                                           : "more than an id and a name"));
        }
        const auto id = parse_id(fields.first);
        if (!id) {
          std::string reason = "the id is not a number (";
          reason += number_fault_text(id.error());
          reason += ')';
          return std::unexpected(
              line_error(number, line, fields.count, std::move(reason)));
        }
        if (names.find(*id)) {
          return std::unexpected(
              line_error(number, line, fields.count,
                         "a second name for id " + decimal_text(*id)));
        }
        if (const auto other = names.find_id(fields.second)) {
          return std::unexpected(line_error(number, line, fields.count,
                                            "the name of id " +
                                                decimal_text(*other) +
                                                " given to another id"));
        }
        names.set(*id, fields.second);
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return names;
}

std::expected<IdList, std::string> parse_path_list(std::string_view text,
                                                   const NodeNames* names,
                                                   bool ids_allowed,
                                                   std::string_view source) {
  IdList path;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto separates = [](char c) { return c == ',' || is_blank(c) || c == '\n'; };
  while (i < n) {
    if (separates(text[i])) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    while (i < n && !separates(text[i])) ++i;
    const std::string_view piece = text.substr(begin, i - begin);
    if (names != nullptr) {
      if (const auto id = names->find_id(piece)) {
        path.push_back(*id);
        continue;
      }
    }
    if (names == nullptr || ids_allowed) {
      if (const auto id = parse_id(piece)) {
        path.push_back(*id);
        continue;
      }
    }
    std::string message = quote_piece(piece);
    if (names == nullptr) {
      message += " is not an id";
    } else {
      message +=
          ids_allowed ? " is neither an id nor a name of " : " is no name of ";
      message += escape_text(source);
    }
    return std::unexpected(std::move(message));
  }
  return path;
}

}  // namespace graph_loops
