// The PNG encoder's row filter: all five filters of a row in one pass, and the one with the least
// sum of absolute signed bytes kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vantagefield::png {

// The five filters of one row. cur and above are the raw row and the raw row above it (zeros for
// the first row); bpp is the channel count. One pass forms the four filtered candidates (None is
// the raw row itself) into their row buffers and sums their costs; the winner is then copied out.
class RowFilter {
public:
    RowFilter(size_t rowBytes, size_t bpp)
        : rowBytes_(rowBytes), bpp_(bpp), rows_(new uint8_t[4 * rowBytes]) {}

    // Writes the filter type byte and the filtered row at dst.
    void Filter(const uint8_t* cur, const uint8_t* above, uint8_t* dst) const;

private:
    size_t rowBytes_;
    size_t bpp_;
    std::unique_ptr<uint8_t[]> rows_;  // Sub, Up, Average, Paeth
};
}  // namespace Vantagefield::png
