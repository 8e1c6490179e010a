// A dlopen'ed add-on bundle with its four entry functions.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ACAPI_Environment.h"

namespace vfsim {

class Bundle {
public:
    // Opens with RTLD_NOW | RTLD_LOCAL, as shipped, and looks up the entry table. Returns null with
    // a message naming what is wrong (not a shared library, a missing entry function).
    static std::unique_ptr<Bundle> Open(const std::filesystem::path& path, std::string* error);
    ~Bundle();

    CheckEnvironmentProc checkEnvironment = nullptr;
    RegisterInterfaceProc registerInterface = nullptr;
    InitializeProc initialize = nullptr;
    FreeDataProc freeData = nullptr;

private:
    void* handle_ = nullptr;
};

}  // namespace vfsim
