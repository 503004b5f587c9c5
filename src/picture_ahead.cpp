#include "picture_ahead.hpp"

#include <new>

#include "chart.hpp"
#include "fast_painter.hpp"
#include "fonts.hpp"

namespace graph_loops {

namespace {

// What the loader does ahead: both faces, and the digits that every label
// and the band's lengths are made of.
void load_picture_fonts(TextPainter& text) {
  (void)text.layout("0123456789", kLabelFont);
  (void)text.layout("0123456789", kBandFont);
}

}  // namespace

PictureAhead::PictureAhead() : text_(std::make_unique<TextPainter>()) {}

void PictureAhead::start() {
  // Without a thread the painter loads its faces on first use.
  if (second_.started() || !second_.start()) return;
  // A thread just started takes its first task.
  (void)second_.give([this] {
    try {
      load_picture_fonts(*text_);
    } catch (...) {
      spoilt_ = true;
    }
  });
}

// The thread's own end waits for the loader.
PictureAhead::~PictureAhead() = default;

void PictureAhead::wait() {
  if (second_.started()) second_.wait();
}

void PictureAhead::wait(const NodeList& nodes) {
  // The windows of a big chart beyond the caller's and the second thread's
  // (FastPainter): their threads are made now, by the first of them, while
  // the places are laid out (on bigfile they took 1.5 to 3.5 ms, done by
  // the time the places were in the runs timed, before the search), and
  // sleep until the painter hands them their windows.
  // The places are no more than the nodes: a graph of many twin ids may
  // have a crew made that it does not use.
  const std::size_t windows = FastPainter::windows_for(nodes.size());
  if (second_.started() && windows > 2) crew_.start(windows - 2);
  if (!second_.done() && !positions_) {
    try {
      // On this thread alone: the loader has the other core.
      positions_ =
          std::make_unique<PositionMap>(nodes, PositionMap::kOneThread);
    } catch (const std::bad_alloc&) {
      // The picture lays them out itself.
    }
  }
  wait();
}

TextPainter& PictureAhead::text() {
  wait();
  // A painter left half-way by a lack of memory is not trusted; a new one
  // starts from nothing.
  if (spoilt_) {
    text_ = std::make_unique<TextPainter>();
    spoilt_ = false;
  }
  return *text_;
}

std::unique_ptr<PositionMap> PictureAhead::take_positions(
    const NodeList& nodes) {
  if (!positions_ || !positions_->of(nodes)) return nullptr;
  return std::move(positions_);
}

}  // namespace graph_loops
