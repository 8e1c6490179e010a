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
  --temp DIR       the host's temporary folder (default: a new folder under $TMPDIR or /tmp,
                   removed at exit, also on SIGINT and SIGTERM); the application and documents
                   folders are DIR-application and DIR-documents beside it
  An option's value may also follow it after "=" (--addon=BUNDLE).
  --script FILE    the script to run; `-` for standard input
  --help           this text

HOME is the user's home folder as the add-on sees it (settings and logs live under it).

Script commands:
)";

void PrintHelp(std::ostream& out) {
    out << kUsage;
    for (const auto& c : vfsim::ScriptCommands())
        out << "  " << c.usage << "\n      " << c.help << "\n";
}

const vfsim::ScriptCommandInfo* Find(const std::string& name) {
    for (const auto& c : vfsim::ScriptCommands())
        if (c.name == name) return &c;
    return nullptr;
}

const API_SpecFolderID kRunFolders[] = {API_TemporaryFolderID, API_ApplicationFolderID,
                                        API_UserDocumentsFolderID};

void RemoveRunFolders() {
    std::error_code ec;
    for (API_SpecFolderID id : kRunFolders)
        std::filesystem::remove_all(vfsim::Host::Get().SpecialFolder(id), ec);
}

// SIGINT and SIGTERM are taken by one thread, blocked everywhere else (threads started later,
// the add-on's included, inherit the mask): it removes the run's folders, when they are vfsim's
// own, and ends the process as the signal would.
void StopOnSignals(bool ownFolders) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::thread([stop, ownFolders] {
        int sig = 0;
        if (sigwait(&stop, &sig) != 0) return;
        if (ownFolders) RemoveRunFolders();
        std::_Exit(128 + sig);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    std::string addon, project, script, temp;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::optional<std::string> inline_;  // --name=value
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_ = a.substr(eq + 1);
            a.resize(eq);
        }
        auto value = [&](std::string* dst) {
            if (inline_) {
                *dst = *inline_;
                return;
            }
            if (i + 1 >= argc) {
                std::cerr << "vfsim: " << a << " needs a value\n";
                std::exit(2);
            }
            *dst = argv[++i];
        };
        if (a == "--help" || a == "-h") {
            PrintHelp(std::cout);
            return 0;
        } else if (a == "--addon") {
            value(&addon);
        } else if (a == "--project") {
            value(&project);
        } else if (a == "--script") {
            value(&script);
        } else if (a == "--temp") {
            value(&temp);
        } else {
            std::cerr << "vfsim: unknown option " << a << " (see vfsim --help)\n";
            return 2;
        }
    }
    if (addon.empty() || script.empty()) {
        std::cerr << "vfsim: --addon and --script are required (see vfsim --help)\n";
        return 2;
    }

    std::ifstream scriptFile;
    std::istream* in = &std::cin;
    std::filesystem::path baseDir = std::filesystem::current_path();
    if (script != "-") {
        scriptFile.open(script);
        if (!scriptFile) {
            std::cerr << "vfsim: cannot read script " << script << "\n";
            return 2;
        }
        in = &scriptFile;
    }

    vfsim::HostConfig config;
    bool ownTemp = temp.empty();
    if (!temp.empty()) config.tempFolder = temp;
    config.printReport = true;
    vfsim::Host& host = vfsim::Host::Get();
    host.Reset(config);
    StopOnSignals(ownTemp);

    std::string error;
    if (!host.LoadAddOn(addon, &error)) {
        std::cerr << "vfsim: " << error << "\n";
        return 1;
    }
    std::cout << "[vfsim] add-on loaded: " << host.AddOnInfo().name.ToUtf8() << std::endl;
    host.RunUntilIdle();

    vfsim::ScriptContext ctx{std::cout, baseDir};
    int rc = 0;
    // What the last command the add-on acted on must leave as it found.
    std::optional<vfsim::Host::RestorePoint> watch;
    std::string watched;
    auto verifyWatch = [&] {
        if (!watch) return;
        host.RunUntilIdle();
        host.VerifyRestored(*watch, watched);
        for (const std::string& secret : ctx.secrets) {
            // The add-on's own folder, not the whole of a real user's HOME.
            if (const char* home = std::getenv("HOME"))
                host.ScanForSecret(std::filesystem::path(home) / "Library" / "Application Support" /
                                       "VantagefieldAI",
                                   secret);
            host.ScanForSecret(host.TempFolder(), secret);
            for (const auto& r : host.Report())
                if (r.text.find(secret) != std::string::npos)
                    host.RecordViolation(vfsim::Check::TokenLeaked,
                                         watched + ": the sign-in token is in the report window");
        }
        watch.reset();
    };
    auto runLine = [&](const std::vector<std::string>& words, int lineNo) {
        const vfsim::ScriptCommandInfo* cmd = Find(words[0]);
        if (!cmd) {
            std::cerr << "vfsim: line " << lineNo << ": unknown command '" << words[0]
                      << "' (see vfsim --help)\n";
            return false;
        }
        if (cmd->watched) {
            verifyWatch();
            watch = host.TakeRestorePoint();
            watched = "line " + std::to_string(lineNo) + " (" + words[0] + ")";
        }
        std::string err;
        if (!cmd->run(words, ctx, &err)) {
            std::cerr << "vfsim: line " << lineNo << ": " << words[0] << ": " << err << "\n";
            return false;
        }
        host.RunUntilIdle();
        return true;
    };
    if (!project.empty()) {
        std::string err;
        if (!Find("open")->run({"open", project}, ctx, &err)) {
            std::cerr << "vfsim: --project " << project << ": " << err << "\n";
            rc = 1;
        }
        host.RunUntilIdle();
    }

    std::string line;
    int lineNo = 0;
    while (rc == 0 && !ctx.quit && std::getline(*in, line)) {
        ++lineNo;
        auto words = vfsim::SplitScriptLine(line);
        if (words.empty() || words[0].starts_with("#")) continue;
        // A password typed into the page is never echoed.
        std::cout << "[vfsim] > "
                  << (words[0] == "signin" && words.size() == 3 ? "signin " + words[1] + " ********"
                                                                : line)
                  << std::endl;
        if (!runLine(words, lineNo)) rc = 1;
    }

    verifyWatch();
    GSErrCode freeRc = host.QuitAddOn();
    std::cout << "[vfsim] quit (FreeData returned " << freeRc << ")" << std::endl;
    for (const auto& v : host.Violations()) {
        std::cerr << "vfsim: violation " << vfsim::CheckId(v.check) << ": " << v.detail << "\n";
        rc = rc ? rc : 3;
    }
    if (ownTemp) RemoveRunFolders();
    return rc;
}
