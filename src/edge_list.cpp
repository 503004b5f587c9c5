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

// The first position from `i` on whose byte is not (`blank`) or is (not
// `blank`) a blank, or the line's size.  Sixteen bytes at a time where
// SSE2 is there (every x86-64), also where fewer than sixteen are left in
// the line but `readable` bytes from its start may be read: the byte at a
// time took a third of parse_links/named-300k's instructions.  A line holds
// no line feed, so the blanks are 0x20 and the bytes 0x09 to 0x0D.
std::size_t skip_while(std::string_view line, std::size_t readable,
                       std::size_t i, bool blank) {
  const std::size_t n = line.size();
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);
  for (; i < n && i + 16 <= readable; i += 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const __m128i from_tab = _mm_sub_epi8(bytes, tab);
    const __m128i blanks =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, space),
                     _mm_cmpeq_epi8(_mm_min_epu8(from_tab, four), from_tab));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(blanks));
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

constexpr std::uint32_t kNoName = 0xffffffffu;

// Numbers 0, 1, 2, ... for names in the order first met: an open-addressing
// table whose slots hold a number with the upper half of its name's hash,
// the name's size and its first bytes, and the names' bytes one after
// another in one arena.  A lookup costs one hash and one slot read, and for
// a name longer than a slot's head one comparison within the arena.  On
// parse_links/named-300k views into the text in a std::unordered_map took
// twice as long as slots of the number alone: each comparison was a miss
// into the text, each lookup of a name's place in the arena another.
class NameNumbers {
 public:
  NameNumbers() : slots_(kFirstSlots) {}

  // Asks for the slot where a name of this hash is looked up first.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  // The number of the name whose name_hash is `hash`, adding it when it is
  // new.  A text has fewer than 2^32 - 1 names, since each takes two bytes
  // at least.
  std::uint32_t number_of(std::string_view name, std::uint64_t hash) {
    const std::uint64_t tag = hash & ~kNumberBits;
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.key == kEmpty) break;
      if ((slot.key & ~kNumberBits) != tag || slot.size != name.size()) {
        continue;
      }
      const auto number = static_cast<std::uint32_t>(slot.key & kNumberBits);
      const std::size_t head = std::min(name.size(), kHead);
      if (std::memcmp(slot.head, name.data(), head) == 0 &&
          (name.size() <= kHead || name_of(number) == name)) {
        return number;
      }
    }
    const auto number = static_cast<std::uint32_t>(ends_.size());
    bytes_.append(name);
    ends_.push_back(bytes_.size());
    Slot& slot = slots_[at];
    slot.key = tag | number;
    slot.size = static_cast<std::uint32_t>(name.size());
    std::memcpy(slot.head, name.data(), std::min(name.size(), kHead));
    // At most half full, so that probes stay short.
    if (2 * ends_.size() > slots_.size()) grow();
    return number;
  }

  [[nodiscard]] std::size_t size() const { return ends_.size(); }
  [[nodiscard]] std::string_view name_of(std::uint32_t number) const {
    const std::size_t begin = number == 0 ? 0 : ends_[number - 1];
    return std::string_view(bytes_).substr(begin, ends_[number] - begin);
  }

 private:
  static constexpr std::size_t kFirstSlots = 4096;  // a power of two
  static constexpr std::uint64_t kNumberBits = 0xffffffffu;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static constexpr std::size_t kHead = 20;

  // 32 bytes: half a cache line.
  struct Slot {
    std::uint64_t key = kEmpty;  // tag | number, or kEmpty
    std::uint32_t size = 0;      // the name's size in bytes
    char head[kHead] = {};       // its first bytes
  };

  void grow() {
    BigVector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.key == kEmpty) continue;
      const auto number = static_cast<std::uint32_t>(slot.key & kNumberBits);
      std::size_t at = name_hash(name_of(number)) & mask;
      while (slots_[at].key != kEmpty) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  BigVector<Slot> slots_;
  std::string bytes_;              // every name, one after another
  std::vector<std::size_t> ends_;  // number -> end of its name in bytes_
};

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
  NameNumbers numbers;
  // Every link as (from, to) numbers, in the order given.
  BigVector<std::pair<std::uint32_t, std::uint32_t>> links;
  // Room for a link a line, so that the links never move as they come.
  links.reserve(
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1));
  // The names of the last lines read, with their hashes, numbered a batch
  // at a time, so that the table's slots of a batch are asked for together
  // and come in while the ones before them are compared: one at a time, a
  // lookup waited for its slot (parse_links/named-300k, 40 % of its time).
  struct Pending {
    std::string_view name;
    std::uint64_t hash;
  };
  constexpr std::size_t kBatch = 32;  // names, two a line
  std::array<Pending, kBatch> pending;
  std::size_t pending_count = 0;
  auto number_pending = [&] {
    for (std::size_t i = 0; i < pending_count; i += 2) {
      const std::uint32_t from =
          numbers.number_of(pending[i].name, pending[i].hash);
      links.emplace_back(
          from, numbers.number_of(pending[i + 1].name, pending[i + 1].hash));
    }
    pending_count = 0;
  };
  auto read = each_line(
      text,
      [&](std::size_t number, std::string_view line,
          const LineFields& fields) -> std::expected<void, NameLineError> {
        if (fields.count != 2) {
          return std::unexpected(line_error(number, line, fields.count,
                                            two_names_expected(fields.count)));
        }
        for (const std::string_view name : {fields.first, fields.second}) {
          const std::uint64_t hash = name_hash(name);
          numbers.prefetch(hash);
          pending[pending_count++] = {name, hash};
        }
        if (pending_count == kBatch) number_pending();
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));
  number_pending();

  const std::size_t name_count = numbers.size();
  NamedGraph graph;
  // The links grouped by their from, each group in the order given: counted,
  // then laid out; a target met again in its group is dropped, known by the
  // group it was last met in.
  std::vector<std::size_t> begin(name_count + 1, 0);
  for (const auto& link : links) ++begin[link.first + 1];
  for (std::size_t v = 0; v < name_count; ++v) begin[v + 1] += begin[v];
  BigVector<std::uint32_t> targets(links.size());
  {
    std::vector<std::size_t> fill(begin.begin(), begin.end() - 1);
    for (const auto& link : links) targets[fill[link.first]++] = link.second;
  }
  std::vector<std::uint32_t> last_from(name_count, kNoName);
  std::vector<Id> group;
  std::size_t nodes = 0;
  for (std::size_t v = 0; v < name_count; ++v) {
    nodes += begin[v] != begin[v + 1];
  }
  graph.data.nodes.reserve(nodes, targets.size());
  for (std::size_t v = 0; v < name_count; ++v) {
    if (begin[v] == begin[v + 1]) continue;
    group.clear();
    for (std::size_t t = begin[v]; t < begin[v + 1]; ++t) {
      const std::uint32_t to = targets[t];
      if (last_from[to] == v) continue;
      last_from[to] = static_cast<std::uint32_t>(v);
      group.push_back(Id{to} + 1);
    }
    graph.data.nodes.add(v + 1, group);
  }
  graph.names.reserve(name_count);
  for (std::uint32_t v = 0; v < name_count; ++v) {
    graph.names.set(v + 1, std::string(numbers.name_of(v)));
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
        if (names.find(*id) != nullptr) {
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
        names.set(*id, std::string(fields.second));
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
