// vfsim: the simulated host as a program. Loads an add-on bundle, optionally opens a project,
// runs a script of host actions, then quits the add-on.
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "Core/SimHost.h"
#include "Script.h"

namespace {

const char* kUsage = R"(usage: vfsim --addon BUNDLE [--project FILE] [--temp DIR] --script FILE|-

Runs the add-on bundle BUNDLE inside the simulated host. The host calls CheckEnvironment,
RegisterInterface and Initialize, opens FILE when --project is given, then runs the script one
command a line (`-` reads standard input; blank lines and lines starting with # are skipped).
The report window is printed as it grows ("[report]" lines, "[alert]" for alert dialogs). At the
end of the script, or at `quit`, the host sends the quit event and calls FreeData.

  --addon BUNDLE   the add-on bundle (.so) with its resource file BUNDLE-without-.so.rsrc.json
  --project FILE   a project file to open after start-up (same as the script command `open FILE`)
  --temp DIR       the host's temporary folder; the application and documents folders are
                   DIR-application and DIR-documents beside it. Default: new folders
                   vfsim-run-PID-XXXXXX under $TMPDIR (or /tmp), removed when the run ends, also
                   on a failed start, SIGINT or SIGTERM; the folders of runs whose process has
                   gone (killed outright) are removed by the next run
  --script FILE    the script to run; `-` for standard input
  --help, -h       this text
  An option's value may also follow it after "=" (--addon=BUNDLE).

HOME is the user's home folder as the add-on sees it (settings and logs live under it).
Exit status: 0 when every line ran and no check fired; 1 when a line failed (its number and the
reason go to standard error) or the bundle did not load; 2 for a bad command line; 3 when a
check fired (each violation is printed with its id); 128+N after signal N.

Example:
  printf 'trigger export_model\nwait-report 30s Vantagefield: model exported.\n' |
    HOME=$(mktemp -d) build/dev/Simulator/vfsim --addon build/dev/Sources/Vantagefield.so \
      --project Samples/demo-house.json --script -

Script lines: words are separated by blanks; "double quotes" group blanks into one word and are
removed (page click "#a b"). An argument written TEXT or JS below is the rest of the line exactly
as written, quotes and blanks included (page eval JSON.stringify({"a": 1})), and needs no quotes.

Script commands:
)";

void PrintHelp(std::ostream& out) {
    out << kUsage;
    for (const auto& c : vfsim::ScriptCommands())
        out << "  " << c.usage << "\n      " << c.help << "\n";
    out << "\nChecks (after every menu, trigger and page command, and at the end; exit 3 when one "
           "fires):\n";
    for (const auto& c : vfsim::CheckCatalogue())
        out << "  " << c.id << "\n      " << c.description << "\n";
}

const vfsim::ScriptCommandInfo* Find(const std::string& name) {
    for (const auto& c : vfsim::ScriptCommands())
        if (c.name == name) return &c;
    return nullptr;
}

// SIGINT and SIGTERM are taken by one thread, blocked everywhere else (threads started later,
// the add-on's included, inherit the mask): it removes the run's own folders and ends the
// process as the signal would.
void StopOnSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::thread([stop] {
        int sig = 0;
        if (sigwait(&stop, &sig) != 0) return;
        vfsim::EndRunProcesses();
        vfsim::RemoveOwnRunFolders();
        std::_Exit(128 + sig);
    }).detach();
}

struct Options {
    std::string addon, project, script, temp;
};

// 0 when the command line was read into *o; otherwise the exit status (the reason printed).
int ParseArgs(int argc, char** argv, Options* o, bool* help) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::optional<std::string> inline_;  // --name=value
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_ = a.substr(eq + 1);
            a.resize(eq);
        }
        std::string* dst = a == "--addon"     ? &o->addon
                           : a == "--project" ? &o->project
                           : a == "--script"  ? &o->script
                           : a == "--temp"    ? &o->temp
                                              : nullptr;
        if (a == "--help" || a == "-h") {
            *help = true;
            return 0;
        }
        if (!dst) {
            std::cerr << "vfsim: unknown option " << a << " (see vfsim --help)\n";
            return 2;
        }
        if (!inline_ && i + 1 >= argc) {
            std::cerr << "vfsim: " << a << " needs a value\n";
            return 2;
        }
        *dst = inline_ ? *inline_ : argv[++i];
    }
    if (o->addon.empty() || o->script.empty()) {
        std::cerr << "vfsim: --addon and --script are required (see vfsim --help)\n";
        return 2;
    }
    return 0;
}

// The line as the runner echoes it: a password is never shown, whatever else the line holds.
std::string Echoed(const std::vector<std::string>& words, const std::string& line) {
    if (words[0] != "signin") return line;
    return words.size() >= 3 ? "signin " + words[1] + " ********" : "signin ********";
}

// One session: the script's lines run in order, each command the add-on acts on watched.
class Runner {
public:
    Runner(vfsim::Host& host, const std::filesystem::path& baseDir)
        : host_(host), ctx_{std::cout, baseDir} {}

