// Download throughput over loopback, each transport against its peer:
//   the agent's GetHttpFile (WinHTTP path)  vs  a bare WinHTTP read loop
//   httpGetFileCurl                          vs  the curl command line (timed by the script)
// http_bench <host> <port> <path> <bytes> <rounds>: prints one line per measure,
// "name MB/s", the median of the rounds.
#include "base/win/Handles.h"
#include "base/win/TextConvert.h"
#include "network/CurlTransfer.h"
#include "network/HttpAgent.h"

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

// The plainest WinHTTP download: one session, one request, read and write.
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
    std::vector<char> buffer;
    DWORD available = 0;
    while (ok && WinHttpQueryDataAvailable(request.get(), &available) && available > 0) {
        buffer.resize(available);
        DWORD read = 0, written = 0;
        ok = WinHttpReadData(request.get(), buffer.data(), available, &read) &&
             WriteFile(out.get(), buffer.data(), read, &written, nullptr);
    }
    return ok;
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
    };
    assistant_http();
    ensure_curl_initialised();
    int status = 0;
    for (const Measure& measure : measures) {
        const double seconds = median_seconds(rounds, measure.run);
        if (seconds <= 0) {
            printf("%s failed\n", measure.name);
            status = 1;
            continue;
        }
        printf("%s %.1f\n", measure.name, megabytes / seconds);
        fflush(stdout);
    }
    DeleteFileW(file.c_str());
    return status;
}
