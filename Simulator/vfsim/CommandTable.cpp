// Every script command of vfsim in one table: its name, its usage line and help (in the order
// `vfsim --help` lists them), its handler, and whether the runner watches the host's state around
// it (the commands the add-on acts on) or checks it first (the user's own changes to the view).
#include "Commands.h"

namespace vfsim {

const std::vector<ScriptCommandInfo>& ScriptCommands() {
    static const std::vector<ScriptCommandInfo> kCommands = {
        {"menu", "menu ID ITEM",
         "invoke item ITEM (1-based) of menu resource ID, as a user click would", RunMenu, true},
        {"trigger", "trigger NAME",
         "create the file trigger_NAME in the add-on's settings folder from outside the add-on",
         RunTrigger, true},
        {"wait", "wait DURATION", "run the host's event loop for DURATION (3s, 250ms)", RunWait},
        {"wait-report", "wait-report TIMEOUT TEXT",
         "run the event loop until a report line contains TEXT; fails after TIMEOUT",
         RunWaitReport},
        {"report", "report", "print the whole report window", RunReport},
        {"clear-report", "clear-report",
         "empty the report window, so that the next wait-report waits for a new line",
         RunClearReport},
        {"menus", "menus", "print the registered menus with their items and check marks", RunMenus},
        {"palette-message", "palette-message N",
         "send host palette message N (1 close, 2/3 hide begin/end, 6 open, 7 is visible) to the "
         "add-on's palette",
         RunPaletteMessage},
        {"echo", "echo TEXT", "print TEXT", RunEcho},
        {"secret", "secret TEXT",
         "treat TEXT as a secret: after every command the add-on acts on, the run fails (exit 3) "
         "when it is in a file of the add-on's folder under HOME or the temporary folder or in "
         "the report window (signin adds the page's sign-in token)",
         RunSecret},
        {"quit", "quit", "quit the host: quit event, FreeData, unload", RunQuit},
        {"panel", "panel show|hide|close",
         "show or hide the add-on's web app panel with its menu item, or close it with its close "
         "box",
         RunPanel},
        {"page",
         "page click SELECTOR | type SELECTOR TEXT | wait SELECTOR | eval JS | screenshot FILE",
         "act on the page in the panel's browser as a user would (trusted clicks and typing), "
         "wait for an element, print the JSON value of JS (promises awaited), or save a PNG of "
         "the page",
         RunPage, true},
        {"wheel", "wheel DELTA",
         "turn the mouse wheel with Control held over the panel's browser (120 a notch)", RunWheel},
        {"dblclick", "dblclick X Y", "double-click the panel's browser at X,Y (page coordinates)",
         RunDblClick},
        {"signin", "signin EMAIL PASSWORD",
         "sign in through the page's own form in the panel, as a user would (the echoed line "
         "never shows the password)",
         RunSignIn},
        {"open", "open FILE",
         "open the project file FILE (JSON); its 3D window becomes the current window unless the "
         "project's view says the plan. FILE, its geometry file and its textures must be regular "
         "files of at most 4 GiB each (a device, a pipe or a folder is refused)",
         RunOpen, false, true},
        {"project", "project", "print the open project's element counts by element type",
         RunProject},
        {"window", "window 3d|plan [NAME]",
         "make the 3D window or the floor plan current (NAME defaults to the project's window "
         "name)",
         RunWindow, false, true},
        {"size", "size W H",
         "resize the 3D window to W x H window units, keeping its view (as a user drags it)",
         RunSize, false, true},
        {"view", "view [NAME...]",
         "show the project's named view NAME in the 3D window; without NAME list the named views",
         RunView, false, true},
        {"camera", "camera persp|parallel X Y Z TX TY TZ [CONE [ROLL]]",
         "place the camera at X Y Z looking at TX TY TZ (metres); view cone and roll in degrees "
         "(default 60 and 0)",
         RunCamera, false, true},
        {"engine", "engine opengl|vectorial",
         "switch the current 3D style's engine (highlights show only with OpenGL)", RunEngine,
         false, true},
        {"scale", "scale 1|2", "set the display scale: pixels of a saved picture per window unit",
         RunScale, false, true},
        {"antialias", "antialias on|off",
         "turn the 3D window's edge anti-aliasing on or off (edge pixels blend what they cover, "
         "as the OpenGL engine draws them)",
         RunAntiAlias, false, true},
        {"safeframe", "safeframe W H on|off",
         "set the render image size to W x H and turn its safe frame on or off", RunSafeFrame,
         false, true},
        {"save-window", "save-window FILE",
         "save what the 3D window shows as a picture: JPEG, PNG or BMP by FILE's extension",
         RunSaveWindow},
        {"save-truth", "save-truth FILE.png",
         "save the window's truth at a saved picture's size: FILE.png numbers the element drawn at "
         "each pixel (24 bits, 0 the background; anti-aliased, the one drawn in most of its "
         "samples), FILE.json names each number's element and states the window, display scale, "
         "safe frame, the elements listed in 3D and the pixels where another element ties",
         RunSaveTruth},
        {"fault", "fault OP CODE|throw|KIND [N] [from]",
         "make host operation OP (its name in Host/, ACAPI_View_Redraw or "
         "ModelerAPI::MeshBody::GetPolygon) fail on its Nth call from now (default 1), or on "
         "every call from then on with `from`. An operation that returns an error code fails "
         "with CODE: a name Host/GSRoot.h declares (APIERR_GENERAL) or hexadecimal (0x81060001); "
         "one without (ModelerAPI, DG, JS) takes `throw`. For ACAPI_ProjectOperation_Save a KIND "
         "spoils the picture instead: empty-file, truncated-file, wrong-format, narrower (one "
         "pixel), resized (the window after the save); ACAPI_View_ShowAllIn3D leaves-window "
         "succeeds from now on without making the 3D window current (no N). An unknown "
         "operation, code or kind, or a form the operation cannot take, fails the line",
         RunFault},
    };
    return kCommands;
}

}  // namespace vfsim
