// vfsim's script reader: every line of the input split into its words. Words hold no line break,
// unquoted blanks never reach a word, and the rest of a line after its first k words, as written,
// splits into the line's words from k on.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "vfsim/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string line; std::getline(in, line);) {
        const bool quoted = line.find('"') != std::string::npos;
        const auto words = vfsim::SplitScriptLine(line);
        for (const std::string& word : words) {
            if (word.find('\n') != std::string::npos) std::abort();
            if (!quoted && word.find_first_of(" \t") != std::string::npos) std::abort();
        }
        if (line.find('\r') != std::string::npos) continue;  // the rest drops a final one
        for (size_t k = 0; k <= words.size(); ++k) {
            const auto rest = vfsim::SplitScriptLine(vfsim::ScriptLineRest(line, k));
            if (rest != std::vector<std::string>(words.begin() + static_cast<long>(k), words.end()))
                std::abort();
        }
    }
    return 0;
}
