// One owner for every handle kind: a move-only scope object over a traits
// type that names the handle's type, its "none" values and how it is freed.
// Each kind is one line at the end of this file.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <dbt.h>
#include <setupapi.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <winsvc.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windns.h>

#include <cstdio>
#include <utility>

namespace Selvarine {

// Holds one handle and frees it once. Traits supplies Type, none(), valid() and free(); a value
// that valid() rejects is never passed to free(), so an owner may hold a failed call's result and
// be tested afterwards.
template <class Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept = default;
    // Takes ownership: from here on the caller must not free the value itself.
    explicit UniqueResource(Type value) noexcept : m_value(value) {}
    ~UniqueResource() { reset(); }
    // The source is left at none(), so its destructor frees nothing.
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        // release() runs first, as the argument, so the source is already empty when this object's
        // old handle is freed.
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    // Lends the handle without giving it up; it is good until reset(), put(), an assignment or the
    // destructor frees it.
    Type get() const noexcept { return m_value; }
    bool valid() const noexcept { return Traits::valid(m_value); }
    explicit operator bool() const noexcept { return valid(); }

    // For a call that fills the handle: the old one is freed first.
    Type* put() noexcept {
        // Besides avoiding a leak, this leaves none() in place, so a call that fails without
        // writing to the pointer leaves an empty owner.
        reset();
        return &m_value;
    }
    // The caller must now free the returned handle; this object will not.
    Type release() noexcept { return std::exchange(m_value, Type(Traits::none())); }
    // Freeing keeps the caller's last error, so "reset, then GetLastError"
    // still reports the call that failed.
    void reset(Type value = Type(Traits::none())) noexcept {
        // The member is replaced before the old handle is freed, so it never names a handle
        // already freed. The new value must not be the handle already held, since that one is
        // freed below.
        const Type old = std::exchange(m_value, value);
        if (Traits::valid(old)) {
            const DWORD error = GetLastError();
            Traits::free(old);
            SetLastError(error);
        }
    }

private:
    Type m_value = Type(Traits::none());
};

// Traits for handle types where null means "none".
template <class T, void (*Free)(T)>
struct NullTraits {
    using Type = T;
    // T() is a null pointer for pointer types and 0 for integer ones such as HCRYPTPROV, so one
    // template serves both.
    static constexpr T none() noexcept { return T(); }
    static bool valid(T value) noexcept { return value != T(); }
    static void free(T value) noexcept { Free(value); }
};

namespace HandleFree {
inline void kernel(HANDLE h) { CloseHandle(h); }
inline void key(HKEY h) { RegCloseKey(h); }
inline void module(HMODULE h) { FreeLibrary(h); }
inline void local(HLOCAL h) { LocalFree(h); }
inline void global(HGLOBAL h) { GlobalFree(h); }
inline void task_memory(void* p) { CoTaskMemFree(p); }
inline void cert_store(HCERTSTORE h) { CertCloseStore(h, 0); }
inline void cert_context(PCCERT_CONTEXT c) { CertFreeCertificateContext(c); }
inline void cert_chain(PCCERT_CHAIN_CONTEXT c) { CertFreeCertificateChain(c); }
inline void crypt_provider(HCRYPTPROV h) { CryptReleaseContext(h, 0); }
inline void crypt_key(HCRYPTKEY h) { CryptDestroyKey(h); }
inline void internet(HINTERNET h) { WinHttpCloseHandle(h); }
inline void service(SC_HANDLE h) { CloseServiceHandle(h); }
inline void device_info(HDEVINFO h) { SetupDiDestroyDeviceInfoList(h); }
inline void device_notify(HDEVNOTIFY h) { UnregisterDeviceNotification(h); }
inline void address_info(addrinfoW* a) { FreeAddrInfoW(a); }
inline void dns_records(PDNS_RECORD r) { DnsRecordListFree(r, DnsFreeRecordList); }
inline void c_file(std::FILE* f) { std::fclose(f); }
inline void find_file(HANDLE h) { FindClose(h); }
inline void mapped_view(void* p) { UnmapViewOfFile(p); }
inline void icon(HICON h) { DestroyIcon(h); }
inline void crypt_message(HCRYPTMSG m) { CryptMsgClose(m); }
}  // namespace HandleFree

