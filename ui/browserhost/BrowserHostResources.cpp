// The page and its assets, served from the executable's resources (or a test
// page from a file), with our external object's script ahead of the page's own.
#include "ui/browserhost/BrowserHost.h"

#include "base/win/FileContent.h"
#include "base/win/TextConvert.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>
#include <set>

namespace Selvarine::UI {

using nlohmann::json;

namespace {

bool starts_with_at(const std::string& text, std::size_t at, const char* word) {
    for (std::size_t i = 0; word[i]; ++i)
        if (at + i >= text.size() || tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

// "'sha256-...'" of a handler's text, as the policy names it.
std::string handler_hash(const std::string& code) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(code.data()), code.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return " 'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// Every script element of the page gets the answer's nonce, and every inline
// handler attribute (on...="...") its hash, so that the page's own code runs
// and nothing else inline does. Tags are found by their opening "<", the
// attributes inside a tag by their name after a space.
void mark_page_code(std::string& page, const std::string& nonce, std::string& hashes) {
    std::set<std::string> seen;
    const std::string attribute = " nonce=\"" + nonce + "\"";
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        if (starts_with_at(page, at, "<!--")) {
            const std::size_t end = page.find("-->", at);
            if (end == std::string::npos) break;
            at = end;
            continue;
        }
        const std::size_t tag_end = page.find('>', at);
        if (tag_end == std::string::npos) break;
        // Inline handlers of this tag.
        for (std::size_t i = at + 1; i + 3 < tag_end; ++i) {
            if (!isspace(static_cast<unsigned char>(page[i])) || !starts_with_at(page, i + 1, "on")) continue;
            std::size_t name_end = i + 3;
            while (name_end < tag_end && isalpha(static_cast<unsigned char>(page[name_end]))) ++name_end;
            std::size_t equals = name_end;
            while (equals < tag_end && isspace(static_cast<unsigned char>(page[equals]))) ++equals;
            if (equals >= tag_end || page[equals] != '=') continue;
            std::size_t quote = equals + 1;
            while (quote < tag_end && isspace(static_cast<unsigned char>(page[quote]))) ++quote;
            if (quote >= tag_end || (page[quote] != '"' && page[quote] != '\'')) continue;
            const std::size_t close = page.find(page[quote], quote + 1);
            if (close == std::string::npos || close > tag_end) continue;
            const std::string hash = handler_hash(page.substr(quote + 1, close - quote - 1));
            if (seen.insert(hash).second) hashes += hash;
            i = close;
        }
        if (starts_with_at(page, at, "<script") &&
            (at + 7 >= page.size() || page[at + 7] == '>' || isspace(static_cast<unsigned char>(page[at + 7])))) {
            page.insert(at + 7, attribute);
            // The script's text is not markup: go on after its end.
            const std::size_t end = page.find("</script", at);
            if (end == std::string::npos) break;
            at = end;
        }
    }
}

}  // namespace

bool BrowserHost::load_resource(HMODULE module, const wchar_t* name, const wchar_t* type, std::string& bytes) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return false;
    bytes.assign(static_cast<const char*>(data), SizeofResource(module, found));
    return true;
}

void BrowserHost::serve_page(httplib::Response& response) {
    std::string page;
    bool found = false;
    if (!m_options.page_file.empty()) {
        found = SUCCEEDED(Assistant::read_file_content(m_options.page_file, FILE_ATTRIBUTE_NORMAL, page));
    } else if (m_html_resource_id) {
        found = load_resource(m_resource_module, MAKEINTRESOURCEW(m_html_resource_id), RT_HTML, page);
    }
    if (!found) {
        response.status = 404;
        response.set_content("The page is missing from this build.", "text/plain; charset=utf-8");
        return;
    }
    const std::string nonce = make_access_token();
    if (nonce.empty()) {
        response.status = 500;
        return;
    }
    // Our external object comes first, before any of the page's own scripts.
    const std::string tag = "<script src=\"__bridge/external.js\"></script>";
    std::size_t head = page.find("<head");
    if (head == std::string::npos) head = page.find("<HEAD");
    const std::size_t insert_at = head == std::string::npos ? 0 : page.find('>', head);
    if (insert_at == std::string::npos || head == std::string::npos)
        page.insert(0, tag);
    else
        page.insert(insert_at + 1, tag);
    std::string hashes;
    mark_page_code(page, nonce, hashes);
    add_policy_headers(response, nonce, hashes);
    response.set_header("Cache-Control", "no-store");
    response.set_content(page, "text/html; charset=utf-8");
}

void BrowserHost::serve_asset(const std::string& folder, const std::string& file, httplib::Response& response) {
    std::wstring type = utf8_to_wide(folder);
    std::wstring name = utf8_to_wide(file);
    CharUpperW(type.data());
    CharUpperW(name.data());
    std::string bytes;
    if (!load_resource(m_resource_module, name.c_str(), type.c_str(), bytes)) {
        response.status = 404;
        return;
    }
    const std::size_t dot = file.rfind('.');
    std::string extension = dot == std::string::npos ? "" : file.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    static const std::map<std::string, std::string> types = {{"css", "text/css; charset=utf-8"},
                                                             {"js", "application/javascript; charset=utf-8"},
                                                             {"png", "image/png"},
                                                             {"gif", "image/gif"},
                                                             {"jpg", "image/jpeg"},
                                                             {"ico", "image/x-icon"},
                                                             {"html", "text/html; charset=utf-8"}};
    auto known = types.find(extension);
    response.set_content(bytes, known != types.end() ? known->second : "application/octet-stream");
}

}  // namespace Selvarine::UI
