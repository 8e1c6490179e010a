// Compares a stored mask with the window's truth that vfsim's save-truth wrote, outside the add-on:
// libpng decodes both pictures and the colour each element should carry is worked out here from
// the lattice's definition and the element lists. The mask is the truth's picture scaled K times
// and cut to its centred part; a pixel counts when its truth pixel and all eight neighbours show
// the same element. Passes when at least 99 % of those pixels show exactly the expected colour
// (white for the background), no pixel holds a colour the mask may not use, and the mask has the
// safe frame's aspect.
//
//   mask_truth_check MASK.png TRUTH.png category|element K
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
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

// The palette: 13 channel levels floor(18.75 n + 0.5) + 15; index i names the lattice point
// 1327 i mod 2197, whose base-13 digits are the levels of R, G and B.
uint32_t PaletteColour(int index) {
    const auto level = [](int n) {
        return static_cast<uint32_t>(std::floor(18.75 * n + 0.5)) + 15;
    };
    const int k = static_cast<int>((1327LL * index) % 2197);
    return level(k / 169) << 16 | level(k / 13 % 13) << 8 | level(k % 13);
}
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int kOther = 14;

// The element types the mask colours, in the order it lists them, with their category.
const std::pair<const char*, int> kListed[] = {
    {"Wall", 0},   {"Slab", 1},   {"Roof", 2},        {"Column", 3},  {"Beam", 4},
    {"Window", 5}, {"Door", 6},   {"CurtainWall", 7}, {"Railing", 8}, {"Object", 9},
    {"Lamp", 9},   {"Stair", 10}, {"Mesh", 11},       {"Shell", 12},  {"Morph", 13},
};

// The palette index of every truth entry (-1 for the background), and the indices in use.
std::vector<int> EntryIndices(const nlohmann::json& truth, bool perElement, std::set<int>& used) {
    std::map<std::string, int> byElement;
    int next = 15;
    for (const auto& [type, category] : kListed)
        for (const auto& e : truth["elements"]) {
            if (e["type"] != type) continue;
            if (next == 2197) next = 15;
            byElement[e["guid"].get<std::string>()] = perElement ? next++ : category;
        }
    std::vector<int> out;
    for (const auto& e : truth["entries"]) {
        if (e["guid"] == "") {
            out.push_back(-1);
            continue;
        }
        auto it = byElement.find(e["guid"].get<std::string>());
        if (it == byElement.end()) it = byElement.find(e["owner"].get<std::string>());
        out.push_back(it == byElement.end() ? kOther : it->second);
    }
    for (const auto& [guid, index] : byElement) used.insert(index);
    used.insert(kOther);
    return out;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "mask_truth_check: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::string(argv[3]) != "category" && std::string(argv[3]) != "element"))
        return Fail("usage: mask_truth_check MASK.png TRUTH.png category|element K");
    const int k = std::atoi(argv[4]);
    Picture mask, ids;
    if (!Read(argv[1], mask)) return Fail(std::string("cannot decode ") + argv[1]);
    if (!Read(argv[2], ids)) return Fail(std::string("cannot decode ") + argv[2]);
    std::filesystem::path jsonFile = argv[2];
    jsonFile.replace_extension(".json");
    std::ifstream in(jsonFile);
    const nlohmann::json truth = nlohmann::json::parse(in, nullptr, false);
    if (truth.is_discarded()) return Fail("cannot read " + jsonFile.string());
    if (truth["width"] != ids.width || truth["height"] != ids.height)
        return Fail("the truth's picture and description differ in size");

    const int canvasW = ids.width * k, canvasH = ids.height * k;
    if (k < 1 || mask.width > canvasW || mask.height > canvasH)
        return Fail("the mask is larger than the truth x K");
    const auto& frame = truth["safeFrame"];
    if (frame["on"] == true) {
        const double want = frame["width"].get<double>() / frame["height"].get<double>();
        const double got = static_cast<double>(mask.width) / mask.height;
        if (std::abs(got - want) > 1.0 / mask.height) return Fail("not the safe frame's aspect");
    }
    const int ox = (canvasW - mask.width) / 2, oy = (canvasH - mask.height) / 2;

    std::set<int> used;
    const std::vector<int> index = EntryIndices(truth, std::string(argv[3]) == "element", used);
    std::set<uint32_t> allowed = {kWhite};
    for (int i : used) allowed.insert(PaletteColour(i));
    const auto entryAt = [&](int x, int y) -> int64_t {
        if (x < 0 || y < 0 || x >= ids.width || y >= ids.height) return -1;
        return ids.At(x, y);
    };
    size_t nonEdge = 0, agree = 0, foreign = 0;
    std::set<int> seen;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            const uint32_t got = mask.At(x, y);
            foreign += !allowed.count(got);
            const int tx = (x + ox) / k, ty = (y + oy) / k;
            const int64_t centre = entryAt(tx, ty);
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx)
                    edge = entryAt(tx + dx, ty + dy) != centre;
            if (edge) continue;
            if (static_cast<size_t>(centre) >= index.size()) return Fail("a truth number unnamed");
            const int want = index[static_cast<size_t>(centre)];
            ++nonEdge;
            agree += got == (want < 0 ? kWhite : PaletteColour(want));
            if (want >= 0) seen.insert(want);
        }
    const double share = nonEdge ? static_cast<double>(agree) / nonEdge : 0.0;
    std::printf(
        "mask_truth_check: %dx%d per %s, x%d: %zu of %zu pixels off element edges agree (%.2f %%), "
        "%zu foreign, %zu palette indices seen\n",
        mask.width, mask.height, argv[3], k, agree, nonEdge, 100.0 * share, foreign, seen.size());
    if (nonEdge < static_cast<size_t>(mask.width) * mask.height / 2)
        return Fail("fewer than half the pixels lie off element edges");
    if (foreign != 0) return Fail("the mask holds colours it may not use");
    return share >= 0.99 ? 0 : Fail("below 99 %");
}
