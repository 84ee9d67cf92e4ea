// Our COM objects: one base counts the references and answers QueryInterface
// from the list of interfaces the object implements, and make_com makes one.
// mingw-w64 has no WRL RuntimeClass, so the base is ours.
//
//   class Sink final : public ComObject<Sink, IDispatch> { ... };
//   ComPtr<Sink> sink = make_com<Sink>(arguments...);
//
// QueryInterface answers IUnknown and each listed interface by its IID. An
// object that answers more (an interface's base reached through one of two
// paths, an IID known only at run time) defines
//   void* query_more(REFIID iid) noexcept
// returning the pointer to hand out, or null. The object is freed by its last
// Release, on whichever thread that comes; its destructor may be private when
// the class names the base its friend (friend ComObject;).
#pragma once

#include "base/win/ComTypes.h"

#include <unknwn.h>

#include <atomic>
#include <type_traits>
#include <utility>

namespace Selvarine {

template <class Derived, class First, class... Others>
class ComObject : public First, public Others... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown)
            *out = static_cast<First*>(this);
        else
            *out = find<First, Others...>(iid);
        if (!*out) *out = static_cast<Derived*>(this)->query_more(iid);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const ULONG left = --m_references;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    // With one reference, for its maker (make_com hands it over).
    ComObject() noexcept = default;
    ~ComObject() = default;

    // None beyond the listed interfaces unless the object says otherwise.
    void* query_more(REFIID) noexcept { return nullptr; }

private:
    template <class Interface, class... Rest>
    void* find(REFIID iid) noexcept {
        static_assert(std::is_base_of_v<IUnknown, Interface>, "a COM interface");
        if (iid == __uuidof(Interface)) return static_cast<Interface*>(this);
        if constexpr (sizeof...(Rest) > 0)
            return find<Rest...>(iid);
        else
            return nullptr;
    }

    std::atomic<ULONG> m_references{1};
};

// A new object of ours, owned by the pointer that comes back: it takes over the
// one reference the object is made with. Throws std::bad_alloc as new does;
// the COM boundary turns that into E_OUTOFMEMORY.
template <class T, class... Arguments>
[[nodiscard]] ComPtr<T> make_com(Arguments&&... arguments) {
    return adopt(new T(std::forward<Arguments>(arguments)...));
}

}  // namespace Selvarine
