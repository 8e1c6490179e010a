#include "Script.h"

#include <charconv>

namespace vfsim {

std::vector<std::string> SplitScriptLine(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    bool inQuote = false, have = false;
    for (char c : line) {
        if (c == '"') {
            inQuote = !inQuote;
            have = true;
        } else if (!inQuote && (c == ' ' || c == '\t')) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur.push_back(c);
            have = true;
        }
    }
    if (have) out.push_back(cur);
    return out;
}

std::string ScriptLineRest(const std::string& line, size_t words) {
    size_t i = 0;
    const size_t n = line.size();
    auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    for (size_t w = 0; w < words; ++w) {
        while (i < n && blank(i)) ++i;
        if (i == n) return {};
        // One word: up to a blank outside quotes, as SplitScriptLine reads it.
        for (bool inQuote = false; i < n && (inQuote || !blank(i)); ++i)
            if (line[i] == '"') inQuote = !inQuote;
    }
    while (i < n && blank(i)) ++i;
    std::string rest = line.substr(i);
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    return rest;
}

std::string JoinScriptWords(const std::vector<std::string>& words, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) out += (i > from ? " " : "") + words[i];
    return out;
}

bool ParseWhole(const std::string& s, long long lo, long long hi, long long* v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v);
    return ec == std::errc() && p == s.data() + s.size() && *v >= lo && *v <= hi;
}

}  // namespace vfsim
