// Operating-system and browser facts shared by the program.
#pragma once

#include <string>

namespace Selvarine::Assistant {

std::wstring GetIEVersion();
std::wstring GetWindowsProductName();
bool IsWindows10();
bool IsWindows11();
// True for a 32-bit process on 64-bit Windows.
bool IsWow64();
// Turn file-system redirection of the calling thread off and back on (WOW64 only).
void DisableWow64Redirection();
void RevertWow64Redirection();
// GetVersionExW succeeded and the major version is above 5; outputs are optional.
bool IsVistaOrLater(unsigned* major = nullptr, unsigned* minor = nullptr, unsigned* build = nullptr);
bool Is64BitWindows();

}  // namespace Selvarine::Assistant
