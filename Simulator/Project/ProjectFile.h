// The project file: JSON (nlohmann-json) with textures as PNG files beside it, and optionally a
// geometry side file for big models.
//
//   {
//     "format": "vfsim-project", "version": 1,
//     "project": {"name": "Demo House.pln", "untitled": false},
//     "windows": {"3d": "3D / All", "plan": "1. Ground Floor"},
//     "view": {...},               (optional: the 3D view, its form in Project/ViewBlock.h)
//     "geometryFile": "city.vfgeo",                         (optional)
//     "layers": [{"name": "Walls", "visible": true, "locked": false}],
//     "materials": [{"name": "Brick", "surface": [0.6, 0.3, 0.2], "transparency": 0}],   (percent)
//     "textures": [{"name": "Brick", "file": "demo-house/brick.png", "fault": "pixels"}],
//     "modelMaterials": [{"name": "Brick", "surface": [0.6, 0.3, 0.2], "transparency": 0.0,
//                         "texture": "Brick", "fault": "material"}],
//     "elements": [{"guid": "{...}", "type": "Wall", "layer": "Walls", "shownIn3D": true,
//                   "name": "W1", "origin": [0, 0, 0],
//                   "components": [{"type": "Wall", "guid": "{...}", "partType": "Tread",
//                                   "bodies": [BODY]}]}]
//   }
//
// Attributes, materials and textures are referred to by name; element and model types by name or
// number. A BODY is either inline:
//   {"kind": "tessellated" | "mesh", "material": "Brick", "texture": "Brick" | null,
//    "vertices": [x, y, z, ...], "normals": [x, y, z, ...], "uvs": [u, v, ...],
//    "polygons": [{"material": ..., "texture": ..., "corners": [C, ...] | "convex": [[C, ...],
//    ...],
//                  "fault": "polygon" | "uv" | "material"}],
//    "fault": "body", "polygonFaults": [[polygon, "uv"], ...]}
// where a corner C is i (vertex, normal and texture coordinate i) or [v, n] or [v, n, t], all
// 0-based; a polygon's material and texture default to the body's, the texture to the material's
// ("texture": null means none). Or it names body i of the geometry side file:
//   {"kind": ..., "geometry": i, "fault": ..., "polygonFaults": [...]}
//
// The side file (little-endian): a 32-byte header ("VFGEO001", u32 header size 32, u32 body count,
// u64 file size, u64 table offset), a table of 32-byte entries (u64 offset, u32 vertex, normal,
// texture-coordinate, corner, convex-part and polygon counts) and per body, each 8-byte aligned:
// f64 positions[3v], f32 normals[3n], f32 uvs[2t], u32 corners[3c], u32 convexStart[p+1],
// u32 polygons[3(q+1)] (firstConvex, model material, texture; the last is the sentinel).
// The whole file is read into one buffer that the bodies view; nothing is allocated per vertex.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "Project/Project.h"

namespace vfsim {

// Loads a project file. Returns null with *error ("FILE: what is wrong") for anything that is not
// a valid project: bad JSON, unknown names, indices out of range, unreadable textures, a side file
// that is missing, truncated or inconsistent.
std::shared_ptr<Project> LoadProject(const std::filesystem::path& file, std::string* error);

struct SaveOptions {
    // Bodies go to a side file named after the project file (".vfgeo") instead of inline JSON.
    bool geometrySideFile = false;
    // Indent the JSON (small hand-read projects); big ones are written compact.
    bool pretty = false;
};

// Writes the project; textures held in memory are written as PNG files into a folder named after
// the project file, textures from files are referred to relative to the project file's folder.
bool SaveProject(const Project& project, const std::filesystem::path& file,
                 const SaveOptions& options, std::string* error);

}  // namespace vfsim
