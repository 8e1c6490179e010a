// The handlers of vfsim's own commands (menus, trigger files, waiting, the report window, palette
// messages); CommandTable.cpp lists them.
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "Browser/Panels.h"
#include "Commands.h"
#include "Core/SimHost.h"

namespace vfsim {

namespace {

bool ParseInt(const std::string& s, long long* v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    return ec == std::errc() && p == s.data() + s.size();
}

// "3s", "250ms", "2" (seconds).
bool ParseDuration(const std::string& s, std::chrono::milliseconds* d) {
    long long v = 0;
    if (s.size() > 2 && s.ends_with("ms") && ParseInt(s.substr(0, s.size() - 2), &v)) {
        *d = std::chrono::milliseconds(v);
    } else if (s.size() > 1 && s.ends_with("s") && ParseInt(s.substr(0, s.size() - 1), &v)) {
        *d = std::chrono::seconds(v);
    } else if (ParseInt(s, &v)) {
        *d = std::chrono::seconds(v);
    } else {
        return false;
    }
    return v >= 0;
}

// The add-on's settings folder under HOME, where trigger files are dropped.
std::filesystem::path SettingsFolder() {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / "Library" / "Application Support" /
           "VantagefieldAI" / "Archicad";
}

}  // namespace

bool RunMenu(const ScriptArgs& a, ScriptContext&, std::string* err) {
    long long id = 0, item = 0;
    if (a.size() != 3 || !ParseInt(a[1], &id) || !ParseInt(a[2], &item)) {
        *err = "usage: menu ID ITEM";
        return false;
    }
    GSErrCode e = Host::Get().InvokeMenu(static_cast<GSResID>(id), static_cast<Int16>(item));
    if (e != NoError) {
        *err = "menu " + a[1] + " item " + a[2] + " is not available (error " + std::to_string(e) +
               ")";
        return false;
    }
    return true;
}

bool RunTrigger(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 2 || a[1].find('/') != std::string::npos || a[1].empty()) {
        *err = "usage: trigger NAME (extract, send_model, export_model)";
        return false;
    }
    std::filesystem::path dir = SettingsFolder();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / ("trigger_" + a[1])).flush();
    if (!std::filesystem::exists(dir / ("trigger_" + a[1]))) {
        *err = "cannot create " + (dir / ("trigger_" + a[1])).string();
        return false;
    }
    ctx.out << "[vfsim] trigger_" << a[1] << " created" << std::endl;
    return true;
}

bool RunWait(const ScriptArgs& a, ScriptContext&, std::string* err) {
    std::chrono::milliseconds d{};
    if (a.size() != 2 || !ParseDuration(a[1], &d)) {
        *err = "usage: wait DURATION (for example 3s or 250ms)";
        return false;
    }
    Host::Get().RunFor(d);
    return true;
}

bool RunWaitReport(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    std::chrono::milliseconds d{};
    if (a.size() < 3 || !ParseDuration(a[1], &d)) {
        *err = "usage: wait-report TIMEOUT TEXT";
        return false;
    }
    const std::string text = ScriptLineRest(ctx.line, 2);
    bool seen = Host::Get().RunUntil(
        [&] {
            for (const auto& l : Host::Get().Report())
                if (l.text.find(text) != std::string::npos) return true;
            return false;
        },
        d);
    if (!seen) *err = "no report line containing '" + text + "' within " + a[1];
    return seen;
}

bool RunReport(const ScriptArgs&, ScriptContext& ctx, std::string*) {
    ctx.out << "[vfsim] report window:" << std::endl;
    for (const auto& l : Host::Get().Report())
        ctx.out << (l.alert ? "  [alert]  " : "  [report] ") << l.text << std::endl;
    return true;
}

bool RunClearReport(const ScriptArgs&, ScriptContext&, std::string*) {
    Host::Get().ClearReport();
    return true;
}

bool RunMenus(const ScriptArgs&, ScriptContext& ctx, std::string*) {
    for (const auto& m : Host::Get().Menus()) {
        ctx.out << "[vfsim] menu " << m.resId << " \"" << m.title << "\"" << std::endl;
        for (size_t i = 0; i < m.items.size(); ++i)
            ctx.out << "  " << (i + 1) << ". "
                    << ((m.items[i].flags & API_MenuItemChecked) ? "[x] " : "[ ] ")
                    << m.items[i].text << std::endl;
    }
    return true;
}

bool RunPaletteMessage(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    long long msg = 0;
    if (a.size() != 2 || !ParseInt(a[1], &msg)) {
        *err = "usage: palette-message N";
        return false;
    }
    bool visible = false;
    // Delivered through the event loop, as the host delivers its palette messages.
    if (panels::PaletteMessage(static_cast<API_PaletteMessageID>(msg), &visible) == APIERR_BADID) {
        *err = "no palette is registered";
        return false;
    }
    if (msg == APIPalMsg_IsPaletteVisible)
        ctx.out << "[vfsim] palette visible: " << (visible ? "yes" : "no") << std::endl;
    return true;
}

bool RunEcho(const ScriptArgs&, ScriptContext& ctx, std::string*) {
    ctx.out << ScriptLineRest(ctx.line, 1) << std::endl;
    return true;
}

bool RunSecret(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() < 2) {
        *err = "usage: secret TEXT";
        return false;
    }
    ctx.secrets.push_back(ScriptLineRest(ctx.line, 1));
    return true;
}

bool RunQuit(const ScriptArgs&, ScriptContext& ctx, std::string*) {
    ctx.quit = true;
    return true;
}

}  // namespace vfsim
