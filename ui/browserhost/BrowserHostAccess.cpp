#include "ui/browserhost/BrowserHostAccess.h"

#include "External/include/openssl/OpenSSLHelper.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace Selvarine::UI {
namespace {

std::string own_origin(const BrowserHostAccess& access) { return "http://127.0.0.1:" + std::to_string(access.port); }

}  // namespace

std::string make_access_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
    std::string token = Crypto::hex_lower(bytes, sizeof(bytes));
    OPENSSL_cleanse(bytes, sizeof(bytes));
    return token;
}

std::string page_address(const BrowserHostAccess& access, const std::string& page) {
    return own_origin(access) + "/" + access.token + "/" + page;
}

bool request_allowed(const IncomingRequest& request, const BrowserHostAccess& access, std::string* resource) {
    if (access.token.empty() || access.port == 0) return false;
    if (request.body_bytes > access.max_body_bytes) return false;
    if (request.host_header != "127.0.0.1:" + std::to_string(access.port)) return false;
    if (request.origin_header && *request.origin_header != own_origin(access)) return false;
    if (request.fetch_site_header && *request.fetch_site_header != "same-origin" &&
        *request.fetch_site_header != "none")
        return false;

    // "/<token>/<resource>[?query]"
    const std::string& path = request.path;
    if (path.size() < access.token.size() + 2 || path[0] != '/') return false;
    const std::string given = path.substr(1, access.token.size());
    if (CRYPTO_memcmp(given.data(), access.token.data(), access.token.size()) != 0) return false;
    if (path[access.token.size() + 1] != '/') return false;
    std::string rest = path.substr(access.token.size() + 2);
    const std::size_t query = rest.find('?');
    if (query != std::string::npos) rest.erase(query);
    if (resource) *resource = rest;
    return true;
}

}  // namespace Selvarine::UI
