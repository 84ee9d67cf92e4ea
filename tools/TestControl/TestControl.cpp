// A stand-in for the bank's browser controls: a DLL with a version block
// (file version 6.0.1.0, product version 7.5.0.0) that registers three control
// classes with regsvr32. It creates no objects; the checks only look at its
// registration, its file and its version.
#include "base/win/WinApplication.h"

#include <windows.h>
#include <olectl.h>
#include <shlwapi.h>

#include <string>

namespace {

struct ControlClass {
    const wchar_t* clsid;
    const wchar_t* name;
};

const ControlClass control_classes[] = {
    {L"{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A71}", L"Selvarine demo security control"},
    {L"{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A72}", L"Selvarine demo signing control"},
    {L"{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A73}", L"Selvarine demo certificate update control"},
};

HMODULE this_module() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

bool set_default(const std::wstring& key, const std::wstring& value) {
    return SHSetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, value.c_str(),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

// Machine-wide (HKLM\Software\Classes), where every user's HKCR sees it.
extern "C" HRESULT __stdcall DllRegisterServer() {
    const std::wstring path = Selvarine::module_file_path(this_module());
    for (const ControlClass& control : control_classes) {
        const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + control.clsid;
        const std::wstring server = key + L"\\InprocServer32";
        const wchar_t apartment[] = L"Apartment";
        if (!set_default(key, control.name) || !set_default(server, path) ||
            SHSetValueW(HKEY_LOCAL_MACHINE, server.c_str(), L"ThreadingModel", REG_SZ, apartment, sizeof(apartment)) !=
                ERROR_SUCCESS)
            return SELFREG_E_CLASS;
    }
    return S_OK;
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
    for (const ControlClass& control : control_classes)
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\CLSID\\") + control.clsid).c_str());
    return S_OK;
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID, REFIID, void** object) {
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return S_OK; }
