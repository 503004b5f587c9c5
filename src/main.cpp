// The run driver: reads the data, times the loop search, prints the summary,
// has the picture drawn and prints the closing lines.  It alone turns errors
// into stop messages and exit statuses.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "big_memory.hpp"
#include "edge_list.hpp"
#include "fonts.hpp"
#include "graph_input.hpp"
#include "input_file.hpp"
#include "loop_search.hpp"
#include "loop_view.hpp"
#include "node_names.hpp"
#include "output.hpp"
#include "picture.hpp"
#include "picture_ahead.hpp"
#include "replace_file.hpp"
#include "run_hints.hpp"
#include "run_options.hpp"
#include "text_escape.hpp"
#include "version.hpp"

// Builds with a sanitizer take the run apart at its end, so that their
// checks of what is left (leaks, threads) see it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRAPH_LOOPS_TAKE_APART 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRAPH_LOOPS_TAKE_APART 1
#endif
#endif

namespace {

using namespace graph_loops;

constexpr int kStopStatus = 101;

// The stop points that stop messages name, "(stopped at src/main:38:43)".
// They are fixed labels of the message format, which users' scripts match;
// they name no line of this file and do not move with it.  The parse stops
// stand in StopPoint's order.
constexpr std::string_view kParseStops[] = {
    "src/main:32:43",  // a node line's id
    "src/main:38:43",  // a node line's link
    "src/main:51:43",  // a path line's id
};
static_assert(std::size(kParseStops) ==
              static_cast<std::size_t>(StopPoint::kPathId) + 1);
constexpr std::string_view kDrawStop = "src/main:401:51";  // the picture

std::string_view stop_label(StopPoint point) {
  return kParseStops[static_cast<std::size_t>(point)];
}

// Writes the pieces of one line on the error stream, without allocating.
void write_error_line(std::initializer_list<std::string_view> pieces) {
  const std::lock_guard<std::mutex> hold(error_stream_lock());
  FdSink err(STDERR_FILENO);
  for (const std::string_view piece : pieces) (void)err.write_all(piece);
  (void)err.write_all("\n");
}

// Prints one stop line on the error stream, after what is already buffered
// for standard output, and gives the stop status.  If standard output fails
// on that last flush, its failure is the one reported.
int stop(Output& out, std::string message) {
  if (auto flushed = out.flush(); !flushed) message = describe(flushed.error());
  write_error_line({message});
  return kStopStatus;
}

int stop_on_write(Output& out) { return stop(out, describe(*out.error())); }

// The stop when memory runs out: "out of memory: <what was being done>".
// Allocates nothing, since there may be nothing left to allocate.
int stop_out_of_memory(Output* out, const char* doing) {
  if (out != nullptr) {
    if (auto flushed = out->flush(); !flushed) {
      write_error_line(
          {kStdoutFailure, std::strerror(flushed.error().error_number)});
      return kStopStatus;
    }
  }
  write_error_line({"out of memory: ", doing});
  return kStopStatus;
}

Duration elapsed_since(const timespec& start) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::int64_t seconds = now.tv_sec - start.tv_sec;
  std::int64_t nanos = now.tv_nsec - start.tv_nsec;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  if (seconds < 0) return {};
  return {static_cast<std::uint64_t>(seconds),
          static_cast<std::uint32_t>(nanos)};
}

constexpr int kUsageStatus = 2;

// The file content of the loop view: a text written as it is.
class TextContent final : public FileContent {
 public:
  explicit TextContent(std::string_view text) : text_(text) {}
  std::expected<void, Failure> write_to(int fd) override {
    FdSink sink(fd);
    return sink.write_all(text_);
  }

 private:
  std::string_view text_;
};

// One run of the job, in its phases' fixed order.  A phase that stops the
// run gives the exit status as its error; `doing` names the phase under way,
// for the out-of-memory stop.
class Job {
 public:
  Job(Output& out, const char*& doing, const RunOptions& options)
      : out_(out), doing_(doing), options_(options) {}

