// Registers the stand-in browser control under the WebBrowser control's class
// id for the calling thread of this test process only: an activation context
// from StandInBrowser.manifest (beside the test program, with the DLL) is
// active while the registration lives. Nothing in the prefix changes, so
// other programs of the run still get Wine's own control.
#pragma once

#include "base/win/ComTypes.h"
#include "base/win/Handles.h"
#include "tests/ui/control/standin/StandInBrowser.h"

#include <windows.h>

#include <string>

namespace Selvarine::StandIn {

struct ActivationContextTraits {
    using Type = HANDLE;
    static HANDLE none() noexcept { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void free(HANDLE h) noexcept { ReleaseActCtx(h); }
};
using UniqueActivationContext = UniqueResource<ActivationContextTraits>;

class StandInRegistration {
public:
    StandInRegistration() {
        wchar_t path[MAX_PATH] = L"";
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring folder(path, length);
        folder.erase(folder.find_last_of(L'\\') + 1);
        const std::wstring manifest = folder + L"SelvarineStandInBrowser.manifest";
        ACTCTXW context{};
        context.cbSize = sizeof(context);
        context.dwFlags = ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID;
        context.lpSource = manifest.c_str();
        context.lpAssemblyDirectory = folder.c_str();
        m_context.reset(CreateActCtxW(&context));
        if (m_context && !ActivateActCtx(m_context.get(), &m_cookie)) m_cookie = 0;
        m_dll.reset(LoadLibraryW((folder + L"SelvarineStandInBrowser.dll").c_str()));
    }
    ~StandInRegistration() {
        if (m_cookie) DeactivateActCtx(0, m_cookie);
    }
    StandInRegistration(const StandInRegistration&) = delete;
    StandInRegistration& operator=(const StandInRegistration&) = delete;

    bool active() const { return m_cookie != 0 && m_dll.valid(); }

    // The control the dialog made last (with a reference), or null.
    ComPtr<IStandInBrowser> latest() const {
        ComPtr<IStandInBrowser> control;
        if (auto get = function<LatestControlFunction>("StandInLatestControl"))
            if (FAILED(get(control.GetAddressOf()))) control.Reset();
        return control;
    }
    LONG live_objects() const {
        auto count = function<LiveObjectsFunction>("StandInLiveObjects");
        return count ? count() : -1;
    }
    // Creation fails with `result` from now on (S_OK: it succeeds again).
    void fail_creation(HRESULT result) const {
        if (auto fail = function<FailCreationFunction>("StandInFailCreation")) fail(result);
    }

private:
    template <class F>
    F function(const char* name) const {
        return m_dll ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m_dll.get(), name))) : nullptr;
    }
    UniqueActivationContext m_context;
    ULONG_PTR m_cookie = 0;
    UniqueModule m_dll;
};

}  // namespace Selvarine::StandIn
