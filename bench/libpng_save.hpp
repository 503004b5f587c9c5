// The baseline that the program's PNG save is held against: libpng at
// compression level 1 with zlib's run-length strategy and the "up" filter,
// the settings the program used before it had an encoder of its own.
#pragma once

#include <cstdint>
#include <string>

// Writes 8-bit RGB rows to `path`; false on any failure.
bool libpng_save(const std::string& path, std::uint32_t width,
                 std::uint32_t height, const std::uint8_t* pixels);