  int run() {
    // The inputs named by options, and a path given by names, before the
    // report begins: a path that names nothing is a usage error.
    if (auto prepared = prepare(); !prepared) return prepared.error();
    // Saving a file would take the report's file from under it; told before
    // the report's first byte, which would already be in that file.
    if (const std::string* shared = output_that_is_standard_output()) {
      return stop(out_, escape_text(*shared) +
                            " is standard output: the report and the " +
                            (shared == &picture_ ? "picture" : "loop view") +
                            " cannot share one file");
    }
    out_.put("Starting...\n");
    if (!out_.flush()) return stop_on_write(out_);
    auto data = read_graph();
    if (!data) return data.error();
    if (path_) data->path = std::move(*path_);
    // The search, whose time is reported, has the machine to itself; the
    // places are laid out while the fonts are still loading.
    if (drawing()) ahead_.wait(data->nodes);
    auto found = search(*data);
    if (!found) return found.error();
    return draw_and_close(*data, std::move(*found));
  }

 private:
  // What the timed search found, and how long it took.
  struct Found {
    GoodLoops good;
    LoopLengths lengths;
    Duration took;
  };

  [[nodiscard]] bool drawing() const { return !options_.no_picture; }
  [[nodiscard]] const NodeNames* names() const {
    return names_ ? &*names_ : nullptr;
  }

  // The picture's or the loop view's file where it is standard output.
  [[nodiscard]] const std::string* output_that_is_standard_output() const {
    if (drawing() && leads_to_open_file(picture_, STDOUT_FILENO)) {
      return &picture_;
    }
    if (options_.loops && leads_to_open_file(*options_.loops, STDOUT_FILENO)) {
      return &*options_.loops;
    }
    return nullptr;
  }

  // Starts the picture's work ahead for an input of `size` bytes.
  void start_ahead_for(std::uint64_t size) {
    if (drawing() && size >= PictureAhead::kEarlyBytes) ahead_.start();
  }

  // The whole of a file named by an option, or the stop for it.
  std::expected<InputText, int> read_named(const std::string& name) {
    auto text = read_input(name);
    if (!text) {
      return std::unexpected(stop(out_, "cannot read " +
                                            escape_text(input_title(name)) +
                                            ": " + text.error()));
    }
    return std::move(*text);
  }

  // Reads the links or the names that options name, and the path that
  // --path gives.
  std::expected<void, int> prepare() {
    if (options_.picture) picture_ = *options_.picture;
    if (options_.edges) {
      doing_ = "reading the links";
      const std::string title = input_title(*options_.edges);
      if (!is_stream_input(*options_.edges)) {
        start_ahead_for(data_text_size(options_.edges->c_str()));
      }
      auto text = read_named(*options_.edges);
      if (!text) return std::unexpected(text.error());
      auto graph = parse_edge_list(*text);
      if (!graph) {
        return std::unexpected(stop(out_, describe(graph.error(), title)));
      }
      graph_ = std::move(graph->data);
      names_ = std::move(graph->names);
      data_name_ = title;
    }
    if (options_.names) {
      doing_ = "reading the names";
      auto text = read_named(*options_.names);
      if (!text) return std::unexpected(text.error());
      auto names = parse_name_list(*text);
      if (!names) {
        return std::unexpected(
            stop(out_, describe(names.error(), input_title(*options_.names))));
      }
      names_ = std::move(*names);
    }
    if (options_.path) {
      const std::string source = input_title(
          options_.edges ? *options_.edges : options_.names.value_or(""));
      auto path =
          parse_path_list(*options_.path, names(), !options_.edges, source);
      if (!path) {
        write_error_line({"graph-loops: --path: ", path.error(),
                          " (see graph-loops --help)"});
        return std::unexpected(kUsageStatus);
      }
      path_ = std::move(*path);
    }
    return {};
  }

  // The stop for a malformed number in the data read from `title`.
  int stop_on_parse(const ParseError& error, std::string_view title) {
    std::string message = describe(error, title);
    message += " (stopped at ";
    message += stop_label(error.point);
    message += ')';
    return stop(out_, std::move(message));
  }

