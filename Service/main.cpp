// vfservice --token TOKEN [--port N] [--store DIR] [--webapp DIR] [--trigger-dir DIR]
//           [--max-aspect X] [--email ADDRESS] [--exit-with-parent 1]
// Listens on 127.0.0.1 only and prints "vfservice listening on 127.0.0.1:PORT" once it does.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "VfService.h"

namespace {

int Usage(const char* why) {
    std::fprintf(stderr,
                 "vfservice: %s\n"
                 "usage: vfservice --token TOKEN [--port N] [--store DIR] [--webapp DIR]\n"
                 "                 [--trigger-dir DIR] [--max-aspect X] [--email ADDRESS]\n"
                 "                 [--exit-with-parent 1]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vfservice::Options options;
    bool exitWithParent = false;
#ifdef VF_WEBAPP_DIR
    options.webappDir = VF_WEBAPP_DIR;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
        const std::string value = argv[++i];
        try {
            if (arg == "--port") {
                options.port = std::stoi(value);
                if (options.port < 0 || options.port > 65535) return Usage("port out of range");
            } else if (arg == "--token") {
                options.token = value;
            } else if (arg == "--store") {
                options.store = value;
            } else if (arg == "--webapp") {
                options.webappDir = value;
            } else if (arg == "--trigger-dir") {
                options.triggerDir = value;
            } else if (arg == "--max-aspect") {
                options.maxAspect = std::stod(value);
            } else if (arg == "--email") {
                options.email = value;
            } else if (arg == "--exit-with-parent") {
                exitWithParent = value == "1";
            } else {
                return Usage(("unknown option " + arg).c_str());
            }
        } catch (const std::exception&) {
            return Usage(("bad value for " + arg).c_str());
        }
    }
    if (options.token.empty()) return Usage("--token is required");
    if (options.store.empty()) {
        options.store = std::filesystem::temp_directory_path() /
                        ("vfservice-" + std::to_string(static_cast<long>(getpid())));
    }

    // Signals are taken by one thread with sigwait, which may stop the server safely.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        vfservice::Service service(options);
        std::string error;
        if (!service.Bind(error)) {
            std::fprintf(stderr, "vfservice: %s\n", error.c_str());
            return 1;
        }
        std::thread stopper([&service, stopSignals] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            service.Stop();
        });
        if (exitWithParent) {
            // A test that dies leaves no server behind: once reparented, stop.
            const pid_t parent = getppid();
            std::thread([parent] {
                while (getppid() == parent)
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                kill(getpid(), SIGTERM);
            }).detach();
        }
        std::cout << "vfservice listening on 127.0.0.1:" << service.Port() << std::endl;
        if (!service.Run()) {
            std::fprintf(stderr, "vfservice: the server stopped with an error\n");
            std::_Exit(1);
        }
        // Run ended through Stop, which the stopper thread called after its signal.
        stopper.join();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vfservice: %s\n", e.what());
        return 1;
    }
}