// Kernel handles: both NULL and INVALID_HANDLE_VALUE mean none.
struct KernelHandleTraits {
    using Type = HANDLE;
    static HANDLE none() noexcept { return nullptr; }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, CreateEventW as NULL; testing both lets
    // one owner take either result. The pseudo handle of GetCurrentProcess equals
    // INVALID_HANDLE_VALUE, so it counts as none too.
    static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void free(HANDLE h) noexcept { HandleFree::kernel(h); }
};
// Search handles of FindFirstFile: INVALID_HANDLE_VALUE means none.
struct FindHandleTraits {
    using Type = HANDLE;
    static HANDLE none() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    // A search handle must be closed with FindClose, not CloseHandle, which is why it has traits
    // apart from kernel handles.
    static void free(HANDLE h) noexcept { HandleFree::find_file(h); }
};
// SetupDiGetClassDevs fails with INVALID_HANDLE_VALUE, which NullTraits would take for a real
// handle.
struct DeviceInfoTraits {
    using Type = HDEVINFO;
    static HDEVINFO none() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(HDEVINFO h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void free(HDEVINFO h) noexcept { HandleFree::device_info(h); }
};

using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using RegKey = UniqueResource<NullTraits<HKEY, HandleFree::key>>;
using UniqueModule = UniqueResource<NullTraits<HMODULE, HandleFree::module>>;
using UniqueLocal = UniqueResource<NullTraits<HLOCAL, HandleFree::local>>;
using UniqueGlobal = UniqueResource<NullTraits<HGLOBAL, HandleFree::global>>;
using UniqueTaskMemory = UniqueResource<NullTraits<void*, HandleFree::task_memory>>;
using UniqueCertStore = UniqueResource<NullTraits<HCERTSTORE, HandleFree::cert_store>>;
using UniqueCertContext = UniqueResource<NullTraits<PCCERT_CONTEXT, HandleFree::cert_context>>;
using UniqueCertChain = UniqueResource<NullTraits<PCCERT_CHAIN_CONTEXT, HandleFree::cert_chain>>;
using UniqueCryptProvider = UniqueResource<NullTraits<HCRYPTPROV, HandleFree::crypt_provider>>;
using UniqueCryptKey = UniqueResource<NullTraits<HCRYPTKEY, HandleFree::crypt_key>>;
using UniqueInternet = UniqueResource<NullTraits<HINTERNET, HandleFree::internet>>;
using UniqueService = UniqueResource<NullTraits<SC_HANDLE, HandleFree::service>>;
using UniqueDeviceInfo = UniqueResource<DeviceInfoTraits>;
using UniqueDeviceNotify = UniqueResource<NullTraits<HDEVNOTIFY, HandleFree::device_notify>>;
using UniqueAddressInfo = UniqueResource<NullTraits<addrinfoW*, HandleFree::address_info>>;
using UniqueDnsRecords = UniqueResource<NullTraits<PDNS_RECORD, HandleFree::dns_records>>;
using UniqueFile = UniqueResource<NullTraits<std::FILE*, HandleFree::c_file>>;
using UniqueMappedView = UniqueResource<NullTraits<void*, HandleFree::mapped_view>>;
using UniqueIcon = UniqueResource<NullTraits<HICON, HandleFree::icon>>;
using UniqueCryptMessage = UniqueResource<NullTraits<HCRYPTMSG, HandleFree::crypt_message>>;

// Typed memory of an allocator that frees through a void pointer.
template <class T, void (*Free)(void*)>
struct MemoryTraits {
    using Type = T*;
    static T* none() noexcept { return nullptr; }
    static bool valid(T* p) noexcept { return p != nullptr; }
    // Only the memory is returned; no destructor of T runs, so T should be plain data.
    static void free(T* p) noexcept { Free(p); }
};
// CoTaskMemAlloc (the shell, COM).
template <class T>
using UniqueTaskArray = UniqueResource<MemoryTraits<T, HandleFree::task_memory>>;
// LocalAlloc (CommandLineToArgvW, FormatMessage).
template <class T>
using UniqueLocalArray = UniqueResource<MemoryTraits<T, HandleFree::local>>;
// GlobalAlloc (the browser's proxy strings).
template <class T>
using UniqueGlobalArray = UniqueResource<MemoryTraits<T, HandleFree::global>>;

}  // namespace Selvarine
