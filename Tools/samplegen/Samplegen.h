// Sample projects for the simulator: the demo house and a scalable city of such buildings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Project/Project.h"
#include "Shapes.h"

namespace samplegen {

// The materials of the samples: each is a material attribute and a model material of the same
// name (some with a different colour in the model, as objects often bring their own), plus a few
// model materials without an attribute. Values are model material indices.
struct Palette {
    UInt32 brick, plaster, concrete, roofTiles, stone, glass, glassTinted, oak, aluminium,
        anthracite, grass, paving, asphalt, bark, foliage, zoneLiving, zoneSleeping, zoneService,
        lampGlass, steelWhite, fabric, survey, facade;
    UInt32 chrome, carPaint, openingVoid;  // model only
};
Palette AddPalette(vfsim::ProjectBuilder& pb);

// A wall with its windows and doors as elements of their own (each with its opening), or plain
// holes (for a curtain wall).
struct OpeningSpec {
    enum Kind { Window, Door, HoleOnly } kind = Window;
    Hole hole;
    std::string name;
};
// The wall's faces share its own corners and those of `joints` (the walls it meets).
void AddWall(vfsim::ProjectBuilder& pb, const Palette& pal, UInt32 wallLayer, UInt32 openingLayer,
             const WallSpec& w, const std::vector<OpeningSpec>& openings, const std::string& name,
             const Joints& joints = {});
std::vector<Hole> HolesOf(const std::vector<OpeningSpec>& openings);

// A tree: an untextured trunk and crossed billboard cards of cut-out foliage.
void AddTree(vfsim::ProjectBuilder& pb, const Palette& pal, UInt32 layer, double x, double y,
             double z, double height, double crown, const std::string& name);

// A zone: the room's volume.
void AddZone(vfsim::ProjectBuilder& pb, UInt32 layer, UInt32 material, const Plan& ring, double z0,
             double z1, const std::string& name);

std::shared_ptr<vfsim::Project> BuildDemoHouse();

// The default 3D view framed on the project's buildings, and the named views "Front
// perspective", "Aerial" and "Close-up".
void AddSampleViews(vfsim::Project& project);

struct CityOptions {
    UInt64 targetTriangles = 100000;
    UInt64 seed = 1;
};
std::shared_ptr<vfsim::Project> BuildCity(const CityOptions& options);

// Writes a sample: the project file, its textures in a folder named after it, and with
// `sideFile` its geometry in a side file beside it.
bool WriteSample(const vfsim::Project& project, const std::filesystem::path& file, bool sideFile,
                 std::string* error);

}  // namespace samplegen
