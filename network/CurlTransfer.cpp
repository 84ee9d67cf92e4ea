#include "network/CurlTransfer.h"

#include "base/win/Logging.h"
#include "base/win/TextConvert.h"
#include "network/BrowserProxy.h"
#include "network/CertificateStrength.h"
#include "network/CurlHandles.h"
#include "network/CurlProxy.h"
#include "network/HttpAgent.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace Selvarine::Network {

using Assistant::debug_printf;

namespace {

constexpr std::size_t curl_download_block = 256 * 1024;

const char kUserAgentLine[] = "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";

struct HeaderList {
    UniqueCurlList list{curl_slist_append(nullptr, kUserAgentLine)};
};

struct ProgressContext {
    DownloadEventCallback callback;
    void* user;
    double received;
    double total;
    std::uint32_t stall_limit_ms;
    ULONGLONG last_byte_at;  // GetTickCount64 when the count last grew (or the transfer began)
    const DownloadCancel* cancel;
    bool reported = false;           // a Progress event was sent
    ULONGLONG waiting_reported = 0;  // the last whole second of waiting reported
    bool cancelled = false;
};

struct BoundedBody {
    std::string& body;
    std::size_t limit;  // of what this transfer adds
    std::size_t added = 0;
    bool too_large = false;
};

// A block beyond the limit ends the transfer (curl fails it as a write error).
size_t append_to_body(char* data, size_t size, size_t count, void* context) {
    auto* bounded = static_cast<BoundedBody*>(context);
    const std::size_t length = size * count;
    if (length > bounded->limit - bounded->added) {
        bounded->too_large = true;
        return 0;
    }
    bounded->body.append(data, length);
    bounded->added += length;
    return length;
}

size_t write_to_file(char* data, size_t size, size_t count, void* file) {
    if (!file) return 0;
    return fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

int report_progress(void* context, double download_total, double download_now, double, double) {
    // Non-zero makes curl abort the transfer. curl calls this at least about
    // once a second while it waits.
    auto* progress = static_cast<ProgressContext*>(context);
    if (downloads_cancelled() || (progress && progress->cancel && progress->cancel->load())) {
        if (progress) progress->cancelled = true;
        return 1;
    }
    if (!progress) return 0;
    const ULONGLONG now = GetTickCount64();
    const bool grew = download_now > progress->received || download_total != progress->total;
    if (download_now > progress->received) {
        progress->last_byte_at = now;
        progress->waiting_reported = 0;
    } else if (now - progress->last_byte_at >= progress->stall_limit_ms) {
        return 1;
    }
    progress->received = download_now;
    progress->total = download_total;
    if (!progress->callback) return 0;
    // Only news: a report per call while nothing arrives would drown the waiting reports.
    if (grew || !progress->reported) {
        progress->reported = true;
        progress->callback(progress->user, DownloadEvent::Progress, static_cast<std::int64_t>(download_now),
                           static_cast<std::int64_t>(download_total));
    }
    const ULONGLONG idle = now - progress->last_byte_at;
    if (idle >= download_waiting_report_ms && idle / 1000 > progress->waiting_reported) {
        progress->waiting_reported = idle / 1000;
        progress->callback(progress->user, DownloadEvent::Waiting, static_cast<std::int64_t>(idle),
                           static_cast<std::int64_t>(download_total));
    }
    return 0;
}

// The library's own validation first; then the program's floor for the
// certificates of the chain it built. A refusal is a verification error like
// any other: curl fails the handshake before a byte of the request.
int verify_with_strength_rule(X509_STORE_CTX* store, void*) {
    const int verified = X509_verify_cert(store);
    if (verified <= 0) return verified;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    std::vector<std::string> der_chain;
    for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(sk_X509_value(chain, i), &der);
        if (length <= 0) {
            der_chain.clear();
            break;
        }
        der_chain.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
    }
    const ChainVerdict verdict = judge_certificate_chain(der_chain);
    if (verdict.acceptable()) return 1;
    const bool leaf = verdict.index == 0;
    int error = X509_V_ERR_CERT_REJECTED;
    if (verdict.weakness == CertificateWeakness::small_key)
        error = leaf ? X509_V_ERR_EE_KEY_TOO_SMALL : X509_V_ERR_CA_KEY_TOO_SMALL;
    else if (verdict.weakness == CertificateWeakness::weak_signature)
        error = X509_V_ERR_CA_MD_TOO_WEAK;
    if (chain && verdict.index < static_cast<std::size_t>(sk_X509_num(chain)))
        X509_STORE_CTX_set_current_cert(store, sk_X509_value(chain, static_cast<int>(verdict.index)));
    X509_STORE_CTX_set_error(store, error);
    debug_printf("curl: the server's certificate %u falls short of the certificate rule",
                 static_cast<unsigned>(verdict.index));
    return 0;
}

// Security level 2 (no RSA, DSA or DH below 2048 bits, no SHA-1 signatures
// in the handshake) and the certificate rule for what the level still lets
// through (a 224-bit elliptic key).
CURLcode hold_to_certificate_rule(CURL*, void* context, void*) {
    auto* ssl_context = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_security_level(ssl_context, 2);
    SSL_CTX_set_cert_verify_callback(ssl_context, &verify_with_strength_rule, nullptr);
    return CURLE_OK;
}

// Server certificates are checked against the Windows root store, and by the
// program's certificate rule.
void trust_windows_roots(CURL* handle) {
#ifdef _WIN32
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &hold_to_certificate_rule);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, nullptr);
}

