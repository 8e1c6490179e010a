// The host's project model operations over the simulated project.
#include "ACAPI_Model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

#include "Core/HostState.h"
#include "IO.h"
#include "ModelerAPI.h"
#include "Project/ModelSession.h"
#include "Project/Project.h"

namespace {

using vfsim::Host;
using vfsim::Project;

void* ToHandle(UInt64 id) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
}
UInt64 ToId(void* sight) {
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

// The element named `g`, tried first at `next`: lists mostly come in the project's order, as
// ACAPI_Element_GetElemList gives them, and the project's index is far slower to ask.
const vfsim::Element* ElementOf(const Project& p, const API_Guid& g, size_t& next) {
    const std::vector<vfsim::Element>& all = p.Elements();
    if (next < all.size() && all[next].guid == g) return &all[next++];
    const vfsim::Element* e = p.FindElement(g);
    if (e) next = static_cast<size_t>(e - all.data()) + 1;
    return e;
}

GSErrCode BadSight(const char* op, void* sight) {
    Host::Get().RecordViolation(vfsim::Check::BadHandle, std::string(op) + ": not a live sight (" +
                                                             std::to_string(ToId(sight)) + ")");
    return APIERR_BADID;
}

// ---- Attributes ----

bool IsAttrType(API_AttrTypeID type) {
    return type >= API_FirstAttributeID && type <= API_LastAttributeID;
}

// The names of the project's attributes of a type, in index order; only layers and materials
// exist in this host.
std::vector<std::string> AttributeNames(const Project& p, API_AttrTypeID type) {
    std::vector<std::string> names;
    if (type == API_LayerID)
        for (const auto& l : p.Layers()) names.push_back(l.name);
    if (type == API_MaterialID)
        for (const auto& m : p.Materials()) names.push_back(m.name);
    return names;
}

// Attributes keep the same GUID for the life of the project: made from their type and name.
API_Guid AttributeGuid(API_AttrTypeID type, const std::string& name) {
    auto fnv = [&](UInt64 h) {
        for (unsigned char c : std::to_string(type) + ":" + name) h = (h ^ c) * 1099511628211ull;
        return h;
    };
    const UInt64 a = fnv(1469598103934665603ull), b = fnv(0x9E3779B97F4A7C15ull);
    API_Guid g;
    g.time_low = static_cast<UInt32>(a >> 32);
    g.time_mid = static_cast<UInt16>(a >> 16);
    g.time_hi_and_version = static_cast<UInt16>((a & 0x0FFF) | 0x4000);
    g.clock_seq_hi_and_reserved = static_cast<UChar>(((b >> 56) & 0x3F) | 0x80);
    g.clock_seq_low = static_cast<UChar>(b >> 48);
    for (int i = 0; i < 6; ++i) g.node[i] = static_cast<UChar>(b >> (40 - 8 * i));
    return g;
}

// The 1-based index of the attribute the header names: by GUID when it has one, else by the
// Unicode name when given, else by the UTF-8 name.
GSErrCode FindAttribute(const Project& p, const API_Attr_Head& head, Int32* index) {
    const std::vector<std::string> names = AttributeNames(p, head.typeID);
    if (head.guid != API_Guid{}) {
        for (size_t i = 0; i < names.size(); ++i)
            if (AttributeGuid(head.typeID, names[i]) == head.guid)
                return *index = static_cast<Int32>(i + 1), NoError;
        return APIERR_BADGUID;
    }
    const std::string name = head.uniStringNamePtr
                                 ? head.uniStringNamePtr->ToUtf8()
                                 : std::string(head.name, strnlen(head.name, sizeof head.name));
    if (name.empty()) return APIERR_BADPARS;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return *index = static_cast<Int32>(i + 1), NoError;
    return APIERR_BADNAME;
}

// Fills the header of attribute `index` (1-based, valid); the caller's Unicode name string, when
// given, receives the name too.
void FillHeader(const Project& p, API_AttrTypeID type, Int32 index, API_Attr_Head& head) {
    const std::string name = AttributeNames(p, type)[static_cast<size_t>(index - 1)];
    GS::UniString* const uni = head.uniStringNamePtr;
    head = API_Attr_Head{};
    head.typeID = type;
    head.index = ACAPI_CreateAttributeIndex(index);
    std::memcpy(head.name, name.data(), std::min(name.size(), sizeof head.name - 1));
    head.guid = AttributeGuid(type, name);
    head.uniStringNamePtr = uni;
    if (uni) *uni = GS::UniString(name);
    if (type == API_LayerID) {
        const vfsim::Layer& l = p.Layers()[static_cast<size_t>(index - 1)];
        head.flags =
            static_cast<short>((l.visible ? 0 : APILay_Hidden) | (l.locked ? APILay_Locked : 0));
    }
}

// A material attribute's texture is the one of the modeller material of the same name: its file
// goes out as a new location for the caller to delete. A texture the project holds in memory has
// no file: it is reported at the application's texture folder, missing.
void FillTexture(const Project& p, const std::string& name, API_Texture& t) {
    for (const vfsim::ModelMaterial& m : p.ModelMaterials()) {
        if (m.name != name || m.texture == 0) continue;
        const vfsim::TextureImage& image = p.Textures()[m.texture - 1];
        const std::u16string units = GS::UniString(image.name).Units();
        std::copy_n(units.begin(), std::min(units.size(), std::size(t.texName) - 1), t.texName);
        std::filesystem::path file = image.file;
        if (file.empty())
            file = Host::Get().SpecialFolder(API_ApplicationFolderID) / "Textures" /
                   (image.name + ".png");
        std::error_code ec;
        t.missingPict = !std::filesystem::exists(file, ec);
        t.fileLoc = new IO::Location(GS::UniString(file.string()));
        vfsim::TrackHandedOut(t.fileLoc, "file location", "ACAPI_Attribute_Get");
        return;
    }
}

}  // namespace

