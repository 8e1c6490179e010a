// vfservice: the web service stand-in on 127.0.0.1 (vfservice --help lists its options).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "VfService.h"

namespace {

namespace fs = std::filesystem;

struct Flags {
    vfservice::Options options;
    fs::path keyFile;
    bool exitWithParent = false;
    bool keepStore = false;
    bool help = false;
};

// One row per option: how it reads its value (null: a switch without one).
struct OptionRow {
    const char* name;
    const char* value;  // the value's name in the help; null for a switch
    const char* help;
    void (*apply)(Flags&, const std::string&);
};

int ParsePort(const std::string& v) {
    std::size_t used = 0;
    const int port = std::stoi(v, &used);
    if (used != v.size() || port < 0 || port > 65535) throw std::out_of_range("port");
    return port;
}

const OptionRow kOptions[] = {
    {"--token", "TOKEN", "the bearer token the API accepts (required)",
     [](Flags& f, const std::string& v) { f.options.token = v; }},
    {"--port", "N", "the port on 127.0.0.1; 0 (the default) picks a free one",
     [](Flags& f, const std::string& v) { f.options.port = ParsePort(v); }},
    {"--store", "DIR",
     "where uploads are stored (kept); default: a new vfservice-XXXXXX folder under "
     "the system's temporary folder, removed at exit",
     [](Flags& f, const std::string& v) { f.options.store = v; }},
    {"--keep-store", nullptr, "keep the default store folder at exit",
     [](Flags& f, const std::string&) { f.keepStore = true; }},
    {"--webapp", "DIR", "the web app page's folder (default: the one built in)",
     [](Flags& f, const std::string& v) { f.options.webappDir = v; }},
    {"--trigger-dir", "DIR",
     "the add-on's settings folder, where the page drops trigger files (default: "
     "none, the page's Send button is refused)",
     [](Flags& f, const std::string& v) { f.options.triggerDir = v; }},
    {"--max-aspect", "X", "the largest long-to-short edge ratio of an extraction (default: 4)",
     [](Flags& f, const std::string& v) { f.options.maxAspect = std::stod(v); }},
    {"--email", "ADDRESS",
     "the signed-in user's address the page hands over (default: "
     "demo@vantagefield.test)",
     [](Flags& f, const std::string& v) { f.options.email = v; }},
    {"--password", "PASSWORD",
     "the account's password for the page's sign-in form (without it the form is refused)",
     [](Flags& f, const std::string& v) { f.options.password = v; }},
    {"--key-file", "FILE",
     "also write the run's key (see below) to FILE, readable by its owner only, before "
     "listening",
     [](Flags& f, const std::string& v) { f.keyFile = v; }},
    {"--exit-with-parent", "1", "stop once the process that started this one has ended",
     [](Flags& f, const std::string& v) { f.exitWithParent = v == "1"; }},
    {"--help", nullptr, "this text (also -h)", [](Flags& f, const std::string&) { f.help = true; }},
};

void PrintHelp() {
    std::printf(
        "usage: vfservice --token TOKEN [options]\n\n"
        "The web service stand-in: the model and extraction API and the web app page, on\n"
        "127.0.0.1 only. Prints \"vfservice store: DIR\", \"vfservice key: KEY\" and then\n"
        "\"vfservice listening on 127.0.0.1:PORT\" once it accepts requests; stops on SIGINT,\n"
        "SIGTERM or SIGHUP.\n\n");
    for (const OptionRow& o : kOptions) {
        const std::string head = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        std::printf("  %-22s %s\n", head.c_str(), o.help);
    }
    std::printf(
        "\nIt answers as a service on the network would:\n"
        "  - a request whose Host names neither 127.0.0.1 nor localhost is refused (421), and\n"
        "    one other than GET or HEAD whose Origin is another site's (403);\n"
        "  - its own routes for tests (/__status, /__control, /__signin, /__trigger) need the\n"
        "    run's key in the header %s (403 without); a new random key each run, printed at\n"
        "    start; /__trigger also takes the page's signed-in session; /__redirect needs none;\n"
        "  - the routes that change state from a page (/signin, /signout, /__control, /__trigger)\n"
        "    take only Content-Type: application/json (415 otherwise);\n"
        "  - after a wrong password every sign-in attempt waits, 0.25 s doubling up to 4 s, until\n"
        "    one succeeds;\n"
        "  - /__status shows recorded credentials (Authorization, Cookie, the key) by their\n"
        "    SHA-256 fingerprint only (\"Bearer sha256:<16 hex digits>\").\n\n"
        "Example:\n"
        "  build/dev/Service/vfservice --token tok123 --password pw --key-file /tmp/vf.key &\n"
        "  curl -H \"%s: $(cat /tmp/vf.key)\" http://127.0.0.1:PORT/__status\n",
        vfservice::kKeyHeader, vfservice::kKeyHeader);
}

// The key file, written before the server listens: its owner only may read it.
bool WriteKeyFile(const fs::path& file, const std::string& key) {
    std::error_code ec;
    fs::remove(file, ec);  // a key file of an earlier run
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string line = key + "\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return close(fd) == 0 && ok;
}

int Usage(const std::string& why) {
    std::fprintf(stderr, "vfservice: %s (see vfservice --help)\n", why.c_str());
    return 2;
}

// 0 when the arguments were read; otherwise the exit code (2 with a message on stderr).
int Parse(int argc, char** argv, Flags& flags) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> value;
        if (const std::size_t eq = arg.find('=');
            arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        if (arg == "-h") arg = "--help";
        const OptionRow* row = nullptr;
        for (const OptionRow& o : kOptions)
            if (arg == o.name) row = &o;
        if (!row) return Usage("unknown option " + arg);
        if (!row->value && value) return Usage(arg + " takes no value");
        if (row->value && !value) {
            if (i + 1 >= argc) return Usage(arg + " needs a value (" + row->value + ")");
            value = argv[++i];
        }
        try {
            row->apply(flags, value.value_or(""));
        } catch (const std::exception&) {
            return Usage("bad value for " + arg + ": '" + *value + "'");
        }
    }
    return 0;
}

