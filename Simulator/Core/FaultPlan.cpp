// What a fault line may name: the host operations that consult the fault plan, and the host's
// error codes by name.
#include <algorithm>
#include <charconv>

#include "SimHost.h"

// The linker's bounds of the section the entry macros fill (VFSIM_DECLARE_OPERATION_), this
// library's own: hidden, so that no other module's section of the same name stands in for it.
extern "C" [[gnu::visibility("hidden")]] const vfsim::HostOperation __start_vfsim_operations[];
extern "C" [[gnu::visibility("hidden")]] const vfsim::HostOperation __stop_vfsim_operations[];

namespace vfsim {

namespace {

struct NamedCode {
    const char* name;
    GSErrCode code;
};

// Every APIERR_ name Host/GSRoot.h declares (the build lists them in ErrorCodeNames.inc).
constexpr NamedCode kErrorCodes[] = {
#define VFSIM_ERROR_CODE(name) {#name, name},
#include "ErrorCodeNames.inc"
#undef VFSIM_ERROR_CODE
};

}  // namespace

const std::vector<HostOperation>& HostOperations() {
    static const std::vector<HostOperation> ops = [] {
        std::vector<HostOperation> v(__start_vfsim_operations, __stop_vfsim_operations);
        auto byName = [](const HostOperation& a, const HostOperation& b) {
            return std::string_view(a.name) < std::string_view(b.name);
        };
        std::sort(v.begin(), v.end(), byName);
        // An operation entered from two places is declared twice.
        v.erase(std::unique(v.begin(), v.end(),
                            [](const HostOperation& a, const HostOperation& b) {
                                return std::string_view(a.name) == std::string_view(b.name);
                            }),
                v.end());
        return v;
    }();
    return ops;
}

const HostOperation* FindHostOperation(std::string_view name) {
    const auto& ops = HostOperations();
    auto it = std::lower_bound(
        ops.begin(), ops.end(), name,
        [](const HostOperation& op, std::string_view n) { return std::string_view(op.name) < n; });
    return it != ops.end() && it->name == name ? &*it : nullptr;
}

std::optional<GSErrCode> ParseErrorCode(std::string_view text) {
    for (const NamedCode& c : kErrorCodes)
        if (text == c.name) return c.code;
    if (text.size() < 3 || !(text.starts_with("0x") || text.starts_with("0X"))) return std::nullopt;
    UInt32 v = 0;
    auto [p, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), v, 16);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return static_cast<GSErrCode>(v);
}

const char* ErrorCodeName(GSErrCode code) {
    for (const NamedCode& c : kErrorCodes)
        if (c.code == code) return c.name;
    return nullptr;
}

}  // namespace vfsim
