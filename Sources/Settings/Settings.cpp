/*
 * Turns the settings into two stored forms and back: a binary block for the host's preferences and
 * a text of key=value lines. Both carry the addresses, the email and includeMask; displayStyle and
 * useCurrentViewSettings travel only in the block, the other capture options and the model export
 * options only in the text. A block is applied whole or not at all, while the text is applied line
 * by line and an unusable value leaves its field as it was. Where both carry a field, the one
 * applied later holds. The sign-in token goes into neither.
 */
#include "Settings/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

#include "Files/ReplaceFile.h"
#include "Logger/Logger.h"

namespace Vantagefield {

namespace {

namespace fs = std::filesystem;

// Includes '\r', so a file saved with CRLF line ends gives the same values as one with plain line
// feeds.
bool IsTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsTrimmed(s[b])) ++b;
    while (e > b && IsTrimmed(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Only these exact spellings count: "True" or "true # note" matches neither list and gives the
// fallback, which callers set to the current value.
bool ParseBool(const std::string& value, bool fallback) {
    const std::string v = Trim(value);
    if (v == "1" || v == "true" || v == "TRUE" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "FALSE" || v == "no" || v == "off") return false;
    return fallback;
}

// Decimal with optional leading white space and one sign; stops at the first non-digit; no digits
// give 0. Saturates instead of overflowing, which still lands outside any accepted range.
long ParseLeadingInt(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Once n has reached ten digits further ones are skipped: "123456789012" stops at
        // 1234567890, far above the 32767 that highResLongEdge accepts.
        if (n < 1000000000L) n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
}

// Lowest byte first whatever the machine's byte order, so 2 is stored as 02 00 00 00; ReadU32 is
// the inverse.
void WriteU32(std::string& out, UInt32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length prefix lets a string hold any byte, line breaks and zeros included, without escaping.
void WriteStr(std::string& out, const std::string& s) {
    WriteU32(out, static_cast<UInt32>(s.size()));
    out += s;
}

// Each byte is widened before its shift, because a byte of 0x80 or more moved up 24 bits would not
// fit a signed int. The caller must have checked that four bytes are there.
UInt32 ReadU32(const unsigned char* p) {
    return static_cast<UInt32>(p[0]) | (static_cast<UInt32>(p[1]) << 8) |
           (static_cast<UInt32>(p[2]) << 16) | (static_cast<UInt32>(p[3]) << 24);
}

// One value per line: a line break inside a value (an email handed over by the page, say) would
// otherwise start a line of its own and set another key.
std::string OneLine(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        // Breaks are dropped rather than replaced, so "a\nb" is written as "ab".
        if (c != '\r' && c != '\n') r.push_back(c);
    }
    return r;
}

const char* BoolText(bool b) {
    return b ? "true" : "false";
}

// Missing also covers a file that cannot be opened or fails during reading, and is not logged;
// Refused means the file was there but was of the wrong kind or size, and is logged.
enum class LocalFile { Missing, Read, Refused };

// Reads settings.cfg when it is a regular file of at most kMaxLocalFileBytes. It is opened without
// blocking, since opening a FIFO would otherwise wait for a writer.
LocalFile ReadLocalFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LocalFile::Missing;
    // Zeroed so that the mode test after the loop also works when fstat fails: a mode of 0 is not
    // a regular file, so the size warning is not added to the first one.
    struct stat st {};
    LocalFile state = LocalFile::Read;
    // The open descriptor is examined, not the path, so the answer holds for the very file that is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Logger::Get().Log(LogLevel::WARN,
                          "Vantagefield: settings.cfg is not a regular file; ignored");
        state = LocalFile::Refused;
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxLocalFileBytes) {
        state = LocalFile::Refused;
    }
    char buf[65536];
    while (state == LocalFile::Read) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no failure; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) state = LocalFile::Missing;
        // At the end of the file n is 0 and the state stays Read. After an error text may hold a
        // part of the file, so callers must use it only when the result is Read.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxLocalFileBytes) state = LocalFile::Refused;  // grew while read
    }
    ::close(fd);
    if (state == LocalFile::Refused && S_ISREG(st.st_mode)) {
        Logger::Get().Log(LogLevel::WARN,
                          "Vantagefield: settings.cfg is larger than 1 MiB; ignored");
    }
    return state;
}

}  // namespace

Settings& Settings::Get() {
    static Settings instance;
    return instance;
}

