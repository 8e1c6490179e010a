// IO.h as the Parts spell it (the host's reference is silent on the IO library): a file location
// made from a path, walked up and down, and read back as a path.
#include "IO.h"

namespace hostprobe {

GSErrCode LocationOf(const GS::UniString& folder, const GS::UniString& file, GS::UniString* out) {
    IO::Location location(folder);
    if (location.IsEmpty()) return APIERR_BADPARS;
    if (GSErrCode err = location.AppendToLocal(file); err != NoError) return err;
    GS::UniString name;
    if (GSErrCode err = location.GetLastLocalName(&name); err != NoError) return err;
    if (GSErrCode err = location.DeleteLastLocalName(); err != NoError) return err;
    if (GSErrCode err = location.AppendToLocal(name); err != NoError) return err;
    const IO::Location copy = location;
    return copy.ToPath(out);
}

}  // namespace hostprobe
