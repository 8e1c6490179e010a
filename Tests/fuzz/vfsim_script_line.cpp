// vfsim's script reader: every line of the input split into its words. Words hold no line break,
// and unquoted blanks never reach a word.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "vfsim/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string line; std::getline(in, line);) {
        const bool quoted = line.find('"') != std::string::npos;
        for (const std::string& word : vfsim::SplitScriptLine(line)) {
            if (word.find('\n') != std::string::npos) std::abort();
            if (!quoted && word.find_first_of(" \t") != std::string::npos) std::abort();
        }
    }
    return 0;
}
