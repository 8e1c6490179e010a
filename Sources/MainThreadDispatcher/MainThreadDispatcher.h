// Hands closures from any thread to the host's main thread. The add-on registers a command of its
// own on the host's add-on communication service and asks the host to deliver it from the event
// loop; the handler then runs everything queued, in posting order.
#pragma once

#include <functional>

#include "ACAPI_Environment.h"

namespace Vantagefield {

// The add-on's module id, as in its resource file ("mdid"): every delivery request addresses it.
inline constexpr API_ModulID kOwnModulId{0x56464149u, 0x41433031u};

inline constexpr GSType kDispatchCommandId = MakeFourCC('V', 'F', 'D', 'm');
inline constexpr Int32 kDispatchCommandVersion = 1;

class MainThreadDispatcher {
public:
    using Closure = std::function<void()>;

    static GSErrCode RegisterService();
    static GSErrCode InstallHandler();

    // Any thread. Queues `closure` and asks the host for a delivery; an empty closure is dropped,
    // and so is every closure once FreeData has begun to stop the add-on's threads.
    static void Post(Closure closure);
    // Any thread. Runs `closure` on the main thread no earlier than `delayMs` from now, from a
    // thread of its own (one that FreeData ends, dropping the closure). Raises std::system_error
    // when that thread cannot be started.
    static void PostAfter(Int32 delayMs, Closure closure);
    // Main thread. Runs the queued closures now, exactly as a delivery does.
    static void DrainNow();
};

}  // namespace Vantagefield
