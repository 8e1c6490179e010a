// RS host library: resource strings of the current add-on.
#include "RS.h"

#include "Core/SimHost.h"

bool RSGetIndString(GS::UniString* str, GSResID resID, Int32 index, GSResModule module) {
    VFSIM_ENTER_OR("RSGetIndString", false);
    const vfsim::AddOnContext* ctx = vfsim::Host::Get().CurrentAddOn();
    if (!str || !ctx || module != 1) return false;
    auto it = ctx->stringLists.find(resID);
    if (it == ctx->stringLists.end() || index < 1 || index > static_cast<Int32>(it->second.size()))
        return false;
    *str = GS::UniString(it->second[static_cast<size_t>(index - 1)]);
    return true;
}
