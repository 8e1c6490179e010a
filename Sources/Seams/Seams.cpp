/*
 * Keeps the context in force behind one mutex: readers copy the pointer, scopes swap it.
 */
#include "Seams/Seams.h"

#include <mutex>
#include <utility>

#include "Threads/AddOnThreads.h"

namespace Vantagefield {

namespace {

std::mutex gSeamsMutex;
// Never null: the product's context has every member empty.
std::shared_ptr<const Seams> gSeams = std::make_shared<const Seams>();

// Taking next by value lets the swap hand the old context straight back to the caller.
std::shared_ptr<const Seams> Exchange(std::shared_ptr<const Seams> next) {
    std::lock_guard<std::mutex> lock(gSeamsMutex);
    std::swap(gSeams, next);
    return next;
}

}  // namespace

std::shared_ptr<const Seams> Seams::Current() {
    std::lock_guard<std::mutex> lock(gSeamsMutex);
    return gSeams;
}

ScopedSeams::ScopedSeams(Seams seams)
    : previous_(Exchange(std::make_shared<const Seams>(std::move(seams)))) {}

ScopedSeams::~ScopedSeams() {
    // Scopes must end in reverse order of their start, or a stale context returns.
    Exchange(std::move(previous_));
}

void StartBackgroundThread(std::function<void()> body) {
    // This copy keeps the context alive throughout the call below.
    const std::shared_ptr<const Seams> seams = Seams::Current();
    if (seams->startThread) {
        seams->startThread(std::move(body));
        return;
    }
    AddOnThreads::Start(std::move(body));
}

}  // namespace Vantagefield
