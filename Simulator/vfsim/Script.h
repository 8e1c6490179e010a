// vfsim's script commands: a name, a usage line, a help text and a handler each, listed in one
// table (CommandTable.cpp); the runner looks commands up by their first word.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vfsim {

struct ScriptContext {
    std::ostream& out;
    std::filesystem::path baseDir;  // relative paths in a script resolve against this folder
    std::string line;               // the line being run, as written
    bool quit = false;              // set by `quit`
    // Secrets the run learned (the sign-in token the page holds): after every command the add-on
    // acted on, none may be in a file of the add-on's folder under HOME or the temporary folder,
    // nor in the report.
    std::vector<std::string> secrets;
};

// Returns false with *error set when the command fails; the runner stops with the line number.
using ScriptCommand = std::function<bool(const std::vector<std::string>& args, ScriptContext& ctx,
                                         std::string* error)>;

struct ScriptCommandInfo {
    std::string name;
    std::string usage;
    std::string help;
    ScriptCommand run;
    // The add-on acts on it (menu, trigger, page): the runner takes a restore point before it and
    // verifies the host's state once the loop is idle again, at the next such command or at the
    // end of the script; a difference fails the run.
    bool watched = false;
    // The user changes the host's view here: the last watched command is verified first, so that
    // the change is not laid at the add-on's door.
    bool userChange = false;
};

// Every command, in the order of the help text.
const std::vector<ScriptCommandInfo>& ScriptCommands();

// The words of a script line: separated by blanks and tabs; "double quotes" group blanks into a
// word (an unclosed quote runs to the end of the line).
std::vector<std::string> SplitScriptLine(const std::string& line);

// What follows the first `words` words of `line` (split as above) and the blanks after them,
// exactly as written: quotes and runs of blanks kept, a carriage return at the end dropped. The
// text or script a command takes last (echo TEXT, page eval JS). Empty when the line has no more.
std::string ScriptLineRest(const std::string& line, size_t words);

// Words `from` to the end joined by single blanks: a name made of several words (view NAME).
std::string JoinScriptWords(const std::vector<std::string>& words, size_t from);

// A whole number from lo to hi, nothing else in `s`.
bool ParseWhole(const std::string& s, long long lo, long long hi, long long* v);

}  // namespace vfsim
