// A whole file read into memory or written from it, for the add-on's own temporary files
// (captures, tiles, masks). One rule for every reader: an empty file is a failure, since nothing
// the add-on reads back is valid without a byte.
#pragma once

#include <cstdint>
#include <vector>

#include "GSRoot.h"

namespace Vantagefield {

// The whole regular file at path (UTF-8) as raw bytes. False, with `bytes` empty, when it is
// missing, not a regular file, empty, cannot be read whole, or is too large to hold. Any thread;
// logs nothing.
bool ReadWholeFile(const GS::UniString& path, std::vector<uint8_t>& bytes);

// Writes bytes as the whole file at path (UTF-8), replacing what was there; false when it cannot
// be opened or written. Not for files the user relies on: those go through FileReplacement.
bool WriteWholeFile(const GS::UniString& path, const std::vector<uint8_t>& bytes);

}  // namespace Vantagefield
