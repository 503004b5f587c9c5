#include "run_hints.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fd.hpp"
#include "text_escape.hpp"
#include "text_lines.hpp"

namespace graph_loops {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The ids of a line of digits and blanks only, or nothing for any other line
// or one of fewer than two numbers.
std::optional<IdList> blank_separated_ids(std::string_view line) {
  IdList ids;
  std::size_t i = 0;
  bool whole = true;  // every number so far fits an id
  while (i < line.size()) {
    if (is_blank(line[i])) {
      ++i;
      continue;
    }
    if (!is_digit(line[i])) return std::nullopt;
    const std::size_t begin = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    const auto id = parse_id(line.substr(begin, i - begin));
    if (!id) whole = false;
    if (whole) ids.push_back(*id);
    if (i < line.size() && !is_blank(line[i])) return std::nullopt;
  }
  if (ids.size() < 2) return std::nullopt;
  return ids;
}

// The first node with this id, or nothing.
std::optional<std::size_t> first_node(const NodeList& nodes, Id id) {
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    if (nodes.id(v) == id) return v;
  }
  return std::nullopt;
}

// Whether the first node of `from` links to `to`.
bool links_to(const NodeList& nodes, Id from, Id to) {
  const auto v = first_node(nodes, from);
  if (!v) return false;
  const auto links = nodes.links(*v);
  return std::find(links.begin(), links.end(), to) != links.end();
}

// The ids' labels between separators: "1,2,3" as a data file writes a path
// of ids, "a b c" as --path takes names and the report shows a loop.
std::string ids_text(std::span<const Id> ids, const NodeNames* names,
                     std::string_view separator) {
  std::string text;
  for (const Id id : ids) {
    if (!text.empty()) text += separator;
    text += report_label(id, names);
  }
  return text;
}
std::string path_text(std::span<const Id> ids, const NodeNames* names) {
  return ids_text(ids, names, names != nullptr ? " " : ",");
}

}  // namespace

std::optional<BlankSeparatedPath> find_blank_separated_path(
    std::string_view text) {
  // Such a line holds a blank between its numbers: a text without spaces
  // and tabs has none, and is passed over at the speed of memchr (10 MiB
  // of "1:2" lines cost 800 million instructions line by line).
  if (text.find(' ') == std::string_view::npos &&
      text.find('\t') == std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<BlankSeparatedPath> found;
  for_each_line(text, [&found](std::size_t number, std::string_view line) {
    // Most lines fail at their first bytes: a colon or a comma.
    const bool digits_and_blanks =
        std::all_of(line.begin(), line.end(),
                    [](char c) { return is_digit(c) || is_blank(c); });
    if (!digits_and_blanks) return true;
    if (auto ids = blank_separated_ids(line)) {
      found = BlankSeparatedPath{number, std::move(*ids)};
    }
    return true;
  });
  return found;
}

std::optional<BlankSeparatedPath> find_blank_separated_path_in(
    const char* path) {
  const Fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::optional<BlankSeparatedPath> found;
  std::vector<char> buffer(kReadBufferBytes);
  // The whole lines of what has been read; a line cut at the buffer's end
  // waits in `cut` for the rest of it.
  std::string cut;
  std::size_t lines_before = 0;
  auto scan = [&](std::string_view lines) {
    if (auto last = find_blank_separated_path(lines)) {
      last->line += lines_before;
      found = std::move(last);
    }
    lines_before +=
        static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  };
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t end = piece.rfind('\n');
    if (end == std::string_view::npos) {
      cut.append(piece);
      continue;
    }
    if (cut.empty()) {
      scan(piece.substr(0, end + 1));
    } else {
      cut.append(piece.substr(0, end + 1));
      scan(cut);
      cut.clear();
    }
    cut.append(piece.substr(end + 1));
  }
  if (!cut.empty()) scan(cut);
  return found;
}

std::string blank_path_hint(const BlankSeparatedPath& found,
                            std::string_view data_name) {
  std::string hint = "hint: line ";
  hint += decimal_text(found.line);
  hint += " of ";
  hint += escape_text(data_name);
  hint +=
      " holds ids and blanks only, which is no path line: a path is written "
      "with commas, as ";
  hint += path_text(found.ids, nullptr);
  return hint;
}

std::string no_candidate_hint(std::span<const Id> path, const NodeList& nodes,
                              PathSource source, std::string_view data_name,
                              const NodeNames* names) {
  std::string hint = "hint: no candidate to test: ";
  if (path.empty()) {
    if (source == PathSource::kDataFile) {
      hint += escape_text(data_name);
      hint += " has no path line (ids separated by commas, as 1,2,3)";
    } else if (source == PathSource::kCommandLine) {
      hint += "the path given with --path is empty";
    } else {
      hint += "no path was given (--path LIST)";
    }
    return hint;
  }
  hint += "the path has ";
  hint += path.size() == 1 ? "1 id (" : decimal_text(path.size()) + " ids (";
  hint += path_text(path, names);
  hint +=
      "), and a run starts only before the last two ids, so a path needs "
      "three ids or more";
  if (path.size() == 2 && path[0] != path[1] &&
      links_to(nodes, path[0], path[1]) && links_to(nodes, path[1], path[0])) {
    const Id loop[] = {path[0], path[1], path[0]};
    hint += "; the path ";
    hint += path_text(loop, names);
    hint += " tests the loop of these two";
  }
  return hint;
}

std::optional<std::string> closing_pair_hint(std::span<const Id> path,
                                             const NodeList& nodes,
                                             const GoodLoops& good,
                                             const NodeNames* names) {
  const std::size_t n = path.size();
  if (n < 3) return std::nullopt;
  const Id a = path[n - 2];
  const Id b = path[n - 1];
  if (a == b || !links_to(nodes, a, b) || !links_to(nodes, b, a)) {
    return std::nullopt;
  }
  for (const LoopView& loop : good.loops) {
    if (loop.run != 2) continue;
    const Id x = good.path[loop.start];
    const Id y = good.path[loop.start + 1];
    if ((x == a && y == b) || (x == b && y == a)) return std::nullopt;
  }
  const Id loop[] = {a, b, a};
  std::string hint = "hint: the path ends with ";
  hint += report_label(a, names);
  hint += " and ";
  hint += report_label(b, names);
  hint +=
      ", which link to each other both ways, but the last two positions "
      "start no run: one more id, ";
  hint += report_label(a, names);
  hint += ", at the end tests the loop ";
  hint += ids_text(loop, names, " ");
  return hint;
}

}  // namespace graph_loops
