// COM for the current thread for the life of a scope. The end uninitialises
// only when the start succeeded (S_OK, or S_FALSE when the thread had COM
// already), as the two calls must pair.
#pragma once

#include "base/win/Logging.h"

#include <objbase.h>

#include <functional>

namespace Selvarine::UI {

class ComInitialization {
public:
    explicit ComInitialization(DWORD apartment = COINIT_APARTMENTTHREADED) noexcept
        : m_result(CoInitializeEx(nullptr, apartment)) {}
    ~ComInitialization() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;

    [[nodiscard]] HRESULT result() const noexcept { return m_result; }

private:
    HRESULT m_result;
};

// The worker scope of both dialogs' call queues: each worker runs its calls in
// a single-threaded apartment of its own (without one when COM refuses it).
inline void run_in_com_apartment(const std::function<void()>& run) {
    const ComInitialization com;
    if (FAILED(com.result()))
        Assistant::debug_printf("call queue: COM initialisation failed (0x%08lx)",
                                static_cast<unsigned long>(com.result()));
    run();
}

}  // namespace Selvarine::UI
