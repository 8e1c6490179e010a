// The simulator's reader of project textures (PNG files): header, then the whole image.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Project/Png.h"

namespace {

// One file per process, rewritten for each input: the reader takes paths.
const std::filesystem::path& Scratch() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("vf-fuzz-texture-" + std::to_string(getpid()) + ".png");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(Scratch(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vfsim::png::Info info;
    std::string error;
    // Decoding is tried where a small input can fill the image; the size cap has its own test.
    if (vfsim::png::ReadInfo(Scratch(), &info, &error) &&
        static_cast<std::uint64_t>(info.width) * info.height <= (4u << 20)) {
        std::vector<UChar> rgba;
        vfsim::png::Info decoded;
        if (vfsim::png::DecodeRgba(Scratch(), &rgba, &decoded, &error) &&
            rgba.size() != static_cast<std::size_t>(decoded.width) * decoded.height * 4)
            std::abort();
    }
    std::error_code ec;
    std::filesystem::remove(Scratch(), ec);
    return 0;
}
