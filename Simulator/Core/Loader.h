// A dlopen'ed add-on bundle with its four entry functions.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ACAPI_Environment.h"

namespace vfsim {

class Bundle {
public:
    // Opens with RTLD_NOW | RTLD_LOCAL, as shipped, and looks up the entry table. Returns null with
    // a message naming what is wrong (not a shared library, a missing entry function).
    static std::unique_ptr<Bundle> Open(const std::filesystem::path& path, std::string* error);
    // Closes the bundle (dlclose), unless ThreadsLeftRunning found threads still running.
    ~Bundle();

    // At unload, after FreeData: the threads that appeared since the bundle was opened and are
    // still running, as "thread <id> (<name>)", after a short grace in which a thread that was just
    // joined leaves the process's list. When there are any, the bundle stays mapped, so that what
    // still runs of it does not jump into unmapped code.
    std::vector<std::string> ThreadsLeftRunning();

    CheckEnvironmentProc checkEnvironment = nullptr;
    RegisterInterfaceProc registerInterface = nullptr;
    InitializeProc initialize = nullptr;
    FreeDataProc freeData = nullptr;

private:
    void* handle_ = nullptr;
    std::set<pid_t> threadsAtOpen_;  // the process's threads just before dlopen
    bool keepMapped_ = false;
};

}  // namespace vfsim
