// Emptying the browser's caches: the TLS session cache and the URL cache
// (history, cached content, cookies). Best effort: nothing is reported.
#pragma once

#include <cstdint>

namespace Selvarine::Assistant {

// The calls the cleaning makes, so that tests can stand in for the system's
// cache where it lacks them. Handles and group ids are opaque here.
class BrowserCacheCalls {
public:
    virtual ~BrowserCacheCalls() = default;
    // -1 when the SSL cache function is missing, else its answer (0 or 1).
    virtual int empty_ssl_cache() = 0;
    virtual void end_browser_session() = 0;
    // Raises the header counter where wininet offers it.
    virtual void increment_header_data(std::uint32_t index) = 0;
    virtual void clear_history() = 0;
    // Group enumeration: null when there is none (or on error).
    virtual void* find_first_group(std::int64_t& group) = 0;
    virtual bool find_next_group(void* find, std::int64_t& group) = 0;
    virtual bool delete_group(std::int64_t group, std::uint32_t flags) = 0;
    // Entry enumeration into the caller's buffer (an entry-information record
    // whose size field the caller sets); false with the last error on failure.
    virtual void* find_first_entry(std::uint32_t filter, void* buffer, std::uint32_t& size) = 0;
    virtual bool find_next_entry(void* find, void* buffer, std::uint32_t& size) = 0;
    virtual std::uint32_t last_error() = 0;
    virtual bool delete_entry(const wchar_t* url) = 0;
    virtual void close_find(void* find) = 0;
};
// Null restores the system's calls.
void set_browser_cache_calls(BrowserCacheCalls* calls);

// Empties the TLS session cache (target null: all entries); false when it could not.
bool ClearSslState(const wchar_t* target);
// what: 1 browsing history, 2 cached content, 4 cookies. Answers 0.
int ClearUrlCache(std::uint32_t what);
// The engine's "cache" routine: the SSL state, then history and content (not cookies).
void clean_browser_cache_routine();

}  // namespace Selvarine::Assistant
