// vfsim: the simulated host as a program. Loads an add-on bundle, optionally opens a project,
// runs a script of host actions, then quits the add-on.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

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
  --temp DIR       the host's temporary folder (default: a new folder under /tmp, removed at exit)
  --script FILE    the script to run; `-` for standard input
  --help           this text

HOME is the user's home folder as the add-on sees it (settings and logs live under it).

Script commands:
)";

std::vector<std::string> Split(const std::string& line) {
    // Words separated by blanks; "double quotes" group a word with blanks.
    std::vector<std::string> out;
    std::string cur;
    bool inQuote = false, have = false;
    for (char c : line) {
        if (c == '"') {
            inQuote = !inQuote;
            have = true;
        } else if (!inQuote && (c == ' ' || c == '\t')) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur.push_back(c);
            have = true;
        }
    }
    if (have) out.push_back(cur);
    return out;
}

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

}  // namespace

int main(int argc, char** argv) {
    std::string addon, project, script, temp;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* dst) {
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

    std::string error;
    if (!host.LoadAddOn(addon, &error)) {
        std::cerr << "vfsim: " << error << "\n";
        return 1;
    }
    std::cout << "[vfsim] add-on loaded: " << host.AddOnInfo().name.ToUtf8() << std::endl;
    host.RunUntilIdle();

    vfsim::ScriptContext ctx{std::cout, baseDir};
    int rc = 0;
    auto runLine = [&](const std::vector<std::string>& words, int lineNo) {
        const vfsim::ScriptCommandInfo* cmd = Find(words[0]);
        if (!cmd) {
            std::cerr << "vfsim: line " << lineNo << ": unknown command '" << words[0]
                      << "' (see vfsim --help)\n";
            return false;
        }
        std::string err;
        if (!cmd->run(words, ctx, &err)) {
            std::cerr << "vfsim: line " << lineNo << ": " << words[0] << ": " << err << "\n";
            return false;
        }
        host.RunUntilIdle();
        return true;
    };
    if (!project.empty() && !runLine({"open", project}, 0)) rc = 1;

    std::string line;
    int lineNo = 0;
    while (rc == 0 && !ctx.quit && std::getline(*in, line)) {
        ++lineNo;
        auto words = Split(line);
        if (words.empty() || words[0].starts_with("#")) continue;
        std::cout << "[vfsim] > " << line << std::endl;
        if (!runLine(words, lineNo)) rc = 1;
    }

    GSErrCode freeRc = host.QuitAddOn();
    std::cout << "[vfsim] quit (FreeData returned " << freeRc << ")" << std::endl;
    for (const auto& v : host.Violations()) {
        std::cerr << "vfsim: violation " << vfsim::CheckId(v.check) << ": " << v.detail << "\n";
        rc = rc ? rc : 3;
    }
    if (ownTemp) {
        std::error_code ec;
        for (API_SpecFolderID id :
             {API_TemporaryFolderID, API_ApplicationFolderID, API_UserDocumentsFolderID})
            std::filesystem::remove_all(host.SpecialFolder(id), ec);
    }
    return rc;
}
