// The run driver: reads the data, times the loop search, prints the summary,
// has the picture drawn and prints the closing lines.  It alone turns errors
// into stop messages and exit statuses.
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <string>
#include <string_view>

#include "graph_input.hpp"
#include "loop_search.hpp"
#include "output.hpp"
#include "picture.hpp"

namespace {

using namespace graph_loops;

constexpr int kStopStatus = 101;
constexpr std::string_view kDrawStop = "src/main:401:51";

// Prints one stop line on the error stream, after what is already buffered
// for standard output, and gives the stop status.  If standard output fails
// on that last flush, its failure is the one reported.
int stop(Output& out, std::string message) {
  if (auto flushed = out.flush(); !flushed) message = describe(flushed.error());
  message += '\n';
  FdSink err(STDERR_FILENO);
  (void)err.write_all(message);
  return kStopStatus;
}

int stop_on_write(Output& out) { return stop(out, describe(*out.error())); }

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

int run() {
  // A reader that goes away must show as a failed write, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  enlarge_pipe(STDOUT_FILENO);
  FdSink stdout_sink(STDOUT_FILENO);
  Output out(stdout_sink);

  out.put("Starting...\n");
  if (!out.flush()) return stop_on_write(out);

  auto parsed = parse_graph_data(read_data_text());
  if (!parsed) return stop(out, describe(parsed.error()));
  const GraphData data = std::move(*parsed);

  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  GoodLoops good{data.path, {}};
  LoopLengths lengths;
  if (data.path.size() > 2) {
    auto found = search_loops(data.path, data.nodes, out);
    if (!found) return stop_on_write(out);
    good = std::move(*found);
    auto collected = collect_loop_lengths(good, out);
    if (!collected) return stop_on_write(out);
    lengths = std::move(*collected);
  }
  // The report of the search is part of what is timed.
  if (!out.flush()) return stop_on_write(out);
  const Duration took = elapsed_since(start);

  std::string summary = build_summary_text(lengths);
  out.put(summary);
  out.put("\n");
  if (!out.flush()) return stop_on_write(out);

  if (auto drawn = draw_image(data.nodes, good, std::move(summary), out);
      !drawn) {
    std::string message = "Failed to draw graph: ";
    message += drawn.error().description;
    message += " (stopped at ";
    message += kDrawStop;
    message += ')';
    return stop(out, std::move(message));
  }
  if (out.failed()) return stop_on_write(out);
  out.put("Job done...\n");
  out.put("Algorithm took ");
  out.put(format_duration(took));
  out.put(".\n");
  if (!out.flush()) return stop_on_write(out);
  return 0;
}

}  // namespace

int main() { return run(); }