GSErrCode ACAPI_Element_GetElemList(const API_ElemType& type, GS::Array<API_Guid>* elemList,
                                    API_ElemFilterFlags filterBits,
                                    const API_Guid& renovationFilterGuid) {
    VFSIM_ENTER("ACAPI_Element_GetElemList");
    if (!elemList) return APIERR_BADPARS;
    if (type.typeID != API_ZombieElemID && !vfsim::ElemTypeName(type.typeID)) return APIERR_BADPARS;
    if (type.variationID != APIVarId_Generic || type.classID != API_Guid{}) return APIERR_BADPARS;
    if ((filterBits & ~kKnownFilters) != 0) return APIERR_BADPARS;
    if (renovationFilterGuid != API_Guid{}) return APIERR_BADID;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    elemList->Clear();
    const bool part = vfsim::IsPartType(type.typeID);
    for (const vfsim::Element& e : project->Elements()) {
        if (part) {
            for (const vfsim::Component& c : e.components)
                if (c.partType == type.typeID && Passes(*project, e, filterBits))
                    elemList->Push(c.guid);
        } else if ((type.typeID == API_ZombieElemID || e.type == type.typeID) &&
                   Passes(*project, e, filterBits)) {
            elemList->Push(e.guid);
        }
    }
    return NoError;
}

GSErrCode ACAPI_Attribute_Search(API_Attr_Head* attrHead) {
    VFSIM_ENTER("ACAPI_Attribute_Search");
    if (!attrHead) return APIERR_BADPARS;
    if (!IsAttrType(attrHead->typeID)) return APIERR_BADID;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    Int32 index = 0;
    if (const GSErrCode err = FindAttribute(*project, *attrHead, &index)) return err;
    FillHeader(*project, attrHead->typeID, index, *attrHead);
    return NoError;
}

