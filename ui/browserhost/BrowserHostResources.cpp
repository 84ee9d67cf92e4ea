// The page and its assets, served from the executable's resources (or a test
// page from a file), with our external object's script ahead of the page's own
// and the page's code marked for its content policy (PagePolicy.h).
#include "ui/browserhost/BrowserHost.h"

#include "base/Text.h"
#include "base/win/FileContent.h"
#include "base/win/Logging.h"
#include "base/win/TextConvert.h"
#include "ui/browserhost/PagePolicy.h"

#include <optional>

namespace Selvarine::UI {

using nlohmann::json;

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
    std::optional<PagePolicy> policy;
    bool found = false;
    if (!m_options.page_file.empty()) {
        found = SUCCEEDED(Assistant::read_file_content(m_options.page_file, FILE_ATTRIBUTE_NORMAL, page));
    } else if (m_html_resource_id) {
        found = load_resource(m_resource_module, MAKEINTRESOURCEW(m_html_resource_id), RT_HTML, page);
        // Worked out by the build; the same language's as the page.
        std::string policy_text;
        if (found && load_resource(m_resource_module, MAKEINTRESOURCEW(m_html_resource_id), L"PAGEPOLICY", policy_text))
            policy = parse_page_policy(policy_text);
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
    std::optional<std::string> answered = policy ? apply_page_policy(page, *policy, tag, nonce) : std::nullopt;
    if (!answered) {
        // A test page is read here, and a page whose policy is missing or is not its own.
        if (m_options.page_file.empty())
            Assistant::debug_printf("browser host: the page's policy is missing or not its own; reading the page");
        policy = page_policy_of(page);
        answered = apply_page_policy(page, *policy, tag, nonce);
    }
    if (!answered) {
        response.status = 500;
        return;
    }
    add_policy_headers(response, nonce, policy->hashes);
    response.set_header("Cache-Control", "no-store");
    response.set_content(*answered, "text/html; charset=utf-8");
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
    const std::string extension = ascii_lowered(dot == std::string::npos ? "" : file.substr(dot + 1));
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
