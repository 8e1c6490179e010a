// The two time-outs of one HTTP request. A plain value of its own, so the seams context can hold
// one without reaching up into the transport.
#pragma once

namespace Vantagefield {

struct MacHttpTimeouts {
    double requestSeconds = 0;   // longest idle wait between pieces of data
    double resourceSeconds = 0;  // the whole transfer
};

}  // namespace Vantagefield
