// GLB export of models of millions of triangles to a file (20 materials, some textured): the
// add-on's store and writer beside assimp's glTF 2 binary exporter and tinygltf's GLB writer, from
// the same mesh in the same run, each writing its file into the same folder. Two models:
// flat-shaded boxes only (every corner its own vertex, 4 million of them), and half boxes, half
// smooth spheres.
//
//   bench_glb_writer [--smoke] [runs]      (default 5; --smoke: 10 k to 160 k triangles, one run)
//
// The boxes and spheres model is also written at 0.5, 2 and 8 million triangles. Every file is
// read back by tinygltf with all its triangles; the add-on's also passes the glTF-Validator.
//
// Peak memory is counted at the allocator (HeapCounter.cpp), so it does not depend on how freed
// pages are reused between contenders; memory the store maps for its arrays is counted with it
// (MapCounter.cpp).

#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <unistd.h>

#include <assimp/Exporter.hpp>

#include "Export/GlbWriter.h"
#include "Extract/MaskImageCodec.h"
#include "HeapCounter.h"
#include "Measure.h"

#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#include <tiny_gltf.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kMaterials = 20;
const char* const kGenerator = "Vantagefield AI for ARCHICAD 0.2.0";

// The model: per material an indexed mesh in model axes (metres, Z up), double precision, as the
// model walk hands corners to the store; every corner listed once.
struct Part {
    std::vector<double> pos, nrm, uv;  // 3, 3 and 2 per vertex
    std::vector<uint32_t> idx;         // 3 per triangle
    bool textured = false;
};

struct Model {
    std::vector<Part> parts;
    size_t triangles = 0;
    size_t vertices = 0;
    Bytes texture;  // a small image embedded by every textured material
};

struct Lcg {
    uint64_t state;
    double Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

uint32_t AddVertex(Part& part, const double p[3], const double n[3], double u, double v) {
    part.pos.insert(part.pos.end(), p, p + 3);
    part.nrm.insert(part.nrm.end(), n, n + 3);
    part.uv.push_back(u);
    part.uv.push_back(v);
    return static_cast<uint32_t>(part.pos.size() / 3 - 1);
}

void AddBox(Part& part, const double c[3], double s) {
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = -1; side <= 1; side += 2) {
            double n[3] = {0, 0, 0};
            n[axis] = side;
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            uint32_t q[4];
            for (int i = 0; i < 4; ++i) {
                double p[3] = {c[0], c[1], c[2]};
                p[axis] += side * s;
                p[a] += (i == 1 || i == 2) ? s : -s;
                p[b] += i >= 2 ? s : -s;
                q[i] = AddVertex(part, p, n, (i == 1 || i == 2) ? 1 : 0, i >= 2 ? 1 : 0);
            }
            const uint32_t tri[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};
            const uint32_t flipped[6] = {q[0], q[2], q[1], q[0], q[3], q[2]};
            part.idx.insert(part.idx.end(), side > 0 ? tri : flipped,
                            (side > 0 ? tri : flipped) + 6);
        }
    }
}

void AddSphere(Part& part, const double c[3], double r, int segments, int rings) {
    const uint32_t first = static_cast<uint32_t>(part.pos.size() / 3);
    for (int j = 0; j <= rings; ++j) {
        for (int i = 0; i <= segments; ++i) {
            const double theta = M_PI * j / rings, phi = 2 * M_PI * i / segments;
            const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            const double p[3] = {c[0] + r * d[0], c[1] + r * d[1], c[2] + r * d[2]};
            AddVertex(part, p, d, static_cast<double>(i) / segments,
                      static_cast<double>(j) / rings);
        }
    }
    auto at = [&](int i, int j) { return first + static_cast<uint32_t>(j * (segments + 1) + i); };
    for (int j = 0; j < rings; ++j) {
        for (int i = 0; i < segments; ++i) {
            if (j > 0) part.idx.insert(part.idx.end(), {at(i, j), at(i, j + 1), at(i + 1, j)});
            if (j < rings - 1)
                part.idx.insert(part.idx.end(), {at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)});
        }
    }
}

