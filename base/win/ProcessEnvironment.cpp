#include "base/win/ProcessEnvironment.h"

#include <windows.h>

#include <cstdlib>

namespace Selvarine {

const wchar_t* const* untrusted_environment_names() {
    static const wchar_t* const names[] = {
        // The cryptographic library: configuration file, providers, engines, CPU switches.
        L"OPENSSL_CONF",
        L"OPENSSL_CONF_INCLUDE",
        L"OPENSSL_MODULES",
        L"OPENSSL_ENGINES",
        L"OPENSSL_ia32cap",
        L"OPENSSL_TRACE",
        // Session keys written to a file.
        L"SSLKEYLOGFILE",
        // Trust stores other than the system's.
        L"SSL_CERT_FILE",
        L"SSL_CERT_DIR",
        L"CURL_CA_BUNDLE",
        L"CURL_HOME",
        // Proxies (curl reads both letter cases).
        L"http_proxy",
        L"HTTP_PROXY",
        L"https_proxy",
        L"HTTPS_PROXY",
        L"all_proxy",
        L"ALL_PROXY",
        L"no_proxy",
        L"NO_PROXY",
        L"ftp_proxy",
        L"FTP_PROXY",
        L"socks_proxy",
        L"SOCKS_PROXY",
        nullptr,
    };
    return names;
}

void remove_untrusted_environment() {
    for (const wchar_t* const* name = untrusted_environment_names(); *name; ++name) {
        SetEnvironmentVariableW(*name, nullptr);
        // The C runtime keeps a copy of its own, which the libraries read with getenv.
        _wputenv_s(*name, L"");
    }
}

}  // namespace Selvarine
