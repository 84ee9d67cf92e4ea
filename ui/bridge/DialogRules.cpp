#include "ui/bridge/DialogRules.h"

#include "base/ScriptValue.h"

#include <utility>

namespace Selvarine::UI {
namespace {

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string lower_text(std::u16string text) {
    for (auto& c : text) c = lower(c);
    return text;
}

// A URL starts with a scheme of two or more letters and a colon ("C:" is a drive).
bool looks_like_url(const std::u16string& text) {
    std::size_t i = 0;
    while (i < text.size() &&
           ((text[i] >= u'a' && text[i] <= u'z') || (text[i] >= u'A' && text[i] <= u'Z') ||
            (i > 0 && ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'+' || text[i] == u'-' || text[i] == u'.'))))
        ++i;
    return i >= 2 && i < text.size() && text[i] == u':';
}

std::u16string file_url_of_path(const std::u16string& path) {
    std::u16string url = path.rfind(u"\\\\", 0) == 0 ? u"file:" : u"file:///";
    for (char16_t c : path) {
        if (c == u'\\')
            url += u'/';
        else if (c == u' ')
            url += u"%20";
        else
            url += c;
    }
    return url;
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Percent-escapes undone (their bytes read as UTF-8), as the res: protocol reads its file path.
std::u16string percent_decoded(const std::u16string& text) {
    if (text.find(u'%') == std::u16string::npos) return text;
    std::u16string out;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() && text[i] == u'%' ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        if (!bytes.empty()) out += Assistant::utf8_to_utf16(std::exchange(bytes, std::string()));
        out += text[i];
    }
    if (!bytes.empty()) out += Assistant::utf8_to_utf16(bytes);
    return out;
}

}  // namespace

std::uint32_t dialog_template_style(bool caption, bool auto_size) {
    if (caption) return auto_size ? 0x90CA0088u : 0x90CF0088u;
    return auto_size ? 0x900A0008u : 0x900F0008u;
}

int border_height_allowance(bool has_border, std::uint32_t host_flags) {
    if (!has_border) return 0;
    return (host_flags & docflag_scroll_no) ? 28 : 20;
}

void clamp_dialog_size(int& width, int& height, int max_width, int max_height) {
    if (max_width > 0 && width > max_width) width = max_width;
    if (max_height > 0 && height > max_height) height = max_height;
}

int device_pixels(int css_pixels, unsigned dpi) {
    if (dpi == 0) dpi = 96;
    const long long scaled = static_cast<long long>(css_pixels) * dpi;
    return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : (scaled - 48) / 96);
}

int optical_zoom_percent(unsigned dpi, unsigned system_dpi) {
    if (dpi == 0 || system_dpi == 0) return 100;
    return static_cast<int>((100ull * dpi + system_dpi / 2) / system_dpi);
}

bool swallows_key(unsigned message, unsigned key, bool ctrl_down, bool alt_down) {
    constexpr unsigned wm_keydown = 0x0100;
    if (message != wm_keydown) return false;
    switch (key) {
    // Escape never reaches the control (it would stop a loading page); the
    // page's keyboard use needs only Tab, Enter, Space and the arrows.
    case 0x1B:  // Escape
    case 0x70:  // F1
    case 0x74:  // F5
        return true;
    case 0x25:  // Left
    case 0x27:  // Right
        return alt_down;
    case 'D':
    case 'L':
    case 'N':
    case 'O':
    case 'P':
    case 'S':
        return ctrl_down;
    default:
        return false;
    }
}

bool shows_context_menu(unsigned menu_kind) { return menu_kind == 4; }

bool starts_window_drag(const std::optional<std::u16string>& element_id) {
    return !element_id || element_id->empty() || *element_id == u"ui_title";
}

bool starts_window_drag(const std::vector<std::optional<std::u16string>>& ids_up_to_title) {
    for (const auto& id : ids_up_to_title)
        if (!starts_window_drag(id)) return false;
    return true;
}

ChromeAction chrome_action_for(const std::u16string& id) {
    if (id == u"ui_close") return ChromeAction::cancel;
    if (id == u"ui_quit") return ChromeAction::quit;
    if (id == u"ui_maximize") return ChromeAction::maximize;
    if (id == u"ui_restore") return ChromeAction::restore;
    if (id == u"ui_minimize") return ChromeAction::minimize;
    if (id == u"ui_menu") return ChromeAction::menu;
    return ChromeAction::none;
}

std::u16string normalise_page_url(const std::u16string& url) {
    std::u16string text = url;
    const std::size_t hash = text.rfind(u'#');
    if (hash != std::u16string::npos) text.erase(hash);
    if (!text.empty() && !looks_like_url(text)) text = file_url_of_path(text);
    return lower_text(text);
}

bool same_page_url(const std::u16string& a, const std::u16string& b) {
    auto trimmed = [](const std::u16string& s) {
        return !s.empty() && s.back() == u'/' ? s.substr(0, s.size() - 1) : s;
    };
    return trimmed(a) == trimmed(b);
}

std::u16string resource_url(const std::u16string& exe_path, const std::u16string& resource) {
    return u"res://" + exe_path + u"/" + resource;
}

bool is_own_resource_url(const std::u16string& document_url, const std::u16string& exe_path) {
    // The executable's path must end right before a "/": "app.exe.other/..." is another file.
    // The control may report the path with its spaces (or more) percent-escaped.
    const std::u16string own = lower_text(u"res://" + exe_path + u"/");
    return lower_text(percent_decoded(document_url)).rfind(own, 0) == 0;
}

}  // namespace Selvarine::UI
