// The host's project model operations over the simulated project.
#include "ACAPI_Model.h"

#include <cstdint>
#include <string>
#include <unordered_set>

#include "Core/SimHost.h"
#include "ModelerAPI.h"
#include "Project/ModelSession.h"
#include "Project/Project.h"

namespace {

using vfsim::Host;
using vfsim::Project;

API_SightPtr ToHandle(UInt64 id) {
    return reinterpret_cast<API_SightPtr>(static_cast<std::uintptr_t>(id));
}
UInt64 ToId(API_SightPtr sight) {
    return static_cast<UInt64>(reinterpret_cast<std::uintptr_t>(sight));
}

constexpr API_ElemFilterFlags kKnownFilters =
    APIFilt_IsEditable | APIFilt_OnVisLayer | APIFilt_In3D;

bool Passes(const Project& p, const vfsim::Element& e, API_ElemFilterFlags filter) {
    const vfsim::Layer& layer = p.Layers()[e.layer - 1];
    if ((filter & APIFilt_In3D) && !e.shownIn3D) return false;
    if ((filter & APIFilt_OnVisLayer) && !layer.visible) return false;
    if ((filter & APIFilt_IsEditable) && layer.locked) return false;
    return true;
}

GSErrCode BadSight(const char* op, API_SightPtr sight) {
    Host::Get().RecordViolation(vfsim::Check::BadHandle, std::string(op) + ": not a live sight (" +
                                                             std::to_string(ToId(sight)) + ")");
    return APIERR_BADID;
}

}  // namespace

GSErrCode ACAPI_Element_GetElemList(const API_ElemType& type, std::vector<API_Guid>* elemList,
                                    API_ElemFilterFlags filterBits,
                                    const API_Guid& renovationFilterGuid) {
    VFSIM_ENTER("ACAPI_Element_GetElemList");
    if (!elemList) return APIERR_BADPARS;
    if (type.typeID != API_ZombieElemID && !vfsim::ElemTypeName(type.typeID)) return APIERR_BADPARS;
    if (type.variationID != APIVarId_Generic) return APIERR_BADPARS;
    if ((filterBits & ~kKnownFilters) != 0) return APIERR_BADPARS;
    if (renovationFilterGuid != API_Guid{}) return APIERR_BADID;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    elemList->clear();
    const bool part = vfsim::IsPartType(type.typeID);
    for (const vfsim::Element& e : project->Elements()) {
        if (part) {
            for (const vfsim::Component& c : e.components)
                if (c.partType == type.typeID && Passes(*project, e, filterBits))
                    elemList->push_back(c.guid);
        } else if ((type.typeID == API_ZombieElemID || e.type == type.typeID) &&
                   Passes(*project, e, filterBits)) {
            elemList->push_back(e.guid);
        }
    }
    return NoError;
}

GSErrCode ACAPI_Attribute_Search(API_Attr_Head* attrHead) {
    VFSIM_ENTER("ACAPI_Attribute_Search");
    if (!attrHead) return APIERR_BADPARS;
    if (attrHead->typeID != API_LayerID && attrHead->typeID != API_MaterialID)
        return APIERR_BADPARS;
    if (attrHead->name.IsEmpty()) return APIERR_BADPARS;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    const std::string name = attrHead->name.ToUtf8();
    auto find = [&](const auto& table) -> API_AttributeIndex {
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].name == name) return static_cast<API_AttributeIndex>(i + 1);
        return 0;
    };
    const API_AttributeIndex index =
        attrHead->typeID == API_LayerID ? find(project->Layers()) : find(project->Materials());
    if (index == 0) return APIERR_BADNAME;
    attrHead->index = index;
    return NoError;
}

