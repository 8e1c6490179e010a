// The handlers of vfsim's 3D window commands: size, named views, the camera, the engine, the
// display scale, the render safe frame, saving the window as a picture or its truth.
// CommandTable.cpp lists them.
#include <cmath>
#include <cstdlib>

#include "Commands.h"
#include "Core/SimHost.h"
#include "Project/ViewBlock.h"

namespace vfsim {

namespace {

bool ParseNumber(const std::string& s, double* v) {
    char* end = nullptr;
    *v = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size() && std::isfinite(*v);
}

bool Usage(std::string* err, const char* usage) {
    *err = std::string("usage: ") + usage;
    return false;
}

}  // namespace

bool RunSize(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    long long w = 0, h = 0;
    if (a.size() != 3 || !ParseWhole(a[1], 1, 32767, &w) || !ParseWhole(a[2], 1, 32767, &h))
        return Usage(err, "size W H (1..32767)");
    if (!view::SetWindowSize(static_cast<Int16>(w), static_cast<Int16>(h), err)) return false;
    ctx.out << "[vfsim] 3D window " << w << " x " << h << std::endl;
    return true;
}

bool RunView(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() == 1) {
        for (const auto& n : view::NamedViews()) ctx.out << "[vfsim] view \"" << n << "\"\n";
        ctx.out.flush();
        return true;
    }
    const std::string name = JoinScriptWords(a, 1);
    if (!view::ApplyNamedView(name, err)) return false;
    ctx.out << "[vfsim] view \"" << name << "\"" << std::endl;
    return true;
}

bool RunCamera(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    const char* usage = "camera persp|parallel X Y Z TX TY TZ [CONE [ROLL]]";
    if (a.size() < 8 || a.size() > 10 || (a[1] != "persp" && a[1] != "parallel"))
        return Usage(err, usage);
    double v[8] = {0, 0, 0, 0, 0, 0, 60, 0};
    for (size_t i = 2; i < a.size(); ++i)
        if (!ParseNumber(a[i], &v[i - 2])) return Usage(err, usage);
    if (v[6] <= 0 || v[6] >= 180) return *err = "the view cone lies in (0, 180)", false;
    if (v[0] == v[3] && v[1] == v[4] && v[2] == v[5])
        return *err = "camera and target coincide", false;
    const Projection p =
        MakeProjection(a[1] == "persp", v, v + 3, v[6] * M_PI / 180.0, v[7] * M_PI / 180.0);
    if (!view::SetProjection(p, err)) return false;
    ctx.out << "[vfsim] camera set" << std::endl;
    return true;
}

bool RunEngine(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 2 || (a[1] != "opengl" && a[1] != "vectorial"))
        return Usage(err, "engine opengl|vectorial");
    if (!view::SetEngine(a[1] == "opengl" ? APIEngine_OpenGL : APIEngine_Vectorial, err))
        return false;
    ctx.out << "[vfsim] engine " << a[1] << std::endl;
    return true;
}

bool RunScale(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 2 || (a[1] != "1" && a[1] != "2")) return Usage(err, "scale 1|2");
    if (!view::SetDisplayScale(a[1] == "1" ? 1 : 2)) return *err = "no project is open", false;
    ctx.out << "[vfsim] display scale " << a[1] << std::endl;
    return true;
}

bool RunAntiAlias(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) return Usage(err, "antialias on|off");
    if (!view::SetAntiAlias(a[1] == "on")) return *err = "no project is open", false;
    ctx.out << "[vfsim] anti-aliasing " << a[1] << std::endl;
    return true;
}

bool RunSafeFrame(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    long long w = 0, h = 0;
    if (a.size() != 4 || !ParseWhole(a[1], 0, 32767, &w) || !ParseWhole(a[2], 0, 32767, &h) ||
        (a[3] != "on" && a[3] != "off"))
        return Usage(err, "safeframe W H on|off");
    if (!view::SetSafeFrame(static_cast<Int16>(w), static_cast<Int16>(h), a[3] == "on", err))
        return false;
    ctx.out << "[vfsim] safe frame " << w << " x " << h << " " << a[3] << std::endl;
    return true;
}

bool RunSaveWindow(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 2) return Usage(err, "save-window FILE");
    std::filesystem::path file = a[1];
    if (file.is_relative()) file = ctx.baseDir / file;
    if (!view::SaveWindow(file, err)) return false;
    ctx.out << "[vfsim] saved the 3D window to " << file.string() << std::endl;
    return true;
}

bool RunSaveTruth(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 2) return Usage(err, "save-truth FILE.png");
    std::filesystem::path file = a[1];
    if (file.is_relative()) file = ctx.baseDir / file;
    if (!view::SaveTruth(file, err)) return false;
    ctx.out << "[vfsim] saved the 3D window's truth to " << file.string() << std::endl;
    return true;
}

}  // namespace vfsim
