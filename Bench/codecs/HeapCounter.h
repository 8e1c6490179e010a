// Bytes held from malloc by the benchmark program (see HeapCounter.cpp).
#pragma once

namespace bench {

void ResetHeapPeak();               // the peak restarts from what is held now
void HeapChanged(long long bytes);  // memory taken (or, negative, given back) outside malloc
long long HeapLive();
long long HeapPeak();

// Stretches that belong to someone else (the simulated host inside its calls, with its renderer's
// threads): what any thread takes and gives back while they last is counted apart, and
// OwnHeapPeak() is the most held without it since the last ResetHeapPeak.
void SetAside(bool on);
long long AsideLive();
long long OwnHeapPeak();

// Peak heap bytes that fn holds above what was held before it ran.
template <typename Fn>
long long PeakHeapExtra(Fn&& fn) {
    const long long before = HeapLive();
    ResetHeapPeak();
    fn();
    return HeapPeak() - before;
}

}  // namespace bench
