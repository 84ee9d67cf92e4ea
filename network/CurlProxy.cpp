#include "network/CurlProxy.h"

#include "base/Text.h"

#include <vector>

namespace Selvarine::Network {
namespace {

std::vector<std::string> split(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        bool separator = false;
        for (const char* s = separators; *s; ++s) separator = separator || c == *s;
        if (separator) {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else if (c != ' ' && c != '\t') {
            current += c;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

}  // namespace

CurlProxy curl_proxy_for(const std::string& scheme, const std::string& proxy_text, const std::string& bypass_text) {
    CurlProxy result;
    const std::string wanted = ascii_lowered(scheme);
    std::string any, for_scheme, for_http;
    for (const std::string& entry : split(proxy_text, ";")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (any.empty()) any = entry;
            continue;
        }
        const std::string name = ascii_lowered(entry.substr(0, equals)), value = entry.substr(equals + 1);
        if (value.empty()) continue;
        if (name == wanted && for_scheme.empty()) for_scheme = value;
        if (name == "http" && for_http.empty()) for_http = value;
    }
    // The browser's own order: the scheme's proxy, else the one for every
    // scheme; for https the http proxy serves when nothing else is named.
    result.proxy = !for_scheme.empty() ? for_scheme : !any.empty() ? any : wanted == "https" ? for_http : "";
    if (result.proxy.empty()) return result;
    // Only a plain proxy address: anything that could name another scheme's
    // proxy kind or a local socket is not taken.
    const std::string proxy_lower = ascii_lowered(result.proxy);
    const std::size_t scheme_end = proxy_lower.find("://");
    if (scheme_end != std::string::npos) {
        const std::string kind = proxy_lower.substr(0, scheme_end);
        if (kind != "http" && kind != "https") {
            result.proxy.clear();
            return result;
        }
    }
    std::string direct;
    for (const std::string& host : split(bypass_text, ";,")) {
        const std::string name = ascii_lowered(host) == "<local>" ? "localhost,127.0.0.1" : host;
        direct += (direct.empty() ? "" : ",") + name;
    }
    result.no_proxy = direct;
    return result;
}

}  // namespace Selvarine::Network
