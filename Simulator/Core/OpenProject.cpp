#include "Core/SimHost.h"
#include "Project/Project.h"

namespace vfsim {

void Host::OpenProject(std::shared_ptr<Project> project, const std::filesystem::path& file) {
    ProjectFileInfo info;
    info.untitled = project->Untitled();
    if (!info.untitled) {
        info.name = project->Name();
        info.path = file.string();
    }
    const bool plan = project->View().planCurrent;
    const std::string window = plan ? project->PlanWindowName() : project->Window3DName();
    SetProject(std::move(project));
    SetProjectInfo(info);
    SetCurrentWindow(plan ? APIWind_FloorPlanID : APIWind_3DModelID, window);
}

}  // namespace vfsim
