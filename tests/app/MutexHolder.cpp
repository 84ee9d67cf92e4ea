// Holds a named mutex as another program would, until it is ended (a test
// starts it in a job of its own):
//   MutexHolder <name> user|none|administrators|refusing [ready-file]
// user: owned by this process's user, as an unelevated program's objects are
//       on Windows; none: the system's default descriptor (Wine then keeps no
//       owner); administrators: owned by the Administrators group, as an
//       elevated instance of ours makes it; refusing: owned by the user, with an
//       access list that lets nobody open it. The ready file, when named, is
//       written once the mutex is held.
#include "base/win/Handles.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

using namespace Selvarine;

namespace {

// "O:<the process user's SID>" followed by the access list.
std::wstring owned_by_this_user(const wchar_t* access_list) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    std::vector<BYTE> buffer(512);
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
        return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    UniqueLocalArray<wchar_t> owned(text);
    return L"O:" + std::wstring(text) + access_list;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) return 2;
    const std::wstring kind = argv[2];
    std::wstring descriptor;
    if (kind == L"user")
        descriptor = owned_by_this_user(L"D:(A;;GA;;;WD)");
    else if (kind == L"refusing")
        descriptor = owned_by_this_user(L"D:P");
    else if (kind == L"administrators")
        descriptor = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";
    else if (kind != L"none")
        return 2;
    UniqueLocal security_descriptor;
    if (!descriptor.empty() && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                   descriptor.c_str(), SDDL_REVISION_1, security_descriptor.put(), nullptr))
        return 3;
    SECURITY_ATTRIBUTES security{sizeof(security), security_descriptor.get(), FALSE};
    UniqueHandle mutex(CreateMutexW(descriptor.empty() ? nullptr : &security, TRUE, argv[1]));
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 4;
    if (argc == 4) {
        UniqueHandle ready(
            CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!ready) return 5;
    }
    Sleep(INFINITE);
    return 0;
}
