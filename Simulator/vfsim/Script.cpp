#include "Script.h"

namespace vfsim {

namespace {

std::vector<ScriptCommandInfo>& Registry() {
    static std::vector<ScriptCommandInfo> commands;
    return commands;
}

}  // namespace

bool RegisterScriptCommand(ScriptCommandInfo info) {
    Registry().push_back(std::move(info));
    return true;
}

const std::vector<ScriptCommandInfo>& ScriptCommands() {
    return Registry();
}

}  // namespace vfsim
