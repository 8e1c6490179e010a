// The two readers of the settings: the host's preferences block and settings.cfg. A first byte
// of 0 feeds the rest to the block reader, anything else to the settings.cfg reader.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Vantagefield::Settings s;
    if (data[0] == 0) {
        const Vantagefield::Settings before;
        if (s.Deserialize(data + 1, size - 1)) {
            // An accepted block reads back to itself.
            const std::string block = s.Serialize();
            Vantagefield::Settings again;
            if (!again.Deserialize(block.data(), block.size()) || again.Serialize() != block)
                std::abort();
        } else if (s.Serialize() != before.Serialize()) {
            std::abort();  // a refused block changes nothing
        }
    } else {
        std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        s.ApplyLocalOverrides(in);
        const int edge = s.extract.highResLongEdge;
        if (edge != 2048 && (edge < 256 || edge > 32767)) std::abort();
        // What the file writer writes, the reader reads back unchanged.
        std::ostringstream out;
        s.WriteLocalFile(out);
        Vantagefield::Settings again;
        std::istringstream back(out.str());
        again.ApplyLocalOverrides(back);
        std::ostringstream out2;
        again.WriteLocalFile(out2);
        if (out.str() != out2.str()) std::abort();
    }
    return 0;
}
