// The handlers of vfsim's script commands, each defined in the file of its group; CommandTable.cpp
// names them all, with their usage and help, in one table.
#pragma once

#include <string>
#include <vector>

#include "Script.h"

namespace vfsim {

using ScriptArgs = std::vector<std::string>;

// CoreCommands.cpp: menus, trigger files, waiting, the report window, palette messages.
bool RunMenu(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunTrigger(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunWait(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunWaitReport(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunReport(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunClearReport(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunMenus(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunPaletteMessage(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunEcho(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunSecret(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunQuit(const ScriptArgs& a, ScriptContext& ctx, std::string* err);

// PanelCommands.cpp: the add-on's palette and the page in its browser.
bool RunPanel(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunPage(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunWheel(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunDblClick(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunSignIn(const ScriptArgs& a, ScriptContext& ctx, std::string* err);

// ProjectCommands.cpp: the project file, its element counts, the current window.
bool RunOpen(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunProject(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunWindow(const ScriptArgs& a, ScriptContext& ctx, std::string* err);

// ViewCommands.cpp: the 3D window, its picture and its truth.
bool RunSize(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunView(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunCamera(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunEngine(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunScale(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunAntiAlias(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunSafeFrame(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunSaveWindow(const ScriptArgs& a, ScriptContext& ctx, std::string* err);
bool RunSaveTruth(const ScriptArgs& a, ScriptContext& ctx, std::string* err);

// FaultCommand.cpp: planned faults of host operations.
bool RunFault(const ScriptArgs& a, ScriptContext& ctx, std::string* err);

}  // namespace vfsim
