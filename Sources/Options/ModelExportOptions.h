// Options of the model export, read from settings.cfg before every model command.
#pragma once

namespace Vantagefield {

struct ModelExportOptions {
    bool includeSiteMesh = false;   // keep site and terrain meshes
    bool buildingOnly = true;       // export only the building being worked on
    bool excludeVegetation = true;  // drop vegetation objects
};

}  // namespace Vantagefield
