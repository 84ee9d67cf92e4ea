// Download throughput over loopback, each transport against a peer that does
// the same work with nothing around it:
//   the agent's GetHttpFile (WinHTTP path)  vs  a bare WinHTTP read loop that
//     writes the file in the same 256 KiB blocks
//   httpGetFileCurl                          vs  a bare libcurl loop (the same library, in this
//     process) with the same 256 KiB receive buffer and 256 KiB file buffer
//   (the script also times the native curl command line, which measures the
//   host's sockets rather than Wine's)
// The two of a pair take turns, the first alternating from round to round
// (A B, B A, ...), since the one measured first in a round was measured
// about 10 % apart.
// http_bench <host> <port> <path> <bytes> <rounds>: prints the peers'
// settings, one line per measure, "name MB/s", the median of the rounds, then
// each pair's ratios by order and the median of all rounds.
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "network/CurlHandles.h"
#include "network/CurlTransfer.h"
#include "network/HttpAgent.h"

#include <curl/curl.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace Selvarine;
using namespace Selvarine::Network;

namespace {

double median_seconds(int rounds, const std::function<bool()>& run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) return -1;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The product's block for the file (and, on the curl path, the receive buffer).
constexpr std::size_t block = 256 * 1024;

// The plainest WinHTTP download: one session, one request, read what is
// waiting into a 256 KiB block and write each full block (as the agent does).
bool bare_winhttp(const std::wstring& host, INTERNET_PORT port, const std::wstring& path, const std::wstring& file) {
    // Owned in the order they close: the request before its connection and session.
    const Selvarine::UniqueInternet session(
        WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    const Selvarine::UniqueInternet connection(WinHttpConnect(session.get(), host.c_str(), port, 0));
    const Selvarine::UniqueInternet request(WinHttpOpenRequest(connection.get(), nullptr, path.c_str(), nullptr,
                                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    bool ok = request &&
              WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
              WinHttpReceiveResponse(request.get(), nullptr);
    const Selvarine::UniqueHandle out(
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::vector<char> buffer(block);
    std::size_t filled = 0;
    const auto flush = [&] {
        DWORD written = 0;
        const bool done =
            filled == 0 || WriteFile(out.get(), buffer.data(), static_cast<DWORD>(filled), &written, nullptr);
        filled = 0;
        return done;
    };
    DWORD available = 0;
    while (ok && WinHttpQueryDataAvailable(request.get(), &available) && available > 0) {
        if (filled == buffer.size()) ok = flush();
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, buffer.size() - filled));
        DWORD read = 0;
        ok = ok && WinHttpReadData(request.get(), buffer.data() + filled, wanted, &read);
        filled += read;
    }
    return flush() && ok;
}

size_t write_block(char* data, size_t size, size_t count, void* file) {
    return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// The plainest libcurl download: one easy handle, the body written as it
// comes, with the product's receive buffer and file buffer (256 KiB each).
bool bare_libcurl(const std::string& url, const std::wstring& file) {
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (!out) return false;
    setvbuf(out, nullptr, _IOFBF, block);
    const Selvarine::Network::UniqueCurl handle(curl_easy_init());
    bool ok = static_cast<bool>(handle);
    if (ok) {
        curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &write_block);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, out);
        curl_easy_setopt(handle.get(), CURLOPT_BUFFERSIZE, static_cast<long>(block));
        ok = curl_easy_perform(handle.get()) == CURLE_OK;
    }
    return fclose(out) == 0 && ok;
}

LONGLONG file_size(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: http_bench <host> <port> <path> <bytes> <rounds>\n");
        return 2;
    }
    const std::wstring host = argv[1];
    const auto port = static_cast<INTERNET_PORT>(_wtoi(argv[2]));
    const std::wstring path = argv[3];
    const LONGLONG bytes = _wtoi64(argv[4]);
    const int rounds = _wtoi(argv[5]);
    const std::wstring url = L"http://" + host + L":" + std::to_wstring(port) + path;

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring file = std::wstring(temp) + L"selvarine-bench.bin";
    const double megabytes = static_cast<double>(bytes) / 1e6;

    struct Measure {
        const char* name;
        std::function<bool()> run;
    };
    const std::vector<Measure> measures = {
        {"agent_GetHttpFile", [&] { return GetHttpFile(url, file, nullptr, 0) >= 0 && file_size(file) == bytes; }},
        {"bare_winhttp", [&] { return bare_winhttp(host, port, path, file) && file_size(file) == bytes; }},
        {"httpGetFileCurl",
         [&] {
             return httpGetFileCurl(wide_to_acp(url), wide_to_acp(file), nullptr, nullptr) == S_OK &&
                    file_size(file) == bytes;
         }},
        {"bare_libcurl", [&] { return bare_libcurl(wide_to_utf8(url), file) && file_size(file) == bytes; }},
    };
    assistant_http();
    ensure_curl_initialised();
    printf(
        "peers: bare_winhttp = one WinHTTP session and request, reads of what is waiting into a 256 KiB block, "
        "a WriteFile per full block; bare_libcurl = one easy handle, CURLOPT_BUFFERSIZE 256 KiB, the FILE's "
        "buffer 256 KiB (setvbuf); %lld bytes, %d rounds\n",
        static_cast<long long>(bytes), rounds);
    // The two of a pair take turns, the first alternating from round to round.
    std::vector<std::vector<double>> seconds(measures.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t pair = 0; pair + 1 < measures.size(); pair += 2) {
            for (std::size_t k = 0; k < 2; ++k) {
                const std::size_t m = pair + (round % 2 == 0 ? k : 1 - k);
                const double taken = median_seconds(1, measures[m].run);
                if (taken <= 0) {
                    printf("%s failed\n", measures[m].name);
                    DeleteFileW(file.c_str());
                    return 1;
                }
                seconds[m].push_back(taken);
            }
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    for (std::size_t m = 0; m < measures.size(); ++m)
        printf("%s %.1f\n", measures[m].name, megabytes / median(seconds[m]));
    for (std::size_t pair = 0; pair + 1 < measures.size(); pair += 2) {
        // Speed of the first over speed of its peer, by which of them went first.
        std::vector<double> first_ahead, peer_ahead, all;
        printf("rounds %s / %s:", measures[pair].name, measures[pair + 1].name);
        for (int round = 0; round < rounds; ++round) {
            const double ratio = seconds[pair + 1][round] / seconds[pair][round];
            (round % 2 == 0 ? first_ahead : peer_ahead).push_back(ratio);
            all.push_back(ratio);
            printf(" %.2f%s", ratio, round % 2 == 0 ? "a" : "b");
        }
        printf("\n  %s first (a): median %.2f; %s first (b): median %.2f; all rounds: median %.2f\n",
               measures[pair].name, median(first_ahead), measures[pair + 1].name, median(peer_ahead), median(all));
    }
    DeleteFileW(file.c_str());
    return 0;
}
