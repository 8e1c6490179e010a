#include "Loader.h"

#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "HostState.h"

namespace vfsim {

namespace {

// The process's threads by id, from /proc/self/task.
std::set<pid_t> LiveThreads() {
    std::set<pid_t> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            out.insert(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::set<pid_t> ThreadsNotIn(const std::set<pid_t>& before) {
    std::set<pid_t> out;
    for (pid_t tid : LiveThreads())
        if (!before.count(tid)) out.insert(tid);
    return out;
}

std::string ThreadName(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

std::unique_ptr<Bundle> Bundle::Open(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = "add-on bundle " + path.string() + " does not exist or is not a file";
        return nullptr;
    }
    // A runtime that starts a helper thread along with the process's first thread (a
    // sanitizer's does) has it by now, so it is not counted as the bundle's.
    std::thread([] {}).join();
    std::set<pid_t> before = LiveThreads();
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
    b->threadsAtOpen_ = std::move(before);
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
    if (handle_ && !keepMapped_) dlclose(handle_);
}

std::vector<std::string> Bundle::ThreadsLeftRunning() {
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    std::set<pid_t> left = ThreadsNotIn(threadsAtOpen_);
    while (!left.empty() && std::chrono::steady_clock::now() < grace) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = ThreadsNotIn(threadsAtOpen_);
    }
    std::vector<std::string> out;
    for (pid_t tid : left)
        out.push_back("thread " + std::to_string(tid) + " (" + ThreadName(tid) + ")");
    if (!out.empty()) keepMapped_ = true;
    return out;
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