// With spheres, half of the triangles in boxes, half in spheres of 24 x 12 (528 triangles each);
// the poles of a sphere repeat one point with different texture coordinates, and the seam repeats
// a column. Without, boxes only.
Model MakeModel(size_t targetTriangles, bool spheres) {
    Model model;
    model.parts.resize(kMaterials);
    for (int m = 0; m < kMaterials; ++m) model.parts[static_cast<size_t>(m)].textured = m % 4 == 1;
    Lcg rng{42};
    size_t triangles = 0;
    size_t k = 0;
    while (triangles < targetTriangles) {
        Part& part = model.parts[k++ % kMaterials];
        const double c[3] = {rng.Next() * 400 - 200, rng.Next() * 400 - 200, rng.Next() * 60};
        if (!spheres || triangles < targetTriangles / 2) {
            AddBox(part, c, 0.1 + rng.Next() * 2);
            triangles += 12;
        } else {
            AddSphere(part, c, 0.2 + rng.Next() * 3, 24, 12);
            triangles += 528;
        }
    }
    for (const Part& part : model.parts) {
        model.triangles += part.idx.size() / 3;
        model.vertices += part.pos.size() / 3;
    }
    // A small real PNG, so that the written files are valid glTF throughout.
    Bytes pixels(64 * 64 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31);
    Vantagefield::EncodeRgbToPng(pixels, 64, 64, model.texture);
    return model;
}

Vantagefield::GlbMaterial MaterialFor(const Model& model, int m, int32_t texture) {
    Vantagefield::GlbMaterial material;
    material.baseColor[0] = 0.2 + 0.04 * m;
    material.baseColor[1] = 0.9 - 0.03 * m;
    material.baseColor[2] = 0.5;
    material.baseColor[3] = m % 5 == 4 ? 0.5 : 1.0;
    material.textureIndex = model.parts[static_cast<size_t>(m)].textured ? texture : -1;
    material.name = "material " + std::to_string(m);
    return material;
}

// The store filled as the model walk fills it: the corners of a few hundred triangles gathered
// into records, then handed over at once.
void FillStore(Vantagefield::GlbBuilder& builder, const Model& model) {
    const int32_t texture = builder.AddTexture(model.texture, "image/png", "texture");
    for (int m = 0; m < kMaterials; ++m) builder.AddMaterial(MaterialFor(model, m, texture));
    std::vector<Vantagefield::GlbTriangle> batch;
    batch.reserve(528);
    for (int m = 0; m < kMaterials; ++m) {
        const Part& part = model.parts[static_cast<size_t>(m)];
        for (size_t t = 0; t + 2 < part.idx.size(); t += 3) {
            Vantagefield::GlbTriangle& tri = batch.emplace_back();
            tri.material = m;
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = part.idx[t + static_cast<size_t>(k)];
                std::memcpy(tri.pos[k], &part.pos[3 * v], sizeof tri.pos[k]);
                std::memcpy(tri.nrm[k], &part.nrm[3 * v], sizeof tri.nrm[k]);
                std::memcpy(tri.uv[k], &part.uv[2 * v], sizeof tri.uv[k]);
            }
            if (batch.size() == 528) {
                builder.AddTriangles(batch.data(), batch.size(), nullptr);
                batch.clear();
            }
        }
        builder.AddTriangles(batch.data(), batch.size(), nullptr);
        batch.clear();
    }
}

std::string OutFolder() {
    const std::string dir = std::string(VF_BUILD_DIR) + "/bench-glb";
    std::filesystem::create_directories(dir);
    return dir;
}

// Every contender writes a new file, as the export does (it writes beside the old copy and renames
// over it): truncating the previous run's file would add the cost of freeing it.
void RemoveOld(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A new file that takes the .glb from Build while it builds, as the export's copy does (room made
// for the whole file first, then each stretch written as it is handed on); without the copy's
// fsync and rename, as tinygltf writes its file without fsync.
class FileSink final : public Vantagefield::GlbSink {
public:
    explicit FileSink(const std::string& path) {
        RemoveOld(path);
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ok_ = fd_ >= 0;
    }
    ~FileSink() override { Close(); }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void Expect(uint64_t size) override {
        if (ok_)
            static_cast<void>(::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)));
    }
    bool Take(const uint8_t* data, size_t size) override {
        while (ok_ && size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            ok_ = n > 0;
            if (ok_) {
                data += n;
                size -= static_cast<size_t>(n);
            }
        }
        return ok_;
    }
    // True when every stretch reached the file.
    bool Close() {
        if (fd_ >= 0) ok_ = ::close(fd_) == 0 && ok_;
        fd_ = -1;
        return ok_;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

size_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<size_t>(size);
}

