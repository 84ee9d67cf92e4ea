#include "network/HttpAgent.h"

#include "base/Text.h"
#include "base/win/Handles.h"
#include "base/win/Logging.h"
#include "base/win/TextConvert.h"
#include "base/win/UrlSplit.h"
#include "base/win/WindowsVersion.h"
#include "network/BrowserProxy.h"
#include "network/CurlTransfer.h"

#include <curl/curl.h>
#include <schannel.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Selvarine::Network {

using Assistant::debug_printf;

namespace {

// Zero becomes S_OK and a Win32 error code a negative value, so FAILED works on the result.
HRESULT from_win32(DWORD error) { return HRESULT_FROM_WIN32(error); }

// Fetches through the agent are one at a time: its connection and stored
// URL parts are state of the last operation.
std::mutex& agent_lock() {
    static std::mutex lock;
    return lock;
}

// The first certificate of the store whose issuer is that name. The same
// search as CERT_FIND_ISSUER_NAME, which Wine's crypt32 gets wrong (it
// compares subjects).
PCCERT_CONTEXT first_certificate_issued_by(HCERTSTORE store, CERT_NAME_BLOB* issuer) {
    PCCERT_CONTEXT candidate = nullptr;
    // Each call releases the certificate passed in, so the ones skipped need no freeing; only a
    // match leaves the loop still holding its reference.
    while ((candidate = CertEnumCertificatesInStore(store, candidate)) != nullptr) {
        if (CertCompareCertificateName(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &candidate->pCertInfo->Issuer, issuer))
            return candidate;  // the enumeration's reference passes to the caller
    }
    return nullptr;
}

// The file path's read buffer and write block.
constexpr std::size_t download_block = 256 * 1024;

std::atomic<bool>& cancelled_flag() {
    static std::atomic<bool> cancelled{false};
    return cancelled;
}

}  // namespace

// Nothing here sets the flag back, so a cancellation lasts for the rest of the process. Only file
// downloads look at it; GetHttp goes on working.
void cancel_downloads() { cancelled_flag() = true; }
bool downloads_cancelled() { return cancelled_flag().load(); }