// Web addresses only (also where a redirect leads), TLS 1.2 or newer, and the
// proxy of the user's browser settings as WinHTTP takes it: never a proxy
// from the environment, which any program of the user can set for this
// elevated process.
void set_safety_options(CURL* handle, const std::string& url) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    BrowserProxySettings settings;
    read_browser_proxy_settings(settings);
    const std::string scheme = url.compare(0, 6, "https:") == 0 || url.compare(0, 6, "HTTPS:") == 0 ? "https" : "http";
    const CurlProxy proxy = curl_proxy_for(scheme, wide_to_utf8(settings.proxy), wide_to_utf8(settings.bypass));
    // An empty proxy turns every proxy off, the environment's included.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.proxy.c_str());
    if (!proxy.no_proxy.empty()) curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
}

// The options both transfers set first, in this order: the header list, no
// headers in the body, the URL, and the server's certificate and name checked
// (against the Windows root store).
void set_request_options(CURL* handle, const HeaderList& headers, const std::string& url) {
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list.get());
    curl_easy_setopt(handle, CURLOPT_HEADER, 0L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    trust_windows_roots(handle);
    set_safety_options(handle, url);
}

}  // namespace

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

HRESULT httpGetCurl(const std::string& url, std::string& body, std::size_t limit) {
    UniqueCurl owned(curl_easy_init());
    if (!owned) return E_FAIL;
    CURL* handle = owned.get();
    HeaderList headers;
    set_request_options(handle, headers, url);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, nullptr);
    const std::size_t start = body.size();
    BoundedBody bounded{body, limit};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_to_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &bounded);
    // An error page is no answer: its body never reaches the caller.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 6L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 6L);
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    owned.reset();
    if (code == CURLE_OK) return S_OK;
    debug_printf("httpGetCurl: curl error %d", static_cast<int>(code));
    body.resize(start);
    if (bounded.too_large) return body_too_large_result;
    if (code == CURLE_HTTP_RETURNED_ERROR && status >= 400) return http_status_result(static_cast<DWORD>(status));
    return E_FAIL;
}

bool https_handshake_passes(const std::string& url) {
    if (url.size() < 6 || _strnicmp(url.c_str(), "https:", 6) != 0) return true;
    ensure_curl_initialised();
    UniqueCurl owned(curl_easy_init());
    if (!owned) return false;
    CURL* handle = owned.get();
    HeaderList headers;
    set_request_options(handle, headers, url);
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 6L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 6L);
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) debug_printf("https_handshake_passes: curl error %d", static_cast<int>(code));
    return code == CURLE_OK;
}

HRESULT httpGetFileCurl(const std::string& url, const std::string& path, DownloadEventCallback callback, void* user,
                        std::uint32_t stall_limit_ms, const DownloadCancel* cancel) {
    if (downloads_cancelled()) return E_FAIL;
    if (cancel && cancel->load()) return E_ABORT;
    debug_printf("url:%s\n,filename:%s\n", url.c_str(), path.c_str());
    UniqueFile output(fopen(path.c_str(), "wb"));
    if (!output) return E_FAIL;
    FILE* file = output.get();
    // Large blocks from the socket and to the file: fewer calls per megabyte.
    setvbuf(file, nullptr, _IOFBF, curl_download_block);
    debug_printf("Begin DownLoad\n");
    UniqueCurl owned(curl_easy_init());
    if (!owned) return E_FAIL;
    CURL* handle = owned.get();
    ProgressContext progress{callback, user, 0, 0, stall_limit_ms, GetTickCount64(), cancel};
    HeaderList headers;
    set_request_options(handle, headers, url);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_to_file);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, static_cast<long>(curl_download_block));
    // An error status is no download: its page never lands in the file.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // A stall: no connection within the limit, or no byte for that long (the
    // progress function below).
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(stall_limit_ms));
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    curl_easy_setopt(handle, CURLOPT_PROGRESSFUNCTION, &report_progress);
    curl_easy_setopt(handle, CURLOPT_PROGRESSDATA, &progress);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    owned.reset();
    // A file whose last blocks cannot be written is no download.
    const bool empty = ftell(file) == 0;
    const bool closed = fclose(output.release()) == 0;
    const bool ok = code == CURLE_OK && closed;
    // A cancelled download leaves nothing behind and reports nothing more.
    if (!ok && progress.cancelled && cancel && cancel->load()) {
        remove(path.c_str());
        return E_ABORT;
    }
    // A failure before the first byte (a refused certificate, no server)
    // leaves no empty file behind; a partial file stays.
    if (!ok && empty) remove(path.c_str());
    if (callback) {
        if (!ok && code == CURLE_HTTP_RETURNED_ERROR && status != 0)
            callback(user, DownloadEvent::HttpError, status, static_cast<std::int64_t>(progress.total));
        else if (!ok)
            callback(user, DownloadEvent::HttpError, code != CURLE_OK ? code : CURLE_WRITE_ERROR,
                     static_cast<std::int64_t>(progress.total));
        else
            callback(user, DownloadEvent::Finished, static_cast<std::int64_t>(progress.received),
                     static_cast<std::int64_t>(progress.total));
    }
    return ok ? S_OK : E_FAIL;
}

}  // namespace Selvarine::Network
