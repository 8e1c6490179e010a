// Compares a stored mask with the window's truth that vfsim's save-truth wrote, outside the add-on:
// libpng decodes both pictures and the colour each element should carry is worked out from the
// lattice's definition and the element lists (MaskAgreement.h). The mask is the truth's picture
// scaled K times and cut to its centred part. Prints the scene's row of the agreement table and
// passes when every goal is met: off edge 99.9 %, on edge 98 %, each category and each element
// with 100 truth pixels 95 % right, no hole, no smear beyond 2 pixels (the anti-aliased goals of
// maskcheck::GoalsFor with --anti-aliased), no colour the mask may not use, and the safe frame's
// aspect.
//
//   mask_truth_check MASK.png TRUTH.png category|element K [--scene NAME] [--anti-aliased]
//   mask_truth_check --header
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MaskAgreement.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool Read(const std::string& file, Picture& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return false;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return true;
}

// The element types the mask lists, in its order.
constexpr const char* kListedTypes[] = {"Wall",   "Slab",  "Roof",        "Column",  "Beam",
                                        "Window", "Door",  "CurtainWall", "Railing", "Object",
                                        "Lamp",   "Stair", "Mesh",        "Shell",   "Morph"};

// The truth's description (FILE.json) and its picture of entry numbers as a maskcheck::Truth.
maskcheck::Truth TruthOf(const nlohmann::json& d, const Picture& ids, bool perElement) {
    std::vector<maskcheck::Listed> listed;
    for (const char* type : kListedTypes)
        for (const auto& e : d["elements"])
            if (e["type"] == type)
                listed.push_back(
                    {e["guid"].get<std::string>(), maskcheck::CategoryOfTypeName(type)});
    std::vector<maskcheck::Entry> entries;
    for (const auto& e : d["entries"])
        entries.push_back({e["guid"].get<std::string>(), e["owner"].get<std::string>()});
    std::vector<uint32_t> pixels(static_cast<size_t>(ids.width) * ids.height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] =
            uint32_t{ids.rgb[3 * i]} << 16 | uint32_t{ids.rgb[3 * i + 1]} << 8 | ids.rgb[3 * i + 2];
    std::vector<uint32_t> tied;
    if (d.contains("ties") && !d["ties"].empty()) {
        tied.assign(pixels.size(), maskcheck::kNoTie);
        for (const auto& tie : d["ties"]) tied.at(tie[0].get<size_t>()) = tie[1].get<uint32_t>();
    }
    return maskcheck::MakeTruth(ids.width, ids.height, std::move(pixels), std::move(tied), entries,
                                listed, perElement);
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "mask_truth_check: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--header") {
        std::printf("%s\n", maskcheck::TableHeader().c_str());
        return 0;
    }
    const char* usage =
        "usage: mask_truth_check MASK.png TRUTH.png category|element K [--scene NAME] "
        "[--anti-aliased]";
    if (argc < 5 || (std::string(argv[3]) != "category" && std::string(argv[3]) != "element"))
        return Fail(usage);
    std::string scene = argv[1];
    bool antiAliased = false;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--scene" && i + 1 < argc)
            scene = argv[++i];
        else if (option == "--anti-aliased")
            antiAliased = true;
        else
            return Fail(usage);
    }
    const maskcheck::Goals goals = maskcheck::GoalsFor(antiAliased);
    const int k = std::atoi(argv[4]);
    Picture mask, ids;
    if (!Read(argv[1], mask)) return Fail(std::string("cannot decode ") + argv[1]);
    if (!Read(argv[2], ids)) return Fail(std::string("cannot decode ") + argv[2]);
    std::filesystem::path jsonFile = argv[2];
    jsonFile.replace_extension(".json");
    std::ifstream in(jsonFile);
    const nlohmann::json d = nlohmann::json::parse(in, nullptr, false);
    if (d.is_discarded()) return Fail("cannot read " + jsonFile.string());
    if (d["width"] != ids.width || d["height"] != ids.height)
        return Fail("the truth's picture and description differ in size");

    const int canvasW = ids.width * k, canvasH = ids.height * k;
    if (k < 1 || mask.width > canvasW || mask.height > canvasH)
        return Fail("the mask is larger than the truth x K");
    const auto& frame = d["safeFrame"];
    if (frame["on"] == true) {
        const double want = frame["width"].get<double>() / frame["height"].get<double>();
        const double got = static_cast<double>(mask.width) / mask.height;
        if (std::abs(got - want) > 1.0 / mask.height) return Fail("not the safe frame's aspect");
    }
    const maskcheck::Truth truth = TruthOf(d, ids, std::string(argv[3]) == "element");
    const maskcheck::Placement placement{k, (canvasW - mask.width) / 2,
                                         (canvasH - mask.height) / 2};
    const maskcheck::Agreement a =
        maskcheck::Compare(mask.rgb.data(), mask.width, mask.height, truth, placement);
    std::printf("%s\n", maskcheck::TableRow(scene, a).c_str());
    const std::vector<std::string> shortfalls = maskcheck::Shortfalls(a, truth, goals);
    for (const std::string& s : shortfalls)
        std::fprintf(stderr, "  %s: %s\n", scene.c_str(), s.c_str());
    return shortfalls.empty() ? 0 : 1;
}