// The layout is the version, four length-prefixed strings and two flag bytes. Deserialize relies
// on this order, so a change to it needs a new kPrefsFormatVersion and the same change there.
std::string Settings::Serialize() const {
    std::string out;
    WriteU32(out, kPrefsFormatVersion);
    WriteStr(out, webAppUrl);
    WriteStr(out, apiBaseUrl);
    WriteStr(out, lastLoginEmail);
    WriteStr(out, extract.displayStyle);
    out.push_back(extract.includeMask ? 1 : 0);
    out.push_back(extract.useCurrentViewSettings ? 1 : 0);
    return out;
}

bool Settings::Deserialize(const void* data, size_t size, Int32 /*version*/) {
    if (data == nullptr || size < 4) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    // A block of another version is turned down before any field is touched; it is not converted.
    if (ReadU32(p) != kPrefsFormatVersion) return false;
    size_t pos = 4;
    // The strings wait here until the whole block has been checked, so a truncated one changes no
    // setting.
    std::string strings[4];
    for (std::string& s : strings) {
        // pos never passes size, so the subtraction cannot wrap, whereas a sum of pos and a huge
        // len might. The shortest block accepted has 22 bytes: 4 for the version, 16 for four
        // empty strings and 2 flags.
        if (size - pos < 4) return false;
        const UInt32 len = ReadU32(p + pos);
        pos += 4;
        if (size - pos < len) return false;
        s.assign(reinterpret_cast<const char*>(p + pos), len);
        pos += len;
    }
    if (size - pos < 2) return false;
    webAppUrl = std::move(strings[0]);
    apiBaseUrl = std::move(strings[1]);
    lastLoginEmail = std::move(strings[2]);
    extract.displayStyle = std::move(strings[3]);
    extract.includeMask = p[pos] != 0;
    extract.useCurrentViewSettings = p[pos + 1] != 0;
    return true;
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later change on
// another thread.
std::string Settings::AuthToken() const {
    std::lock_guard<std::mutex> lock(authMutex);
    return authToken;
}

void Settings::SetAuthToken(const std::string& token) {
    std::lock_guard<std::mutex> lock(authMutex);
    authToken = token;
    // Counts every call, even one that sets the same token again, and clearing counts too; a
    // differing number therefore means a set or clear has happened since.
    ++authTokenVersion;
}

void Settings::ClearAuthToken() {
    std::lock_guard<std::mutex> lock(authMutex);
    authToken.clear();
    ++authTokenVersion;
}

UInt64 Settings::AuthTokenVersion() const {
    std::lock_guard<std::mutex> lock(authMutex);
    return authTokenVersion;
}

std::string Settings::LocalConfigPath() const {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    const fs::path folder =
        fs::path(home) / "Library" / "Application Support" / "VantagefieldAI" / "Archicad";
    std::error_code ec;
    // A failure is not reported here: the path is returned all the same, and opening or replacing
    // the file is what then fails.
    fs::create_directories(folder, ec);
    return (folder / "settings.cfg").string();
}

// False means that nothing was applied; true only that the file was read, even if none of its
// lines was usable.
bool Settings::LoadLocalOverrides() {
    const std::string path = LocalConfigPath();
    if (path.empty()) return false;
    std::string text;
    if (ReadLocalFile(path, text) != LocalFile::Read) return false;
    std::istringstream in(text);
    ApplyLocalOverrides(in);
    return true;
}

// Fields whose keys are absent keep their present values rather than going back to defaults, and
// of two lines with the same key the later one wins. Keys are case-sensitive, and unknown ones are
// skipped.
void Settings::ApplyLocalOverrides(std::istream& in) {
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = Trim(raw);
        // Comment marks count only at the start of a line; after a value they are part of it.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // The first '=' ends the key, so a value may contain more of them, as an address ending in
        // "?embed=archicad" does.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));

        if (key == "webAppUrl") {
            // An empty address keeps the one in force, while an empty lastLoginEmail below does
            // clear the stored email.
            if (!value.empty()) webAppUrl = value;
        } else if (key == "apiBaseUrl") {
            if (!value.empty()) apiBaseUrl = value;
        } else if (key == "lastLoginEmail") {
            lastLoginEmail = value;
        } else if (key == "includeMask") {
            extract.includeMask = ParseBool(value, extract.includeMask);
        } else if (key == "maskSplitInstances") {
            extract.maskSplitInstances = ParseBool(value, extract.maskSplitInstances);
        } else if (key == "highResLongEdge") {
            if (!value.empty()) {
                const long n = ParseLeadingInt(value);
                // Out-of-range numbers are ignored, not clamped: "2048px" gives 2048, but "255",
                // "40000" and "abc" (read as 0) leave the old value.
                if (n >= 256 && n <= 32767) extract.highResLongEdge = static_cast<Int32>(n);
            }
        } else if (key == "debugDump") {
            extract.debugDump = ParseBool(value, extract.debugDump);
        } else if (key == "includeSiteMesh") {
            modelExport.includeSiteMesh = ParseBool(value, modelExport.includeSiteMesh);
        } else if (key == "buildingOnly") {
            modelExport.buildingOnly = ParseBool(value, modelExport.buildingOnly);
        } else if (key == "excludeVegetation") {
            modelExport.excludeVegetation = ParseBool(value, modelExport.excludeVegetation);
        }
    }
}

