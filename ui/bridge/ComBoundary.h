// Where our code is called across a COM method, a window procedure or a
// thread's start: nothing may throw through it. The body's exceptions become
// results (E_OUTOFMEMORY for a failed allocation, E_FAIL for anything else).
#pragma once

#include <windows.h>

#include <new>

namespace Selvarine::UI {

template <class Body>
[[nodiscard]] HRESULT com_boundary(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace Selvarine::UI
