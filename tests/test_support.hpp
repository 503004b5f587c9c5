// Helpers shared by the tests: scratch directories, running the built
// program, reading PNG files back, and text placed by the described rule.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fonts.hpp"
#include "surface.hpp"

namespace graph_loops::testing {

// A fresh directory under the system's temporary directory, removed again
// when the value goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "graph-loops-XXXXXX")
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream file(path_ / name, std::ios::binary);
    file << bytes;
  }
  [[nodiscard]] std::string read(const std::string& name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs the built program in `dir`.  `stdout_to` is what its standard output
// goes into: by default a file that is read back into `out`.  The exit status
// is the program's own, also behind a pipe.  `env` stands before the
// program's name and `args` after it, both as shell words.
inline RunResult run_program(const TempDir& dir,
                             const std::string& stdout_to = "",
                             const std::string& env = "",
                             const std::string& args = "") {
  const std::string out_file = (dir / ".out").string();
  const std::string err_file = (dir / ".err").string();
  const std::string status_file = (dir / ".status").string();
  std::string command = "cd " + shell_quote(dir.path().string()) + " && ";
  if (stdout_to.empty()) {
    command += env + " " + shell_quote(GRAPH_LOOPS_BINARY) + " " + args +
               " > " + shell_quote(out_file) + " 2> " + shell_quote(err_file) +
               "; echo $? > " + shell_quote(status_file);
  } else {
    command += "{ " + env + " " + shell_quote(GRAPH_LOOPS_BINARY) + " " + args +
               " 2> " + shell_quote(err_file) + "; echo $? > " +
               shell_quote(status_file) + "; } " + stdout_to;
  }
  RunResult result;
  if (std::system(command.c_str()) == -1) return result;
  result.out = dir.read(".out");
  result.err = dir.read(".err");
  std::istringstream(dir.read(".status")) >> result.status;
  std::filesystem::remove(dir / ".out");
  std::filesystem::remove(dir / ".err");
  std::filesystem::remove(dir / ".status");
  return result;
}

// Runs a shell script in `dir` with `$BIN` naming the built program; gives
// the script's exit status and what it wrote.
inline RunResult run_script(const TempDir& dir, const std::string& script) {
  const std::string out_file = (dir / ".script-out").string();
  const std::string err_file = (dir / ".script-err").string();
  const std::string command = "cd " + shell_quote(dir.path().string()) +
                              " && BIN=" + shell_quote(GRAPH_LOOPS_BINARY) +
                              " sh -c " + shell_quote(script) + " > " +
                              shell_quote(out_file) + " 2> " +
                              shell_quote(err_file);
  RunResult result;
  const int status = std::system(command.c_str());
  if (status == -1) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = dir.read(".script-out");
  result.err = dir.read(".script-err");
  std::filesystem::remove(dir / ".script-out");
  std::filesystem::remove(dir / ".script-err");
  return result;
}

// A report with each id of its "Testing Path:" lines replaced by
// `label(id)`, every other line as it is: the named report of the same run
// by names.
template <class Label>
std::string with_labels(const std::string& report, Label label) {
  std::string out;
  std::size_t pos = 0;
  while (pos < report.size()) {
    std::size_t end = report.find('\n', pos);
    end = end == std::string::npos ? report.size() : end + 1;
    std::string line = report.substr(pos, end - pos);
    constexpr std::string_view kHead = "Testing Path: ";
    if (line.starts_with(kHead)) {
      std::string mapped(kHead);
      for (std::size_t at = kHead.size(); line[at] != '\n';) {
        const std::size_t blank = line.find(' ', at);
        mapped += label(std::stoull(line.substr(at, blank - at))) + " ";
        at = blank + 1;
      }
      line = mapped + "\n";
    }
    out += line;
    pos = end;
  }
  return out;
}

// The names in `dir`, sorted, one per line.
inline std::string listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = -1;
  int bit_depth = -1;
  std::vector<std::uint8_t> pixels;  // RGB rows from the top

  [[nodiscard]] Rgb at(std::int32_t x, std::int32_t y) const {
    const std::size_t i =
        (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
};

// Reads an 8-bit RGB PNG; nothing when the file is missing or not such a
// PNG.
std::optional<Image> read_png(const std::filesystem::path& path);
// The same for an 8-bit RGB or RGBA PNG, whose alpha is dropped.
std::optional<Image> read_png_without_alpha(const std::filesystem::path& path);

// Rows from a text's anchor down to its baseline, as the picture describes
// it for a font of nominal size `size`: e - floor(0.24 e) with the em e =
// size / 1.24 pixels, to the nearest row.
[[nodiscard]] inline std::int32_t described_baseline(int size) {
  const double em = size / 1.24;
  return static_cast<std::int32_t>(std::lround(em - std::floor(0.24 * em)));
}

// One glyph of a reference line: its coverage, whose top-left stands at
// `offset` from the text's anchor.
struct ReferenceGlyph {
  CoverageMap map;
  Pixel offset;
};

// A line of ASCII text laid out as described, without the program's text
// painter: the face file that fontconfig gives for the font (Liberation
// Sans, with Arial's metrics, where it is installed; else "sans-serif"),
// read by FreeType at the em size / 1.24 pixels and rendered with grey
// levels; the pen from the anchor's column by advance and kerning, each
// origin the pen rounded to the nearest column; every glyph map as far above
// described_baseline(font.size) as FreeType puts it above its own.  Glyphs
// without ink are left out.  Nothing when no face can be found or read.
std::optional<std::vector<ReferenceGlyph>> reference_line(std::string_view text,
                                                          FontSpec font);

}  // namespace graph_loops::testing
