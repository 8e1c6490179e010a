// The add-on's seams as a test changes them: each Set installs the context in force with one edit
// on top; Reset (and the end of the object) puts the earlier contexts back, newest first.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Seams/Seams.h"

namespace vftest {

class TestSeams {
public:
    TestSeams() = default;
    ~TestSeams() { Reset(); }
    TestSeams(const TestSeams&) = delete;
    TestSeams& operator=(const TestSeams&) = delete;

    template <typename Edit>
    void Set(Edit edit) {
        Vantagefield::Seams next = *Vantagefield::Seams::Current();
        edit(next);
        scopes_.push_back(std::make_unique<Vantagefield::ScopedSeams>(std::move(next)));
    }
    void Reset() {
        while (!scopes_.empty()) scopes_.pop_back();
    }

private:
    std::vector<std::unique_ptr<Vantagefield::ScopedSeams>> scopes_;
};

}  // namespace vftest
