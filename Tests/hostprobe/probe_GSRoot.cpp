// GSRoot.h as the host's reference spells it: the integer types, the error codes with their
// values, the null GUID and the length of the fixed Unicode name fields.
#include <type_traits>

#include "GSRoot.h"

namespace hostprobe {

static_assert(sizeof(Int8) == 1 && sizeof(UInt16) == 2 && sizeof(Int32) == 4 &&
              sizeof(UInt64) == 8);
static_assert(std::is_same_v<GSErrCode, Int32>);
static_assert(std::is_same_v<GS::uchar_t, GS::UniChar> && sizeof(GS::uchar_t) == 2);

// The host's error codes, by the values of its error-code page.
constexpr GSErrCode Code(UInt32 hex) {
    return static_cast<GSErrCode>(hex);
}
static_assert(NoError == 0);
static_assert(APIERR_GENERAL == Code(0x81060001) && APIERR_GENERAL == -2130313215);
static_assert(APIERR_MEMFULL == Code(0x81060002));
static_assert(APIERR_CANCEL == Code(0x81060003));
static_assert(APIERR_BADID == Code(0x81060065));
static_assert(APIERR_BADINDEX == Code(0x81060066));
static_assert(APIERR_BADNAME == Code(0x81060067));
static_assert(APIERR_BADPARS == Code(0x81060068));
static_assert(APIERR_BADWINDOW == Code(0x8106006B));
static_assert(APIERR_BADPLATFORMSIGN == Code(0x8106006D));
static_assert(APIERR_NOPLAN == Code(0x810600CB));
static_assert(APIERR_DELETED == Code(0x8106012E));
static_assert(APIERR_NOTMINE == Code(0x81060132));
static_assert(APIERR_NOACCESSRIGHT == Code(0x81060133));
static_assert(APIERR_MODULNOTINSTALLED == Code(0x81060191));
static_assert(APIERR_MODULCMDNOTSUPPORTED == Code(0x81060193));
static_assert(APIERR_NOTSUPPORTED == Code(0x81060387));
static_assert(APIERR_REFUSEDCMD == Code(0x81060388));
static_assert(APIERR_REFUSEDPAR == Code(0x81060389));
static_assert(API_UniLongNameLen > 0);

// A GUID parameter that defaults to "none" is spelled with the null GUID.
void TakesAGuid(const API_Guid& guid = APINULLGuid);
bool IsNull(const API_Guid& guid) {
    return guid == APINULLGuid;
}

// A Unicode string crosses a printf-style parameter as its 8-bit C string.
const char* AsCString(const GS::UniString::CStr& text) {
    return text.Get();
}
GS::UniString FromField(const GS::uchar_t (&field)[API_UniLongNameLen]) {
    return GS::UniString(field);
}

}  // namespace hostprobe