// What the peers get ready-made: file-axis floats (Y up, moved to the origin) per material.
struct FloatPart {
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
    float min[3], max[3];
    bool textured;
};

std::vector<FloatPart> PrepareFloats(const Model& model) {
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Part& part : model.parts) {
        for (size_t i = 0; i < part.pos.size(); ++i) {
            lo[i % 3] = std::min(lo[i % 3], part.pos[i]);
            hi[i % 3] = std::max(hi[i % 3], part.pos[i]);
        }
    }
    const double cx = (lo[0] + hi[0]) / 2, cy = (lo[1] + hi[1]) / 2, z0 = lo[2];
    std::vector<FloatPart> parts;
    for (const Part& part : model.parts) {
        FloatPart fp;
        fp.textured = part.textured;
        for (int k = 0; k < 3; ++k) {
            fp.min[k] = 3.4e38f;
            fp.max[k] = -3.4e38f;
        }
        for (size_t v = 0; v < part.pos.size() / 3; ++v) {
            const float p[3] = {static_cast<float>(part.pos[3 * v] - cx),
                                static_cast<float>(part.pos[3 * v + 2] - z0),
                                -static_cast<float>(part.pos[3 * v + 1] - cy)};
            for (int k = 0; k < 3; ++k) {
                fp.pos.push_back(p[k]);
                fp.min[k] = std::min(fp.min[k], p[k]);
                fp.max[k] = std::max(fp.max[k], p[k]);
            }
            fp.nrm.push_back(static_cast<float>(part.nrm[3 * v]));
            fp.nrm.push_back(static_cast<float>(part.nrm[3 * v + 2]));
            fp.nrm.push_back(-static_cast<float>(part.nrm[3 * v + 1]));
            fp.uv.push_back(static_cast<float>(part.uv[2 * v]));
            fp.uv.push_back(static_cast<float>(part.uv[2 * v + 1]));
        }
        fp.idx = part.idx;
        parts.push_back(std::move(fp));
    }
    return parts;
}

// ---- assimp

aiScene* MakeAssimpScene(const std::vector<FloatPart>& parts) {
    auto* scene = new aiScene();
    const unsigned n = static_cast<unsigned>(parts.size());
    scene->mRootNode = new aiNode();
    scene->mRootNode->mNumMeshes = n;
    scene->mRootNode->mMeshes = new unsigned[n];
    scene->mNumMaterials = n;
    scene->mMaterials = new aiMaterial*[n];
    scene->mNumMeshes = n;
    scene->mMeshes = new aiMesh*[n];
    for (unsigned m = 0; m < n; ++m) {
        const FloatPart& part = parts[m];
        scene->mRootNode->mMeshes[m] = m;
        auto* material = new aiMaterial();
        const aiColor4D colour(0.2f + 0.04f * m, 0.9f - 0.03f * m, 0.5f, m % 5 == 4 ? 0.5f : 1.0f);
        material->AddProperty(&colour, 1, AI_MATKEY_COLOR_DIFFUSE);
        const aiString name(("material " + std::to_string(m)).c_str());
        material->AddProperty(&name, AI_MATKEY_NAME);
        scene->mMaterials[m] = material;

        auto* mesh = new aiMesh();
        mesh->mMaterialIndex = m;
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        const unsigned vertices = static_cast<unsigned>(part.pos.size() / 3);
        mesh->mNumVertices = vertices;
        mesh->mVertices = new aiVector3D[vertices];
        mesh->mNormals = new aiVector3D[vertices];
        for (unsigned v = 0; v < vertices; ++v) {
            mesh->mVertices[v] =
                aiVector3D(part.pos[3 * v], part.pos[3 * v + 1], part.pos[3 * v + 2]);
            mesh->mNormals[v] =
                aiVector3D(part.nrm[3 * v], part.nrm[3 * v + 1], part.nrm[3 * v + 2]);
        }
        if (part.textured) {
            mesh->mTextureCoords[0] = new aiVector3D[vertices];
            mesh->mNumUVComponents[0] = 2;
            for (unsigned v = 0; v < vertices; ++v)
                mesh->mTextureCoords[0][v] = aiVector3D(part.uv[2 * v], part.uv[2 * v + 1], 0);
        }
        const unsigned faces = static_cast<unsigned>(part.idx.size() / 3);
        mesh->mNumFaces = faces;
        mesh->mFaces = new aiFace[faces];
        for (unsigned f = 0; f < faces; ++f) {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices =
                new unsigned[3]{part.idx[3 * f], part.idx[3 * f + 1], part.idx[3 * f + 2]};
        }
        scene->mMeshes[m] = mesh;
    }
    return scene;
}

