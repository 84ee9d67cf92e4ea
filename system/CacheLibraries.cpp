/*
 * Looks up two cache functions by name and calls each while a local owner keeps its library
 * loaded; a missing library or export is an ordinary outcome, not an error.
 */
#include "system/CacheLibraries.h"

#include "base/win/Handles.h"
#include "base/win/SystemLibrary.h"

namespace Selvarine::Assistant {

int call_ssl_empty_cache() {
    const UniqueModule schannel(load_system_library(L"schannel.dll"));
    if (!schannel) return -1;
    using Empty = BOOL(WINAPI*)(LPWSTR, DWORD);
    const auto empty =
        reinterpret_cast<Empty>(reinterpret_cast<void*>(GetProcAddress(schannel.get(), "SslEmptyCacheW")));
    if (!empty) return -1;
    // Any non-zero BOOL becomes 1, the one answer ClearSslState goes on with.
    return empty(nullptr, 0) ? 1 : 0;
}

void call_increment_url_cache_header(std::uint32_t index) {
    const UniqueModule wininet(load_system_library(L"wininet.dll"));
    if (!wininet) return;
    using Increment = BOOL(WINAPI*)(DWORD, LPDWORD);
    const auto increment = reinterpret_cast<Increment>(
        reinterpret_cast<void*>(GetProcAddress(wininet.get(), "IncrementUrlCacheHeaderData")));
    // Takes the counter's new value, which is not used.
    DWORD value = 0;
    if (increment) increment(index, &value);
}

}  // namespace Selvarine::Assistant
