#include "base/win/ProcessStartup.h"

#include "External/include/openssl/OpenSSLHelper.h"
#include "base/win/Logging.h"
#include "base/win/ProcessEnvironment.h"
#include "base/win/SystemLibrary.h"
#include "base/win/WinApplication.h"

namespace Selvarine {

using Assistant::debug_printf;

namespace {

const ProcessStartup* the_startup = nullptr;

bool is_web_address(const std::wstring& value) {
    const auto starts = [&](const wchar_t* prefix) {
        const std::size_t length = wcslen(prefix);
        return value.size() >= length && CompareStringOrdinal(value.c_str(), static_cast<int>(length), prefix,
                                                              static_cast<int>(length), TRUE) == CSTR_EQUAL;
    };
    return starts(L"http://") || starts(L"https://");
}

}  // namespace

std::wstring absolute_path_argument(const std::wstring& value) {
    if (value.empty() || is_web_address(value)) return value;
    const DWORD size = GetFullPathNameW(value.c_str(), 0, nullptr, nullptr);
    if (size == 0) return value;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(value.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return value;
    full.resize(length);
    return full;
}

ProcessStartup::ProcessStartup(std::vector<std::wstring>* arguments, const std::vector<std::wstring>& path_options) {
    // Before anything loads a library: only the system folder is searched.
    restrict_library_search();
    // Before any library reads its settings from the user's environment.
    remove_untrusted_environment();

    // Paths given relative to the starting folder, before that folder is left.
    for (std::size_t i = 0; arguments && i + 1 < arguments->size(); ++i) {
        std::vector<std::wstring>& list = *arguments;
        for (const std::wstring& option : path_options) {
            if (list[i] != option || list[i + 1].rfind(L"--", 0) == 0) continue;
            list[i + 1] = absolute_path_argument(list[i + 1]);
            ++i;
            break;
        }
    }

    // The starting folder is the user's: no program is looked for there, and
    // nothing relative is opened there. Both reach the programs started too.
    SetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", L"1");
    wchar_t system_folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || !SetCurrentDirectoryW(system_folder))
        debug_printf("start: the current folder stays the starting folder (error %lu)", GetLastError());

    const std::wstring folder = executable_folder();
    if (!folder.empty()) SetEnvironmentVariableW(L"AppPath", folder.c_str());

    // Later lookups by name (envelope, installer digests) rely on this.
    Crypto::register_crypto_algorithms();

    m_com.emplace();
    the_startup = this;
}

ProcessStartup::~ProcessStartup() {
    if (the_startup == this) the_startup = nullptr;
    Crypto::release_crypto_algorithms();
    m_com.reset();
}

const ProcessStartup* process_startup() { return the_startup; }

}  // namespace Selvarine