  // Reads and parses the data: ./Data.txt, where a text that cannot be read
  // is read as empty with a warning, or the file that --data names, which
  // must be read; a malformed number stops the run.  A graph read from
  // links is already there.
  std::expected<GraphData, int> read_graph() {
    if (graph_) return std::move(*graph_);
    if (options_.data) return read_named_data(*options_.data);
    doing_ = "reading ./Data.txt";
    // The picture's fonts load while a big text is read and parsed.
    start_ahead_for(data_text_size());
    bool unread = false;
    auto parsed = [&unread] {
      GraphReading read = read_graph_file("./Data.txt");
      if (!read.problem.empty()) {
        unread = true;
        // The run goes on as for an empty file; one line says why.
        write_error_line(
            {"warning: ./Data.txt: ", read.problem, "; read as empty"});
      }
      return std::move(read.graph);
    }();
    if (!parsed)
      return std::unexpected(stop_on_parse(parsed.error(), "./Data.txt"));
    if (!unread && parsed->path.size() < 3) {
      blank_path_ = find_blank_separated_path_in("./Data.txt");
    }
    // The warning has said why nothing is studied.
    hints_ = !unread;
    return std::move(*parsed);
  }

  std::expected<GraphData, int> read_named_data(const std::string& name) {
    doing_ = "reading the data";
    data_name_ = input_title(name);
    std::expected<GraphData, ParseError> parsed;
    if (is_stream_input(name)) {
      auto text = read_named(name);
      if (!text) return std::unexpected(text.error());
      if (const std::size_t bad = first_invalid_utf8(*text);
          bad != text->size()) {
        return std::unexpected(
            stop(out_, "cannot read " + escape_text(data_name_) +
                           ": not valid UTF-8 at byte " + decimal_text(bad)));
      }
      parsed = parse_graph_data(*text);
      if (parsed && parsed->path.size() < 3) {
        blank_path_ = find_blank_separated_path(*text);
      }
    } else {
      start_ahead_for(data_text_size(name.c_str()));
      GraphReading read = read_graph_file(name.c_str());
      if (!read.problem.empty()) {
        return std::unexpected(stop(
            out_,
            "cannot read " + escape_text(data_name_) + ": " + read.problem));
      }
      parsed = std::move(read.graph);
      if (parsed && parsed->path.size() < 3) {
        blank_path_ = find_blank_separated_path_in(name.c_str());
      }
    }
    if (!parsed)
      return std::unexpected(stop_on_parse(parsed.error(), data_name_));
    return std::move(*parsed);
  }

  // The timed part: every candidate with its verdict, then the new lengths.
  std::expected<Found, int> search(const GraphData& data) {
    doing_ = "searching loops";
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    Found found{GoodLoops{data.path, {}}, {}, {}};
    if (data.path.size() > 2) {
      auto good = search_loops(data.path, data.nodes, out_, names());
      if (!good) return std::unexpected(stop_on_write(out_));
      found.good = std::move(*good);
      auto lengths = collect_loop_lengths(found.good, out_);
      if (!lengths) return std::unexpected(stop_on_write(out_));
      found.lengths = std::move(*lengths);
    }
    // The report of the search is part of what is timed.
    if (!out_.flush()) return std::unexpected(stop_on_write(out_));
    found.took = elapsed_since(start);
    return found;
  }

  // The hints for what the run did not study, each one line on the error
  // stream.
  void give_hints(const GraphData& data, const GoodLoops& good) {
    if (!hints_) return;
    if (data.path.size() < 3) {
      if (blank_path_ && !path_given()) {
        write_error_line({blank_path_hint(*blank_path_, data_name_)});
        return;
      }
      const PathSource source = path_given()     ? PathSource::kCommandLine
                                : options_.edges ? PathSource::kNone
                                                 : PathSource::kDataFile;
      write_error_line({no_candidate_hint(data.path, data.nodes, source,
                                          data_name_, names())});
      return;
    }
    // A plain run that studies something keeps its error stream as it was,
    // which scripts compare.
    if (!options_.any_option()) return;
    if (auto hint = closing_pair_hint(data.path, data.nodes, good, names())) {
      write_error_line({*hint});
    }
  }
  [[nodiscard]] bool path_given() const { return options_.path.has_value(); }

