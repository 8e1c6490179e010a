// ModelerAPI.h as the Parts spell it (the host's reference is silent on the generated model): the
// walk from a model to its elements, bodies, polygons and convex parts, with their vertices,
// normals, texture coordinates, materials and textures.
#include <vector>

#include "ModelerAPI.h"

namespace hostprobe {

double WalkModel(const ModelerAPI::Model& model) {
    double sum = 0.0;
    for (Int32 e = 1; e <= model.GetElementCount(); ++e) {
        ModelerAPI::Element element;
        model.GetElement(e, &element);
        if (element.GetType() == ModelerAPI::Element::ZoneElement) continue;
        const API_Guid guid = element.GetElemGuid();
        sum += guid.time_low;
        const Int32 bodies = element.GetTessellatedBodyCount() + element.GetMeshBodyCount();
        for (Int32 b = 1; b <= bodies; ++b) {
            ModelerAPI::MeshBody body;
            if (b <= element.GetTessellatedBodyCount())
                element.GetTessellatedBody(b, &body);
            else
                element.GetMeshBody(b - element.GetTessellatedBodyCount(), &body);
            for (Int32 p = 1; p <= body.GetPolygonCount(); ++p) {
                ModelerAPI::Polygon polygon;
                body.GetPolygon(p, &polygon);
                ModelerAPI::AttributeIndex material, texture;
                polygon.GetMaterialIndex(&material);
                polygon.GetMaterialTextureIndex(&texture);
                ModelerAPI::Material m;
                polygon.GetMaterial(&m);
                const ModelerAPI::Color surface = m.GetSurfaceColor();
                sum += surface.red + m.GetTransparency() + material.GetIndex() + texture.GetIndex();
                if (polygon.HasMaterialTexture()) {
                    ModelerAPI::Texture t;
                    polygon.GetMaterialTexture(&t);
                    std::vector<UChar> argb(static_cast<size_t>(t.GetPixelMapXSize()) *
                                            static_cast<size_t>(t.GetPixelMapYSize()) * 4);
                    t.GetPixelMap(argb.data(), argb.size());
                    sum += t.HasAlphaChannel() ? 1.0 : 0.0;
                    sum += static_cast<double>(t.GetName().GetLength());
                }
                for (Int32 c = 1; c <= polygon.GetConvexPolygonCount(); ++c) {
                    ModelerAPI::ConvexPolygon convex;
                    polygon.GetConvexPolygon(c, &convex);
                    for (Int32 v = 1; v <= convex.GetVertexCount(); ++v) {
                        ModelerAPI::Vertex vertex;
                        body.GetVertex(convex.GetVertexIndex(v), &vertex,
                                       ModelerAPI::CoordinateSystem::World);
                        const ModelerAPI::Vector normal =
                            convex.GetNormalVectorByVertex(v, ModelerAPI::CoordinateSystem::World);
                        ModelerAPI::TextureCoordinate uv;
                        polygon.GetTextureCoordinate(&vertex, &uv);
                        sum += vertex.x + normal.z + uv.u;
                    }
                }
            }
            sum += body.GetVertexCount();
        }
    }
    return sum;
}

}  // namespace hostprobe
