// Bytes held from malloc by the benchmark program (see HeapCounter.cpp).
#pragma once

namespace bench {

void ResetHeapPeak();  // the peak restarts from what is held now
long long HeapLive();
long long HeapPeak();

// Peak heap bytes that fn holds above what was held before it ran.
template <typename Fn>
long long PeakHeapExtra(Fn&& fn) {
    const long long before = HeapLive();
    ResetHeapPeak();
    fn();
    return HeapPeak() - before;
}

}  // namespace bench
