// The command line: the options that name a run's inputs and outputs.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace graph_loops {

// What the command line asks for.  An option that is not given stays
// empty; "-" for --data or --names is standard input.
struct RunOptions {
  bool help = false;
  bool version = false;
  std::optional<std::string> data;     // --data FILE
  std::optional<std::string> edges;    // --edges FILE
  std::optional<std::string> names;    // --names FILE
  std::optional<std::string> path;     // --path LIST
  std::optional<std::string> picture;  // --picture FILE
  bool no_picture = false;             // --no-picture
  std::optional<std::string> loops;    // --loops FILE
  // The arguments that are no option, in order: a run warns of them.
  std::vector<std::string> ignored;

  // Whether any option other than --help and --version was given.
  [[nodiscard]] bool any_option() const {
    return data || edges || names || path || picture || no_picture || loops;
  }
};

// Reads the options in the GNU style (getopt_long: "--name value",
// "--name=value", a unique prefix of a name; "--" ends the options).
// --help or --version, where met first, is answered whatever follows.  The
// error is one line without its line end, naming what is wrong and pointing
// at --help:
//   graph-loops: unknown option --foo (see graph-loops --help)
// for an unknown option, a missing value, a value given to --no-picture, an
// option given twice, or two options that exclude each other (--data with
// --edges, --names with --edges, --picture with --no-picture, standard input
// named twice).  Reorders argv as getopt_long does.
[[nodiscard]] std::expected<RunOptions, std::string> parse_run_options(
    int argc, char** argv);

}  // namespace graph_loops
