#include "MainThreadDispatcher/MainThreadDispatcher.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Logger/Logger.h"
#include "Threads/AddOnThreads.h"

namespace Vantagefield {

namespace {

std::vector<MainThreadDispatcher::Closure> gQueue;
std::mutex gMutex;

void RunQueued() {
    std::vector<MainThreadDispatcher::Closure> batch;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        batch.swap(gQueue);
    }
    // Closures are expected to catch their own errors. One that does not must neither unwind into
    // the host's event loop nor take the rest of the batch with it.
    for (auto& closure : batch) {
        try {
            closure();
        } catch (const std::exception& e) {
            Logger::Get().Log(
                LogLevel::ERROR,
                std::string("MainThreadDispatcher: posted closure failed: ") + e.what());
        } catch (...) {
            Logger::Get().Log(LogLevel::ERROR, "MainThreadDispatcher: posted closure failed");
        }
    }
}

GSErrCode DispatchCommandHandler(GSHandle /*params*/, GSPtr /*resultData*/, bool /*silentMode*/) {
    RunQueued();
    return NoError;
}

}  // namespace

GSErrCode MainThreadDispatcher::RegisterService() {
    return ACAPI_AddOnAddOnCommunication_RegisterSupportedService(kDispatchCommandId,
                                                                  kDispatchCommandVersion);
}

GSErrCode MainThreadDispatcher::InstallHandler() {
    return ACAPI_AddOnIntegration_InstallModulCommandHandler(
        kDispatchCommandId, kDispatchCommandVersion, DispatchCommandHandler);
}

void MainThreadDispatcher::Post(Closure closure) {
    // Once FreeData has begun nothing more can run on the main thread: the host unloads the
    // add-on without delivering it.
    if (!closure || AddOnThreads::Stopping()) return;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gQueue.push_back(std::move(closure));
    }
    const GSErrCode err = ACAPI_AddOnAddOnCommunication_CallFromEventLoop(
        &kOwnModulId, kDispatchCommandId, kDispatchCommandVersion, nullptr, true, nullptr);
    if (err != NoError) {
        Logger::Get().Log(LogLevel::WARN,
                          "MainThreadDispatcher: CallFromEventLoop failed, item deferred");
    }
}

void MainThreadDispatcher::PostAfter(Int32 delayMs, Closure closure) {
    if (!closure) return;
    AddOnThreads::Start([delayMs, c = std::move(closure)]() mutable {
        if (delayMs > 0 && !AddOnThreads::SleepFor(std::chrono::milliseconds(delayMs))) return;
        Post(std::move(c));
    });
}

void MainThreadDispatcher::DrainNow() {
    RunQueued();
}

}  // namespace Vantagefield
