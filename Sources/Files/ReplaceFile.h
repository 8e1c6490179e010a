// Replacing a file that the user or another tool relies on (settings.cfg, last_model.glb) without
// ever leaving a part of it under its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vantagefield {

// The replacement of the file at `path`, written in steps: the bytes go to a new file in the same
// folder (created by the first call), which Commit renames over `path` (over the file a symbolic
// link at `path` names, so the link stays). An existing file keeps its permissions. Until Commit
// succeeds the old file is left as it was; on any failure, and when the replacement ends without
// a Commit, the new file is removed. Reserve and Append may run on another thread than Commit,
// one call at a time, all before it. Never throws.
class FileReplacement {
public:
    explicit FileReplacement(std::string path) noexcept;
    ~FileReplacement() { Abort(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Makes room for a file of `size` bytes, where the file system can: the writes that follow
    // need not find it piece by piece. Only a hint; a full disk shows in Append or Commit.
    void Reserve(uint64_t size) noexcept;
    // Adds the bytes to the new file; false when they could not all be written, as every call
    // after a failure is.
    bool Append(const void* data, std::size_t size) noexcept;
    // Makes what was appended the file at `path` (synced to the disk first, as a full disk may only
    // show then); false on any failure, the old file then left as it was. Once only.
    bool Commit() noexcept;
    // Removes the new file; the old one stays as it was. Later calls do nothing.
    void Abort() noexcept;

    const std::string& Path() const noexcept { return path_; }

private:
    bool Open() noexcept;

    std::string path_;    // as the caller named it
    std::string target_;  // the file it finally names
    std::string temp_;    // the new file; empty until it is created
    int fd_ = -1;
    uint64_t reserved_ = 0;
    uint64_t written_ = 0;
    bool failed_ = false;
    bool done_ = false;  // committed or aborted
};

// Writes the bytes to a new file in the same folder and renames it over `path`, as a
// FileReplacement does. False on any failure, the old file then left as it was. Never throws.
bool ReplaceFile(const std::string& path, const void* data, std::size_t size) noexcept;

// The name of a replacement's new file beside `fileName`: ".<fileName>.tmp.<pid>.<serial>".
std::string ReplacementFileName(const std::string& fileName, long pid, unsigned serial);

// The process id in a name that ReplacementFileName makes; 0 for any other name.
long ReplacementFileProcess(const std::string& name) noexcept;

// Removes from `folder` (not below it) the new files of replacements that a process which no
// longer runs left behind: one killed in the middle of a replacement never removes its own. Only
// regular files named as ReplacementFileName names them go, and never one of a process that runs
// (this one included). Returns how many were removed. Never throws.
std::size_t RemoveStaleReplacements(const std::string& folder) noexcept;

}  // namespace Vantagefield
