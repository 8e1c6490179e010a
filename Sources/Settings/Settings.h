// The add-on's configuration: built-in defaults, then the host's preferences block, then the
// machine-local settings.cfg, which wins and is re-read before every command. The sign-in token
// lives in memory only, behind its own mutex, because upload threads read it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

#include "GSRoot.h"
#include "Options/ModelExportOptions.h"

namespace Vantagefield {

inline constexpr const char* kDefaultWebAppUrl = "https://app.vantagefield.ai/?embed=archicad";
inline constexpr const char* kDefaultApiBaseUrl = "https://api.vantagefield.ai";

// The preferences block's format version (also the host's preferences version number).
inline constexpr UInt32 kPrefsFormatVersion = 2;

// A settings file is a few hundred bytes; anything larger is not read, and not replaced either.
inline constexpr std::uint64_t kMaxLocalFileBytes = 1048576;

struct ExtractOptions {
    Int32 highResLongEdge = 2048;  // long-edge target in pixels of every extracted image
    bool debugDump = false;        // write copies of the capture into the log folder
    bool switchTo3D = false;       // switch to the 3D window when another one is current
    GS::UniString outputFolder;    // empty: the host's temporary folder
    std::string displayStyle;      // sent with the extraction; empty: "CurrentView"
    bool includeMask = true;       // render and upload the semantic mask
    bool useCurrentViewSettings = true;
    bool maskSplitInstances = false;  // one mask colour per element instead of per type
};

class Settings {
public:
    static Settings& Get();

    // Defaults. Public so that code can compare against or restore the built-in values.
    Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    std::string webAppUrl = kDefaultWebAppUrl;
    std::string apiBaseUrl = kDefaultApiBaseUrl;
    std::string lastLoginEmail;
    ExtractOptions extract;
    ModelExportOptions modelExport;

    // Host preferences block.
    bool Load();
    bool Save();
    std::string Serialize() const;
    // `version` is the host's preferences version; the block carries its own and only that counts.
    bool Deserialize(const void* data, size_t size, Int32 version = 2);

    // Sign-in token: copies in and out under the token mutex.
    std::string AuthToken() const;
    void SetAuthToken(const std::string& token);
    void ClearAuthToken();
    UInt64 AuthTokenVersion() const;

    // settings.cfg: full path (folder created), or empty when HOME is unset or empty.
    std::string LocalConfigPath() const;
    // Only a regular file of at most kMaxLocalFileBytes is read (a FIFO or a device would stall
    // the main thread); anything else is refused with a WARN and changes nothing.
    bool LoadLocalOverrides();
    // Writes the file beside the old one and renames it over, so a failed write keeps the old
    // file. Never replaces what is not a settings file (a folder, a FIFO, an oversized file).
    bool SaveLocalFile() const;
    // The same on streams: apply the lines of a settings file, write the whole file.
    void ApplyLocalOverrides(std::istream& in);
    bool WriteLocalFile(std::ostream& out) const;

    std::string ModelUploadEndpoint() const;

private:
    std::string authToken;
    UInt64 authTokenVersion = 0;
    mutable std::mutex authMutex;
};

}  // namespace Vantagefield
