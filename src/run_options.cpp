/*
 * Turns argv into a RunOptions value, or into a single error line that points at --help.
 * getopt_long splits the words; a loop maps each code it returns to a slot in the result and stops
 * at the first error, or at once on --help or --version. Options that exclude each other are
 * checked only after the loop, so their order on the command line does not matter. When
 * getopt_long refuses a word, the long-option table is searched again to find out why. The parser
 * works through getopt's globals (optind, optopt, optarg), so two calls must not run at the same
 * time.
 */
#include "run_options.hpp"

#include <getopt.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "input_file.hpp"
#include "text_escape.hpp"

namespace graph_loops {

namespace {

// Starts above every character value, so that a long option's code cannot collide with 'h', 'V',
// ':' or '?', which the same switch tells apart.
enum OptionCode : int {
  kData = 256,
  kEdges,
  kNames,
  kPath,
  kPicture,
  kNoPicture,
  kLoops,
};

// The all-null last entry is the end mark getopt_long needs; the loops over this table skip it by
// its null name.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"data", required_argument, nullptr, kData},
    {"edges", required_argument, nullptr, kEdges},
    {"names", required_argument, nullptr, kNames},
    {"path", required_argument, nullptr, kPath},
    {"picture", required_argument, nullptr, kPicture},
    {"no-picture", no_argument, nullptr, kNoPicture},
    {"loops", required_argument, nullptr, kLoops},
    {nullptr, 0, nullptr, 0},
};

std::string usage_error(std::string_view what) {
  std::string line = "graph-loops: ";
  line += what;
  line += " (see graph-loops --help)";
  return line;
}

// Where the value of the option with this code goes, or nullptr.
std::optional<std::string>* value_of(RunOptions& options, int code) {
  using Slot = std::optional<std::string> RunOptions::*;
  // An option that takes a value needs an entry here as well as in kLongOptions; without one it is
  // parsed and then reported as unknown.
  constexpr std::pair<int, Slot> kSlots[] = {
      {kData, &RunOptions::data},       {kEdges, &RunOptions::edges},
      {kNames, &RunOptions::names},     {kPath, &RunOptions::path},
      {kPicture, &RunOptions::picture}, {kLoops, &RunOptions::loops},
  };
  for (const auto& [slot_code, slot] : kSlots) {
    if (slot_code == code) return &(options.*slot);
  }
  return nullptr;
}

// "--name" of the long option with this code.
std::string option_name(int code) {
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && o.val == code) return std::string("--") + o.name;
  }
  return std::string("-") + static_cast<char>(code);
}

// The long options that `word` ("--na" or "--name=value") names, exactly or
// as a prefix: the exact one alone where there is one.
std::vector<const option*> long_options_of(std::string_view word) {
  std::vector<const option*> found;
  if (!word.starts_with("--")) return found;
  word.remove_prefix(2);
  word = word.substr(0, word.find('='));
  for (const option& o : kLongOptions) {
    if (o.name == nullptr) continue;
    const std::string_view name = o.name;
    // An exact name wins at once, so a name that also begins a longer one would not count as
    // ambiguous.
    if (name == word) return {&o};
    if (name.starts_with(word)) found.push_back(&o);
  }
  return found;
}

// The error for an option getopt_long did not take.
std::string refused_option(std::string_view word) {
  if (!word.starts_with("--")) {
    return usage_error("unknown option -" +
                       escape_text(std::string(1, static_cast<char>(optopt))));
  }
  const std::vector<const option*> named = long_options_of(word);
  const std::string_view name = word.substr(0, word.find('='));
  // The name is known and takes no value, so what getopt_long refused is the "=value" part, as in
  // --no-picture=x.
  if (named.size() == 1 && named[0]->has_arg == no_argument) {
    return usage_error("option --" + std::string(named[0]->name) +
                       " takes no value");
  }
  // For example, --p begins both --path and --picture, and the error lists the two.
  if (named.size() > 1) {
    std::string which;
    for (const option* o : named) {
      which += which.empty() ? "" : ", ";
      which += "--";
      which += o->name;
    }
    return usage_error("ambiguous option " + escape_text(name) + " (" + which +
                       ")");
  }
  return usage_error("unknown option " + escape_text(name));
}

}  // namespace

std::expected<RunOptions, std::string> parse_run_options(int argc,
                                                         char** argv) {
  RunOptions options;
  // getopt_long keeps its place in globals: 0 starts it afresh.  Its own
  // messages are off; the errors are one line of ours.
  optind = 0;
  opterr = 0;
  for (;;) {
    // The leading ':' makes getopt_long return ':' for a missing value, apart from '?' for other
    // refusals.
    const int code = getopt_long(argc, argv, ":hV", kLongOptions, nullptr);
    if (code == -1) break;
    const std::string_view word =
        optind >= 1 && optind <= argc ? argv[optind - 1] : "";
    switch (code) {
      case 'h':
        options.help = true;
        return options;
      case 'V':
        options.version = true;
        return options;
      case ':': {
        // optopt holds the option's code, so a shortened --pa is reported by its full name,
        // --path.
        return std::unexpected(usage_error(
            "option " + escape_text(optopt != 0 ? option_name(optopt) : word) +
            " needs a value"));
      }
      case '?':
        return std::unexpected(refused_option(word));
      default:
        break;
    }
    // Handled before the slots: it has no value, so optarg is null here and must not be read.
    if (code == kNoPicture) {
      if (options.no_picture) {
        return std::unexpected(usage_error("option --no-picture given twice"));
      }
      options.no_picture = true;
      continue;
    }
    std::optional<std::string>* const slot = value_of(options, code);
    if (slot == nullptr) {
      return std::unexpected(
          usage_error("unknown option " + escape_text(word)));
    }
    if (slot->has_value()) {
      return std::unexpected(
          usage_error("option " + option_name(code) + " given twice"));
    }
    // Catches "--data=" and the like; an empty --path is let through as a value.
    if (code != kPath && optarg[0] == '\0') {
      return std::unexpected(
          usage_error("option " + option_name(code) + " needs a file name"));
    }
    *slot = optarg;
  }
  // By default getopt_long has moved the other arguments behind the options by now, so they start
  // at optind.
  for (int i = optind; i < argc; ++i) options.ignored.emplace_back(argv[i]);

  auto exclude = [](const char* a, const char* b) {
    return std::unexpected(usage_error(std::string("options ") + a + " and " +
                                       b + " exclude each other"));
  };
  if (options.data && options.edges) return exclude("--data", "--edges");
  if (options.names && options.edges) return exclude("--names", "--edges");
  if (options.picture && options.no_picture) {
    return exclude("--picture", "--no-picture");
  }
  // An option that was not given compares unequal, so a single "-" passes.
  if (options.data == kStandardInput && options.names == kStandardInput) {
    return std::unexpected(
        usage_error("standard input (-) named by both --data and --names"));
  }
  return options;
}

}  // namespace graph_loops
