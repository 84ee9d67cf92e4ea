// A count of what is going on at the moment (repairs, open boxes): an object
// of this type counts itself in while it lives.
#pragma once

#include <atomic>

namespace Selvarine {

class ScopedCount {
public:
    // Counted only when `counts`.
    explicit ScopedCount(std::atomic<int>& count, bool counts = true) : m_count(counts ? &count : nullptr) {
        if (m_count) ++*m_count;
    }
    ~ScopedCount() {
        if (m_count) --*m_count;
    }
    ScopedCount(const ScopedCount&) = delete;
    ScopedCount& operator=(const ScopedCount&) = delete;

private:
    std::atomic<int>* m_count;
};

}  // namespace Selvarine
