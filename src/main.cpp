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

#include "fonts.hpp"
#include "graph_input.hpp"
#include "loop_search.hpp"
#include "output.hpp"
#include "picture.hpp"
#include "picture_ahead.hpp"
#include "replace_file.hpp"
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

// One run of the job, in its phases' fixed order.  A phase that stops the
// run gives the exit status as its error; `doing` names the phase under way,
// for the out-of-memory stop.
class Job {
 public:
  Job(Output& out, const char*& doing) : out_(out), doing_(doing) {}

  int run() {
    // Saving the picture would take the report's file from under it; told
    // before the report's first byte, which would already be in the picture.
    if (leads_to_open_file("graph.png", STDOUT_FILENO)) {
      return stop(out_,
                  "graph.png is standard output: the report and the "
                  "picture cannot share one file");
    }
    out_.put("Starting...\n");
    if (!out_.flush()) return stop_on_write(out_);
    auto data = read_graph();
    if (!data) return data.error();
    // The search, whose time is reported, has the machine to itself; the
    // places are laid out while the fonts are still loading.
    ahead_.wait(data->nodes);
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

  // Reads and parses ./Data.txt.  A text that cannot be read is read as
  // empty with a warning; a malformed number stops the run.
  std::expected<GraphData, int> read_graph() {
    doing_ = "reading ./Data.txt";
    // The picture's fonts load while a big text is read and parsed.
    if (data_text_size() >= PictureAhead::kEarlyBytes) ahead_.start();
    auto parsed = [] {
      GraphReading read = read_graph_file("./Data.txt");
      if (!read.problem.empty()) {
        // The run goes on as for an empty file; one line says why.
        write_error_line(
            {"warning: ./Data.txt: ", read.problem, "; read as empty"});
      }
      return std::move(read.graph);
    }();
    if (!parsed) {
      std::string message = describe(parsed.error());
      message += " (stopped at ";
      message += stop_label(parsed.error().point);
      message += ')';
      return std::unexpected(stop(out_, std::move(message)));
    }
    return std::move(*parsed);
  }

  // The timed part: every candidate with its verdict, then the new lengths.
  std::expected<Found, int> search(const GraphData& data) {
    doing_ = "searching loops";
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    Found found{GoodLoops{data.path, {}}, {}, {}};
    if (data.path.size() > 2) {
      auto good = search_loops(data.path, data.nodes, out_);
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

  // The summary, the picture and the closing lines.
  int draw_and_close(const GraphData& data, Found found) {
    doing_ = "printing the loop lengths";
    std::string summary = build_summary_text(found.lengths);
    out_.put(summary);
    out_.put("\n");
    if (!out_.flush()) return stop_on_write(out_);

    doing_ = "drawing graph.png";
    if (auto drawn = draw_image(data.nodes, found.good, std::move(summary),
                                out_, ahead_);
        !drawn) {
      std::string message = "Failed to draw graph: ";
      message += drawn.error().description;
      message += " (stopped at ";
      message += kDrawStop;
      message += ')';
      return stop(out_, std::move(message));
    }
    if (out_.failed()) return stop_on_write(out_);

    doing_ = "finishing the report";
    out_.put("Job done...\n");
    out_.put("Algorithm took ");
    out_.put(format_duration(found.took));
    out_.put(".\n");
    if (!out_.flush()) return stop_on_write(out_);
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
  PictureAhead ahead_;
};

// The only words on the command line that the program answers; every other
// argument is ignored, and a run with none is the job itself.
enum class Request { kRun, kHelp, kVersion };

Request request_of(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") return Request::kHelp;
    if (word == "--version" || word == "-V") return Request::kVersion;
  }
  return Request::kRun;
}

constexpr std::string_view kUsage =
    "Usage: graph-loops [--help | --version]\n"
    "\n"
    "Reads ./Data.txt in the working directory: node lines such as 1:2,4 and\n"
    "path lines such as 1,2,3.  Every run of two or more consecutive ids of\n"
    "the last path line that starts before its last two ids is closed back\n"
    "to its first id and tested as a loop; each is printed with its verdict\n"
    "on standard output, then the lengths of the good loops.  The graph is\n"
    "drawn into ./graph.png.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "Any other argument is ignored, and a run says so on standard error.\n"
    "\n"
    "Exit status: 0 when the run completed; 101 when it stopped on a\n"
    "malformed number in the data, a failure to draw or save the picture, a\n"
    "failed write to standard output or a lack of memory, with one line on\n"
    "standard error saying why.\n"
    "\n"
    "The manual: man graph-loops; for a build that is not installed,\n"
    "man -l build/release/graph-loops.1 in the source folder.\n";

// A run with arguments says first that it ignores them, so that a file
// named on the command line is not taken for the one that was read:
//   warning: arguments are ignored ("<first>" and N more): the data ...
void warn_of_ignored_arguments(int argc, char** argv) {
  if (argc < 2) return;
  const std::string more =
      argc > 2 ? " and " + std::to_string(argc - 2) + " more" : "";
  write_error_line({"warning: arguments are ignored (", quote_text(argv[1]),
                    more,
                    "): the data is always ./Data.txt and the picture "
                    "./graph.png"});
}

// Prints the usage or the version; reads and writes no file.
int answer(Output& out, Request request) {
  if (request == Request::kHelp) {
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
    if (const Request request = request_of(argc, argv);
        request != Request::kRun) {
      return answer(*out, request);
    }
    warn_of_ignored_arguments(argc, argv);
    return Job(*out, doing).run();
  } catch (const std::bad_alloc&) {
    return stop_out_of_memory(out ? &*out : nullptr, doing);
  } catch (const std::length_error&) {
    return stop_out_of_memory(out ? &*out : nullptr, doing);
  }
}
