// PNG files of project textures, through libpng's simplified interface.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "GSRoot.h"

namespace vfsim::png {

struct Info {
    Int32 width = 0;
    Int32 height = 0;
    bool hasAlpha = false;  // an alpha channel or a transparency chunk
};

// Reads the header only.
bool ReadInfo(const std::filesystem::path& file, Info* info, std::string* error);

// Decodes into 4 bytes per pixel, rows from the top: alpha first (A, R, G, B) when `alphaFirst`,
// else R, G, B, A. `out` must hold width x height x 4 bytes of the size in `expected`; a file whose
// size differs from `expected` is refused.
bool Decode(const std::filesystem::path& file, const Info& expected, bool alphaFirst, UChar* out,
            std::string* error);

// Decodes a whole file into RGBA.
bool DecodeRgba(const std::filesystem::path& file, std::vector<UChar>* rgba, Info* info,
                std::string* error);

// Writes 8-bit RGB (channels 3) or RGBA (channels 4) pixels, rows from the top.
bool Write(const std::filesystem::path& file, Int32 width, Int32 height, int channels,
           const UChar* pixels, std::string* error);

}  // namespace vfsim::png
