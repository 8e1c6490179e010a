// The simulator's project file reader on arbitrary text: it either loads a project or says why
// not, and never crashes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Project/ProjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("vf-fuzz-project-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("vf-fuzz-project-" + std::to_string(getpid())),
                                        ec);
        });
        return d;
    }();
    const auto file = dir / "project.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string error;
    auto project = vfsim::LoadProject(file, &error);
    if (!project && error.empty()) std::abort();  // a refusal always says why
    return 0;
}
