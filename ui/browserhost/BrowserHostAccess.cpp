#include "ui/browserhost/BrowserHostAccess.h"

#include "External/include/openssl/OpenSSLHelper.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace Selvarine::UI {
namespace {

constexpr char launch_prefix[] = "/launch/";

bool same_secret(const std::string& given, const std::string& secret) {
    return !secret.empty() && given.size() == secret.size() &&
           CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

std::string trimmed(const std::string& text, std::size_t from, std::size_t to) {
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    return text.substr(from, to - from);
}

}  // namespace

std::string make_access_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
    std::string token = Crypto::hex_lower(bytes, sizeof(bytes));
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return token;
}

std::string BrowserHostSession::new_launch(Clock::time_point now) {
    std::string token = make_access_token();
    std::lock_guard<std::mutex> hold(m_lock);
    m_launch_token = token;
    m_launch_expires = now + launch_validity;
    return token;
}

std::optional<std::string> BrowserHostSession::redeem(const std::string& token, Clock::time_point now) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!same_secret(token, m_launch_token)) return std::nullopt;
    // Spent whether or not it was still valid: a token is tried once.
    m_launch_token.clear();
    if (now >= m_launch_expires) return std::nullopt;
    std::string session = make_access_token();
    if (session.empty()) return std::nullopt;
    m_session = session;
    return session;
}

bool BrowserHostSession::admits(const std::optional<std::string>& cookie_header, const std::string& name) const {
    if (!cookie_header) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    // "name=value; name=value": any pair of our name may carry the secret (a
    // program could add cookies of the same name; they only fail to match).
    const std::string& text = *cookie_header;
    bool found = false;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::size_t equals = text.find('=', at);
        if (equals != std::string::npos && equals < end && trimmed(text, at, equals) == name &&
            same_secret(trimmed(text, equals + 1, end), m_session))
            found = true;
        at = end + 1;
    }
    return found;
}

std::string BrowserHostSession::cookie_name(std::uint16_t port) { return "session-" + std::to_string(port); }

std::string own_origin(const BrowserHostAccess& access) { return "http://127.0.0.1:" + std::to_string(access.port); }

std::string launch_address(const BrowserHostAccess& access, const std::string& token) {
    return own_origin(access) + launch_prefix + token;
}

Admission admit_request(const IncomingRequest& request, const BrowserHostAccess& access,
                        const BrowserHostSession& session, std::string* launch_token, std::string* resource) {
    if (access.port == 0) return Admission::refused;
    if (request.body_bytes > access.max_body_bytes) return Admission::refused;
    if (request.host_header != "127.0.0.1:" + std::to_string(access.port)) return Admission::refused;
    if (request.origin_header && *request.origin_header != own_origin(access)) return Admission::refused;
    if (request.fetch_site_header && *request.fetch_site_header != "same-origin" &&
        *request.fetch_site_header != "none")
        return Admission::refused;

    const std::string& path = request.path;
    if (path.empty() || path[0] != '/') return Admission::refused;
    std::string rest = path.substr(1);
    const std::size_t query = rest.find('?');
    if (query != std::string::npos) rest.erase(query);
    if (path.compare(0, sizeof(launch_prefix) - 1, launch_prefix) == 0) {
        if (launch_token) *launch_token = rest.substr(sizeof(launch_prefix) - 2);
        return Admission::launch;
    }
    if (!session.admits(request.cookie_header, BrowserHostSession::cookie_name(access.port))) return Admission::refused;
    if (resource) *resource = rest;
    return Admission::page;
}

}  // namespace Selvarine::UI
