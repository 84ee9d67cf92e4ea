// Owners of automation values: COM interface pointers (ComPtr), BSTR and
// VARIANT, so that no Release, SysFreeString or VariantClear is written by hand.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <string>
#include <memory>
#include <utility>
#include <vector>

namespace Selvarine {

using Microsoft::WRL::ComPtr;

// An owner that takes over a reference the caller holds (a new object's, or
// one handed over). mingw-w64's ComPtr::Attach adds a reference of its own
// (the SDK's does not), so a reference given to Attach would never be let go.
template <class T>
[[nodiscard]] ComPtr<T> adopt(T* held) noexcept {
    ComPtr<T> owner;
    *owner.GetAddressOf() = held;
    return owner;
}

class Bstr {
public:
    Bstr() noexcept = default;
    explicit Bstr(const wchar_t* text) : m_text(text ? SysAllocString(text) : nullptr) {}
    explicit Bstr(const std::wstring& text) : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Bstr() { reset(); }
    Bstr(Bstr&& other) noexcept : m_text(other.release()) {}
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const noexcept { return m_text; }
    BSTR* put() noexcept {
        reset();
        return &m_text;
    }
    BSTR release() noexcept { return std::exchange(m_text, nullptr); }
    void reset(BSTR text = nullptr) noexcept {
        if (m_text) SysFreeString(m_text);
        m_text = text;
    }
    UINT length() const noexcept { return m_text ? SysStringLen(m_text) : 0; }
    std::wstring str() const { return m_text ? std::wstring(m_text, SysStringLen(m_text)) : std::wstring(); }
    explicit operator bool() const noexcept { return m_text != nullptr; }

private:
    BSTR m_text = nullptr;
};

// A VARIANT that is initialised on construction and cleared on destruction.
class Variant {
public:
    Variant() noexcept { VariantInit(&m_value); }
    ~Variant() { VariantClear(&m_value); }
    Variant(Variant&& other) noexcept {
        m_value = other.m_value;
        VariantInit(&other.m_value);
    }
    Variant& operator=(Variant&& other) noexcept {
        if (this != std::addressof(other)) {
            VariantClear(&m_value);
            m_value = other.m_value;
            VariantInit(&other.m_value);
        }
        return *this;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* get() noexcept { return &m_value; }
    const VARIANT* get() const noexcept { return &m_value; }
    // Clears the value and hands it out to be filled.
    VARIANT* put() noexcept {
        VariantClear(&m_value);
        return &m_value;
    }
    void clear() noexcept { VariantClear(&m_value); }
    // A deep copy of another VARIANT (references read through).
    [[nodiscard]] HRESULT copy_from(const VARIANT& source) noexcept {
        VariantClear(&m_value);
        return VariantCopyInd(&m_value, const_cast<VARIANT*>(&source));
    }
    // Gives the value away (the receiver clears it); this one becomes empty.
    void detach(VARIANT* target) noexcept {
        *target = m_value;
        VariantInit(&m_value);
    }
    const VARIANT& operator*() const noexcept { return m_value; }
    const VARIANT* operator->() const noexcept { return &m_value; }
    VARTYPE type() const noexcept { return m_value.vt; }

private:
    VARIANT m_value;
};

// A row of VARIANTs for IDispatch::Invoke arguments; each cleared at the end.
using VariantArray = std::vector<Variant>;

}  // namespace Selvarine