GSErrCode ACAPI_Attribute_Get(API_Attribute* attribute) {
    VFSIM_ENTER("ACAPI_Attribute_Get");
    if (!attribute) return APIERR_BADPARS;
    const API_AttrTypeID type = attribute->header.typeID;
    if (type != API_LayerID && type != API_MaterialID) return APIERR_BADPARS;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    const API_AttributeIndex index = attribute->header.index;
    if (type == API_LayerID) {
        if (index < 1 || static_cast<size_t>(index) > project->Layers().size())
            return APIERR_BADINDEX;
        const vfsim::Layer& l = project->Layers()[static_cast<size_t>(index - 1)];
        attribute->header.name = GS::UniString(l.name);
        attribute->header.flags = (l.visible ? 0 : APILay_Hidden) | (l.locked ? APILay_Locked : 0);
        attribute->material = API_MaterialType{};
        return NoError;
    }
    if (index < 1 || static_cast<size_t>(index) > project->Materials().size())
        return APIERR_BADINDEX;
    const vfsim::MaterialAttribute& m = project->Materials()[static_cast<size_t>(index - 1)];
    attribute->header.name = GS::UniString(m.name);
    attribute->header.flags = 0;
    attribute->material.surfaceRGB = API_RGBColor{m.surface.r, m.surface.g, m.surface.b};
    attribute->material.transpPc = m.transparencyPc;
    return NoError;
}

GSErrCode ACAPI_Sight_CreateSight(API_SightPtr* newSight) {
    VFSIM_ENTER("ACAPI_Sight_CreateSight");
    if (!newSight) return APIERR_BADPARS;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    *newSight = ToHandle(project->CreateSight());
    return NoError;
}

GSErrCode ACAPI_Sight_SelectSight(API_SightPtr sight, API_SightPtr* previousSight) {
    constexpr const char* op = "ACAPI_Sight_SelectSight";
    VFSIM_ENTER(op);
    if (!sight) return APIERR_BADPARS;
    auto project = Host::Get().GetProject();
    if (!project || !project->IsLiveSight(ToId(sight))) return BadSight(op, sight);
    const UInt64 previous = project->SelectedSight();
    project->SelectSight(ToId(sight));
    if (previousSight) *previousSight = ToHandle(previous);
    return NoError;
}

GSErrCode ACAPI_Sight_DeleteSight(API_SightPtr sight) {
    constexpr const char* op = "ACAPI_Sight_DeleteSight";
    VFSIM_ENTER(op);
    if (!sight) return APIERR_BADPARS;
    auto project = Host::Get().GetProject();
    if (!project || !project->IsLiveSight(ToId(sight))) return BadSight(op, sight);
    if (ToId(sight) == project->HostSight() || ToId(sight) == project->SelectedSight())
        return APIERR_REFUSEDCMD;
    project->DeleteSight(ToId(sight));
    return NoError;
}

GSErrCode ACAPI_Sight_GetSelectedSightModel(ModelerAPI::Model* model) {
    VFSIM_ENTER("ACAPI_Sight_GetSelectedSightModel");
    if (!model) return APIERR_BADPARS;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    vfsim::FillModel(model, project, project->SightModel(project->SelectedSight()));
    return NoError;
}

GSErrCode ACAPI_ModelAccess_GenerateModelWithSeparateComponents(
    const std::vector<API_Guid>& elements) {
    VFSIM_ENTER("ACAPI_ModelAccess_GenerateModelWithSeparateComponents");
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    if (project->SelectedSight() == project->HostSight()) return APIERR_REFUSEDCMD;
    // Every identifier must name an element or a part; nothing is generated otherwise.
    std::unordered_set<const vfsim::Element*> listed;
    for (const API_Guid& g : elements) {
        if (const vfsim::Element* e = project->FindElement(g))
            listed.insert(e);
        else if (!project->FindPart(g))
            return APIERR_BADID;
    }
    auto model = std::make_shared<vfsim::GeneratedModel>();
    std::unordered_set<const void*> done;
    for (const API_Guid& g : elements) {
        if (const vfsim::Element* e = project->FindElement(g)) {
            if (!done.insert(e).second) continue;
            for (const vfsim::Component& c : e->components) model->items.push_back({e, &c});
        } else {
            const Project::PartRef part = *project->FindPart(g);
            if (listed.count(part.owner) || !done.insert(part.component).second) continue;
            model->items.push_back({part.owner, part.component});
        }
    }
    project->SetSightModel(project->SelectedSight(), std::move(model));
    return NoError;
}
