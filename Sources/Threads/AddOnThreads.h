// The add-on's background threads (uploads, delayed posts) run through here, so that FreeData can
// end every one of them before the host unloads the bundle: code of a thread still running then
// would run from unmapped memory. Stopping asks them to end (requests in flight are aborted, waits
// cut short, nothing more is handed to the main thread) and joins them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace Vantagefield::AddOnThreads {

// Any thread. Runs `body` on a new thread that Stop joins; a body that throws ends its thread
// quietly. While stopping, `body` is dropped unrun. Raises std::system_error when no thread can be
// started.
void Start(std::function<void()> body);

// Any thread. True while Stop runs, and after a Stop that left threads running: requests abort,
// waits end, posts to the main thread are dropped.
bool Stopping() noexcept;

// Any thread. Waits `duration`, or less when a Stop begins; false when the wait was cut short.
bool SleepFor(std::chrono::milliseconds duration);

// Main thread (FreeData). Asks every thread started by Start to end and joins each that does
// within `bound`; those still running after it are let go. Returns how many were let go (0 when
// all ended); only then does Stopping stay true.
std::size_t Stop(std::chrono::milliseconds bound) noexcept;

// Main thread (Initialize). Clears the stopping state that a Stop left, for an add-on that is
// started again in the same process.
void Resume() noexcept;

}  // namespace Vantagefield::AddOnThreads
