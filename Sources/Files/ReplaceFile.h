// Replacing a file that the user or another tool relies on (settings.cfg, last_model.glb) without
// ever leaving a part of it under its name.
#pragma once

#include <cstddef>
#include <string>

namespace Vantagefield {

// Writes the bytes to a new file in the same folder and renames it over `path` (over the file a
// symbolic link at `path` names, so the link stays). An existing file keeps its permissions. On
// any failure the new file is removed, the old one is left as it was, and the result is false.
// Never throws.
bool ReplaceFile(const std::string& path, const void* data, std::size_t size) noexcept;

}  // namespace Vantagefield