    // Opens --project's file as `open` would; false when it cannot.
    bool OpenProject(const std::string& project) {
        std::string err;
        const bool ok = Find("open")->run({"open", project}, ctx_, &err);
        if (!ok) std::cerr << "vfsim: --project " << project << ": " << err << "\n";
        host_.RunUntilIdle();
        return ok;
    }

    // Runs the script to its end or `quit`; false at the first line that fails.
    bool RunScript(std::istream& in) {
        std::string line;
        for (int lineNo = 1; !ctx_.quit && std::getline(in, line); ++lineNo) {
            const auto words = vfsim::SplitScriptLine(line);
            if (words.empty() || words[0].starts_with("#")) continue;
            std::cout << "[vfsim] > " << Echoed(words, line) << std::endl;
            ctx_.line = line;
            if (!RunLine(words, lineNo)) return false;
        }
        return true;
    }

    // What the last command the add-on acted on must leave as it found.
    void VerifyWatch() {
        if (!watch_) return;
        host_.RunUntilIdle();
        host_.VerifyRestored(*watch_, watched_);
        for (const std::string& secret : ctx_.secrets) {
            // The add-on's own folder, not the whole of a real user's HOME.
            if (const char* home = std::getenv("HOME"))
                host_.ScanForSecret(std::filesystem::path(home) / "Library" /
                                        "Application Support" / "VantagefieldAI",
                                    secret);
            host_.ScanForSecret(host_.TempFolder(), secret);
            for (const auto& r : host_.Report())
                if (r.text.find(secret) != std::string::npos)
                    host_.RecordViolation(vfsim::Check::TokenLeaked,
                                          watched_ + ": the sign-in token is in the report window");
        }
        watch_.reset();
    }

private:
    bool RunLine(const std::vector<std::string>& words, int lineNo) {
        const vfsim::ScriptCommandInfo* cmd = Find(words[0]);
        if (!cmd) {
            std::cerr << "vfsim: line " << lineNo << ": unknown command '" << words[0]
                      << "' (see vfsim --help)\n";
            return false;
        }
        if (cmd->watched || cmd->userChange) VerifyWatch();
        if (cmd->watched) {
            watch_ = host_.TakeRestorePoint();
            watched_ = "line " + std::to_string(lineNo) + " (" + words[0] + ")";
        }
        std::string err;
        if (!cmd->run(words, ctx_, &err)) {
            std::cerr << "vfsim: line " << lineNo << ": " << words[0] << ": " << err << "\n";
            return false;
        }
        host_.RunUntilIdle();
        return true;
    }

    vfsim::Host& host_;
    vfsim::ScriptContext ctx_;
    std::optional<vfsim::Host::RestorePoint> watch_;
    std::string watched_;
};

// Everything from the host's start to the add-on's unload; returns the exit status.
int Run(const Options& o) {
    std::ifstream scriptFile;
    std::istream* in = &std::cin;
    if (o.script != "-") {
        scriptFile.open(o.script);
        if (!scriptFile) {
            std::cerr << "vfsim: cannot read script " << o.script << "\n";
            return 2;
        }
        in = &scriptFile;
    }
    vfsim::HostConfig config;
    if (!o.temp.empty()) config.tempFolder = o.temp;
    config.printReport = true;
    vfsim::Host& host = vfsim::Host::Get();
    host.Reset(config);
    if (host.TempFolder().empty()) {
        std::cerr << "vfsim: cannot create the host's temporary folder\n";
        return 1;
    }

    std::string error;
    if (!host.LoadAddOn(o.addon, &error)) {
        std::cerr << "vfsim: " << error << "\n";
        return 1;
    }
    std::cout << "[vfsim] add-on loaded: " << host.AddOnInfo().name.ToUtf8() << std::endl;
    host.RunUntilIdle();

    Runner runner(host, std::filesystem::current_path());
    int rc = o.project.empty() || runner.OpenProject(o.project) ? 0 : 1;
    if (rc == 0 && !runner.RunScript(*in)) rc = 1;
    runner.VerifyWatch();
    GSErrCode freeRc = host.QuitAddOn();
    std::cout << "[vfsim] quit (FreeData returned " << freeRc << ")" << std::endl;
    for (const auto& v : host.Violations()) {
        std::cerr << "vfsim: violation " << vfsim::CheckId(v.check) << ": " << v.detail << "\n";
        rc = rc ? rc : 3;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (const int rc = ParseArgs(argc, argv, &options, &help); rc != 0) return rc;
    if (help) {
        PrintHelp(std::cout);
        return 0;
    }
    // Folders left by runs that were killed outright; then this run's own, whatever way it ends.
    vfsim::SweepEndedRunFolders();
    StopOnSignals();
    int rc = 1;
    try {
        rc = Run(options);
    } catch (const std::exception& e) {
        std::cerr << "vfsim: " << e.what() << "\n";
    }
    vfsim::EndRunProcesses();  // none is left after an orderly end
    vfsim::RemoveOwnRunFolders();
    return rc;
}
