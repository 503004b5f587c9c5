// Times the phases apart on the generated workloads: parsing, the search
// with its report into a discarding writer, and draw_image with its layers.
// Run through bench/run, which makes the workloads first; the folder of the
// workloads is GRAPH_LOOPS_WORK (default bench/work).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../tests/memory_sinks.hpp"
#include "chart.hpp"
#include "edge_list.hpp"
#include "fast_painter.hpp"
#include "graph_input.hpp"
#include "input_file.hpp"
#include "libpng_save.hpp"
#include "loop_search.hpp"
#include "loop_view.hpp"
#include "picture.hpp"
#include "picture_file.hpp"

namespace {

using namespace graph_loops;

std::filesystem::path work_folder() {
  const char* folder = std::getenv("GRAPH_LOOPS_WORK");
  return folder != nullptr ? folder : "bench/work";
}

struct Workload {
  std::string text;
  GraphData data;
};

const Workload& workload(const std::string& name) {
  static std::map<std::string, Workload> loaded;
  auto [it, added] = loaded.try_emplace(name);
  if (added) {
    const std::string path = (work_folder() / name / "Data.txt").string();
    it->second.text = std::string(read_data_text_from(path.c_str()).view());
    auto parsed = parse_graph_data(it->second.text);
    if (parsed) it->second.data = std::move(*parsed);
  }
  return it->second;
}

const char* const kNames[] = {"complete-300", "sparse-600", "ring-750",
                              "bigfile", "nodes-1m"};

void parse(benchmark::State& state, const std::string& name) {
  const Workload& w = workload(name);
  for (auto _ : state) {
    auto parsed = parse_graph_data(w.text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(w.text.size()));
}

// The file read and parsed as the program does it, through one buffer.
void read_and_parse(benchmark::State& state, const std::string& name) {
  const std::string path = (work_folder() / name / "Data.txt").string();
  const std::size_t size = workload(name).text.size();
  for (auto _ : state) {
    auto read = read_graph_file(path.c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

void search(benchmark::State& state, const std::string& name) {
  const Workload& w = workload(name);
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardSink sink;
    Output out(sink);
    auto good = search_loops(w.data.path, w.data.nodes, out);
    auto lengths = collect_loop_lengths(*good, out);
    (void)out.flush();
    benchmark::DoNotOptimize(lengths);
    bytes += sink.bytes_seen;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

GoodLoops good_loops_of(const Workload& w) {
  DiscardSink sink;
  Output out(sink);
  return *search_loops(w.data.path, w.data.nodes, out);
}

std::string summary_of(const GoodLoops& good) {
  DiscardSink sink;
  Output out(sink);
  return build_summary_text(*collect_loop_lengths(good, out));
}

// The loop view of a workload's path, beside search/ of the same workload:
// the view is to cost no more than the report.
void loop_view(benchmark::State& state, const std::string& name) {
  const Workload& w = workload(name);
  const GoodLoops good = good_loops_of(w);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string svg =
        render_loop_view({w.data.path, w.data.nodes, good, nullptr, name});
    benchmark::DoNotOptimize(svg.data());
    bytes += svg.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// What draw_image costs with all its layers, without the good loops, and
// without nodes (frame, band and save only).
enum class Layers { kAll, kNoLoops, kFrameOnly };

// Times draw_image of the nodes and loops into a temporary file.
void time_draw(benchmark::State& state, const NodeList& nodes,
               const GoodLoops& good, const std::string& summary,
               PaintOrder order = PaintOrder::kAuto) {
  const std::string target =
      (std::filesystem::temp_directory_path() / "graph-loops-bench.png")
          .string();
  for (auto _ : state) {
    DiscardSink sink;
    Output out(sink);
    if (auto drawn = draw_image(nodes, good, summary, out, target, order);
        !drawn) {
      state.SkipWithError(drawn.error().description.c_str());
    }
  }
  std::filesystem::remove(target);
}

void draw(benchmark::State& state, const std::string& name, Layers layers) {
  const Workload& w = workload(name);
  const GoodLoops all = good_loops_of(w);
  const GoodLoops none{w.data.path, {}};
  const NodeList no_nodes;
  time_draw(state, layers == Layers::kFrameOnly ? no_nodes : w.data.nodes,
            layers == Layers::kAll ? all : none, summary_of(all));
}

// The picture a save is timed on: background, a loop line and a disc.
Surface save_scene(std::uint32_t height) {
  auto surface = Surface::create(800, height);
  surface->fill_rect(0, 0, 800, static_cast<std::int32_t>(height),
                     kBackgroundColour);
  surface->fill_line({100, 100}, {700, 600}, 5, kLoopColour);
  surface->fill_disc({400, 400}, 30, kNodeColour);
  return std::move(*surface);
}

// The program's save (its encoder and the putting in place), as the program
// codes its rows or with every row given to igzip unfiltered; and the
// libpng level-1 baseline.
enum class Saver { kProgram, kProgramIgzipOnly, kLibpng };

void save(benchmark::State& state, std::uint32_t height, Saver saver) {
  const std::string target =
      (std::filesystem::temp_directory_path() / "graph-loops-save.png")
          .string();
  const Surface surface = save_scene(height);
  PngEncoder encoder(800, saver == Saver::kProgramIgzipOnly
                              ? RowCoding::kNone
                              : RowCoding::kRepeatRuns);
  for (auto _ : state) {
    if (saver == Saver::kLibpng) {
      if (!libpng_save(target, 800, height, surface.data())) {
        state.SkipWithError("libpng failed");
      }
    } else if (auto saved = save_picture(surface, encoder, target); !saved) {
      state.SkipWithError(saved.error().description.c_str());
    }
  }
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(target));
  std::filesystem::remove(target);
}

// Where the in-order painter stops being the quicker one: graphs made here
// of `nodes` nodes, every node linked to every other (complete) or to 3
// nodes drawn at random, painted by one painter or the other
// (picture.cpp's kFastPainterShapes is chosen from these rows).
void painter(benchmark::State& state, int nodes, bool complete,
             PaintOrder order) {
  std::mt19937 rng(static_cast<std::uint32_t>(nodes));
  std::string text;
  for (int i = 1; i <= nodes; ++i) {
    text += std::to_string(i);
    text += ':';
    bool first = true;
    auto link = [&](int to) {
      if (!first) text += ',';
      text += std::to_string(to);
      first = false;
    };
    if (complete) {
      for (int k = 1; k <= nodes; ++k) {
        if (k != i) link(k);
      }
    } else {
      for (int k = 0; k < 3; ++k) {
        link(1 + static_cast<int>(rng() % static_cast<std::uint32_t>(nodes)));
      }
    }
    text += "\n";
  }
  const auto data = parse_graph_data(text);
  time_draw(state, data->nodes, GoodLoops{data->path, {}}, "", order);
  state.counters["shapes"] =
      static_cast<double>(data->nodes.link_count() + 2 * data->nodes.size());
}

// The places of a workload's nodes: their pixels on the circle and the
// index of their ids, on one thread or split over two.
void positions(benchmark::State& state, const std::string& name,
               PositionMap::Threads threads) {
  const Workload& w = workload(name);
  for (auto _ : state) {
    const PositionMap map(w.data.nodes, threads);
    benchmark::DoNotOptimize(map.size());
  }
}

// The fast painter alone over a workload's chart, in `windows` windows (0:
// as many as the painter chooses), its second thread started beforehand as
// the picture starts it: the canvases, both passes, the labels' plan.
void fast_painter(benchmark::State& state, const std::string& name,
                  std::size_t windows) {
  const Workload& w = workload(name);
  const GoodLoops good = good_loops_of(w);
  const PositionMap positions(w.data.nodes);
  const ChartShapes shapes(w.data.nodes, good, positions);
  TextPainter text;
  const auto digits = text.digits(kLabelFont);
  auto surface = Surface::create(kPictureWidth, kChartHeight + kBandBaseHeight);
  if (!digits || !surface) {
    state.SkipWithError("no label font or no surface");
    return;
  }
  SecondThread second;
  (void)second.start();
  for (auto _ : state) {
    FastPainter painter(*surface, positions, second, windows);
    painter.paint(shapes, *digits);
  }
}

// The named links of named-300k against the same graph as numbers: the
// text of each parsed once more per iteration.
void parse_named(benchmark::State& state, bool as_links) {
  const std::filesystem::path folder = work_folder() / "named-300k";
  const std::string path =
      (folder / (as_links ? "links.txt" : "Data.txt")).string();
  auto text = read_input(path);
  if (!text) {
    state.SkipWithError("named-300k is not there");
    return;
  }
  for (auto _ : state) {
    if (as_links) {
      auto parsed = parse_edge_list(*text);
      benchmark::DoNotOptimize(parsed);
    } else {
      auto parsed = parse_graph_data(*text);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text->size()));
}

void register_all() {
  benchmark::RegisterBenchmark("parse_links/named-300k", parse_named, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parse/named-300k", parse_named, false)
      ->Unit(benchmark::kMillisecond);
  for (const char* name : kNames) {
    benchmark::RegisterBenchmark((std::string("parse/") + name).c_str(), parse,
                                 name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (std::string("read_and_parse/") + name).c_str(), read_and_parse, name)
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* name : {"complete-300", "sparse-600", "ring-750"}) {
    benchmark::RegisterBenchmark((std::string("search/") + name).c_str(),
                                 search, std::string(name))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("loop_view/") + name).c_str(),
                                 loop_view, std::string(name))
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* name :
       {"complete-300", "sparse-600", "ring-750", "bigfile", "complete-600"}) {
    benchmark::RegisterBenchmark(
        (std::string("draw_image/") + name + "/all").c_str(), draw,
        std::string(name), Layers::kAll)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("draw_image/complete-300/no-loops", draw,
                               std::string("complete-300"), Layers::kNoLoops)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("draw_image/complete-300/frame-band-save", draw,
                               std::string("complete-300"), Layers::kFrameOnly)
      ->Unit(benchmark::kMillisecond);
  struct Scene {
    const char* name;
    int nodes;
    bool complete;
  };
  for (const Scene scene :
       {Scene{"complete-40", 40, true}, Scene{"complete-60", 60, true},
        Scene{"complete-90", 90, true}, Scene{"3-links-800", 800, false},
        Scene{"3-links-1200", 1200, false},
        Scene{"3-links-1600", 1600, false}}) {
    for (const PaintOrder order : {PaintOrder::kInOrder, PaintOrder::kFast}) {
      benchmark::RegisterBenchmark(
          std::string("painter/")
              .append(scene.name)
              .append(order == PaintOrder::kFast ? "/fast" : "/in-order")
              .c_str(),
          painter, scene.nodes, scene.complete, order)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const auto& [label, threads] :
       {std::pair{"one-thread", PositionMap::kOneThread},
        std::pair{"split", PositionMap::kSplitWhenBig}}) {
    benchmark::RegisterBenchmark(
        (std::string("positions/nodes-1m/") + label).c_str(), positions,
        std::string("nodes-1m"), threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const char* name : {"nodes-1m", "labels-100k-long-loops"}) {
    for (const std::size_t windows : {1u, 2u, 4u, 8u, 0u}) {
      benchmark::RegisterBenchmark(
          (std::string("fast_painter/") + name + "/windows:" +
           (windows == 0 ? std::string("chosen") : std::to_string(windows)))
              .c_str(),
          fast_painter, std::string(name), windows)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  for (const std::uint32_t height : {900u, 12860u, 24860u}) {
    const std::string size = "800x" + std::to_string(height);
    benchmark::RegisterBenchmark(("save_png/" + size).c_str(), save, height,
                                 Saver::kProgram)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save_png_libpng/" + size).c_str(), save,
                                 height, Saver::kLibpng)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("save_png_igzip_only/" + size).c_str(), save,
                                 height, Saver::kProgramIgzipOnly)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
