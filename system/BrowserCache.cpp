/*
 * Empties the TLS session cache and the WinINet URL cache through a replaceable set of calls, the
 * system's own by default. ClearSslState and ClearUrlCache each load that shared pointer once and
 * keep to it until they return. The URL part runs in a fixed order: history, then cache groups,
 * then single entries, read one at a time into a growing buffer and deleted by their URL. Failed
 * deletions are passed over, and search handles close when their scope ends.
 */
#include "system/BrowserCache.h"

#include "base/win/ComTypes.h"
#include "system/CacheLibraries.h"

#include <windows.h>
#include <wininet.h>
#include <urlhist.h>

#include <atomic>
#include <vector>

namespace Selvarine::Assistant {
namespace {

const CLSID url_history_class = {0x3C374A40, 0xBAE4, 0x11CF, {0xBF, 0x7D, 0x00, 0xAA, 0x00, 0x69, 0x46, 0xEE}};
const IID url_history_stg2 = {0xAFA0DC11, 0xC313, 0x11D0, {0x83, 0x1A, 0x00, 0xC0, 0x4F, 0xD5, 0xAE, 0x38}};

class SystemCacheCalls : public BrowserCacheCalls {
public:
    int empty_ssl_cache() override { return call_ssl_empty_cache(); }
    void end_browser_session() override {
        InternetSetOptionW(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
    }
    void increment_header_data(std::uint32_t index) override { call_increment_url_cache_header(index); }
    void clear_history() override {
        // Needs COM initialised on the calling thread; otherwise the creation fails and the
        // history stays as it is, without a report.
        ComPtr<IUrlHistoryStg2> history;
        if (SUCCEEDED(CoCreateInstance(url_history_class, nullptr, CLSCTX_INPROC_SERVER, url_history_stg2,
                                       reinterpret_cast<void**>(history.GetAddressOf()))) &&
            history)
            history->ClearHistory();
    }
    void* find_first_group(std::int64_t& group) override {
        // Starts at 0, so that a failed search leaves the caller a defined id beside the null
        // handle.
        GROUPID id = 0;
        HANDLE find = FindFirstUrlCacheGroup(0, CACHEGROUP_SEARCH_ALL, nullptr, 0, &id, nullptr);
        group = id;
        return find;
    }
    bool find_next_group(void* find, std::int64_t& group) override {
        GROUPID id = 0;
        const bool found = FindNextUrlCacheGroup(find, &id, nullptr) != FALSE;
        group = id;
        return found;
    }
    bool delete_group(std::int64_t group, std::uint32_t flags) override {
        return DeleteUrlCacheGroup(group, flags, nullptr) != FALSE;
    }
    void* find_first_entry(std::uint32_t filter, void* buffer, std::uint32_t& size) override {
        // DWORD is unsigned long, a different type from uint32_t, so the call gets a local to
        // write to. Copying it back matters most on failure: with ERROR_INSUFFICIENT_BUFFER it
        // holds the bytes the entry needs, which EntryBuffer::grow is then given.
        DWORD room = size;
        HANDLE find = FindFirstUrlCacheEntryExW(
            nullptr, 0, filter, 0, static_cast<LPINTERNET_CACHE_ENTRY_INFOW>(buffer), &room, nullptr, nullptr, nullptr);
        size = room;
        return find;
    }
    bool find_next_entry(void* find, void* buffer, std::uint32_t& size) override {
        DWORD room = size;
        const bool found = FindNextUrlCacheEntryExW(find, static_cast<LPINTERNET_CACHE_ENTRY_INFOW>(buffer), &room,
                                                    nullptr, nullptr, nullptr) != FALSE;
        size = room;
        return found;
    }
    std::uint32_t last_error() override { return GetLastError(); }
    bool delete_entry(const wchar_t* url) override { return DeleteUrlCacheEntryW(url) != FALSE; }
    void close_find(void* find) override { FindCloseUrlCache(find); }
};

SystemCacheCalls system_cache_calls;
// Atomic for the pointer alone: a replacement stays owned by whoever set it and must outlive a
// cleaning that has already loaded it.
std::atomic<BrowserCacheCalls*> cache_calls{&system_cache_calls};

// An enumeration handle of the cache calls, closed when it goes.
class CacheFind {
public:
    CacheFind(BrowserCacheCalls& calls, void* find) : m_calls(calls), m_find(find) {}
    ~CacheFind() {
        if (m_find) m_calls.close_find(m_find);
    }
    // A copy would close the same handle twice.
    CacheFind(const CacheFind&) = delete;
    CacheFind& operator=(const CacheFind&) = delete;
    void* get() const { return m_find; }

private:
    BrowserCacheCalls& m_calls;
    void* m_find;
};

// The entry record in a buffer that grows to what the call asks for.
class EntryBuffer {
public:
    EntryBuffer() : m_bytes(2048 / sizeof(std::uint64_t)) {}
    void* prepare() {
        auto* info = static_cast<INTERNET_CACHE_ENTRY_INFOW*>(data());
        // The size of the fixed record, not of the buffer. grow() zeroes it, so prepare() has to
        // run before each call, retries included.
        info->dwStructSize = sizeof(INTERNET_CACHE_ENTRY_INFOW);
        return info;
    }
    std::uint32_t room() const { return static_cast<std::uint32_t>(m_bytes.size() * sizeof(std::uint64_t)); }
    // False when the size asked for is no larger than the buffer already is.
    bool grow(std::uint32_t asked) {
        // Refusing here ends the callers' retry loops, which would otherwise repeat the same
        // failing call for ever.
        if (asked <= room()) return false;
        // Rounds up to whole words: 2050 bytes asked for give (2050 + 7) / 8 = 257 words, or 2056
        // bytes. The old contents are dropped, so the failed call has to be repeated.
        m_bytes.assign((asked + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
        return true;
    }
    const wchar_t* source_url() const {
        // The text lies in this same buffer, so the pointer holds only until the next find or
        // grow.
        return static_cast<const INTERNET_CACHE_ENTRY_INFOW*>(static_cast<const void*>(m_bytes.data()))
            ->lpszSourceUrlName;
    }
    void* data() { return m_bytes.data(); }

private:
    std::vector<std::uint64_t> m_bytes;  // aligned for the record
};

}  // namespace

void set_browser_cache_calls(BrowserCacheCalls* calls) { cache_calls = calls ? calls : &system_cache_calls; }

bool ClearSslState(const wchar_t* target) {
    (void)target;  // every entry: the cleaning never names one
    BrowserCacheCalls& calls = *cache_calls.load();
    // Both -1 and 0 stop here, leaving the browser session and the header counter untouched.
    if (calls.empty_ssl_cache() != 1) return false;
    calls.end_browser_session();
    calls.increment_header_data(14);
    return true;
}

int ClearUrlCache(std::uint32_t what) {
    BrowserCacheCalls& calls = *cache_calls.load();
    if (what & 1) calls.clear_history();
    if (!(what & (2 | 4))) return 0;

    std::int64_t group = 0;
    {
        // The inner scope closes the group search before the entry search begins.
        CacheFind find(calls, calls.find_first_group(group));
        if (find.get()) {
            do {
                calls.delete_group(group, CACHEGROUP_FLAG_FLUSHURL_ONDELETE);
            } while (calls.find_next_group(find.get(), group));
        }
    }

    std::uint32_t filter = 0x1000C;    // sticky, edited and sparse entries
    // A what of 3 makes the filter 0x1000D, 4 makes it 0x11000C and 6 makes it 0x11000D.
    if (what & 2) filter |= 0x1;       // normal entries
    if (what & 4) filter |= 0x100000;  // cookies
    EntryBuffer buffer;
    std::uint32_t size = buffer.room();
    void* first = calls.find_first_entry(filter, buffer.prepare(), size);
    // The error has to be read straight after the failed call, before another call can change it.
    // An error other than a short buffer leaves the handle null and ends the work below.
    while (!first && calls.last_error() == ERROR_INSUFFICIENT_BUFFER && buffer.grow(size)) {
        size = buffer.room();
        first = calls.find_first_entry(filter, buffer.prepare(), size);
    }
    CacheFind find(calls, first);
    if (!find.get()) return 0;
    for (;;) {
        // Deleting comes before the next find, which overwrites the buffer the URL points into.
        const wchar_t* url = buffer.source_url();
        if (url) calls.delete_entry(url);
        // The previous call may have left the size of its own entry here, so the full room is
        // stated again.
        size = buffer.room();
        bool found = calls.find_next_entry(find.get(), buffer.prepare(), size);
        while (!found && calls.last_error() == ERROR_INSUFFICIENT_BUFFER && buffer.grow(size)) {
            size = buffer.room();
            found = calls.find_next_entry(find.get(), buffer.prepare(), size);
        }
        if (!found) break;
    }
    return 0;
}

void clean_browser_cache_routine() {
    // The result is dropped, so a failed TLS step does not keep the URL cache from being emptied.
    ClearSslState(nullptr);
    ClearUrlCache(1 | 2);
}

}  // namespace Selvarine::Assistant
