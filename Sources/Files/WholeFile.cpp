/*
 * Moves whole files between disk and a byte vector in binary mode, telling the caller of a failed
 * open, read or write by the return value alone.
 */
#include "Files/WholeFile.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace Vantagefield {

bool ReadWholeFile(const GS::UniString& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const std::filesystem::path file(path.ToUtf8());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;  // a folder opens, too
    // Opened at its end, so tellg gives the size before a byte is read.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    // Also catches the -1 that tellg gives on failure.
    if (size < 1) return false;
    in.seekg(0);
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        bytes.clear();
        return false;
    }
    return true;
}

bool WriteWholeFile(const GS::UniString& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(std::filesystem::path(path.ToUtf8()), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in fail().
    out.close();
    return !out.fail();
}

}  // namespace Vantagefield
