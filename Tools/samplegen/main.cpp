// samplegen: writes the simulator's sample projects.
#include <charconv>
#include <cstring>
#include <iostream>

#include "Samplegen.h"

namespace {

const char* kUsage = R"(usage: samplegen demo-house FILE.json
       samplegen city TRIANGLES FILE.json [--inline]
       samplegen samples DIR
       samplegen -h|--help

Writes the simulator's sample projects (vfsim opens them with --project FILE.json):
demo-house  the demo house and its site; textures go to a folder named after FILE
city        a city of about TRIANGLES triangles; its geometry goes to FILE.vfgeo beside FILE
            (--inline keeps it in the JSON)
samples     the samples kept in the source tree: DIR/demo-house.json and DIR/city-small.json
            (the build's target `samples` writes them into Samples/)

Example:
  build/dev/Tools/samplegen/samplegen city 1000000 /tmp/city-1m.json
)";

bool Write(const vfsim::Project& p, const std::filesystem::path& file, bool sideFile) {
    std::string error;
    if (!samplegen::WriteSample(p, file, sideFile, &error)) {
        std::cerr << "samplegen: " << error << "\n";
        return false;
    }
    std::cout << "samplegen: wrote " << file.string() << " (" << p.Elements().size()
              << " elements, " << p.TriangleCount() << " triangles)\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string cmd = argc > 1 ? argv[1] : "";
        if ((cmd == "-h" || cmd == "--help") && argc == 2) {
            std::cout << kUsage;
            return 0;
        }
        if (cmd == "demo-house" && argc == 3)
            return Write(*samplegen::BuildDemoHouse(), argv[2], false) ? 0 : 1;
        if (cmd == "city" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--inline") == 0))) {
            UInt64 n = 0;
            const char* s = argv[2];
            auto [p, ec] = std::from_chars(s, s + std::strlen(s), n);
            if (ec != std::errc() || *p != '\0' || n == 0) {
                std::cerr << "samplegen: TRIANGLES must be a positive number\n";
                return 2;
            }
            samplegen::CityOptions o;
            o.targetTriangles = n;
            return Write(*samplegen::BuildCity(o), argv[3], argc == 4) ? 0 : 1;
        }
        if (cmd == "samples" && argc == 3) {
            const std::filesystem::path dir = argv[2];
            samplegen::CityOptions small;
            small.targetTriangles = 100000;
            return Write(*samplegen::BuildDemoHouse(), dir / "demo-house.json", false) &&
                           Write(*samplegen::BuildCity(small), dir / "city-small.json", true)
                       ? 0
                       : 1;
        }
        std::cerr << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "samplegen: " << e.what() << "\n";
        return 1;
    }
}
