// Graphs and paths given by node names: a list of named links, a list of
// names for the ids of a numbered data file, and a path written as names.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "graph_input.hpp"
#include "node_names.hpp"

namespace graph_loops {

// A graph read from named links: its nodes by number and their names.
struct NamedGraph {
  GraphData data;  // the path stays empty: links say nothing of a path
  NodeNames names;
};

// A line of a name list or a link list that is not of its form.
struct NameLineError {
  std::size_t line = 0;        // counted from 1
  std::size_t fields = 0;      // how many names (runs of non-blanks) it has
  std::string piece;           // the line's first bytes, raw
  std::size_t piece_size = 0;  // the whole line's size in bytes
  std::string reason;          // what is wrong with it, in words

  friend bool operator==(const NameLineError&, const NameLineError&) = default;
};

// "reading <file> failed at line 3: <reason>: "a b c"", the line shown as
// quote_piece shows it.
[[nodiscard]] std::string describe(const NameLineError& error,
                                   std::string_view file_name);

// The link list grammar.  Lines are cut at "\n"; blanks are spaces, tabs,
// carriage returns, vertical tabs and form feeds.  A line of blanks only, or
// whose first non-blank byte is '#', is skipped.  Every other line is
//     blanks* from blanks+ to blanks*
// where a name is a run of non-blank bytes, any bytes at all.  Names are
// numbered 1, 2, ... in the order they are first met, as the from or the to
// of a line.  A name that links to something becomes a node whose links are
// the numbers of its targets in the order given, a repeated pair once; a
// name that is only a target gets no node, as a numbered data file gives no
// node line to an id without links.  The first line that is not of this form
// is the error.  Throws std::bad_alloc only.
[[nodiscard]] std::expected<NamedGraph, NameLineError> parse_edge_list(
    std::string_view text);

// The name list grammar: lines cut and skipped as in a link list, every
// other line
//     blanks* id blanks+ name blanks*
// with the id as a data file writes it (parse_id) and the name a run of
// non-blank bytes.  An id named twice, or a name given to two ids, is an
// error, so that a name stands for one id.
[[nodiscard]] std::expected<NodeNames, NameLineError> parse_name_list(
    std::string_view text);

// A path given on the command line: pieces separated by commas and blanks
// (empty pieces are passed over).  With `names`, a piece is looked up as a
// name first; a piece that names nothing is taken as an id only where
// `ids_allowed`.  Without `names`, every piece is an id.  The error is the
// first piece that is neither, escaped and quoted, with what it is not:
//     "foo" is no name of links.txt
// where `source` is the file the names came from.
[[nodiscard]] std::expected<IdList, std::string> parse_path_list(
    std::string_view text, const NodeNames* names, bool ids_allowed,
    std::string_view source);

}  // namespace graph_loops