size_t AssimpExport(const aiScene* scene, const std::string& path) {
    Assimp::Exporter exporter;
    RemoveOld(path);
    if (exporter.Export(scene, "glb2", path, 0) != AI_SUCCESS) {
        std::fprintf(stderr, "assimp: %s\n", exporter.GetErrorString());
        return 0;
    }
    return FileSize(path);
}

// ---- tinygltf

template <typename T>
int AddView(tinygltf::Model& gltf, std::vector<unsigned char>& data, const std::vector<T>& values,
            int target) {
    while (data.size() % 4) data.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = values.size() * sizeof(T);
    view.target = target;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    data.insert(data.end(), bytes, bytes + view.byteLength);
    gltf.bufferViews.push_back(view);
    return static_cast<int>(gltf.bufferViews.size()) - 1;
}

int AddAccessor(tinygltf::Model& gltf, int view, int componentType, size_t count, int type) {
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.componentType = componentType;
    accessor.count = count;
    accessor.type = type;
    gltf.accessors.push_back(accessor);
    return static_cast<int>(gltf.accessors.size()) - 1;
}

tinygltf::Model MakeTinyModel(const std::vector<FloatPart>& parts, const Bytes& texture) {
    tinygltf::Model gltf;
    gltf.asset.version = "2.0";
    gltf.asset.generator = kGenerator;
    gltf.buffers.resize(1);
    std::vector<unsigned char>& data = gltf.buffers[0].data;
    tinygltf::Mesh mesh;
    for (size_t m = 0; m < parts.size(); ++m) {
        const FloatPart& part = parts[m];
        tinygltf::Primitive primitive;
        const int pos =
            AddAccessor(gltf, AddView(gltf, data, part.pos, TINYGLTF_TARGET_ARRAY_BUFFER),
                        TINYGLTF_COMPONENT_TYPE_FLOAT, part.pos.size() / 3, TINYGLTF_TYPE_VEC3);
        gltf.accessors[static_cast<size_t>(pos)].minValues = {part.min[0], part.min[1],
                                                              part.min[2]};
        gltf.accessors[static_cast<size_t>(pos)].maxValues = {part.max[0], part.max[1],
                                                              part.max[2]};
        primitive.attributes["POSITION"] = pos;
        primitive.attributes["NORMAL"] =
            AddAccessor(gltf, AddView(gltf, data, part.nrm, TINYGLTF_TARGET_ARRAY_BUFFER),
                        TINYGLTF_COMPONENT_TYPE_FLOAT, part.nrm.size() / 3, TINYGLTF_TYPE_VEC3);
        if (part.textured) {
            primitive.attributes["TEXCOORD_0"] =
                AddAccessor(gltf, AddView(gltf, data, part.uv, TINYGLTF_TARGET_ARRAY_BUFFER),
                            TINYGLTF_COMPONENT_TYPE_FLOAT, part.uv.size() / 2, TINYGLTF_TYPE_VEC2);
        }
        primitive.indices = AddAccessor(
            gltf, AddView(gltf, data, part.idx, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
            TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, part.idx.size(), TINYGLTF_TYPE_SCALAR);
        primitive.material = static_cast<int>(m);
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        mesh.primitives.push_back(primitive);

        tinygltf::Material material;
        material.name = "material " + std::to_string(m);
        material.pbrMetallicRoughness.baseColorFactor = {0.2 + 0.04 * m, 0.9 - 0.03 * m, 0.5,
                                                         m % 5 == 4 ? 0.5 : 1.0};
        material.pbrMetallicRoughness.metallicFactor = 0;
        material.pbrMetallicRoughness.roughnessFactor = 0.9;
        if (part.textured) material.pbrMetallicRoughness.baseColorTexture.index = 0;
        material.doubleSided = true;
        gltf.materials.push_back(material);
    }
    const std::vector<unsigned char> imageBytes(texture.begin(), texture.end());
    tinygltf::Image image;
    image.bufferView = AddView(gltf, data, imageBytes, 0);
    gltf.bufferViews.back().target = 0;
    image.mimeType = "image/png";
    image.name = "texture";
    gltf.images.push_back(image);
    tinygltf::Sampler sampler;
    gltf.samplers.push_back(sampler);
    tinygltf::Texture tex;
    tex.sampler = 0;
    tex.source = 0;
    gltf.textures.push_back(tex);
    gltf.meshes.push_back(mesh);
    tinygltf::Node node;
    node.mesh = 0;
    gltf.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes.push_back(0);
    gltf.scenes.push_back(scene);
    gltf.defaultScene = 0;
    return gltf;
}

size_t TinyWrite(const tinygltf::Model& gltf, const std::string& path) {
    tinygltf::TinyGLTF writer;
    // Buffers and images embedded, no pretty printing, binary: one .glb as the add-on writes.
    RemoveOld(path);
    if (!writer.WriteGltfSceneToFile(&gltf, path, true, true, false, true)) return 0;
    return FileSize(path);
}

// The triangles a .glb holds, read back by tinygltf (an independent reader); -1 when it does not
// load.
long long LoadedTriangles(const std::string& path) {
    tinygltf::Model gltf;
    tinygltf::TinyGLTF loader;
    std::string error, warning;
    if (!loader.LoadBinaryFromFile(&gltf, &error, &warning, path)) return -1;
    long long triangles = 0;
    for (const tinygltf::Mesh& mesh : gltf.meshes)
        for (const tinygltf::Primitive& p : mesh.primitives)
            if (p.indices >= 0)
                triangles += static_cast<long long>(gltf.accessors[p.indices].count / 3);
    return triangles;
}

std::string Note(size_t triangles, const bench::Figures& f, long long peak, size_t bytes) {
    char note[96];
    std::snprintf(note, sizeof note, "%6.2f Mtri/s  peak %s MiB  %zu bytes",
                  static_cast<double>(triangles) / f.wall.median / 1e6, bench::Mib(peak).c_str(),
                  bytes);
    return note;
}

void RunModel(const char* title, const Model& model, int runs, bool withAssimp) {
    const std::vector<FloatPart> floats = PrepareFloats(model);
    const std::string dir = OutFolder();
    char heading[200];
    std::snprintf(heading, sizeof heading,
                  "GLB of %zu triangles, %zu vertices, %d materials (%d textured), %s, to a file",
                  model.triangles, model.vertices, kMaterials, kMaterials / 4, title);
    const auto ours = [&](const std::string& path) {
        Vantagefield::GlbBuilder builder;
        FillStore(builder, model);
        Bytes out;
        Vantagefield::GlbBuildStats stats;
        std::string error;
        FileSink file(path);
        if (!builder.BuildAndRelease(kGenerator, out, stats, error, file) || !file.Close())
            std::fprintf(stderr, "vantagefield: %s\n", error.c_str());
        return FileSize(path);
    };
    // The whole export: the store filled, and the file written (without fsync) as
    // BuildAndRelease hands it on.
    const std::string oursPath = dir + "/vantagefield.glb";
    size_t oursBytes = 0;
    const bench::Figures whole = bench::Measure(runs, [&] { oursBytes = ours(oursPath); });
    bench::Figures wholeOne;
    {
        const bench::OneCpu pinned;
        wholeOne = bench::Measure(runs, [&] { ours(oursPath); });
    }
    const long long wholePeak = bench::PeakHeapExtra([&] { ours(oursPath); });

    Vantagefield::GlbBuilder builder;
    FillStore(builder, model);
    const auto fresh = [&] {
        Vantagefield::GlbBuilder store;
        FillStore(store, model);
    };
    const bench::Figures store = bench::Measure(runs, fresh);
    const long long storePeak = bench::PeakHeapExtra(fresh);
    // The file (a FileSink: no fsync) is written while Build builds, complete when it returns.
    const std::string buildPath = dir + "/vantagefield-build.glb";
    size_t buildBytes = 0;
    const auto buildAndWrite = [&] {
        Bytes out;  // a new file each time, as the export makes one
        Vantagefield::GlbBuildStats stats;
        std::string error;
        FileSink file(buildPath);
        if (!builder.Build(kGenerator, out, stats, error, file) || !file.Close())
            std::fprintf(stderr, "vantagefield: %s\n", error.c_str());
        return FileSize(buildPath);
    };
    const bench::Figures build = bench::Measure(runs, [&] { buildBytes = buildAndWrite(); });
    bench::Figures buildOne;
    {
        const bench::OneCpu pinned;
        buildOne = bench::Measure(runs, buildAndWrite);
    }
    const long long buildPeak = bench::PeakHeapExtra(buildAndWrite);

    const std::string assimpPath = dir + "/assimp.glb";
    size_t assimpBytes = 0;
    bench::Figures assimp;
    long long assimpPeak = 0;
    const auto assimpRun = [&] {
        aiScene* scene = MakeAssimpScene(floats);
        assimpBytes = AssimpExport(scene, assimpPath);
        delete scene;
    };
    if (withAssimp) {
        assimp = bench::Measure(std::max(1, runs / 3), assimpRun);
        assimpPeak = bench::PeakHeapExtra(assimpRun);
    }
    const tinygltf::Model gltf = MakeTinyModel(floats, model.texture);
    const std::string tinyPath = dir + "/tinygltf.glb";
    size_t tinyBytes = 0;
    const bench::Figures tiny =
        bench::Measure(runs, [&] { tinyBytes = TinyWrite(gltf, tinyPath); });
    const long long tinyPeak = bench::PeakHeapExtra([&] { TinyWrite(gltf, tinyPath); });

    const size_t t = model.triangles;
    bench::Table table(std::string(heading) + ": the whole export beside the peers");
    table.Ours("vantagefield: store + BuildAndRelease + file", whole, wholeOne,
               Note(t, whole, wholePeak, oursBytes), true);
    if (withAssimp)
        table.Peer("assimp glb2: aiScene + Export to file", assimp, bench::Threads::One,
                   Note(t, assimp, assimpPeak, assimpBytes));
    table.Peer("tinygltf: WriteGltfSceneToFile (GLB), model ready", tiny, bench::Threads::One,
               Note(t, tiny, tinyPeak, tinyBytes));
    table.Print();
    bench::Table parts(std::string(heading) + ": the store and Build apart");
    parts.Ours("vantagefield: Build + file", build, buildOne, Note(t, build, buildPeak, buildBytes),
               true);
    parts.Row("vantagefield: the store alone (AddTriangles)", store, bench::Threads::One,
              Note(t, store, storePeak, 0));
    parts.Peer("tinygltf: WriteGltfSceneToFile (GLB), model ready", tiny, bench::Threads::One);
    parts.Print();
    if (withAssimp)
        bench::GoalAtLeast(
            "whole export to a file over assimp (threaded against a one-thread peer; on one CPU " +
                std::to_string(assimp.wall.median / wholeOne.wall.median).substr(0, 5) + "x)",
            assimp.wall.median / whole.wall.median, 6, "x");
    bench::GoalAtLeast(
        "Build + file over tinygltf's write of its ready model (threaded against a "
        "one-thread peer; on one CPU " +
            std::to_string(tiny.wall.median / buildOne.wall.median).substr(0, 5) + "x)",
        tiny.wall.median / build.wall.median, 1, "x");

    // Every file written is read back; the add-on's also goes through the glTF-Validator.
    std::string report;
    bench::Verify(bench::ValidateGlbFile(oursPath, &report), oursPath + ": " + report);
    for (const std::string& path :
         {oursPath, buildPath, tinyPath, withAssimp ? assimpPath : std::string()}) {
        if (path.empty()) continue;
        bench::Verify(LoadedTriangles(path) == static_cast<long long>(t),
                      path + " does not load with all " + std::to_string(t) + " triangles");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::ParseOptions(argc, argv, 5);
    const size_t scale = options.smoke ? 20000 : 1000000;
    std::printf(
        "Mtri/s is millions of triangles per second at the median; peak MiB is the most heap "
        "memory the\n"
        "step holds above its prepared input (the model's corners; the peers' ready float arrays), "
        "file included.\n"
        "assimp writes no image: its materials name no texture file; tinygltf and the store embed "
        "one small PNG.\n"
        "assimp runs a third as often (it is the slowest by far), and not at the largest size.\n");
    RunModel("flat-shaded boxes", MakeModel(2 * scale, false), options.runs, true);
    for (const size_t size : {scale / 2, 2 * scale, 8 * scale})
        RunModel("boxes and smooth spheres", MakeModel(size, true),
                 size > 2 * scale ? std::max(1, options.runs / 2) : options.runs,
                 size <= 2 * scale);
    return bench::Finish();
}
