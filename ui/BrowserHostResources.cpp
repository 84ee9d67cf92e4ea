// The page and its assets, served from the executable's resources (or a test
// page from a file), with our external object's script ahead of the page's own.
#include "ui/BrowserHostDialog.h"

#include "base/win/FileContent.h"
#include "base/win/TextConvert.h"

namespace Selvarine::UI {

using nlohmann::json;

// Copies the bytes out, because LockResource gives a pointer into the module's own image, which
// needs no release. On failure `bytes` is left as it was.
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
    // Our external object comes first, before any of the page's own scripts.
    const std::string tag = "<script src=\"__bridge/external.js\"></script>";
    std::size_t head = page.find("<head");
    if (head == std::string::npos) head = page.find("<HEAD");
    const std::size_t insert_at = head == std::string::npos ? 0 : page.find('>', head);
    if (insert_at == std::string::npos || head == std::string::npos)
        page.insert(0, tag);
    else
        page.insert(insert_at + 1, tag);
    response.set_header("Cache-Control", "no-store");
    response.set_content(page, "text/html; charset=utf-8");
}

void BrowserHost::serve_asset(const std::string& folder, const std::string& file, httplib::Response& response) {
    std::wstring type = utf8_to_wide(folder);
    std::wstring name = utf8_to_wide(file);
    // The folder is the resource's type and the file its name, both looked up in upper case: "css"
    // and "main.css" find the resource MAIN.CSS of type CSS.
    CharUpperW(type.data());
    CharUpperW(name.data());
    std::string bytes;
    if (!load_resource(m_resource_module, name.c_str(), type.c_str(), bytes)) {
        response.status = 404;
        return;
    }
    // The last dot counts, so "a.min.js" gives "js"; a name without a dot gives an empty
    // extension, which the table does not hold and which is sent as plain bytes.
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
