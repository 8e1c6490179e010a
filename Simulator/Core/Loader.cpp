#include "Loader.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "HostState.h"

namespace vfsim {

std::unique_ptr<Bundle> Bundle::Open(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = "add-on bundle " + path.string() + " does not exist or is not a file";
        return nullptr;
    }
    dlerror();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        *error =
            "cannot load add-on bundle " + path.string() + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    auto b = std::unique_ptr<Bundle>(new Bundle());
    b->handle_ = h;
    auto need = [&](const char* name) -> void* {
        void* sym = dlsym(h, name);
        if (!sym && error->empty())
            *error = "add-on bundle " + path.string() + " lacks the entry function " + name;
        return sym;
    };
    error->clear();
    b->checkEnvironment = reinterpret_cast<CheckEnvironmentProc>(need("CheckEnvironment"));
    b->registerInterface = reinterpret_cast<RegisterInterfaceProc>(need("RegisterInterface"));
    b->initialize = reinterpret_cast<InitializeProc>(need("Initialize"));
    b->freeData = reinterpret_cast<FreeDataProc>(need("FreeData"));
    if (!error->empty()) return nullptr;
    return b;
}

Bundle::~Bundle() {
    if (handle_) dlclose(handle_);
}

bool LoadResourceFile(const std::filesystem::path& file, AddOnContext* ctx, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *error = "add-on resource file " + file.string() + " cannot be read";
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ctx->resourceFile = file;
    return ParseResourceText(text, file.string(), ctx, error);
}

bool ParseResourceText(const std::string& text, const std::string& name, AddOnContext* ctx,
                       std::string* error) {
    try {
        nlohmann::json j = nlohmann::json::parse(text);
        ctx->mdid.developerID = j.at("mdid").at("developerID").get<UInt32>();
        ctx->mdid.localID = j.at("mdid").at("localID").get<UInt32>();
        if (j.contains("strings"))
            for (auto& [id, list] : j["strings"].items())
                ctx->stringLists[std::stoi(id)] = list.get<std::vector<std::string>>();
        if (j.contains("menus"))
            for (auto& [id, menu] : j["menus"].items()) {
                std::vector<std::string> items = menu.at("items").get<std::vector<std::string>>();
                // Menu string lists hold the title first, then the items.
                items.insert(items.begin(), menu.at("title").get<std::string>());
                ctx->stringLists[std::stoi(id)] = std::move(items);
            }
        auto it = ctx->stringLists.find(32000);
        if (it != ctx->stringLists.end() && !it->second.empty()) ctx->name = it->second[0];
        ctx->rawJson = j.dump();
    } catch (const std::exception& e) {
        *error = "add-on resource file " + name + " is malformed: " + e.what();
        return false;
    }
    return true;
}

}  // namespace vfsim
