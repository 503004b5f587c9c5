// Saving the drawing surface as the picture file: the PNG encoding
// (png_encoder.hpp) put in place whole (replace_file.hpp).
#pragma once

#include <expected>
#include <string>

#include "png_encoder.hpp"
#include "surface.hpp"

namespace graph_loops {

// Writes the surface to `target` as an 8-bit RGB PNG with `encoder`, whose
// width must be the surface's.  Errors carry replace_file's description
// ("cannot write graph.png: Is a directory"), or say that memory ran out.
[[nodiscard]] std::expected<void, DrawError> save_picture(
    const Surface& surface, PngEncoder& encoder, const std::string& target);

}  // namespace graph_loops
