// File locations of the host.
#pragma once

#include "GSRoot.h"

namespace IO {

class Location {
public:
    Location() = default;
    explicit Location(const GS::UniString& path);
    Location(const Location&) = default;
    Location& operator=(const Location&) = default;
    ~Location();  // the host counts the locations it hands out until they are deleted

    // The path as text; APIERR_BADPARS when the location is empty.
    GSErrCode ToPath(GS::UniString* path) const;
    GSErrCode AppendToLocal(const GS::UniString& name);
    GSErrCode DeleteLastLocalName();
    GSErrCode GetLastLocalName(GS::UniString* name) const;
    bool IsEmpty() const;

private:
    GS::UniString path_;
};

}  // namespace IO