// Looks the major and minor version up in a short table: 6.1 gives 5, for example. Zero stands
// both for a version that could not be read and for one outside the table, such as 10.0.
int classify_windows_version() {
    OSVERSIONINFOEXW version;
    if (!read_windows_version(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
    struct Known {
        DWORD major, minor;
        int value;
        const char* word;
    };
    static const Known known[] = {
        {5, 1, 2, "xp"},
        {5, 2, 3, "windows 2003"},
        {6, 0, 4, "vista and 2008"},
        {6, 1, 5, "2008 R2 and Windows 7"},
    };
    for (const Known& entry : known) {
        if (version.dwMajorVersion == entry.major && version.dwMinorVersion == entry.minor) {
            debug_printf("%s", entry.word);
            return entry.value;
        }
    }
    return 0;
}

// A session that cannot be opened leaves its error in m_open_result and skips the rest;
// assistant_http reads it and then hands out no agent. The TLS setting comes before any connection
// is made from the session.
CWinHttpAgent::CWinHttpAgent(const wchar_t* agent) {
    const DWORD opened =
        m_session.Open(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (opened != 0) {
        m_open_result = from_win32(opened);
        return;
    }

    // A system whose WinHTTP has no TLS 1.2 (Vista, XP) fetches HTTPS through
    // curl only: its own defaults would offer SSL 3.0 and TLS 1.0.
    if (require_modern_tls(m_session) != 0) {
        m_https_refused = true;
        debug_printf("HTTP agent: WinHTTP offers no TLS 1.2; HTTPS goes through curl");
    }

    OnSessionOpened(m_session);

    BrowserProxySettings settings;
    if (read_browser_proxy_settings(settings)) {
        // The script's address is only stored here, because its answer depends on the URL and is
        // asked for again with each request. The fixed proxy goes on the session and serves its
        // requests unless the script's answer replaces it.
        m_strAutoConfigUrl = settings.auto_config_url;
        if (!settings.proxy.empty()) set_named_proxy(m_session, settings.proxy, settings.bypass);
    }
}

CWinHttpAgent::~CWinHttpAgent() = default;

// These steps do nothing by default. The true from OnReceiveResponse lets the body be read; false
// ends a fetch with S_OK and no body.
void CWinHttpAgent::OnSessionOpened(CWinHttpSession&) {}
void CWinHttpAgent::OnConnected(CWinHttpConnect&) {}
void CWinHttpAgent::OnRequestOpened(CWinHttpRequest&) {}
bool CWinHttpAgent::OnReceiveResponse(CWinHttpRequest&, DWORD) { return true; }

DWORD CWinHttpAgent::AnalyzeUrl(const std::wstring& url, std::wstring& object_path) {
    if (!ascii_starts_with_ignoring_case(url, L"http://") && !ascii_starts_with_ignoring_case(url, L"https://")) {
        object_path = m_path + url;
        return 0;
    }

    // Hosts of 99 units and paths of 511 at most, as the agent has always taken them.
    constexpr UrlLimits limits{99, 511, 511};
    UrlParts parts;
    if (const DWORD error = split_url(url, limits, parts)) {
        debug_printf("WinHttpCrackUrl get error = %lu", static_cast<unsigned long>(error));
        return error;
    }
    const std::wstring cracked_host(parts.host);
    const std::wstring cracked_path(parts.path);  // the query and fragment are not sent
    if (parts.scheme == INTERNET_SCHEME_HTTPS && m_https_refused) {
        // No connection is left for a relative URL to follow either.
        m_connection.Close();
        m_host.clear();
        m_path.clear();
        m_port = 0;
        return ERROR_WINHTTP_SECURE_FAILURE;
    }

    if (!(m_connection.is_open() && cracked_host == m_host && parts.port == m_port)) {
        m_connection.Close();
        m_path.clear();
        if (m_connection.Connect(m_session, cracked_host.c_str(), parts.port) != 0) {
            m_host.clear();
            m_port = 0;
            object_path = cracked_path;
            return 0;
        }
        OnConnected(m_connection);
        m_host = cracked_host;
        m_port = parts.port;
    }
    m_path = cracked_path;
    m_dwRequestFlags = parts.scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    object_path = cracked_path;
    return 0;
}

// The script's result is not checked: without an answer the request keeps the proxy it has from
// the session. Discovery by DHCP is not asked for here.
void CWinHttpAgent::SetRequestProxyInfo(CWinHttpRequest& request, const std::wstring& url) {
    if (m_strAutoConfigUrl.empty()) return;
    set_proxy_from_script(m_session, request, url, m_strAutoConfigUrl, false);
}

// Called by httpGet after a failed send. It takes the issuers the server accepts and looks for a
// certificate from each in the user's "MY" store. The loop does not stop at a match, so a later
// issuer's certificate replaces an earlier one. With no issuer list the request stays as it was.
void CWinHttpAgent::SelectClientCertificate(CWinHttpRequest& request) {
    SecPkgContext_IssuerListInfoEx* issuers = nullptr;
    DWORD size = sizeof(issuers);
    if (request.QueryOption(WINHTTP_OPTION_CLIENT_CERT_ISSUER_LIST, &issuers, &size) != 0 || !issuers) return;
    const UniqueGlobalArray<SecPkgContext_IssuerListInfoEx> issuer_list(issuers);
    for (DWORD i = 0; i < issuers->cIssuers; ++i) {
        CERT_NAME_BLOB* issuer = &issuers->aIssuers[i];
        char name[256] = "";
        CertNameToStrA(X509_ASN_ENCODING, issuer, CERT_X500_NAME_STR, name, ARRAYSIZE(name));
        debug_printf("pIssuerList.aIssuers = %s", name);
        UniqueCertStore store(CertOpenSystemStoreW(0, L"MY"));
        if (!store) continue;
        UniqueCertContext certificate(first_certificate_issued_by(store.get(), issuer));
        if (certificate) request.SetOption(WINHTTP_OPTION_CLIENT_CERT_CONTEXT, certificate.get(), sizeof(CERT_CONTEXT));
    }
}

// Needs AnalyzeUrl to have run first, for the connection and the flags. The null verb means GET.
// The proxy is set before OnRequestOpened, so that step sees the request complete and has the last
// word.
HRESULT CWinHttpAgent::OpenRequest(CWinHttpRequest& request, const std::wstring& url, const std::wstring& object_path) {
    const DWORD opened = request.Open(m_connection, nullptr, object_path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, m_dwRequestFlags);
    if (opened != 0) return from_win32(opened);
    SetRequestProxyInfo(request, url);
    OnRequestOpened(request);
    return S_OK;
}

HRESULT CWinHttpAgent::ReadResponseBody(CWinHttpRequest& request, std::string& body, std::size_t limit) {
    const DWORD total = request.NumberHeader(WINHTTP_QUERY_CONTENT_LENGTH);
    debug_printf("dwTotalByte == %lu", static_cast<unsigned long>(total));
    // Announced beyond the limit: nothing is read.
    if (total > limit) return body_too_large_result;
    const size_t start = body.size();
    std::vector<char> buffer;
    for (;;) {
        DWORD available = 0;
        if (const DWORD error = request.QueryDataAvailable(&available)) return from_win32(error);
        if (available == 0) break;
        buffer.resize(available);
        DWORD read = 0;
        if (const DWORD error = request.ReadData(buffer.data(), available, &read)) return from_win32(error);
        if (read == 0) break;
        if (read > limit - (body.size() - start)) return body_too_large_result;
        body.append(buffer.data(), read);
    }
    // A body cut short of its announced length is no body.
    if (total != 0 && body.size() - start != total) return E_FAIL;
    return S_OK;
}

HRESULT CWinHttpAgent::httpGet(const std::wstring& url, const std::string& sGetData, std::string& body,
                               std::size_t limit) {
    std::wstring object_path;
    if (const DWORD error = AnalyzeUrl(url, object_path)) return from_win32(error);
    if (!sGetData.empty()) object_path += L"?" + acp_to_wide(sGetData);

    CWinHttpRequest request;
    HRESULT result = OpenRequest(request, url, object_path);
    if (FAILED(result)) return result;

    DWORD error = request.Send(WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    if (error != 0) {
        SelectClientCertificate(request);
        error = request.Send(WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    }
    if (error != 0) return from_win32(error);
    if ((error = check_server_certificates(request, (m_dwRequestFlags & WINHTTP_FLAG_SECURE) != 0)) != 0)
        return from_win32(error);
    if ((error = request.ReceiveResponse()) != 0) return from_win32(error);
    if ((error = check_server_certificates(request, (m_dwRequestFlags & WINHTTP_FLAG_SECURE) != 0)) != 0)
        return from_win32(error);

    const DWORD status = request.StatusCode();
    if (!OnReceiveResponse(request, status)) return S_OK;
    // An error page is no answer (a server in maintenance answers 500 with a page).
    if (status >= 400) return http_status_result(status);
    debug_printf("OnReceiveResponse");
    return ReadResponseBody(request, body, limit);
}

HRESULT CWinHttpAgent::httpGetFile(const std::wstring& url, const std::wstring& path, DownloadEventCallback callback,
                                   void* context, std::uint32_t stall_limit_ms, DownloadFileHold* hold) {
    if (downloads_cancelled()) return E_ABORT;
    std::wstring object_path;
    if (const DWORD error = AnalyzeUrl(url, object_path)) return from_win32(error);
    CWinHttpRequest request;
    HRESULT result = OpenRequest(request, url, object_path);
    if (FAILED(result)) return result;
    // Each wait of the request (name, connection, answer, every block) ends
    // after the stall limit.
    const int limit = static_cast<int>(std::min<std::uint32_t>(stall_limit_ms, INT_MAX));
    if (!WinHttpSetTimeouts(request.handle(), limit, limit, limit, limit)) return from_win32(GetLastError());
    if (const DWORD error = request.SetOption(WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &limit, sizeof(limit)))
        return from_win32(error);
    if (const DWORD error =
            request.AddHeaders(L"Accept-Encoding: none", WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return from_win32(error);
    if (const DWORD error = request.Send(WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return from_win32(error);
    if (const DWORD error = check_server_certificates(request, (m_dwRequestFlags & WINHTTP_FLAG_SECURE) != 0))
        return from_win32(error);
    if (const DWORD error = request.ReceiveResponse()) return from_win32(error);
    if (const DWORD error = check_server_certificates(request, (m_dwRequestFlags & WINHTTP_FLAG_SECURE) != 0))
        return from_win32(error);

    const DWORD status = request.StatusCode();
    if (!OnReceiveResponse(request, status)) return S_OK;
    if (status < 400) {
        DownloadFileHold own;
        return SaveResponseToFile(request, path, callback, context, hold ? *hold : own);
    }
    if (callback) callback(context, DownloadEvent::HttpError, status, 0);
    return S_OK;
}

HRESULT CWinHttpAgent::SaveResponseToFile(CWinHttpRequest& request, const std::wstring& path,
                                          DownloadEventCallback callback, void* context, DownloadFileHold& hold) {
    const std::int64_t total = request.NumberHeader(WINHTTP_QUERY_CONTENT_LENGTH);
    std::int64_t received = 0;
    HRESULT result = E_FAIL;

    bool opened = false;
    {
        std::lock_guard<std::mutex> held(hold.lock);
        if (hold.closed) {
            result = E_ABORT;
        } else {
            hold.file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            opened = static_cast<bool>(hold.file);
            if (!opened) result = from_win32(GetLastError());
        }
    }
    if (opened) {
        // A read or write that fails, or a cancellation, is a failed download
        // even when the server announced no length.
        bool complete = true;
        // The file written in large blocks: a write per arriving packet was
        // where this loop lost against a bare one.
        std::vector<char> buffer(download_block);
        std::size_t filled = 0;
        // The file stays open (opening it per block cost a tenth of the
        // throughput under Wine); a cancelled download's caller closes it
        // under the hold's lock while this loop still waits for its next
        // block (a wait nothing can break), and deletes it.
        auto flush = [&] {
            if (filled == 0) return true;
            std::lock_guard<std::mutex> held(hold.lock);
            DWORD written = 0;
            const bool ok = hold.file &&
                            WriteFile(hold.file.get(), buffer.data(), static_cast<DWORD>(filled), &written, nullptr) &&
                            written == filled;
            filled = 0;
            return ok;
        };
        for (;;) {
            DWORD available = 0;
            if (request.QueryDataAvailable(&available) != 0) {
                complete = false;
                break;
            }
            if (available == 0) break;
            if (filled == buffer.size() && !flush()) {
                complete = false;
                break;
            }
            // What is waiting, never more: a read that waits for more could
            // lose what it holds when the connection then fails.
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(available, buffer.size() - filled));
            DWORD read = 0;
            if (request.ReadData(buffer.data() + filled, wanted, &read) != 0) {
                complete = false;
                break;
            }
            if (read == 0) break;
            filled += read;
            received += read;
            if ((callback && callback(context, DownloadEvent::Progress, received, total) == 0) ||
                downloads_cancelled()) {
                complete = false;
                break;
            }
        }
        if (!flush()) complete = false;
        {
            std::lock_guard<std::mutex> held(hold.lock);
            hold.file.reset();
        }
        if (!complete)
            result = E_FAIL;
        else if (total != 0)
            result = received == total ? S_OK : E_FAIL;
        else
            result = S_OK;
    }

    if (callback) {
        if (SUCCEEDED(result))
            callback(context, DownloadEvent::Finished, received, total);
        else
            callback(context, DownloadEvent::Failed, result, total);
    }
    return result;
}

AssistantHttp::AssistantHttp() : CWinHttpAgent(L"Mozilla/5.0") { ensure_curl_initialised(); }

// The one instance is a function's static, so this runs as the process ends. No curl transfer may
// follow it, because ensure_curl_initialised works only once.
AssistantHttp::~AssistantHttp() { curl_global_cleanup(); }

AssistantHttp* assistant_http() {
    // The outcome is kept for the whole process: after one failure to open the session each later
    // call returns null without a new attempt.
    static AssistantHttp* agent = []() -> AssistantHttp* {
        static AssistantHttp instance;
        if (SUCCEEDED(instance.open_result())) return &instance;
        debug_printf("HTTP agent: the WinHTTP session cannot be opened (0x%08lx); fetching through curl only",
                     static_cast<unsigned long>(instance.open_result()));
        return nullptr;
    }();
    return agent;
}

DownloadFailure curl_code_failure(long code) {
    switch (code) {
    case CURLE_OK:
        return DownloadFailure::none;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return DownloadFailure::unreachable;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return DownloadFailure::certificate;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return DownloadFailure::cut;
    case CURLE_OPERATION_TIMEDOUT:
        return DownloadFailure::stalled;
    case CURLE_ABORTED_BY_CALLBACK:
        // The progress function ends a transfer only for a cancellation or a stall.
        return downloads_cancelled() ? DownloadFailure::cancelled : DownloadFailure::stalled;
    case CURLE_HTTP_RETURNED_ERROR:
        return DownloadFailure::server_status;
    default:
        return DownloadFailure::other;
    }
}

DownloadFailure winhttp_result_failure(std::int32_t result) {
    if (result >= 0) return DownloadFailure::none;
    if (result == E_ABORT) return DownloadFailure::cancelled;
    if (HRESULT_FACILITY(result) == FACILITY_HTTP) return DownloadFailure::server_status;
    if (HRESULT_FACILITY(result) != FACILITY_WIN32) return DownloadFailure::other;
    switch (HRESULT_CODE(result)) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return DownloadFailure::unreachable;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return DownloadFailure::certificate;
    case ERROR_WINHTTP_TIMEOUT:
        return DownloadFailure::stalled;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return DownloadFailure::cut;
    default:
        return DownloadFailure::other;
    }
}

int download_event_adapter(void* context, DownloadEvent event, std::int64_t first, std::int64_t second) {
    auto* download = static_cast<DownloadContext*>(context);
    if (download->outcome && event == DownloadEvent::HttpError) {
        // An HTTP status, or (from curl, below any status) the library's code.
        *download->outcome = first >= 100
                                 ? DownloadOutcome{DownloadFailure::server_status, static_cast<std::int32_t>(first)}
                                 : DownloadOutcome{curl_code_failure(static_cast<long>(first)), 0};
    } else if (download->outcome && event == DownloadEvent::Failed) {
        // A WinHTTP download that failed part-way: cut, unless it was cancelled.
        const DownloadFailure failure = winhttp_result_failure(static_cast<std::int32_t>(first));
        *download->outcome = {downloads_cancelled()               ? DownloadFailure::cancelled
                              : failure == DownloadFailure::other ? DownloadFailure::cut
                                                                  : failure,
                              0};
    }
    DownloadProgress progress{};
    progress.url = download->url;
    progress.path = download->path;
    progress.user = download->user;
    progress.total = second;
    if (event == DownloadEvent::Progress || event == DownloadEvent::Finished) {
        progress.received = first;
        progress.percent =
            second != 0 ? static_cast<std::int32_t>(static_cast<double>(first) * 100.0 / static_cast<double>(second))
                        : 0;
        progress.ok = true;
        download->received = progress.received;
        download->percent = progress.percent;
    } else if (event == DownloadEvent::Waiting) {
        // Where the download stands, and for how long nothing has come.
        progress.received = download->received;
        progress.percent = download->percent;
        progress.ok = true;
        progress.idle_seconds = static_cast<std::int32_t>(std::min<std::int64_t>(first / 1000, INT_MAX));
        if (progress.idle_seconds <= 0) return 1;
    }
    if (download->callback) download->callback(&progress);
    return 1;
}

HRESULT GetHttp(const std::wstring& url, std::string& body, std::size_t limit) {
    std::lock_guard<std::mutex> hold(agent_lock());
    debug_printf("GetHttp");
    const size_t start = body.size();
    HRESULT result = E_FAIL;
    if (AssistantHttp* agent = assistant_http()) {
        debug_printf("agent.httpGet");
        result = agent->httpGet(url, std::string(), body, limit);
    }
    // The server's own answers (an error status, a body beyond the limit) are
    // not asked again; only a failed exchange is.
    if (FAILED(result) && HRESULT_FACILITY(result) != FACILITY_HTTP && result != body_too_large_result) {
        // What the failed attempt appended is not part of the answer.
        body.resize(start);
        ensure_curl_initialised();
        const HRESULT first = result;
        result = httpGetCurl(wide_to_utf8(url), body, limit);
        // Both paths failed to reach the server: the first path's reason says more than curl's E_FAIL.
        if (result == E_FAIL && first != E_FAIL) result = first;
    }
    if (FAILED(result)) body.resize(start);
    return result;
}

namespace {

// A WinHTTP download runs on a thread of its own, because a synchronous
// WinHTTP wait cannot be interrupted (closing the request from another thread
// does not end it under Wine): the caller waits for it with an eye on its
// cancel and on the time since the last byte. The two share this.
struct WinHttpTransfer {
    std::wstring url;
    std::wstring path;
    // Held while the caller's callback runs, from either thread: the reports
    // stay in order, and none comes once the caller has gone.
    std::mutex lock;
    std::condition_variable changed;
    DownloadContext* context = nullptr;  // the caller's, until it goes
    std::int64_t total = 0;
    ULONGLONG last_byte_at = 0;
    bool done = false;
    bool abandoned = false;  // the caller went away (cancelled)
    HRESULT result = E_FAIL;
    DownloadFileHold file;
};

// On the transfer's thread: the events reach the caller's callback there, as
// they would on the caller's own thread (a hand-over per block to the caller
// cost a third of the throughput).
int report_transfer_event(void* context, DownloadEvent event, std::int64_t first, std::int64_t second) {
    auto* transfer = static_cast<WinHttpTransfer*>(context);
    std::lock_guard<std::mutex> hold(transfer->lock);
    if (transfer->abandoned) return 0;  // stops the loop at its next block
    if (event == DownloadEvent::Progress) {
        transfer->last_byte_at = GetTickCount64();
        transfer->total = second;
    }
    download_event_adapter(transfer->context, event, first, second);
    return 1;
}

bool download_stopped(const DownloadCancel* cancel) { return downloads_cancelled() || (cancel && cancel->load()); }

// The WinHTTP attempt; E_ABORT as soon as the cancel is raised (the thread
// then ends by itself at its next block or its stall limit, and deletes what
// it wrote, still holding the agent: a later download of the same file waits
// for that).
HRESULT winhttp_download(const std::wstring& url, const std::wstring& path, DownloadContext& context,
                         const DownloadCancel* cancel) {
    auto transfer = std::make_shared<WinHttpTransfer>();
    transfer->url = url;
    transfer->path = path;
    transfer->context = &context;
    transfer->last_byte_at = GetTickCount64();
    std::thread([transfer] {
        HRESULT result = E_FAIL;
        {
            std::lock_guard<std::mutex> hold(agent_lock());
            if (AssistantHttp* agent = assistant_http())
                result = agent->httpGetFile(transfer->url, transfer->path, &report_transfer_event, transfer.get(),
                                            download_stall_limit_ms, &transfer->file);
            bool abandoned = false;
            {
                std::lock_guard<std::mutex> state(transfer->lock);
                abandoned = transfer->abandoned;
            }
            if (abandoned) DeleteFileW(transfer->path.c_str());
        }
        std::lock_guard<std::mutex> state(transfer->lock);
        transfer->result = result;
        transfer->done = true;
        transfer->changed.notify_all();
    }).detach();

    ULONGLONG waiting_reported = 0;
    ULONGLONG last_byte_at = transfer->last_byte_at;
    std::unique_lock<std::mutex> hold(transfer->lock);
    for (;;) {
        transfer->changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return transfer->done; });
        if (transfer->done) return transfer->result;
        if (download_stopped(cancel)) {
            transfer->abandoned = true;
            transfer->context = nullptr;
            hold.unlock();
            {
                std::lock_guard<std::mutex> file(transfer->file.lock);
                transfer->file.closed = true;
                transfer->file.file.reset();
            }
            // The name goes now: no handle holds the file, and the thread finds nothing to write into.
            DeleteFileW(path.c_str());
            return E_ABORT;
        }
        if (transfer->last_byte_at != last_byte_at) waiting_reported = 0;
        last_byte_at = transfer->last_byte_at;
        const ULONGLONG idle = GetTickCount64() - last_byte_at;
        if (idle >= download_waiting_report_ms && idle / 1000 > waiting_reported) {
            waiting_reported = idle / 1000;
            download_event_adapter(&context, DownloadEvent::Waiting, static_cast<std::int64_t>(idle), transfer->total);
        }
    }
}

}  // namespace

HRESULT GetHttpFile(const std::wstring& url, const std::wstring& path, DownloadProgressCallback callback,
                    std::uintptr_t user, DownloadOutcome* outcome, const DownloadCancel* cancel) {
    debug_printf("GetHttpFile");
    DownloadOutcome seen;
    DownloadContext context{url.c_str(), path.c_str(), callback, user};
    context.outcome = &seen;
    if (cancel && cancel->load()) {
        if (outcome) *outcome = {DownloadFailure::cancelled, 0};
        return E_ABORT;
    }
    HRESULT result = winhttp_download(url, path, context, cancel);
    if (result >= 0) {
        debug_printf("SUCCEEDED");
        if (outcome) *outcome = seen;  // an error status answered by the server
        return result;
    }
    if (seen.failure == DownloadFailure::none) seen.failure = winhttp_result_failure(result);
    if (downloads_cancelled() || (cancel && cancel->load())) {
        if (cancel && cancel->load()) {
            DeleteFileW(path.c_str());
            result = E_ABORT;
        }
        if (outcome) *outcome = {DownloadFailure::cancelled, 0};
        return result;
    }
    std::lock_guard<std::mutex> hold(agent_lock());
    debug_printf("httpGetFileCurl");
    ensure_curl_initialised();
    // The second path's verdict is the download's.
    seen = {};
    result = httpGetFileCurl(wide_to_acp(url), wide_to_acp(path), &download_event_adapter, &context,
                             download_stall_limit_ms, cancel);
    if (FAILED(result) && seen.failure == DownloadFailure::none) seen.failure = DownloadFailure::other;
    if (FAILED(result) && cancel && cancel->load()) seen = {DownloadFailure::cancelled, 0};
    if (outcome) *outcome = seen;
    return result;
}

}  // namespace Selvarine::Network
