// The handlers of vfsim's project commands (opening a project file, its element counts, the
// current window); CommandTable.cpp lists them.
#include <algorithm>
#include <map>

#include "Commands.h"
#include "Core/SimHost.h"
#include "Project/Project.h"
#include "Project/ProjectFile.h"

namespace vfsim {

bool RunOpen(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 2) {
        *err = "usage: open FILE";
        return false;
    }
    std::filesystem::path file = a[1];
    if (file.is_relative()) file = ctx.baseDir / file;
    std::shared_ptr<Project> project = LoadProject(file, err);
    if (!project) return false;
    Host::Get().OpenProject(project, file);
    const bool plan = project->View().planCurrent;
    ctx.out << "[vfsim] opened "
            << (project->Untitled() ? std::string("untitled project") : project->Name()) << ": "
            << project->Elements().size() << " elements, " << project->TriangleCount()
            << " triangles; window " << (plan ? "plan" : "3d") << " \""
            << (plan ? project->PlanWindowName() : project->Window3DName()) << "\"" << std::endl;
    return true;
}

bool RunProject(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() != 1) {
        *err = "usage: project";
        return false;
    }
    std::shared_ptr<Project> p = Host::Get().GetProject();
    if (!p) {
        *err = "no project is open (use `open FILE`)";
        return false;
    }
    std::map<Int32, size_t> byType, parts;
    size_t visible = 0;
    for (const Element& e : p->Elements()) {
        ++byType[e.type];
        if (p->IsVisibleIn3D(e)) ++visible;
        for (const Component& c : e.components)
            if (c.partType != API_ZombieElemID) ++parts[c.partType];
    }
    ctx.out << "[vfsim] project "
            << (p->Untitled() ? std::string("(untitled)") : "\"" + p->Name() + "\"") << ": "
            << p->Elements().size() << " elements (" << visible << " in 3D on a visible layer), "
            << p->ModelElementCount() << " model elements, " << p->TriangleCount() << " triangles, "
            << p->Layers().size() << " layers, " << p->Materials().size() << " materials, "
            << p->Textures().size() << " textures" << std::endl;
    auto print = [&](const std::map<Int32, size_t>& counts) {
        for (const auto& [type, n] : counts) {
            const char* name = ElemTypeName(static_cast<API_ElemTypeID>(type));
            std::string label = name ? name : "type " + std::to_string(type);
            label.resize(std::max<size_t>(label.size(), 22), ' ');
            ctx.out << "  " << label << " " << n << std::endl;
        }
    };
    print(byType);
    if (!parts.empty()) {
        ctx.out << "[vfsim] parts of elements:" << std::endl;
        print(parts);
    }
    return true;
}

bool RunWindow(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() < 2 || (a[1] != "3d" && a[1] != "plan")) {
        *err = "usage: window 3d|plan [NAME]";
        return false;
    }
    const bool is3D = a[1] == "3d";
    std::string name = JoinScriptWords(a, 2);
    if (name.empty()) {
        std::shared_ptr<Project> p = Host::Get().GetProject();
        if (p)
            name = is3D ? p->Window3DName() : p->PlanWindowName();
        else
            name = is3D ? "3D / All" : "1. Ground Floor";
    }
    Host::Get().SetCurrentWindow(is3D ? APIWind_3DModelID : APIWind_FloorPlanID, name);
    ctx.out << "[vfsim] current window: " << (is3D ? "3D" : "plan") << " \"" << name << "\""
            << std::endl;
    return true;
}

}  // namespace vfsim