  // Writes the loop view into the file --loops names, by the picture's save
  // rules.
  std::expected<void, int> write_loop_view(const GraphData& data,
                                           const GoodLoops& good) {
    doing_ = "drawing the loop view";
    const std::string& target = *options_.loops;
    const std::string view = render_loop_view(
        LoopViewInput{data.path, data.nodes, good, names(),
                      data_name_ == "./Data.txt" ? "Data.txt" : data_name_});
    TextContent content(view);
    if (auto written = replace_file(target, content); !written) {
      return std::unexpected(
          stop(out_, "Failed to write the loop view: " +
                         describe_file_failure(target, written.error())));
    }
    out_.put("Loop view saved to " + escape_text(target) + "\n");
    return {};
  }

  // The summary, the picture and the closing lines.
  int draw_and_close(const GraphData& data, Found found) {
    doing_ = "printing the loop lengths";
    std::string summary = build_summary_text(found.lengths);
    out_.put(summary);
    out_.put("\n");
    if (!out_.flush()) return stop_on_write(out_);

    doing_ = options_.picture ? "drawing the picture" : "drawing graph.png";
    if (drawing()) {
      if (auto drawn = draw_image(data.nodes, found.good, std::move(summary),
                                  out_, ahead_, picture_);
          !drawn) {
        std::string message = "Failed to draw graph: ";
        message += drawn.error().description;
        message += " (stopped at ";
        message += kDrawStop;
        message += ')';
        return stop(out_, std::move(message));
      }
      if (out_.failed()) return stop_on_write(out_);
    }
    if (options_.loops) {
      if (auto written = write_loop_view(data, found.good); !written) {
        return written.error();
      }
    }

    doing_ = "finishing the report";
    out_.put("Job done...\n");
    out_.put("Algorithm took ");
    out_.put(format_duration(found.took));
    out_.put(".\n");
    if (!out_.flush()) return stop_on_write(out_);
    give_hints(data, found.good);
#ifndef GRAPH_LOOPS_TAKE_APART
    // Everything is written and graph.png is in place: the process ends here
    // rather than taking apart what the run built (the font tables, the node
    // tables, the painter's thread), which the system takes back whole.  That
    // took some 1 ms at the end of labels-20k-long-loops.
    std::_Exit(0);
#endif
    return 0;
  }

  Output& out_;
  const char*& doing_;
  const RunOptions& options_;
  PictureAhead ahead_;
  std::string picture_ = "graph.png";
  std::string data_name_ = "./Data.txt";  // what messages call the data
  std::optional<GraphData> graph_;        // read from links
  std::optional<NodeNames> names_;
  std::optional<IdList> path_;  // given with --path
  std::optional<BlankSeparatedPath> blank_path_;
  bool hints_ = true;
};

