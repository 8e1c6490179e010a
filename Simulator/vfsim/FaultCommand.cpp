// The handler of vfsim's `fault` command: a planned failure of a host operation. Everything the
// line names is checked before anything is planned, so a fault that could never fire (a misspelt
// operation, a throw where the operation returns a code) stops the run instead of passing a test
// that tested nothing. CommandTable.cpp lists it.
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "Core/SimHost.h"

namespace vfsim {

namespace {

struct PictureFaultName {
    const char* name;
    PictureFault kind;
};
constexpr PictureFaultName kPictureFaults[] = {
    {"empty-file", PictureFault::EmptyFile},     {"truncated-file", PictureFault::TruncatedFile},
    {"wrong-format", PictureFault::WrongFormat}, {"narrower", PictureFault::NarrowerByOne},
    {"resized", PictureFault::ResizedAfter},
};
constexpr const char* kSave = "ACAPI_ProjectOperation_Save";
constexpr const char* kShowAll = "ACAPI_View_ShowAllIn3D";

size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string UnknownOperation(const std::string& op) {
    std::string message = "'" + op + "' is not a host operation the simulator implements";
    const HostOperation* best = nullptr;
    size_t bestDistance = 4;  // suggest only a near miss
    for (const HostOperation& known : HostOperations()) {
        const size_t d = EditDistance(op, known.name);
        if (d < bestDistance) best = &known, bestDistance = d;
    }
    return best ? message + " (did you mean " + best->name + "?)" : message;
}

std::string Hex(GSErrCode code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return buf;
}

// The planned fault's form for the runner's line: the code by name and value.
std::string Described(const Fault& f) {
    if (f.throws) return "throw";
    const char* name = ErrorCodeName(f.code);
    return name ? std::string(name) + " (" + Hex(f.code) + ")" : Hex(f.code);
}

// A kind that spoils what an operation does instead of failing it.
bool PlanKind(const ScriptArgs& a, bool countGiven, long long nth, bool from, ScriptContext& ctx,
              std::string* err) {
    const std::string& op = a[1];
    const std::string& kind = a[2];
    if (kind == "leaves-window") {
        if (op != kShowAll)
            return *err = "leaves-window applies to " + std::string(kShowAll), false;
        if (countGiven)
            return *err = "leaves-window holds from now on: it takes no N or from", false;
        if (!Host::Get().GetProject()) return *err = "no project is open", false;
        view::SetShowAllLeavesWindow(true);
    } else {
        const auto* k = std::find_if(std::begin(kPictureFaults), std::end(kPictureFaults),
                                     [&](const PictureFaultName& p) { return kind == p.name; });
        if (op != kSave) return *err = kind + " applies to " + std::string(kSave), false;
        if (!Host::Get().GetProject()) return *err = "no project is open", false;
        view::PlanPictureFault(k->kind, static_cast<int>(nth), from);
    }
    ctx.out << "[vfsim] fault planned: " << op << " " << kind << std::endl;
    return true;
}

bool IsKind(const std::string& word) {
    return word == "leaves-window" ||
           std::any_of(std::begin(kPictureFaults), std::end(kPictureFaults),
                       [&](const PictureFaultName& p) { return word == p.name; });
}

}  // namespace

bool RunFault(const ScriptArgs& a, ScriptContext& ctx, std::string* err) {
    if (a.size() < 3 || a.size() > 5)
        return *err = "usage: fault OP CODE|throw|KIND [N] [from]", false;
    long long nth = 1;
    bool from = false;
    if (a.size() >= 4 && !ParseWhole(a[3], 1, 1000000, &nth))
        return *err = "N is the call to fail, counted from now: 1 to 1000000, not '" + a[3] + "'",
               false;
    if (a.size() == 5) {
        if (a[4] != "from") return *err = "the word after N is `from`, not '" + a[4] + "'", false;
        from = true;
    }
    const std::string& op = a[1];
    const std::string& what = a[2];
    if (IsKind(what)) return PlanKind(a, a.size() > 3, nth, from, ctx, err);

    const HostOperation* known = FindHostOperation(op);
    if (!known) return *err = UnknownOperation(op), false;
    Fault f;
    f.op = op;
    f.nth = static_cast<int>(nth);
    f.fromThen = from;
    if (what == "throw") {
        if (known->form != FaultForm::Throw)
            return *err = op + " returns an error code and never throws: plan a CODE instead",
                   false;
        f.throws = true;
    } else {
        const std::optional<GSErrCode> code = ParseErrorCode(what);
        if (!code)
            return *err = "'" + what +
                          "' is no error code (a name Host/GSRoot.h declares, such as "
                          "APIERR_GENERAL, or hexadecimal such as 0x81060001), nor throw or a "
                          "kind",
                   false;
        if (*code == NoError) return *err = "a fault's code is not NoError (0)", false;
        if (known->form != FaultForm::Code)
            return *err = op + " has no error code: a planned fault makes it throw (fault " + op +
                          " throw)",
                   false;
        f.code = *code;
    }
    Host::Get().PlanFault(f);
    ctx.out << "[vfsim] fault planned: " << op << " " << Described(f) << " on call " << nth
            << (from ? " and every call after it" : "") << std::endl;
    return true;
}

}  // namespace vfsim
