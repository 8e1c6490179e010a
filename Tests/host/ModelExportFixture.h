// The model export inside the simulated host: small projects built in code, the export run with
// the host's sight checked before and after, the log read back, and the .glb taken apart.
#pragma once

#include <gmock/gmock.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"
#include "ACAPI_Model.h"
#include "Export/ModelExport.h"
#include "Export/ModelExportInternal.h"
#include "Logger/Logger.h"
#include "ModelerAPI.h"
#include "Project/Project.h"
#include "TestSupport.h"

namespace mxtest {

namespace fs = std::filesystem;
using Vantagefield::ModelExportOptions;
using Vantagefield::ModelExportResult;
using vfsim::BodyBuilder;
using vfsim::Vec3;

// ---- Geometry -------------------------------------------------------------------------------

// An axis-aligned box: six faces, twelve triangles, outward normals.
inline void AddBox(BodyBuilder& b, const Vec3& lo, const Vec3& hi, UInt32 material,
                   UInt32 texture = 0) {
    const double x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
    b.AddFace({{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}}, material,
              texture);  // bottom
    b.AddFace({{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, material, texture);  // top
    b.AddFace({{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, material,
              texture);  // front
    b.AddFace({{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}, material,
              texture);  // right
    b.AddFace({{x1, y1, z0}, {x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}}, material, texture);  // back
    b.AddFace({{x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}}, material, texture);  // left
}

// A flat rectangle in plan at height z: one quad, two triangles.
inline void AddPlate(BodyBuilder& b, double x0, double y0, double x1, double y1, double z,
                     UInt32 material, UInt32 texture = 0) {
    b.AddFace({{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, material, texture);
}

// Width x height pixels, rows from the top, of one colour; alpha from `alpha(x, y)`.
template <class F>
std::vector<UChar> Pixels(Int32 w, Int32 h, F alpha, UChar r = 90, UChar g = 140, UChar b = 60) {
    std::vector<UChar> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (Int32 y = 0; y < h; ++y)
        for (Int32 x = 0; x < w; ++x) {
            UChar* p =
                &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = static_cast<UChar>(alpha(x, y));
        }
    return px;
}
inline std::vector<UChar> OpaquePixels(Int32 w, Int32 h) {
    return Pixels(w, h, [](Int32, Int32) { return 255; });
}

// A project under construction: one visible layer and one grey model material to start with.
struct Scene {
    vfsim::ProjectBuilder pb;
    UInt32 layer = 0;
    UInt32 grey = 0;

    Scene() {
        layer = pb.AddLayer("Model");
        grey = pb.AddModelMaterial("Grey", {0.5, 0.5, 0.5});
    }
    // An element with one component and one body.
    BodyBuilder& Body(API_ElemTypeID type, Int32 modelType, bool tessellated = true) {
        return pb.AddElement(type, layer).AddComponent(modelType).AddBody(tessellated);
    }
    void Box(API_ElemTypeID type, Int32 modelType, const Vec3& lo, const Vec3& hi,
             UInt32 material = 0) {
        AddBox(Body(type, modelType), lo, hi, material ? material : grey);
    }
    std::shared_ptr<vfsim::Project> Build() { return pb.Build(); }
};

// ---- The .glb -------------------------------------------------------------------------------

struct Glb {
    nlohmann::json json;
    std::vector<uint8_t> bin;
};

inline uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The JSON and binary chunks; nullopt when the container is not a .glb.
inline std::optional<Glb> ParseGlb(const std::vector<uint8_t>& b) {
    if (b.size() < 20 || U32(b.data()) != 0x46546C67u || U32(b.data() + 4) != 2 ||
        U32(b.data() + 8) != b.size())
        return std::nullopt;
    Glb g;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint32_t len = U32(b.data() + at), type = U32(b.data() + at + 4);
        if (at + 8 + len > b.size()) return std::nullopt;
        const uint8_t* data = b.data() + at + 8;
        if (type == 0x4E4F534Au)
            g.json = nlohmann::json::parse(data, data + len);
        else if (type == 0x004E4942u)
            g.bin.assign(data, data + len);
        at += 8 + len;
    }
    return g;
}

struct PngInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    bool alpha = false;
    bool ok = false;
    std::vector<uint8_t> rgba;  // decoded, rows from the top
};

// Decodes image i of the file (libpng) for its size and whether it has an alpha channel.
inline PngInfo ImageInfo(const Glb& g, size_t i) {
    PngInfo info;
    const auto& view = g.json["bufferViews"][g.json["images"][i]["bufferView"].get<size_t>()];
    const size_t off = view.value("byteOffset", size_t{0});
    const size_t len = view["byteLength"].get<size_t>();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, g.bin.data() + off, len)) return info;
    info.width = image.width;
    info.height = image.height;
    info.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    info.rgba.resize(PNG_IMAGE_SIZE(image));
    info.ok = png_image_finish_read(&image, nullptr, info.rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return info;
}

// The material of that name in the file (null when there is none) and the image its base colour
// texture shows (-1 for none).
inline const nlohmann::json* FindMaterial(const Glb& g, const std::string& name) {
    if (!g.json.contains("materials")) return nullptr;
    for (const auto& m : g.json["materials"])
        if (m.value("name", "") == name) return &m;
    return nullptr;
}
inline int ImageOf(const Glb& g, const nlohmann::json& material) {
    const auto& pbr = material["pbrMetallicRoughness"];
    if (!pbr.contains("baseColorTexture")) return -1;
    return g.json["textures"][pbr["baseColorTexture"]["index"].get<size_t>()]["source"].get<int>();
}

// The glTF-Validator's verdict: the process output, and whether it found no error.
inline bool ValidateGlb(const std::vector<uint8_t>& glb, const fs::path& file,
                        std::string* output) {
    vftest::WriteFile(file, std::string(glb.begin(), glb.end()));
    const vftest::ProcResult r = vftest::RunProgram(
        {"node", std::string(VF_SOURCE_DIR) + "/Tools/gltf/validate.mjs", file.string()});
    *output = r.out;
    return r.exitCode == 0;
}

// ---- The fixture ----------------------------------------------------------------------------

class ExportTest : public vftest::LoggedHostTest {
protected:
    void TearDown() override {
        sight_.End();
        vftest::LoggedHostTest::TearDown();
    }

    // A fresh host session for the next row of a table; the log goes on.
    void FreshHost() {
        vfsim::HostConfig cfg;
        cfg.tempFolder = root / "hosttmp";
        host().Reset(cfg);
    }

    // Opens the project as vfsim's `open` does; its 3D window becomes the current window.
    void Open(std::shared_ptr<vfsim::Project> project) {
        host().OpenProject(project);
        project_ = std::move(project);
    }
    vfsim::Project& project() { return *project_; }

    // The export, with the host's own sight selected before and after on every path, and the
    // export's sight deleted (unless deleting it was made to fail).
    ModelExportResult Export(const ModelExportOptions& options = {}, bool sightDeleted = true) {
        const UInt64 before = project_->SelectedSight();
        const size_t sights = project_->CreatedSightCount();
        const int locations = vfsim::view::LiveLocations();
        ModelExportResult r = Vantagefield::ExportVisible3DModelToGlb(options);
        EXPECT_EQ(project_->SelectedSight(), before) << "the previous sight is selected again";
        EXPECT_EQ(vfsim::view::LiveLocations(), locations)
            << "the texture locations of material attributes are deleted";
        if (sightDeleted) {
            EXPECT_EQ(project_->CreatedSightCount(), sights) << "the export's sight is deleted";
        }
        return r;
    }

    // Log messages (without time stamp and level) written since the last MarkLog.
    void MarkLog() { logMark_ = vftest::ReadFile(LogFile()).size(); }
    std::vector<std::string> Log(bool withLevel = false) const {
        std::vector<std::string> out;
        std::istringstream in(vftest::ReadFile(LogFile()).substr(logMark_));
        for (std::string line; std::getline(in, line);) {
            const size_t p = line.find(" [");
            out.push_back(withLevel && p != std::string::npos ? line.substr(p + 1) : Message(line));
        }
        return out;
    }
    std::vector<std::string> LogStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& m : Log())
            if (m.rfind(prefix, 0) == 0) out.push_back(m);
        return out;
    }
    bool Logged(const std::string& message) const {
        for (const auto& m : Log())
            if (m == message) return true;
        return false;
    }

    // The generated model of every visible element, read straight from the host for tests of the
    // walk's pieces. The sight is restored and deleted at the end of the test.
    void GenerateModel(ModelerAPI::Model* model) {
        ASSERT_EQ(sight_.Create(), NoError);
        ASSERT_EQ(sight_.Select(), NoError);
        GS::Array<API_Guid> ids;
        ASSERT_EQ(
            ACAPI_Element_GetElemList(API_ElemType{}, &ids, APIFilt_In3D | APIFilt_OnVisLayer),
            NoError);
        ASSERT_EQ(ACAPI_ModelAccess_GenerateModelWithSeparateComponents(ids), NoError);
        ASSERT_EQ(ACAPI_Sight_GetSelectedSightModel(*model), NoError);
    }
    void EndModel() { sight_.End(); }

private:
    static std::string Message(const std::string& line) {
        const size_t p = line.find("] ");
        return p == std::string::npos ? line : line.substr(p + 2);
    }
    fs::path LogFile() const { return LogFolder() / "vantagefield.log"; }

    std::shared_ptr<vfsim::Project> project_;
    size_t logMark_ = 0;
    Vantagefield::SightGuard sight_;
};

}  // namespace mxtest
