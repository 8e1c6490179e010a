// The menu handler and the command functions in which menu items and trigger files end.
#pragma once

#include "ACAPI_Environment.h"
#include "Options/MenuIds.h"

namespace Vantagefield {

// Installed for both menus. Null block: APIERR_BADPARS; otherwise 0, also for unknown items.
GSErrCode MenuCommandHandler(const API_MenuParams* params);

// Every command returns 0: outcomes reach the user through the report window.
GSErrCode DoShowPanel();
GSErrCode DoExtractView();
GSErrCode DoSendModel();
GSErrCode DoExportModel();
GSErrCode DoViewLogs();
GSErrCode DoToggleMask();
GSErrCode DoToggleDebugDump();
GSErrCode DoToggleMaskInstances();
// Not on a menu: rewrites settings.cfg from the current settings and opens it.
GSErrCode DoSettings();

// Gives the panel what its page's requests start (InstallWebAppActions). Initialize calls it
// before the palette is registered.
void InstallPanelActions();

// Sets the check marks of the options menu from the settings.
void SyncSettingsMenuChecks();

// Re-reads settings.cfg over the current settings and brings the check marks in line, so that the
// menu shows what the next click will flip. Every command calls it first.
void ReloadLocalSettings();

}  // namespace Vantagefield
