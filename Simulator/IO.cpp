// IO host library: file locations.
#include "IO.h"

#include <filesystem>

#include "Core/SimHost.h"

namespace IO {

Location::Location(const GS::UniString& path) : path_(path) {}

Location::~Location() {
    vfsim::ForgetHandedOut(this);
}

GSErrCode Location::ToPath(GS::UniString* path) const {
    if (!path || path_.IsEmpty()) return APIERR_BADPARS;
    *path = path_;
    return NoError;
}

GSErrCode Location::AppendToLocal(const GS::UniString& name) {
    if (name.IsEmpty()) return APIERR_BADPARS;
    std::filesystem::path p(path_.ToUtf8());
    p /= name.ToUtf8();
    path_ = GS::UniString(p.string());
    return NoError;
}

GSErrCode Location::DeleteLastLocalName() {
    std::filesystem::path p(path_.ToUtf8());
    if (!p.has_parent_path()) return APIERR_BADPARS;
    path_ = GS::UniString(p.parent_path().string());
    return NoError;
}

GSErrCode Location::GetLastLocalName(GS::UniString* name) const {
    if (!name || path_.IsEmpty()) return APIERR_BADPARS;
    *name = GS::UniString(std::filesystem::path(path_.ToUtf8()).filename().string());
    return NoError;
}

bool Location::IsEmpty() const {
    return path_.IsEmpty();
}

}  // namespace IO
