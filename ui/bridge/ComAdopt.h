// Taking over the one reference a newly made COM object comes with.
// mingw-w64's ComPtr::Attach adds a reference of its own (the SDK's does not),
// so a new object given to Attach would never be freed; adopt() is used instead.
#pragma once

#include "base/win/ComTypes.h"

namespace Selvarine::UI {

template <class T>
ComPtr<T> adopt(T* made) noexcept {
    ComPtr<T> owner;
    *owner.GetAddressOf() = made;
    return owner;
}

}  // namespace Selvarine::UI
