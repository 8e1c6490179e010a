// The settings' preferences block through the host; everything else of the settings is plain
// file and memory work in Settings.cpp.
#include <vector>

#include "ACAPI_Environment.h"
#include "Settings/Settings.h"

namespace Vantagefield {

bool Settings::Load() {
    Int32 version = 0;
    GSSize size = 0;
    if (ACAPI_GetPreferences(&version, &size, nullptr) != NoError || size <= 0) return false;
    std::vector<unsigned char> bytes(static_cast<size_t>(size), 0);
    GSSize readSize = size;
    if (ACAPI_GetPreferences(&version, &readSize, bytes.data()) != NoError) return false;
    return Deserialize(bytes.data(), bytes.size(), version);
}

bool Settings::Save() {
    const std::string block = Serialize();
    if (block.size() > 0x7FFFFFFFu) return false;
    return ACAPI_SetPreferences(static_cast<Int32>(kPrefsFormatVersion),
                                static_cast<GSSize>(block.size()), block.data()) == NoError;
}

}  // namespace Vantagefield
