// COM for the current thread for the life of a scope: every start of COM in
// the programs, their tests and benchmarks goes through it. The end
// uninitialises only when the start succeeded (S_OK, or S_FALSE when the
// thread had COM already), as the two calls must pair.
#pragma once

#include <objbase.h>

namespace Selvarine {

class ComScope {
public:
    explicit ComScope(DWORD apartment = COINIT_APARTMENTTHREADED) noexcept
        : m_result(CoInitializeEx(nullptr, apartment)) {}
    ~ComScope() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    [[nodiscard]] HRESULT result() const noexcept { return m_result; }
    [[nodiscard]] bool started() const noexcept { return SUCCEEDED(m_result); }

private:
    HRESULT m_result;
};

}  // namespace Selvarine
