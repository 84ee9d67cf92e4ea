// Scope owners for Win32 handle kinds.
#pragma once

#include <windows.h>

#include <utility>

namespace Selvarine {

// A kernel handle closed with CloseHandle; both NULL and INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    ~UniqueHandle() { reset(); }
    // The source is emptied as it is read, so just one owner closes the handle.
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return m_handle; }
    // reset() relies on this to skip CloseHandle for both empty values.
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    // Gives the handle up without closing it; from here the caller has to close it.
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    // The held handle is closed before the new one is stored, so the new one must be a different
    // handle.
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

// A registry key closed with RegCloseKey.
class RegKey {
public:
    RegKey() = default;
    explicit RegKey(HKEY key) : m_key(key) {}
    ~RegKey() { reset(); }
    RegKey(RegKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_key, nullptr));
        return *this;
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    HKEY get() const { return m_key; }
    // For calls that return a key through a pointer. The held key is closed first, so use get() to
    // read the key without losing it.
    HKEY* put() {
        reset();
        return &m_key;
    }
    explicit operator bool() const { return m_key != nullptr; }
    void reset(HKEY key = nullptr) {
        if (m_key) RegCloseKey(m_key);
        m_key = key;
    }

private:
    HKEY m_key = nullptr;
};

// A module loaded with LoadLibrary(Ex).
class UniqueModule {
public:
    explicit UniqueModule(HMODULE module = nullptr) : m_module(module) {}
    // Addresses obtained from the module must not be used after this unless something else keeps
    // it loaded.
    ~UniqueModule() {
        if (m_module) FreeLibrary(m_module);
    }
    // With copying deleted and no move declared, the owner cannot hand the module on; it stays
    // with this object's scope.
    UniqueModule(const UniqueModule&) = delete;
    UniqueModule& operator=(const UniqueModule&) = delete;
    HMODULE get() const { return m_module; }
    explicit operator bool() const { return m_module != nullptr; }

private:
    HMODULE m_module;
};

}  // namespace Selvarine