GSErrCode ACAPI_Attribute_Get(API_Attribute* attribute) {
    VFSIM_ENTER("ACAPI_Attribute_Get");
    if (!attribute) return APIERR_BADPARS;
    const API_AttrTypeID type = attribute->header.typeID;
    if (!IsAttrType(type)) return APIERR_BADID;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    Int32 index = attribute->header.index.ToInt32_Deprecated();
    if (index == 0) {
        if (const GSErrCode err = FindAttribute(*project, attribute->header, &index)) return err;
    } else if (index < 0 || static_cast<size_t>(index) > AttributeNames(*project, type).size()) {
        return APIERR_BADINDEX;
    }
    API_Attr_Head head = attribute->header;
    FillHeader(*project, type, index, head);
    if (type == API_MaterialID) {
        const vfsim::MaterialAttribute& m = project->Materials()[static_cast<size_t>(index - 1)];
        attribute->material = API_MaterialType{};
        API_MaterialType& out = attribute->material;
        out.head = head;
        out.mtype = APIMater_GeneralID;
        out.surfaceRGB = API_RGBColor{m.surface.r, m.surface.g, m.surface.b};
        out.transpPc = m.transparencyPc;
        FillTexture(*project, m.name, out.texture);
        return NoError;
    }
    if (type == API_LayerID) {
        attribute->layer = API_LayerType{};
        attribute->layer.head = head;
        return NoError;
    }
    attribute->header = head;  // no other type has attributes here; never reached
    return NoError;
}

GSErrCode ACAPI_Sight_CreateSight(void** newSightPtr) {
    VFSIM_ENTER("ACAPI_Sight_CreateSight");
    if (!newSightPtr) return APIERR_BADPARS;
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    *newSightPtr = ToHandle(project->CreateSight());
    return NoError;
}

GSErrCode ACAPI_Sight_SelectSight(void* sight, void** oldSightPtr) {
    constexpr const char* op = "ACAPI_Sight_SelectSight";
    VFSIM_ENTER(op);
    if (!sight) return APIERR_BADPARS;
    auto project = Host::Get().GetProject();
    if (!project || !project->IsLiveSight(ToId(sight))) return BadSight(op, sight);
    const UInt64 previous = project->SelectedSight();
    project->SelectSight(ToId(sight));
    if (oldSightPtr) *oldSightPtr = ToHandle(previous);
    return NoError;
}

GSErrCode ACAPI_Sight_DeleteSight(void* sight) {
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

GSErrCode ACAPI_Sight_GetSelectedSightModel(ModelerAPI::Model& model) {
    VFSIM_ENTER("ACAPI_Sight_GetSelectedSightModel");
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    vfsim::FillModel(&model, project, project->SightModel(project->SelectedSight()));
    return NoError;
}

GSErrCode ACAPI_ModelAccess_GenerateModelWithSeparateComponents(
    const GS::Array<API_Guid>& elements) {
    VFSIM_ENTER("ACAPI_ModelAccess_GenerateModelWithSeparateComponents");
    auto project = Host::Get().GetProject();
    if (!project) return APIERR_NOPLAN;
    if (project->SelectedSight() == project->HostSight()) return APIERR_REFUSEDCMD;
    // Every identifier must name an element or a part; nothing is generated otherwise. Each is
    // looked up once; an element listed itself takes all its parts, listed or not.
    const std::vector<vfsim::Element>& all = project->Elements();
    std::vector<Project::PartRef> named;  // a null component: the element with all its parts
    named.reserve(elements.GetSize());
    std::vector<bool> listed(all.size());
    size_t next = 0;
    for (const API_Guid& g : elements) {
        if (const vfsim::Element* e = ElementOf(*project, g, next)) {
            named.push_back({e, nullptr});
            listed[static_cast<size_t>(e - all.data())] = true;
        } else if (const auto part = project->FindPart(g)) {
            named.push_back(*part);
        } else {
            return APIERR_BADID;
        }
    }
    auto model = std::make_shared<vfsim::GeneratedModel>();
    std::vector<bool> done(all.size());
    std::unordered_set<const vfsim::Component*> doneParts;
    for (const Project::PartRef& n : named) {
        const size_t owner = static_cast<size_t>(n.owner - all.data());
        if (!n.component) {
            if (done[owner]) continue;
            done[owner] = true;
            for (const vfsim::Component& c : n.owner->components)
                model->items.push_back({n.owner, &c});
        } else if (!listed[owner] && doneParts.insert(n.component).second) {
            model->items.push_back({n.owner, n.component});
        }
    }
    project->SetSightModel(project->SelectedSight(), std::move(model));
    return NoError;
}
