// The program's HTTP client for what it fetches for itself: one session with
// the user's browser proxy settings, one connection reused while URLs name the
// same host and port, and curl as the second path when WinHTTP fails.
#pragma once

#include "base/win/Handles.h"
#include "network/Download.h"
#include "network/WinHttp.h"

#include <mutex>
#include <string>

namespace Selvarine::Network {

// The result of an exchange the server answered with an error status (400 or
// more): a failure that carries the status, as the system's HTTP results do.
constexpr HRESULT http_status_result(DWORD status) {
    return static_cast<HRESULT>(0x80000000u | (FACILITY_HTTP << 16) | (status & 0xFFFF));
}
// A body longer than the caller's limit is no answer.
constexpr HRESULT body_too_large_result = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);

// The failure a transport's code stands for: a curl code, or a WinHTTP
// download's result.
DownloadFailure curl_code_failure(long code);
DownloadFailure winhttp_result_failure(std::int32_t result);

// 0 for a non-NT platform or a version not listed, 2 for 5.1 (XP), 3 for 5.2,
// 4 for 6.0, 5 for 6.1; the class's word goes to the trace.
int classify_windows_version();

// A download's file, open for the whole transfer and written under the lock;
// whoever cancels the download closes it under the same lock (a WinHTTP wait
// cannot be broken, and a file's name goes only once no handle holds it).
struct DownloadFileHold {
    std::mutex lock;
    UniqueHandle file;
    bool closed = false;  // no file is opened or written any more
};

class CWinHttpAgent {
public:
    // A session that cannot be opened leaves the agent unusable: see open_result.
    explicit CWinHttpAgent(const wchar_t* agent);
    virtual ~CWinHttpAgent();
    // S_OK when the WinHTTP session opened, else the reason it did not.
    [[nodiscard]] HRESULT open_result() const { return m_open_result; }
    CWinHttpAgent(const CWinHttpAgent&) = delete;
    CWinHttpAgent& operator=(const CWinHttpAgent&) = delete;

    virtual void OnSessionOpened(CWinHttpSession& session);
    virtual void OnConnected(CWinHttpConnect& connection);
    virtual void OnRequestOpened(CWinHttpRequest& request);
    // The body is processed only when this answers true.
    virtual bool OnReceiveResponse(CWinHttpRequest& request, DWORD status);

    // One GET into memory, at most `limit` bytes; sGetData (system code page),
    // when given, is sent as the query. An error status fails (http_status_result).
    [[nodiscard]] HRESULT httpGet(const std::wstring& url, const std::string& sGetData, std::string& body,
                                  std::size_t limit = default_body_limit);
    // One GET into a file; callback gets the raw events (a zero answer to Progress cancels).
    // No byte for stall_limit_ms (connecting, waiting for the answer or between
    // blocks) fails the download. hold, when given, lets another thread close the file.
    [[nodiscard]] HRESULT httpGetFile(const std::wstring& url, const std::wstring& path, DownloadEventCallback callback,
                                      void* context, std::uint32_t stall_limit_ms = download_stall_limit_ms,
                                      DownloadFileHold* hold = nullptr);

protected:
    // The object path to request for url, connecting or reusing the connection.
    // A Win32 error when an absolute URL cannot be cracked into its buffers
    // (the operation then fails: it never goes on with a cut host or path).
    DWORD AnalyzeUrl(const std::wstring& url, std::wstring& object_path);
    void SetRequestProxyInfo(CWinHttpRequest& request, const std::wstring& url);
    void SelectClientCertificate(CWinHttpRequest& request);
    [[nodiscard]] HRESULT OpenRequest(CWinHttpRequest& request, const std::wstring& url,
                                      const std::wstring& object_path);
    [[nodiscard]] HRESULT ReadResponseBody(CWinHttpRequest& request, std::string& body, std::size_t limit);
    [[nodiscard]] HRESULT SaveResponseToFile(CWinHttpRequest& request, const std::wstring& path,
                                             DownloadEventCallback callback, void* context, DownloadFileHold& hold);

    DWORD m_dwRequestFlags = 0;
    std::wstring m_strAutoConfigUrl;
    CWinHttpSession m_session;
    CWinHttpConnect m_connection;
    std::wstring m_host;
    std::wstring m_path;
    INTERNET_PORT m_port = 0;
    HRESULT m_open_result = S_OK;
    bool m_https_refused = false;  // the session cannot be held to TLS 1.2 or newer
};

class AssistantHttp : public CWinHttpAgent {
public:
    AssistantHttp();
    ~AssistantHttp() override;
};

// The process-wide agent, made on first use; null when no WinHTTP session
// could be opened (then every fetch goes through curl alone).
AssistantHttp* assistant_http();

// GET into body (the caller passes it empty), at most `limit` bytes
// (body_too_large_result beyond). Negative for failure; an HTTP error status
// is a failure too (http_status_result), and, being the server's answer, is
// not asked again through curl. When both paths fail to reach the server, the
// WinHTTP path's reason is the result.
[[nodiscard]] HRESULT GetHttp(const std::wstring& url, std::string& body, std::size_t limit = default_body_limit);

// Downloads url into path with reports to callback (may be null). Negative for
// failure; an HTTP error status is reported and creates no file. `outcome`
// (may be null) receives why the download failed, as its last transport said.
// While no byte arrives the callback hears so about once a second
// (idle_seconds). Raising `cancel` ends the download within about a second
// with E_ABORT and no file at path, and without the curl attempt.
[[nodiscard]] HRESULT GetHttpFile(const std::wstring& url, const std::wstring& path, DownloadProgressCallback callback,
                                  std::uintptr_t user, DownloadOutcome* outcome = nullptr,
                                  const DownloadCancel* cancel = nullptr);

}  // namespace Selvarine::Network