bool Settings::SaveLocalFile() const {
    const std::string path = LocalConfigPath();
    if (path.empty()) return false;
    struct stat st {};
    // When stat fails, as it does before the first save, there is nothing to protect here and the
    // save goes on.
    if (::stat(path.c_str(), &st) == 0 &&
        (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxLocalFileBytes)) {
        return false;
    }
    // The text is completed in memory first, so a formatting failure returns before the existing
    // file is touched.
    std::ostringstream out;
    if (!WriteLocalFile(out)) return false;
    const std::string text = out.str();
    return ReplaceFile(path, text.data(), text.size());
}

// Each key written here must match one in ApplyLocalOverrides, or the value is lost on the next
// read. Every save writes the file anew, so lines and comments a user added are not carried over.
bool Settings::WriteLocalFile(std::ostream& out) const {
    out << "# Vantagefield AI for ARCHICAD - machine-local settings\n"
           "# Edit these values, save, then restart ARCHICAD (or reopen the panel).\n"
           "# NEVER put secrets here (the auth token is never stored on disk).\n"
        << "webAppUrl=" << OneLine(webAppUrl) << '\n'
        << "apiBaseUrl=" << OneLine(apiBaseUrl) << '\n'
        << "lastLoginEmail=" << OneLine(lastLoginEmail) << '\n'
        << "includeMask=" << BoolText(extract.includeMask) << '\n'
        << "# maskSplitInstances: true = every element gets its own mask colour (select\n"
           "# single elements in the webapp); false = one colour per category.\n"
        << "maskSplitInstances=" << BoolText(extract.maskSplitInstances) << '\n'
        << "# highResLongEdge: long-edge target of every extract. When the native save\n"
           "# ships less, the capture tiles the view (shifted-affine tiles at the native\n"
           "# window size, stitched; same look/framing, window never resized) up to this\n"
           "# size. Set it at or below your window's native long edge to disable tiling.\n"
        << "highResLongEdge=" << std::to_string(extract.highResLongEdge) << '\n'
        << "# debugDump: when true, writes a copy of each capture into the logs folder\n"
           "# as last_extract.jpg (+ last_mask.png when the mask is on).\n"
        << "debugDump=" << BoolText(extract.debugDump) << '\n'
        << "# includeSiteMesh: 'Extract 3D Model' only. false (default) drops the\n"
           "# site/terrain Mesh from the exported .glb - the Location Placement widget\n"
           "# already renders the model on map tiles, and an exported terrain dominates\n"
           "# the bounding box, shifts the model off the placement pin and buries ground\n"
           "# level (demo project: a 366 x 369 x 20 m terrain around a 21 m building).\n"
           "# Set true only if you model real building geometry with the Mesh tool.\n"
        << "includeSiteMesh=" << BoolText(modelExport.includeSiteMesh) << '\n'
        << "# buildingOnly: 'Extract 3D Model' only. true (default) exports the building\n"
           "# being worked on and drops site slabs/morphs/objects around it: the wall,\n"
           "# window, door, curtain-wall, column, beam, roof, stair and railing elements\n"
           "# define a building envelope, and an ambiguous element is kept only when most\n"
           "# of its plan area falls inside it. Set false to export everything visible.\n"
        << "buildingOnly=" << BoolText(modelExport.buildingOnly) << '\n'
        << "# excludeVegetation: drops entourage trees/plants (billboard foliage on\n"
           "# Object elements). true by default - the Location Placement map tiles\n"
           "# already contain the real vegetation. Set false to keep ARCHICAD's.\n"
        << "excludeVegetation=" << BoolText(modelExport.excludeVegetation) << '\n';
    out.flush();
    // A failed insertion leaves the stream in its failed state, so this one test after the flush
    // covers all the lines above.
    return !out.fail();
}

std::string Settings::ModelUploadEndpoint() const {
    // Plainly joined, so apiBaseUrl should carry no slash at its end, as the default does not.
    return apiBaseUrl + "/models-uploadFromPlugin";
}

}  // namespace Vantagefield
