#include "MaskAgreement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace maskcheck {

const std::array<const char*, kCategoryCount> kCategoryNames = {
    "Wall",    "Slab",   "Roof",  "Column", "Beam",  "Window", "Door", "CurtainWall",
    "Railing", "Object", "Stair", "Mesh",   "Shell", "Morph",  "Other"};

uint32_t PaletteColour(int32_t index) {
    const auto level = [](int64_t n) {
        return static_cast<uint32_t>(std::floor(18.75 * static_cast<double>(n) + 0.5)) + 15;
    };
    const int64_t k = (1327LL * index) % 2197;
    return level(k / 169) << 16 | level(k / 13 % 13) << 8 | level(k % 13);
}

int32_t CategoryOfTypeName(const std::string& type) {
    if (type == "Lamp") return 9;  // lamps are objects
    for (int32_t c = 0; c < kOther; ++c)
        if (type == kCategoryNames[static_cast<size_t>(c)]) return c;
    return kOther;
}

Truth MakeTruth(int32_t width, int32_t height, std::vector<uint32_t> pixels,
                std::vector<uint32_t> tied, const std::vector<Entry>& entries,
                const std::vector<Listed>& listed, bool perElement) {
    struct Given {
        int32_t index, category;
    };
    std::map<std::string, Given> byGuid;
    int32_t next = 15;
    for (const Listed& l : listed) {
        if (next == 2197) next = 15;
        byGuid[l.guid] = {perElement ? next++ : l.category, l.category};
    }
    Truth t;
    t.width = width;
    t.height = height;
    t.pixels = std::move(pixels);
    t.tied = std::move(tied);
    std::map<std::string, uint32_t> elementNumber;
    t.names.push_back("");
    for (const Entry& e : entries) {
        if (e.guid.empty()) {
            t.element.push_back(0);
            t.category.push_back(-1);
            t.colour.push_back(kWhite);
            continue;
        }
        const std::string& owner = e.owner.empty() ? e.guid : e.owner;
        auto [it, fresh] = elementNumber.emplace(owner, static_cast<uint32_t>(t.names.size()));
        if (fresh) t.names.push_back(owner);
        t.element.push_back(it->second);
        auto given = byGuid.find(e.guid);
        if (given == byGuid.end()) given = byGuid.find(owner);
        const Given g = given == byGuid.end() ? Given{kOther, kOther} : given->second;
        t.category.push_back(g.category);
        t.colour.push_back(PaletteColour(g.index));
    }
    t.allowed = {kWhite, PaletteColour(kOther)};
    for (const auto& [guid, g] : byGuid) t.allowed.push_back(PaletteColour(g.index));
    std::sort(t.allowed.begin(), t.allowed.end());
    t.allowed.erase(std::unique(t.allowed.begin(), t.allowed.end()), t.allowed.end());
    return t;
}

namespace {

// Per truth pixel: whether its 3 x 3 neighbourhood holds more than one element, and whether it
// holds the background.
struct Neighbourhoods {
    std::vector<uint8_t> edge, nearBackground;
};

Neighbourhoods Around(const Truth& t) {
    Neighbourhoods n;
    const size_t count = static_cast<size_t>(t.width) * t.height;
    n.edge.assign(count, 0);
    n.nearBackground.assign(count, 0);
    for (int32_t y = 0; y < t.height; ++y)
        for (int32_t x = 0; x < t.width; ++x) {
            const size_t i = static_cast<size_t>(y) * t.width + x;
            const uint32_t centre = t.element[t.pixels[i]];
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= t.width || ny >= t.height) continue;
                    const uint32_t e = t.element[t.pixels[static_cast<size_t>(ny) * t.width + nx]];
                    n.edge[i] |= e != centre;
                    n.nearBackground[i] |= e == 0;
                }
        }
    return n;
}

// Whether the truth shows `colour` within two pixels of (x, y).
bool Near(const Truth& t, int32_t x, int32_t y, uint32_t colour) {
    for (int32_t ny = std::max(0, y - 2); ny <= std::min(t.height - 1, y + 2); ++ny)
        for (int32_t nx = std::max(0, x - 2); nx <= std::min(t.width - 1, x + 2); ++nx)
            if (t.colour[t.pixels[static_cast<size_t>(ny) * t.width + nx]] == colour) return true;
    return false;
}