constexpr std::string_view kUsage =
    "Usage: graph-loops [OPTION]...\n"
    "\n"
    "Reads a directed graph and a path through it: by default ./Data.txt in\n"
    "the working directory, with node lines such as 1:2,4 and path lines such\n"
    "as 1,2,3.  Every run of two or more consecutive ids of the path that\n"
    "starts before its last two ids is closed back to its first id and\n"
    "tested as a loop; each is printed with its verdict on standard output,\n"
    "then the lengths of the good loops.  The graph is drawn into\n"
    "./graph.png.\n"
    "\n"
    "  --data FILE     read the graph and the path from FILE (- is standard\n"
    "                  input) instead of ./Data.txt\n"
    "  --edges FILE    read the graph from named links, one \"from to\" pair\n"
    "                  a line (# starts a comment line); names are numbered\n"
    "                  1, 2, ... as first met, and the report shows them\n"
    "  --names FILE    name the ids of the data: \"id name\" lines\n"
    "  --path LIST     test LIST instead of the data's path line: ids, or\n"
    "                  names with --edges or --names, separated by commas\n"
    "                  or blanks\n"
    "  --picture FILE  draw the picture into FILE instead of ./graph.png\n"
    "  --no-picture    draw no picture\n"
    "  --loops FILE    write the loop view, an SVG of the nodes the path\n"
    "                  visits and its good loops, into FILE\n"
    "  -h, --help      print this help and exit\n"
    "  -V, --version   print the version and exit\n"
    "Options take their value as --name VALUE or --name=VALUE.  An argument\n"
    "that is no option is ignored, and a run says so on standard error.\n"
    "Names are shown as given where they are printable UTF-8; any other is\n"
    "quoted and escaped, so that no byte of the data can steer a terminal.\n"
    "A run that tests nothing, or misses a loop at the path's end, says why\n"
    "on standard error (lines that begin with \"hint:\").\n"
    "\n"
    "Exit status: 0 when the run completed; 2 for a wrong option or a path\n"
    "that names no node, with nothing read or written; 101 when it stopped on\n"
    "a file that cannot be read, malformed data, a failure to draw or save\n"
    "the picture or the loop view, a failed write to standard output or a\n"
    "lack of memory, with one line on standard error saying why.\n"
    "\n"
    "The manual: man graph-loops; for a build that is not installed,\n"
    "man -l build/release/graph-loops.1 in the source folder.\n";

// A run with arguments that are no option says first that it ignores them,
// so that a file named on the command line is not taken for the one that
// was read:
//   warning: arguments are ignored ("<first>" and N more): the data ...
void warn_of_ignored_arguments(const RunOptions& options) {
  if (options.ignored.empty()) return;
  const std::size_t count = options.ignored.size();
  const std::string more =
      count > 1 ? " and " + std::to_string(count - 1) + " more" : "";
  write_error_line({"warning: arguments are ignored (",
                    quote_text(options.ignored.front()), more, "): ",
                    options.any_option()
                        ? "files are named by options (see graph-loops --help)"
                        : "the data is always ./Data.txt and the picture "
                          "./graph.png"});
}

// Prints the usage or the version; reads and writes no file.
int answer(Output& out, const RunOptions& options) {
  if (options.help) {
    out.put(kUsage);
  } else {
    out.put(kProgramName);
    out.put(" ");
    out.put(kVersion);
    out.put(
        "\nCopyright (c) 2026 the graph-loops authors.  Released under the "
        "MIT License:\nfree to use, copy, change and pass on; no warranty.\n");
  }
  if (!out.flush()) return stop_on_write(out);
  return 0;
}

// Opens each of the descriptors 0, 1 and 2 that whoever started the run
// left closed on /dev/null, so that no file the run opens later takes one of
// their numbers (where a library's writes to the standard streams would
// land).  Gives whether standard output was among them.
bool fill_closed_standard_descriptors() {
  bool output_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_closed = true;
    // The lower descriptors are open by now, so this one is the lowest free.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      (void)::dup2(null, fd);
      ::close(null);
    }
  }
  return output_closed;
}

}  // namespace

int main(int argc, char** argv) {
  big_memory::set_heap_growth();
  const bool output_closed = fill_closed_standard_descriptors();
  keep_font_library_quiet();
  // A reader that goes away, or a file size limit, must show as a failed
  // write, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  enlarge_pipe(STDOUT_FILENO);
  // A closed standard output stays a failed write (EBADF, as it was), not
  // a report that vanishes into /dev/null.
  FdSink stdout_sink(output_closed ? -1 : STDOUT_FILENO);
  std::optional<Output> out;
  const char* doing = "starting";
  try {
    out.emplace(stdout_sink);
    const auto options = parse_run_options(argc, argv);
    if (!options) {
      write_error_line({options.error()});
      return kUsageStatus;
    }
    if (options->help || options->version) return answer(*out, *options);
    warn_of_ignored_arguments(*options);
    return Job(*out, doing, *options).run();
  } catch (const std::bad_alloc&) {
    return stop_out_of_memory(out ? &*out : nullptr, doing);
  } catch (const std::length_error&) {
    return stop_out_of_memory(out ? &*out : nullptr, doing);
  }
}
