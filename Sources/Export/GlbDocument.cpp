// The JSON chunk of the .glb: the asset, the one mesh with a primitive per material, materials,
// textures and images, accessors and buffer views, written by hand byte for byte.
#include <cmath>
#include <string>

#include "Export/GlbBuild.h"
#include "Wire/WireText.h"

namespace Vantagefield::glb {

namespace {

// A material factor as written: a non-finite value would make the document invalid JSON, so it
// gives way to the factor's default.
void AppendFactor(std::string& json, double value, double fallback) {
    // The fallback is written without a check of its own, so it must be finite.
    AppendGeneral(json, std::isfinite(value) ? value : fallback, 6);
}

// The view numbers set by NumberViews serve here as accessor numbers, because each geometry
// accessor has one view of the same number. With a textured first primitive and an untextured
// second, the first takes 0 to 3 and the second 4 to 6.
void AppendMeshes(std::string& json, const Layout& layout) {
    json += ",\"meshes\":[{\"primitives\":[";
    for (size_t m = 0; m < layout.refs.size(); ++m) {
        const PrimRef& ref = layout.refs[m];
        if (m) json += ',';
        json += "{\"attributes\":{\"POSITION\":";
        AppendUInt(json, ref.posView);
        json += ",\"NORMAL\":";
        AppendUInt(json, ref.nrmView);
        if (ref.hasUv) {
            json += ",\"TEXCOORD_0\":";
            AppendUInt(json, ref.uvView);
        }
        json += "},\"indices\":";
        AppendUInt(json, ref.idxView);
        json += ",\"material\":";
        // Materials are written one per entry of refs in this same order, so m is the number in
        // the file and not the store's. If the store has materials 0, 1 and 2 and the second has
        // no indices, the third is written as 1.
        AppendUInt(json, m);
        json += '}';
    }
    json += "]}]";
}

void AppendMaterial(std::string& json, const GlbMaterial& material, const Layout& layout) {
    const GlbMaterial defaults;
    json += '{';
    if (!material.name.empty()) {
        json += "\"name\":\"";
        json += JsonEscape(material.name, JsonHexCase::Upper);
        json += "\",";
    }
    // The clamped value serves both as the written factor and in the choice of alphaMode below, so
    // the two agree: 1.7 becomes 1 and gets no mode, -0.2 becomes 0 and is blended.
    double alpha =
        std::isfinite(material.baseColor[3]) ? material.baseColor[3] : defaults.baseColor[3];
    if (alpha < 0.0) alpha = 0.0;
    if (alpha > 1.0) alpha = 1.0;
    json += "\"pbrMetallicRoughness\":{\"baseColorFactor\":[";
    for (int c = 0; c < 3; ++c) {
        AppendFactor(json, material.baseColor[c], defaults.baseColor[c]);
        json += ',';
    }
    AppendGeneral(json, alpha, 6);
    json += ']';
    // The material holds the store's image number, which imageMap turns into the number in the
    // file, or -1 for an image not written. If only the last of three images is used, the map is
    // -1, -1, 0 and texture 2 is written as 0. A negative index is ruled out before the cast to
    // size_t.
    const int32_t texture = material.textureIndex;
    if (texture >= 0 && static_cast<size_t>(texture) < layout.imageMap.size() &&
        layout.imageMap[static_cast<size_t>(texture)] >= 0) {
        json += ",\"baseColorTexture\":{\"index\":";
        AppendUInt(json, static_cast<uint64_t>(layout.imageMap[static_cast<size_t>(texture)]));
        json += '}';
    }
    json += ",\"metallicFactor\":";
    AppendFactor(json, material.metallic, defaults.metallic);
    json += ",\"roughnessFactor\":";
    AppendFactor(json, material.roughness, defaults.roughness);
    json += '}';
    // A mask takes precedence over blending, whatever the alpha. With neither, no mode is written
    // and glTF's default, opaque, applies, so an alpha of 0.9995 is not blended.
    if (material.alphaMask) {
        json += ",\"alphaMode\":\"MASK\",\"alphaCutoff\":0.5";
    } else if (alpha < 0.999) {
        json += ",\"alphaMode\":\"BLEND\"";
    }
    if (material.doubleSided) json += ",\"doubleSided\":true";
    json += '}';
}

void AppendMaterials(std::string& json, const Layout& layout) {
    json += ",\"materials\":[";
    for (size_t m = 0; m < layout.refs.size(); ++m) {
        if (m) json += ',';
        AppendMaterial(json, layout.refs[m].primitive->material, layout);
    }
    json += ']';
}

// Samplers, textures and images; nothing when no image is written.
void AppendImages(std::string& json, const Layout& layout) {
    if (layout.imageViews.empty()) return;
    json +=
        ",\"samplers\":[{\"magFilter\":9729,\"minFilter\":9987,\"wrapS\":10497,\"wrapT\":10497}]";
    json += ",\"textures\":[";
    // Texture j uses image j, which lets one number from imageMap serve for both.
    for (size_t j = 0; j < layout.imageViews.size(); ++j) {
        if (j) json += ',';
        json += "{\"sampler\":0,\"source\":";
        AppendUInt(json, j);
        json += '}';
    }
    json += ']';
    json += ",\"images\":[";
    for (size_t j = 0; j < layout.imageViews.size(); ++j) {
        const GlbBuilder::Image& image = *layout.writtenImages[j];
        if (j) json += ',';
        json += "{\"bufferView\":";
        // Image views come after the geometry's in bufferViews: with seven geometry views, image 0
        // is in view 7.
        AppendUInt(json, layout.geometryViews + j);
        json += ",\"mimeType\":\"";
        json += JsonEscape(image.mimeType, JsonHexCase::Upper);
        json += '"';
        if (!image.name.empty()) {
            json += ",\"name\":\"";
            json += JsonEscape(image.name, JsonHexCase::Upper);
            json += '"';
        }
        json += '}';
    }
    json += ']';
}

// The object is left open so that the caller can add members, as the positions do with their
// bounds; the caller must close it.
void AppendAccessor(std::string& json, uint64_t view, const char* componentType, uint64_t count,
                    const char* type) {
    json += "{\"bufferView\":";
    AppendUInt(json, view);
    json += ",\"componentType\":";
    json += componentType;
    json += ",\"count\":";
    AppendUInt(json, count);
    json += ",\"type\":\"";
    json += type;
    json += '"';
}

// The order within a primitive, positions, normals, optional texture coordinates, indices, must
// stay that of NumberViews and AppendBufferViews, or the primitives would refer to the wrong data.
void AppendAccessors(std::string& json, const Layout& layout) {
    json += ",\"accessors\":[";
    for (size_t m = 0; m < layout.refs.size(); ++m) {
        const PrimRef& ref = layout.refs[m];
        if (m) json += ',';
        AppendAccessor(json, ref.posView, "5126", ref.vertexCount, "VEC3");
        // glTF requires bounds on position accessors. These are taken after the shift to the
        // origin and the change of axes, to match the stored floats.
        json += ",\"min\":[";
        for (int k = 0; k < 3; ++k) {
            if (k) json += ',';
            AppendGeneral(json, static_cast<double>(ref.min[k]), 9);
        }
        json += "],\"max\":[";
        for (int k = 0; k < 3; ++k) {
            if (k) json += ',';
            AppendGeneral(json, static_cast<double>(ref.max[k]), 9);
        }
        json += "]},";
        AppendAccessor(json, ref.nrmView, "5126", ref.vertexCount, "VEC3");
        json += "},";
        if (ref.hasUv) {
            AppendAccessor(json, ref.uvView, "5126", ref.vertexCount, "VEC2");
            json += "},";
        }
        AppendAccessor(json, ref.idxView, "5125", ref.indexCount, "SCALAR");
        json += '}';
    }
    json += ']';
}

// Offsets count from the start of the BIN data. A null target leaves the member out, as for
// images, which are neither vertex nor index data.
void AppendView(std::string& json, uint64_t offset, uint64_t length, const char* target) {
    json += "{\"buffer\":0,\"byteOffset\":";
    AppendUInt(json, offset);
    json += ",\"byteLength\":";
    AppendUInt(json, length);
    if (target) {
        json += ",\"target\":";
        json += target;
    }
    json += '}';
}

void AppendBufferViews(std::string& json, const Layout& layout) {
    json += ",\"bufferViews\":[";
    bool first = true;
    for (const PrimRef& ref : layout.refs) {
        if (!first) json += ',';
        first = false;
        AppendView(json, ref.posOffset, ref.posLength, "34962");
        json += ',';
        AppendView(json, ref.nrmOffset, ref.nrmLength, "34962");
        if (ref.hasUv) {
            json += ',';
            AppendView(json, ref.uvOffset, ref.uvLength, "34962");
        }
        json += ',';
        AppendView(json, ref.idxOffset, ref.idxLength, "34963");
    }
    for (const ViewRef& imageView : layout.imageViews) {
        // The comma needs no check: an image is laid out only if some entry of refs uses it, so
        // geometry views come before it.
        json += ',';
        AppendView(json, imageView.offset, imageView.length, nullptr);
    }
    json += ']';
}

}  // namespace

// The layout must be complete, with views numbered and images laid out. Each section after the
// asset begins with its own comma, so the asset has to come first.
std::string DocumentJson(const std::string& generator, const Layout& layout) {
    std::string json;
    json.reserve(2048 + 512 * layout.refs.size());
    json += "{\"asset\":{\"version\":\"2.0\",\"generator\":\"";
    json += JsonEscape(generator, JsonHexCase::Upper);
    json += "\"}";
    json += ",\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}]";
    AppendMeshes(json, layout);
    AppendMaterials(json, layout);
    AppendImages(json, layout);
    AppendAccessors(json, layout);
    AppendBufferViews(json, layout);
    json += ",\"buffers\":[{\"byteLength\":";
    // This length ends with the last image's bytes, since padding is added before an image and not
    // after it. With 100 bytes of geometry and images of 10 and 7 bytes, the images start at 100
    // and 112 and the length is 119.
    AppendUInt(json, layout.bin);
    json += "}]}";
    return json;
}

}  // namespace Vantagefield::glb