// The longest run of equal wrong colours (kNone: right or white) across and down, and the pixels
// in runs longer than `allowed`.
constexpr uint32_t kNone = 0xFFFFFFFF;

void Smears(const std::vector<uint32_t>& wrong, int32_t width, int32_t height, int32_t allowed,
            Agreement& a) {
    const auto scan = [&](int32_t lines, int32_t length, auto at) {
        for (int32_t l = 0; l < lines; ++l) {
            int32_t run = 0;
            for (int32_t i = 0; i <= length; ++i) {
                const uint32_t c = i < length ? at(l, i) : kNone;
                if (c != kNone && run > 0 && c == at(l, i - 1)) {
                    ++run;
                    continue;
                }
                a.longestSmear = std::max(a.longestSmear, run);
                if (run > allowed) a.smeared += static_cast<uint64_t>(run);
                run = c == kNone ? 0 : 1;
            }
        }
    };
    const auto index = [&](int32_t x, int32_t y) { return static_cast<size_t>(y) * width + x; };
    scan(height, width, [&](int32_t y, int32_t x) { return wrong[index(x, y)]; });
    scan(width, height, [&](int32_t x, int32_t y) { return wrong[index(x, y)]; });
}

}  // namespace

int32_t Agreement::WorstCategory(uint64_t minTruthPixels) const {
    int32_t worst = -1;
    const uint64_t min = minTruthPixels * static_cast<uint64_t>(k) * k;
    for (int32_t c = 0; c < kCategoryCount; ++c) {
        const Tally& t = category[static_cast<size_t>(c)];
        if (t.pixels < min) continue;
        if (worst < 0 || t.Share() < category[static_cast<size_t>(worst)].Share()) worst = c;
    }
    return worst;
}

Agreement Compare(const uint8_t* maskRgb, int32_t maskWidth, int32_t maskHeight, const Truth& truth,
                  const Placement& placement) {
    Agreement a;
    a.k = std::max(placement.k, 1);
    a.element.assign(truth.names.size(), {});
    a.elementOnEdge.assign(truth.names.size(), {});
    const Neighbourhoods around = Around(truth);
    std::vector<uint32_t> wrong(truth.pixels.size(), kNone);  // per truth pixel
    for (int32_t y = 0; y < maskHeight; ++y)
        for (int32_t x = 0; x < maskWidth; ++x) {
            const uint8_t* p = maskRgb + (static_cast<size_t>(y) * maskWidth + x) * 3;
            const uint32_t got = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            const bool allowed =
                std::binary_search(truth.allowed.begin(), truth.allowed.end(), got);
            a.foreign += !allowed;
            const int32_t tx = (x + placement.x0) / a.k, ty = (y + placement.y0) / a.k;
            if (tx < 0 || ty < 0 || tx >= truth.width || ty >= truth.height) {
                ++a.outside;
                continue;
            }
            const size_t i = static_cast<size_t>(ty) * truth.width + tx;
            const uint32_t entry = truth.pixels[i];
            const bool right =
                got == truth.colour[entry] || (!truth.tied.empty() && truth.tied[i] != kNoTie &&
                                               got == truth.colour[truth.tied[i]]);
            const bool edge = around.edge[i] != 0;
            Tally& where = edge ? a.onEdge : a.offEdge;
            ++where.pixels;
            where.right += right;
            const uint32_t element = truth.element[entry];
            if (element != 0) {
                const auto c = static_cast<size_t>(truth.category[entry]);
                ++a.category[c].pixels;
                a.category[c].right += right;
                if (edge) {
                    ++a.categoryOnEdge[c].pixels;
                    a.categoryOnEdge[c].right += right;
                }
                ++a.element[element].pixels;
                a.element[element].right += right;
                if (edge) {
                    ++a.elementOnEdge[element].pixels;
                    a.elementOnEdge[element].right += right;
                }
                a.holes += !right && got == kWhite && !around.nearBackground[i];
            }
            if (!right && got != kWhite && !Near(truth, tx, ty, got)) wrong[i] = got;
        }
    Smears(wrong, truth.width, truth.height, 2, a);
    return a;
}

Goals GoalsFor(bool antiAliased) {
    Goals goals;
    if (!antiAliased) return goals;
    goals.onEdge = 0.97;
    goals.holdEdgeElements = false;
    goals.longestSmear = 6;
    return goals;
}

