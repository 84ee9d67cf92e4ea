// A library planted beside the test programs under a system library's name:
// if the program ever loads it, it claims to be Windows 11.
#include <windows.h>

#include <cwchar>

extern "C" __declspec(dllexport) LPWSTR WINAPI BrandingFormatString(LPCWSTR) {
    static const wchar_t text[] = L"Windows 11 (planted beside the program)";
    auto* copy = static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, sizeof(text)));
    if (copy) std::wmemcpy(copy, text, sizeof(text) / sizeof(wchar_t));
    return copy;
}