// A fresh folder of our own under the system's temporary folder.
fs::path MakeStoreFolder() {
    std::string tmpl = (fs::temp_directory_path() / "vfservice-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a store folder in " +
                                 fs::temp_directory_path().string());
    return tmpl;
}

}  // namespace

int main(int argc, char** argv) {
    Flags flags;
#ifdef VF_WEBAPP_DIR
    flags.options.webappDir = VF_WEBAPP_DIR;
#endif
    if (const int rc = Parse(argc, argv, flags); rc != 0) return rc;
    if (flags.help) {
        PrintHelp();
        return 0;
    }
    vfservice::Options& options = flags.options;
    if (options.token.empty()) return Usage("--token is required");
    bool ownStore = false;
    if (options.store.empty()) {
        try {
            options.store = MakeStoreFolder();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vfservice: %s\n", e.what());
            return 1;
        }
        ownStore = !flags.keepStore;
    }
    // Whatever way the run ends below, a store folder of our own goes with it.
    struct StoreCleanup {
        fs::path folder;
        ~StoreCleanup() {
            std::error_code ec;
            if (!folder.empty()) fs::remove_all(folder, ec);
        }
    } cleanup{ownStore ? options.store : fs::path()};
    const bool exitWithParent = flags.exitWithParent;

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
        if (!flags.keyFile.empty() && !WriteKeyFile(flags.keyFile, service.Key())) {
            std::fprintf(stderr, "vfservice: cannot write the key file %s\n",
                         flags.keyFile.c_str());
            return 1;
        }
        std::atomic<bool> ended{false};
        std::thread stopper([&service, &ended, stopSignals] {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            // A signal right at start may come before the server runs, when stopping does
            // nothing yet: stop again until it has ended.
            while (!ended.load()) {
                service.Stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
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
        std::cout << "vfservice store: " << options.store.string()
                  << (ownStore ? " (removed at exit)" : "") << "\n";
        std::cout << "vfservice key: " << service.Key() << "\n";
        std::cout << "vfservice listening on 127.0.0.1:" << service.Port() << std::endl;
        const bool ran = service.Run();
        ended.store(true);
        if (!ran) {
            std::fprintf(stderr, "vfservice: the server stopped with an error\n");
            std::error_code ec;
            if (ownStore) fs::remove_all(options.store, ec);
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