std::vector<std::string> Shortfalls(const Agreement& a, const Truth& truth, const Goals& goals) {
    constexpr size_t kElementLines = 8;  // the elements named, of those that fall short
    std::vector<std::string> out;
    char line[200];
    const auto pct = [](const Tally& t) { return 100.0 * t.Share(); };
    if (a.offEdge.Share() < goals.offEdge) {
        std::snprintf(line, sizeof line, "off edge %.3f %% < %.1f %%", pct(a.offEdge),
                      100 * goals.offEdge);
        out.push_back(line);
    }
    if (a.onEdge.Share() < goals.onEdge) {
        std::snprintf(line, sizeof line, "on edge %.2f %% < %.1f %%", pct(a.onEdge),
                      100 * goals.onEdge);
        out.push_back(line);
    }
    const uint64_t min = goals.minTruthPixels * static_cast<uint64_t>(a.k) * a.k;
    for (int32_t c = 0; c < kCategoryCount; ++c) {
        const Tally& t = a.category[static_cast<size_t>(c)];
        if (t.pixels < min || t.Share() >= goals.covered) continue;
        std::snprintf(line, sizeof line, "category %s: %.2f %% of %llu pixels",
                      kCategoryNames[static_cast<size_t>(c)], pct(t),
                      static_cast<unsigned long long>(t.pixels));
        out.push_back(line);
    }
    size_t short_ = 0;
    for (size_t e = 1; e < a.element.size(); ++e) {
        const Tally& t = a.element[e];
        if (t.pixels < min || t.Share() >= goals.covered) continue;
        if (!goals.holdEdgeElements && 2 * a.elementOnEdge[e].pixels > t.pixels) continue;
        if (++short_ > kElementLines) continue;
        std::snprintf(line, sizeof line, "element %s: %.2f %% of %llu pixels (%.0f %% on edge)",
                      truth.names[e].c_str(), pct(t), static_cast<unsigned long long>(t.pixels),
                      100.0 * static_cast<double>(a.elementOnEdge[e].pixels) / t.pixels);
        out.push_back(line);
    }
    if (short_ > kElementLines) {
        std::snprintf(line, sizeof line, "and %zu elements more", short_ - kElementLines);
        out.push_back(line);
    }
    const auto count = [&](uint64_t n, const char* what) {
        if (n == 0) return;
        std::snprintf(line, sizeof line, "%llu %s", static_cast<unsigned long long>(n), what);
        out.push_back(line);
    };
    count(a.outside, "pixels beyond the truth");
    count(a.foreign, "pixels neither white nor a used colour");
    count(a.holes, "white pixels inside elements");
    if (a.longestSmear > goals.longestSmear) {
        std::snprintf(line, sizeof line, "smears up to %d pixels long (%llu pixels in them)",
                      a.longestSmear, static_cast<unsigned long long>(a.smeared));
        out.push_back(line);
    }
    return out;
}

std::string TableHeader() {
    char line[200];
    std::snprintf(line, sizeof line, "%-44s %9s %8s  %-30s %6s %8s %7s", "scene", "off edge",
                  "on edge", "worst category (all / on edge)", "holes", "smear", "foreign");
    return line;
}

std::string TableRow(const std::string& scene, const Agreement& a) {
    char worst[64] = "-";
    const int32_t w = a.WorstCategory();
    if (w >= 0)
        std::snprintf(worst, sizeof worst, "%s %.1f / %.1f %%",
                      kCategoryNames[static_cast<size_t>(w)],
                      100 * a.category[static_cast<size_t>(w)].Share(),
                      100 * a.categoryOnEdge[static_cast<size_t>(w)].Share());
    char smears[32];
    std::snprintf(smears, sizeof smears, "%d/%llu", a.longestSmear,
                  static_cast<unsigned long long>(a.smeared));
    char line[256];
    std::snprintf(line, sizeof line, "%-44s %8.3f%% %7.2f%%  %-30s %6llu %8s %7llu", scene.c_str(),
                  100 * a.offEdge.Share(), 100 * a.onEdge.Share(), worst,
                  static_cast<unsigned long long>(a.holes), smears,
                  static_cast<unsigned long long>(a.foreign));
    return line;
}

}  // namespace maskcheck
