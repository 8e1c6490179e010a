// Reading and writing the project file's view block (ViewBlock.h gives the form).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

#include "Project/ViewBlock.h"

namespace vfsim {

// Throws std::runtime_error ("view.window.size: ...") for anything that is not a valid block.
// Picture paths are resolved against `dir`.
ViewBlock ParseViewBlock(const nlohmann::json& j, const std::filesystem::path& dir);
// Picture paths are written relative to `dir` when they lie under it.
nlohmann::json ViewBlockToJson(const ViewBlock& v, const std::filesystem::path& dir);

}  // namespace vfsim
