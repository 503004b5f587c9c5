#include "edge_list.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "text_escape.hpp"
#include "text_lines.hpp"

namespace graph_loops {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The first two names (runs of non-blanks) of a line and how many it has,
// counting no further than three.
struct LineFields {
  std::string_view first;
  std::string_view second;
  std::size_t count = 0;
  bool skipped = false;  // blanks only, or a '#' first
};

LineFields fields_of(std::string_view line) {
  LineFields fields;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (fields.count < 3) {
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) break;
    if (fields.count == 0 && line[i] == '#') {
      fields.skipped = true;
      return fields;
    }
    const std::size_t begin = i;
    while (i < n && !is_blank(line[i])) ++i;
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
  for_each_line(text, [&](std::size_t number, std::string_view line) {
    const LineFields fields = fields_of(line);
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
  // Names by number - 1, and numbers by name, as views into the text.
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  // Every link as (from, to) numbers, in the order given, each pair once.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links;
  std::unordered_set<std::uint64_t> seen;
  const std::size_t guess =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1);
  links.reserve(guess);
  seen.reserve(guess);
  auto number_of = [&](std::string_view name) {
    const auto [at, added] =
        numbers.try_emplace(name, static_cast<std::uint32_t>(names.size()));
    if (added) {
      // Ids are numbered from 1 and stay within 32 bits, which a text of
      // fewer than 2^32 lines always gives.
      names.push_back(name);
    }
    return at->second;
  };
  auto read = each_line(
      text,
      [&](std::size_t number, std::string_view line,
          const LineFields& fields) -> std::expected<void, NameLineError> {
        if (fields.count != 2) {
          return std::unexpected(line_error(number, line, fields.count,
                                            two_names_expected(fields.count)));
        }
        const std::uint32_t from = number_of(fields.first);
        const std::uint32_t to = number_of(fields.second);
        if (seen.insert(std::uint64_t{from} << 32 | to).second) {
          links.emplace_back(from, to);
        }
        return {};
      });
  if (!read) return std::unexpected(std::move(read.error()));

  NamedGraph graph;
  // The links grouped by their from, each group in the order given: counted,
  // then laid out.
  std::vector<std::size_t> begin(names.size() + 1, 0);
  for (const auto& link : links) ++begin[link.first + 1];
  std::size_t nodes = 0;
  for (std::size_t v = 0; v < names.size(); ++v) {
    nodes += begin[v + 1] != 0;
    begin[v + 1] += begin[v];
  }
  std::vector<Id> targets(links.size());
  {
    std::vector<std::size_t> fill(begin.begin(), begin.end() - 1);
    for (const auto& link : links)
      targets[fill[link.first]++] = link.second + 1;
  }
  graph.data.nodes.reserve(nodes, targets.size());
  for (std::size_t v = 0; v < names.size(); ++v) {
    if (begin[v] == begin[v + 1]) continue;
    graph.data.nodes.add(v + 1, std::span<const Id>(targets).subspan(
                                    begin[v], begin[v + 1] - begin[v]));
  }
  graph.names.reserve(names.size());
  for (std::size_t v = 0; v < names.size(); ++v) {
    graph.names.set(v + 1, std::string(names[v]));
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
